/*
 * Reads a model's charge item and opens it, with every request going through one shared invoker.
 * The checks and the wait use the same lookup but judge the state differently: a check says no
 * only to kStateUnavailable, while the wait succeeds only on kStateAvailable. An empty state
 * therefore counts as open for a check and keeps an open call polling.
 */
#include "internal/service/modelactivation/modelactivation.h"

#include "internal/apis/call.h"
#include "internal/apis/modelactivation/modelactivation.h"

namespace zarn::modelactivation {

namespace {

namespace wire = apis::modelactivation;

class serviceImpl final : public Service {
 public:
  serviceImpl(std::shared_ptr<apis::RawInvoker> invoker, PollTiming timing)
      : invoker_(std::move(invoker)), timing_(timing) {}

  Result<bool> CheckModelAvailable(const Ctx& ctx, std::string_view model) override {
    // The probe's error is dropped here, so a caller that needs it has to use ProbeModelAvailable.
    auto available = ProbeModelAvailable(ctx, model);
    if (!available) return true;
    return *available;
  }

  Result<bool> ProbeModelAvailable(const Ctx& ctx, std::string_view model) override {
    auto item = chargeItem(ctx, model);
    if (!item) return Fail(item.error());
    if (!item->Result) return true;
    return item->Result->State != wire::kStateUnavailable;
  }

  Error OpenModelActivationItemWithPolling(const Ctx& ctx, std::string_view model,
                                           const std::vector<OpenOption>& options) override {
    // Options run in the order given, so a later one overwrites an earlier one. An empty
    // std::function is skipped, because calling it would throw.
    openConfig config;
    for (const auto& option : options) {
      if (option) option(config);
    }
    wire::OpenModelActivationItemRequest req;
    req.FoundationModelName = std::string(model);
    req.SubServices = config.subServices;
    req.DryRun = config.dryRun;
    if (auto opened = apis::Call(ctx, *invoker_, wire::OpenModelChargeItem(), req); !opened) return opened.error();
    if (config.dryRun.value_or(false)) return {};
    return waitAvailable(ctx, model);
  }

 private:
  Result<wire::GetModelActivationItemEnvelope> chargeItem(const Ctx& ctx, std::string_view model) {
    wire::GetModelActivationItemRequest req;
    req.FoundationModelName = std::string(model);
    return apis::Call(ctx, *invoker_, wire::GetModelChargeItem(), req);
  }

  // One check per tick; the deadline wins over a tick that falls on it.
  Error waitAvailable(const Ctx& ctx, std::string_view model) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + timing_.timeout;
    // The first check comes one interval after the start, not at once. With 500 ms and 5000 ms the
    // ticks fall at 500 to 4500, so at most nine checks run. The interval must be above zero,
    // since the catch-up loop below advances by it.
    auto next_tick = start + timing_.interval;
    while (true) {
      const bool deadline_first = next_tick >= deadline;
      const auto wake = deadline_first ? deadline : next_tick;
      const auto now = Clock::now();
      if (wake > now && !ctx.SleepFor(wake - now)) return ctx.Err();
      // Needed even after the sleep test above, which is skipped when the wake time has already
      // passed.
      if (ctx.Done()) return ctx.Err();
      if (deadline_first) return Error::New("timed out waiting for model to become available");
      auto item = chargeItem(ctx, model);
      // A single failed check ends the wait; it is not retried.
      if (!item) return item.error();
      if (item->Result && item->Result->State == wire::kStateAvailable) return {};
      // Ticks missed while the check ran are dropped, as a ticker drops them.
      const auto after = Clock::now();
      while (next_tick <= after) next_tick += timing_.interval;
    }
  }

  std::shared_ptr<apis::RawInvoker> invoker_;
  PollTiming timing_;
};

}  // namespace

OpenOption WithSubServices(std::vector<std::string> sub_services) {
  // The list is copied rather than moved out, so the same option can be applied more than once.
  return [list = std::move(sub_services)](openConfig& c) { c.subServices = list; };
}

OpenOption WithDryRun(bool dry_run) {
  return [dry_run](openConfig& c) { c.dryRun = dry_run; };
}

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, PollTiming timing) {
  return std::make_shared<serviceImpl>(std::move(invoker), timing);
}

}  // namespace zarn::modelactivation
