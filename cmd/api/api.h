// The `api` command: the raw explorer of the operation registry. It lists
// every registered operation, or invokes one by name with a JSON object as
// its body and prints the decoded answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/core/ctx.h"
#include "internal/apis/registry.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/cmdutil/globals.h"
#include "internal/tui/iostreams.h"

namespace zarn::cmd::api {

// What one invocation came to, for usage telemetry ("api_invoke_success"
// or "api_invoke_fail").
struct InvokeOutcome {
  std::string action;       // the operation name as typed
  int64_t duration_ms = 0;  // whole milliseconds around Invoke
  Error error;              // none on success
};

// Everything one run of the command works with.
struct APIOptions {
  std::shared_ptr<tui::IOStreams> io;
  std::shared_ptr<const cmdutil::GlobalOptions> globals;  // --format, --transform
  // The platform invoker (the factory's); its error is returned unchanged.
  std::function<Result<std::shared_ptr<apis::RawInvoker>>()> invoker;
  // Told about every invocation; may be empty.
  std::function<void(const InvokeOutcome&)> on_invoke;
  Ctx ctx = Ctx::Background();

  bool list = false;                  // --list
  std::optional<std::string> action;  // the argument; none: list
  std::string params;                 // --params
};

// Lists the registry (with --list or without an action) or invokes the
// action and prints the answer on io's output.
Error apiRun(const APIOptions& opts);

using RunFunc = std::function<Error(const APIOptions&)>;

// The command over the factory's streams, globals and platform client.
// `run` replaces apiRun (empty: apiRun).
std::unique_ptr<cmdtree::Command> NewCmdAPI(std::shared_ptr<cmdutil::Factory> f,
                                            std::function<void(const InvokeOutcome&)> on_invoke = {},
                                            RunFunc run = {});

}  // namespace zarn::cmd::api
