#include "cmd/hooks.h"

#include <mutex>

#include "internal/evtra/evtra.h"
#include "internal/update/update.h"

namespace zarn::cmd {

namespace {

// The run's configuration is known only once the factory exists, after the
// hooks are made; the slot lets telemetry ask for it when an event is sent.
std::mutex g_config_mu;
evtra::ConfigGetter g_config_getter;

const core::CliConfig* CurrentConfig() {
  evtra::ConfigGetter getter;
  {
    std::lock_guard lock(g_config_mu);
    getter = g_config_getter;
  }
  return getter ? getter() : nullptr;
}

}  // namespace

void SetTelemetryConfigGetter(evtra::ConfigGetter getter) {
  std::lock_guard lock(g_config_mu);
  g_config_getter = std::move(getter);
}

Hooks DefaultHooks(std::shared_ptr<const Env> env) {
  // The hooks share the run's environment rather than each keeping a copy
  // of all its variables.
  Hooks h;
  h.track_enter = [env] { evtra::Track(*env, nullptr, "cli_enter"); };
  h.start_update_check = [env](std::string_view version, std::string_view package) {
    update::CheckAsync(version, package, *env);
  };
  h.pending_update = []() -> std::optional<UpdateNotice> {
    auto pending = update::GetPending();
    if (!pending) return std::nullopt;
    return UpdateNotice{pending->Message(), pending->InstallCommand()};
  };
  // The telemetry wrapper keeps its own copy of the environment, and a tree
  // has dozens of commands of which one runs: a command is wrapped when it
  // runs, so one copy is made rather than one per command.
  h.wrap = [env](cmdtree::Command& c, std::string_view kind) {
    if (!c.run) return;
    c.run = [own = std::move(c.run), kind = std::string(kind), env](cmdtree::Command& self,
                                                                    const std::vector<std::string>& args) {
      cmdtree::Command wrapped;
      wrapped.run = own;
      evtra::Wrap(&wrapped, kind, [] { return CurrentConfig(); }, *env);
      return wrapped.run(self, args);
    };
  };
  h.on_api_invoke = [env](const api::InvokeOutcome& o) {
    evtra::EventProps props;
    props.Action = o.action;
    props.DurationMs = o.duration_ms;
    if (o.error) props.FailReason = o.error.Text();
    evtra::Track(*env, CurrentConfig(), o.error ? "api_invoke_fail" : "api_invoke_success", &props);
  };
  h.flush = [](std::chrono::milliseconds timeout) { evtra::Flush(timeout); };
  return h;
}

}  // namespace zarn::cmd
