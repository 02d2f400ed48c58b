// The group, its flag layers, and what the subcommands share.
#include "cmd/auth/auth.h"

#include "base/core/strings.h"
#include "base/reflect/value.h"
#include "base/text/mask.h"
#include "internal/evtra/evtra.h"
#include "internal/output/print.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::cmd::auth {

namespace {

constexpr std::string_view kWhoamiLong =
    "Print the identity backing the active credential.\n"
    "\n"
    "Output is a stable JSON shape suitable for scripting. The \"user_id\" field\n"
    "matches the IAMUser/<id> prefix in resource Tags (e.g. createdBy), so it\n"
    "can be used to filter \"my <resource>\" queries.";

// Fills the part shared by every options record. The factory has to be set before the tracker,
// because Environment() reads opts.factory.
void FillCommon(AuthOptions& opts, const Deps& deps, cmdtree::Command& cmd) {
  opts.factory = deps.factory;
  if (deps.factory) {
    opts.io = deps.factory->IO();
    opts.globals = deps.factory->Globals();
  }
  // Covers both a missing factory and one that returns null streams, since Print and PrintJSON
  // dereference io unchecked.
  if (!opts.io) opts.io = tui::IOStreams::System();
  opts.track = deps.track;
  if (!opts.track) {
    // The init-capture copies the environment, so the tracker does not depend on the lifetime of
    // this options record, which is a local of the command's run function.
    opts.track = [env = opts.Environment()](const core::CliConfig* cfg, std::string_view event,
                                            const std::map<std::string, std::string>& extra) {
      evtra::EventProps props;
      props.Extra = extra;
      evtra::Track(env, cfg, event, &props);
    };
  }
  opts.ctx = cmd.Context();
}

using Run = Error (*)(const AuthOptions&);

// Builds a subcommand without flags of its own. Positional arguments are accepted and dropped, and
// deps is captured by value because the command outlives this call.
std::unique_ptr<cmdtree::Command> Simple(const Deps& deps, std::string use, std::string short_help, Run run,
                                         std::string long_help = {}) {
  auto cmd = std::make_unique<cmdtree::Command>(std::move(use), std::move(short_help), std::move(long_help));
  cmd->args = cmdtree::ArbitraryArgs();
  cmd->run = [deps, run](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    AuthOptions opts;
    FillCommon(opts, deps, c);
    return run(opts);
  };
  return cmd;
}

void FillLogin(LoginOptions& opts, const Deps& deps, cmdtree::Command& c) {
  FillCommon(opts, deps, c);
  opts.flows = deps.flows;
  opts.profile_prompter = deps.profile_prompter;
  // The factory's prompter is fetched once here, and each call of the function wraps it in a new
  // TTYPrompter. Without a factory and without an injected prompter the field stays empty.
  if (!opts.profile_prompter && deps.factory) {
    auto forms = deps.factory->Prompter();
    opts.profile_prompter = [forms]() -> std::unique_ptr<profile::Prompter> {
      return std::make_unique<profile::TTYPrompter>(forms);
    };
  }
}

std::unique_ptr<cmdtree::Command> NewCmdLogin(const Deps& deps) {
  auto cmd = std::make_unique<cmdtree::Command>("login", "Login to ZARN platform (Halvex)");
  cmd->args = cmdtree::NoArgs();
  // AddBool and AddString return references to the flag values. The run lambda captures them by
  // reference and reads them only when it runs, after parsing, so they must stay valid as long as
  // the command does.
  auto& no_browser = cmd->Flags().AddBool("no-browser", "", false,
                                          "无浏览器模式：在任意设备完成 SSO 登录后手动粘贴授权码");
  auto& code = cmd->Flags().AddString(
      "code", "", "", "无浏览器 Phase 2：把浏览器显示的 base64 授权码喂回以完成登录（agent/沙箱用）");
  cmd->run = [deps, &no_browser, &code](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    LoginOptions opts;
    FillLogin(opts, deps, c);
    opts.no_browser = no_browser.Bool();
    opts.code = code.Str();
    return loginRun(opts);
  };

  auto sso = std::make_unique<cmdtree::Command>("halv-sso", "通过Halvex SSO 登录");
  sso->args = cmdtree::ArbitraryArgs();
  // This entry never reads --no-browser or --code, so both keep their defaults in the record;
  // sso_entry is what tells loginRun which way it was called.
  sso->run = [deps](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    LoginOptions opts;
    FillLogin(opts, deps, c);
    opts.sso_entry = true;
    return loginRun(opts);
  };
  cmd->AddCommand(std::move(sso));
  return cmd;
}

std::unique_ptr<cmdtree::Command> NewCmdLogout(const Deps& deps) {
  auto cmd = std::make_unique<cmdtree::Command>("logout", "Remove stored credentials");
  cmd->args = cmdtree::ArbitraryArgs();
  auto& reset = cmd->Flags().AddBool("reset-service-account", "", false, "(reserved)");
  // As in login, the flag is captured by reference and read after parsing.
  cmd->run = [deps, &reset](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    LogoutOptions opts;
    FillCommon(opts, deps, c);
    opts.reset_service_account = reset.Bool();
    return logoutRun(opts);
  };
  return cmd;
}

}  // namespace

