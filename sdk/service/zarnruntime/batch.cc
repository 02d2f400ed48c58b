// The batch road of the data-plane client: the attempt loop of the batch
// operations, paced by one breaker per model.
#include <algorithm>
#include <cmath>
#include <optional>

#include "sdk/service/zarnruntime/client.h"

namespace halvex::zarnruntime {
namespace {

// The pause before a retry: 500 ms plus a whole number of milliseconds drawn
// from 0 to 1000, both included.
std::chrono::milliseconds RetryPause(const zarn::RandomSource& random) {
  const auto extra = static_cast<int64_t>(std::floor(UniformFloat(random) * 1001));
  return std::chrono::milliseconds(500 + std::min<int64_t>(extra, 1000));
}

// Hands everything on to the caller's sink and keeps the headers of the last
// answer, which the breaker reads Retry-After from. A transport failure
// stores none, so the last answer received counts.
class HeaderKeeper final : public ResultSink {
 public:
  explicit HeaderKeeper(ResultSink& inner) : inner_(inner) {}
  void SetHeader(model::HeaderMap header) override {
    last_.SetHeader(header);
    inner_.SetHeader(std::move(header));
  }
  zarn::Error Decode(zarn::httpx::Reader& body) override { return inner_.Decode(body); }
  const model::ReplyHeader& Last() const { return last_; }

 private:
  ResultSink& inner_;
  model::ReplyHeader last_;
};

}  // namespace

zarn::Error Client::DoBatch(const zarn::Ctx& ctx, std::string_view method, std::string_view url,
                            std::string_view model_id, ResultSink* result,
                            const std::vector<RequestOption>& options) const {
  const std::shared_ptr<Breaker> breaker = breakers_->GetOrCreateBreaker(std::string(model_id));
  std::optional<HeaderKeeper> keeper;
  if (result) keeper.emplace(*result);
  ResultSink* sink = keeper ? &*keeper : nullptr;
  const Sleeper& sleep = config_.batch_sleep;
  for (;;) {
    if (zarn::Error err = breaker->Wait(ctx)) return err;
    if (ctx.Done()) return ctx.Err();
    auto req = NewRequest(ctx, method, url, model_id, options);
    zarn::Error err = req ? SendRequestOn(*batch_http_, ctx, std::move(*req), sink) : req.error();
    if (!err) return {};
    if (!NeedRetryError(err)) return err;
    if (keeper) {
      if (int64_t secs = GetRetryAfter(keeper->Last()); secs > 0) breaker->ResetSeconds(secs);
    }
    // A context that ends during the pause is seen before the next attempt.
    const auto pause = RetryPause(zarn::RandomOr(config_.random));
    if (sleep) {
      (void)sleep(ctx, pause);
    } else {
      (void)ctx.SleepFor(pause);
    }
  }
}

void Client::StartBatchWorker(int n) { batch_transport_->SetMaxPerHost(static_cast<size_t>(std::max(n, 0))); }

}  // namespace halvex::zarnruntime
