// Which failures of the object-storage client are retried, and how long to
// wait before each retry.
#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"

namespace zarn::obx {

enum class RetryAction { kNoRetry = 0, kRetry = 1 };

class Classifier {
 public:
  virtual ~Classifier() = default;
  virtual RetryAction Classify(const Error& err) const = 0;
};

// The builders' default: server errors of 500 and above, 429, 408, and 400
// with EC "0005-00000044"; client errors from a failed HTTP exchange.
class StatusCodeClassifier final : public Classifier {
 public:
  RetryAction Classify(const Error& err) const override;
};
// Server errors of 500 and above, 429 and 408 only.
class ServerErrorClassifier final : public Classifier {
 public:
  RetryAction Classify(const Error& err) const override;
};
// Server errors of 500 and above, 429, 408 and any 400; client errors from a
// failed HTTP exchange.
class PartServerErrorClassifier final : public Classifier {
 public:
  RetryAction Classify(const Error& err) const override;
};
class NoRetryClassifier final : public Classifier {
 public:
  RetryAction Classify(const Error& err) const override { return RetryAction::kNoRetry; }
};

// Whether waiting `delay` before another attempt still fits the context: not
// when it has ended, nor when its deadline comes before the wait is over.
bool WorthToRetry(const Ctx* ctx, std::chrono::nanoseconds delay);

class Retryer {
 public:
  // One attempt: the server's retry-after in seconds (-1 for none) and the
  // attempt's error.
  using Attempt = std::function<std::pair<int64_t, Error>(int attempt)>;
  // Waits `d` on the context; false when the context ended first.
  using Sleeper = std::function<bool(const Ctx&, std::chrono::nanoseconds)>;

  static constexpr std::chrono::seconds kMaxDelay{60};

  // The client's default: 100, 200 and 400 ms, jitter 0.25.
  Retryer();
  Retryer(std::vector<std::chrono::nanoseconds> backoff, double jitter);

  void SetBackoff(std::vector<std::chrono::nanoseconds> backoff) { backoff_ = std::move(backoff); }
  // Kept only when 0 <= x <= 1.
  void SetJitter(double x);
  // Replaces the wait between attempts (the default sleeps on the context).
  void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  const std::vector<std::chrono::nanoseconds>& backoff() const { return backoff_; }
  double jitter() const { return jitter_; }

  // Runs attempt(0), then retries while the classifier asks for it and the
  // back-off steps last; returns the last attempt's error unchanged.
  Error Run(const Ctx& ctx, const Attempt& attempt, const Classifier& classifier) const;

 private:
  std::vector<std::chrono::nanoseconds> backoff_;
  double jitter_ = 0.25;
  Sleeper sleeper_;
};

}  // namespace zarn::obx
