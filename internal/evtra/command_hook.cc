// The wrapper that reports each command's outcome.
#include <algorithm>
#include <chrono>

#include "internal/cmdtree/command.h"
#include "internal/evtra/evtra.h"
#include "internal/output/exit.h"

namespace zarn::evtra {

std::string CommandPath(const cmdtree::Command* cmd) {
  std::vector<std::string> names;
  for (const auto* c = cmd; c && c->Parent(); c = c->Parent()) names.push_back(c->Name());
  std::reverse(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

cmdtree::Command* Wrap(cmdtree::Command* cmd, std::string_view kind, ConfigGetter getter, Env env) {
  if (!cmd || !cmd->run) return cmd;
  cmd->run = [orig = std::move(cmd->run), kind = std::string(kind), getter = std::move(getter), env = std::move(env)](
                 cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    // The duration goes into the event only; where the environment turns
    // telemetry off, no event is sent and the clock is left unread (reading
    // it maps the clock's page and its library code, the only use a short
    // run has for them).
    const bool timed = !internal::Disabled(env);
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    Error err = orig(c, args);
    const auto ms = timed ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          : std::chrono::milliseconds(0);
    const core::CliConfig* cfg = getter ? getter() : nullptr;
    EventProps props;
    props.CommandPath = CommandPath(&c);
    props.CommandKind = kind;
    props.DurationMs = ms.count();
    props.DryRun = cfg && cfg->DryRun;
    if (err) {
      const auto* exit = AsError<output::ExitError>(err);
      props.ExitCode = exit ? exit->Code : 0;
      props.ErrorType = exit && exit->Detail && !exit->Detail->Type.empty() ? exit->Detail->Type : "unknown";
      props.FailReason = err.Text();
      Track(env, cfg, "command_fail", &props);
      return err;
    }
    Track(env, cfg, "command_success", &props);
    return {};
  };
  return cmd;
}

}  // namespace zarn::evtra
