// Whether a foundation model is open for the account, and opening it: the
// open call followed by polling of the model's charge item until the
// platform reports it "Available" (every 500 ms, for at most 5 s, on the
// caller's context).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/apis/registry.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::modelactivation {

struct openConfig {
  std::vector<std::string> subServices;
  std::optional<bool> dryRun;
};
using OpenOption = std::function<void(openConfig&)>;

// The sub-services to open (the platform opens "base" alone without them).
OpenOption WithSubServices(std::vector<std::string> sub_services);
// Sends DryRun with the given value; a dry run that is true never polls.
OpenOption WithDryRun(bool dry_run);

class Service {
 public:
  virtual ~Service() = default;
  // The probe, except that a failed probe counts as open; never an error.
  virtual Result<bool> CheckModelAvailable(const Ctx& ctx, std::string_view model) = 0;
  // Opens the model's charge item and, unless it is a dry run, waits until it
  // is "Available": the failed call's error, the context's error, or
  // "timed out waiting for model to become available".
  virtual Error OpenModelActivationItemWithPolling(const Ctx& ctx, std::string_view model,
                                                   const std::vector<OpenOption>& options = {}) = 0;
  // False only when the charge item's state is exactly "Unavailable"; an
  // answer without a result or with any other state counts as open.
  virtual Result<bool> ProbeModelAvailable(const Ctx& ctx, std::string_view model) = 0;
};

// How the open call waits for the model.
struct PollTiming {
  std::chrono::milliseconds interval{500};
  std::chrono::milliseconds timeout{5000};
};

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, PollTiming timing = {});

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::modelactivation
