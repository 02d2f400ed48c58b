/*
 * Decides which failed requests are worth repeating and runs the loop that repeats them.
 * Retryer::Run hands each attempt's error to the caller's classifier, and on kRetry picks a wait,
 * checks it against the context and sleeps before the next attempt. The classifiers hold no state
 * and treat an empty error as kNoRetry, so with them a success also ends the loop.
 */
#include "obx/retry.h"

#include <algorithm>

#include "base/httpx/httpx.h"
#include "obx/errors.h"

namespace zarn::obx {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRetryableBadRequestEC = "0005-00000044";

bool IsRetryableStatus(int status) { return status >= 500 || status == 429 || status == 408; }

// A client error whose cause is a failed HTTP exchange (which can tell
// whether it timed out).
bool IsExchangeFailure(const Error& err) {
  Error client = FindError<ObxClientError>(err);
  return client && AsError<httpx::TransportError>(client.Cause()) != nullptr;
}

}  // namespace

// A server error is judged by its status and EC alone; the search for a failed exchange is reached
// only when the server gave no error.
RetryAction StatusCodeClassifier::Classify(const Error& err) const {
  if (!err) return RetryAction::kNoRetry;
  if (const auto* s = AsError<ObxServerError>(err)) {
    int status = s->Info.StatusCode;
    if (IsRetryableStatus(status) || (status == 400 && s->EC == kRetryableBadRequestEC)) return RetryAction::kRetry;
    return RetryAction::kNoRetry;
  }
  return IsExchangeFailure(err) ? RetryAction::kRetry : RetryAction::kNoRetry;
}

RetryAction ServerErrorClassifier::Classify(const Error& err) const {
  if (!err) return RetryAction::kNoRetry;
  const auto* s = AsError<ObxServerError>(err);
  return s != nullptr && IsRetryableStatus(s->Info.StatusCode) ? RetryAction::kRetry : RetryAction::kNoRetry;
}

RetryAction PartServerErrorClassifier::Classify(const Error& err) const {
  if (!err) return RetryAction::kNoRetry;
  if (const auto* s = AsError<ObxServerError>(err)) {
    int status = s->Info.StatusCode;
    return IsRetryableStatus(status) || status == 400 ? RetryAction::kRetry : RetryAction::kNoRetry;
  }
  return IsExchangeFailure(err) ? RetryAction::kRetry : RetryAction::kNoRetry;
}

bool WorthToRetry(const Ctx* ctx, std::chrono::nanoseconds delay) {
  if (ctx == nullptr) return true;
  if (ctx->Done()) return false;
  // A deadline falling exactly at the end of the wait still passes.
  if (auto deadline = ctx->Deadline()) return *deadline >= Ctx::Clock::now() + delay;
  return true;
}

Retryer::Retryer() : Retryer({100ms, 200ms, 400ms}, 0.25) {}

// A jitter outside 0 to 1, or NaN, leaves the member's initial 0.25 in place.
Retryer::Retryer(std::vector<std::chrono::nanoseconds> backoff, double jitter) : backoff_(std::move(backoff)) {
  SetJitter(jitter);
}

void Retryer::SetJitter(double x) {
  if (x >= 0 && x <= 1) jitter_ = x;
}

// Makes at most one attempt more than there are back-off steps: three steps allow four attempts,
// an empty list just one.
Error Retryer::Run(const Ctx& ctx, const Attempt& attempt, const Classifier& classifier) const {
  auto [retry_after, err] = attempt(0);
  for (size_t i = 1; i <= backoff_.size() && classifier.Classify(err) == RetryAction::kRetry; ++i) {
    std::chrono::nanoseconds delay = backoff_[i - 1];
    // A retry-after past the cap is not multiplied out (it could overflow).
    std::chrono::nanoseconds asked = retry_after >= kMaxDelay.count() ? std::chrono::nanoseconds(kMaxDelay)
                                                                      : std::chrono::nanoseconds(std::chrono::seconds(retry_after));
    // The longer wait wins, up to the cap: with a 100 ms step, a retry-after of 2 waits 2 s, 120
    // waits 60 s, and -1 (none) loses to the step.
    delay = std::min<std::chrono::nanoseconds>(std::max(delay, asked), kMaxDelay);
    // Stopping here or in the sleep keeps the last attempt's error, so the caller sees why the
    // request failed, not that time ran out.
    if (!WorthToRetry(&ctx, delay)) break;
    if (sleeper_) {
      if (!sleeper_(ctx, delay)) break;
    } else if (!ctx.SleepFor(delay)) {
      break;
    }
    std::tie(retry_after, err) = attempt(static_cast<int>(i));
  }
  return err;
}

}  // namespace zarn::obx