// The fallback is a function-local static, so the returned reference stays valid after the call.
const cmdutil::GlobalOptions& AuthOptions::Globals() const {
  static const cmdutil::GlobalOptions kNone{};
  return globals ? *globals : kNone;
}

const Env& AuthOptions::Environment() const {
  static const Env kNone;
  return factory ? factory->Environment() : kNone;
}

// Needs io to be set, which FillCommon ensures for commands; callers that build the record
// themselves must do it. A successful PrintValue result is reduced to an empty Error.
Error AuthOptions::Print(const nlohmann::json& object) const {
  const auto& g = Globals();
  auto r = output::PrintValue(reflect::Value::FromJSON(object), g.Format, g.Transform, &io->Out());
  return r ? Error() : r.error();
}

// Passes a fixed "json" format and an empty transform, for output whose shape must not depend on
// the user's flags.
Error AuthOptions::PrintJSON(const nlohmann::json& object) const {
  auto r = output::PrintValue(reflect::Value::FromJSON(object), "json", "", &io->Out());
  return r ? Error() : r.error();
}

void AuthOptions::Track(const core::CliConfig* cfg, std::string_view event,
                        const std::map<std::string, std::string>& extra) const {
  // Without a tracker the event is dropped, so run functions can report without checking first.
  if (track) track(cfg, event, extra);
}

std::string maskCredentialDisplay(std::string_view value) {
  return text::MaskSecret(value, text::MaskRule::kLastFour);
}

std::unique_ptr<cmdtree::Command> NewCmdAuth(std::shared_ptr<cmdutil::Factory> f) {
  // The members are given in declaration order; the empty ones select the real telemetry, sign-in
  // flows and prompter.
  return NewCmdAuth(Deps{std::move(f), nullptr, {}, nullptr});
}

// Each subcommand's closure keeps its own copy of deps, and the copies share one factory through
// its shared_ptr.
std::unique_ptr<cmdtree::Command> NewCmdAuth(Deps deps) {
  auto cmd = std::make_unique<cmdtree::Command>("auth", "Authentication management");
  common::MarkGroup(*cmd);
  cmd->AddCommand(NewCmdLogin(deps));
  cmd->AddCommand(Simple(deps, "status", "Show current auth status", statusRun));
  cmd->AddCommand(Simple(deps, "whoami", "Show the current authenticated identity", whoamiRun, std::string(kWhoamiLong)));
  cmd->AddCommand(NewCmdLogout(deps));
  cmd->AddCommand(Simple(deps, "apikey", "获取并配置 ZARN API Key", apikeyRun));
  return cmd;
}

}  // namespace zarn::cmd::auth
