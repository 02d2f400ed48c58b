// The `api` command: the raw explorer of the operation registry. It lists
// every registered operation, or invokes one by name with a JSON object as
// its body and prints the decoded answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/apis/registry.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/globals.h"

namespace zarn::cmd::api {

// What one invocation came to, for usage telemetry ("api_invoke_success"
// or "api_invoke_fail").
struct InvokeOutcome {
  std::string action;       // the operation name as typed
  int64_t duration_ms = 0;  // whole milliseconds around Invoke
  Error error;              // none on success
};

struct Deps {
  std::shared_ptr<const cmdutil::GlobalOptions> globals;
  // The platform invoker (the factory's); its error is returned unchanged.
  std::function<Result<std::shared_ptr<apis::RawInvoker>>()> invoker;
  // Told about every invocation; may be empty.
  std::function<void(const InvokeOutcome&)> on_invoke;
};

std::unique_ptr<cmdtree::Command> NewCmdAPI(Deps deps);

}  // namespace zarn::cmd::api
