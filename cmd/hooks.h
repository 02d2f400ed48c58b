// The entry's seams to the background services around a run: usage
// telemetry and the update check. Each member may be empty, which makes it
// a no-op; DefaultHooks wires the real services in one place.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/api/api.h"
#include "internal/core/config.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::cmd {

// A pending update notice: "zarncli <latest> available, current <current>"
// and the command that installs it.
struct UpdateNotice {
  std::string Message;
  std::string InstallCommand;
};

struct Hooks {
  // Records "cli_enter", before anything else of the run.
  std::function<void()> track_enter;
  // Starts the background update check (version, package name); never awaited.
  std::function<void(std::string_view, std::string_view)> start_update_check;
  // The notice an earlier check left for this run, if any.
  std::function<std::optional<UpdateNotice>()> pending_update;
  // Wraps one command's run function to report "command_success" or
  // "command_fail" with the given kind.
  common::CommandWrapper wrap;
  // Records "api_invoke_success" / "api_invoke_fail".
  std::function<void(const api::InvokeOutcome&)> on_api_invoke;
  // Waits at most the given time for telemetry still being sent.
  std::function<void(std::chrono::milliseconds)> flush;
};

// The hooks of a real run.
// The real services over the run's environment.
Hooks DefaultHooks(std::shared_ptr<const Env> env);

// Tells telemetry how to reach the run's configuration (the factory's),
// once the factory exists; events before that carry none.
void SetTelemetryConfigGetter(std::function<const core::CliConfig*()> getter);

// The label of command trees built directly on the command tree (auth,
// config, doctor, init-halv) in usage telemetry.
inline constexpr std::string_view kPlainCommandKind = "command";

}  // namespace zarn::cmd
