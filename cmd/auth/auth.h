// The `auth` command group: signing the tool in to the cloud and out again,
// and telling who is signed in.
//
// Each subcommand is a flag layer that fills its options record and calls
// its run function (statusRun, loginRun, ...), which works on the record
// alone, so tests call the run functions with their own factory, streams,
// tracker and sign-in flows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "internal/auth/oauth.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/config.h"
#include "internal/service/profile/prompter.h"
#include "internal/tui/iostreams.h"

namespace zarn::cmd::auth {

// Records one telemetry event with its configuration (may be null) and
// extra properties.
using Tracker = std::function<void(const core::CliConfig* cfg, std::string_view event,
                                   const std::map<std::string, std::string>& extra)>;

// The three ways the sign-in service is reached; tests put fakes in place.
struct SignInFlows {
  std::function<Result<zarn::auth::AuthResult>()> browser;               // empty: zarn::auth::Authenticate
  std::function<Result<zarn::auth::AuthResult>()> no_browser_terminal;   // empty: AuthenticateNoBrowser
  std::function<Result<std::string>()> start_no_browser;                 // empty: StartNoBrowserAuth
  std::function<Result<zarn::auth::AuthResult>(std::string_view)> complete_no_browser;  // CompleteNoBrowserAuth
};

struct Deps {
  std::shared_ptr<cmdutil::Factory> factory;
  Tracker track;      // empty: the process's telemetry
  SignInFlows flows;  // empty members: the real flows
  // Makes the prompter of profile building; empty: a TTYPrompter over the
  // factory's prompter.
  std::function<std::unique_ptr<profile::Prompter>()> profile_prompter;
};

// What every subcommand works with.
struct AuthOptions {
  std::shared_ptr<cmdutil::Factory> factory;
  std::shared_ptr<tui::IOStreams> io;
  std::shared_ptr<const cmdutil::GlobalOptions> globals;  // null: the zero record
  Tracker track;                                          // may be empty
  Ctx ctx = Ctx::Background();

  const cmdutil::GlobalOptions& Globals() const;
  // The factory's environment; an empty one without a factory.
  const Env& Environment() const;
  // Prints a JSON object (keys in sorted order) through --format and --transform.
  Error Print(const nlohmann::json& object) const;
  // Prints a JSON object as two-space JSON, whatever --format and --transform say.
  Error PrintJSON(const nlohmann::json& object) const;
  void Track(const core::CliConfig* cfg, std::string_view event,
             const std::map<std::string, std::string>& extra = {}) const;
};

struct LogoutOptions : AuthOptions {
  bool reset_service_account = false;  // --reset-service-account
};

struct LoginOptions : AuthOptions {
  bool no_browser = false;  // --no-browser
  std::string code;         // --code
  bool sso_entry = false;   // `auth login halv-sso`
  SignInFlows flows;
  std::function<std::unique_ptr<profile::Prompter>()> profile_prompter;
};

Error statusRun(const AuthOptions& opts);
Error whoamiRun(const AuthOptions& opts);
Error apikeyRun(const AuthOptions& opts);
Error logoutRun(const LogoutOptions& opts);
Error loginRun(const LoginOptions& opts);

std::unique_ptr<cmdtree::Command> NewCmdAuth(std::shared_ptr<cmdutil::Factory> f);
std::unique_ptr<cmdtree::Command> NewCmdAuth(Deps deps);

// A secret for display in status and whoami (text::MaskRule::kLastFour).
std::string maskCredentialDisplay(std::string_view value);

// The warning line of one plan detection, or "" when it needs none.
std::string availablePlanWarnLine(std::string_view type, std::string_view status, std::string_view tier,
                                  std::string_view detail);

}  // namespace zarn::cmd::auth
