/*
 * Gives a running command its flags and configuration, and holds the checks that surround its
 * execution. PrepareRun goes first: it stores the configuration in the context and demands a
 * sign-in where one is needed. FinishRun takes the command's error afterwards and, for a
 * signed-out user, turns a failure from empty credentials into the sign-in message. Both judge the
 * sign-in by the active identity.
 */
#include "shortcuts/common/runtime_context.h"

#include <stdexcept>

#include "internal/auth/active_identity.h"
#include "internal/auth/identity_store.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"

namespace zarn::common {

// Keeps a plain pointer to the command and to its output streams, so the command must outlive the
// context.
RuntimeContext::RuntimeContext(cmdtree::Command& cmd, std::shared_ptr<const cmdutil::GlobalOptions> globals,
                               std::vector<std::string> args, std::shared_ptr<cmdutil::Factory> factory)
    : Deps(std::move(globals), std::move(factory), &cmd.OutOrStdout(), &cmd.ErrOrStderr()),
      cmd_(&cmd),
      args_(std::move(args)) {}

// An undefined name is a mistake in the program, not in the user's input, hence an exception and
// not an Error. The typed getters below go through here.
const cmdtree::Flag& RuntimeContext::DefinedFlag(std::string_view name) const {
  const auto* f = cmd_->LookupFlag(name);
  if (f == nullptr) {
    throw std::logic_error("flag " + gofmt::Quote(name) + " is not defined by " + gofmt::Quote(cmd_->CommandPath()));
  }
  return *f;
}

// Looks the flag up directly, so a command without --dry-run counts as a real run instead of
// throwing.
bool RuntimeContext::IsDryRun() const {
  const auto* f = cmd_->LookupFlag("dry-run");
  return f != nullptr && f->Bool();
}

bool RuntimeContext::Bool(std::string_view name) const { return DefinedFlag(name).Bool(); }
int64_t RuntimeContext::Int(std::string_view name) const { return DefinedFlag(name).Int(); }
std::string RuntimeContext::Str(std::string_view name) const { return DefinedFlag(name).Str(); }
std::vector<std::string> RuntimeContext::Strs(std::string_view name) const { return DefinedFlag(name).Strs(); }

// Accepts repeated flags and comma lists together: "a, b" followed by "c" gives a, b, c.
std::vector<std::string> RuntimeContext::StrsCSV(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& value : Strs(name)) {
    for (auto& piece : SplitTrimmed(value, ',')) out.push_back(std::move(piece));
  }
  return out;
}

bool RuntimeContext::FlagChanged(std::string_view name) const { return DefinedFlag(name).Changed(); }
bool RuntimeContext::GlobalFlagChanged(std::string_view name) const { return cmd_->InheritedFlagChanged(name); }

// Keeps an explicit 0 apart from a flag that was not given, which the plain value can't show.
std::optional<int64_t> OptionalInt(const RuntimeContext& rc, std::string_view name) {
  if (!rc.FlagChanged(name)) return std::nullopt;
  return rc.Int(name);
}

std::optional<bool> OptionalBool(const RuntimeContext& rc, std::string_view name) {
  if (!rc.FlagChanged(name)) return std::nullopt;
  return rc.Bool(name);
}

// A blank value counts as not given; other text that doesn't parse is an error that names the
// flag.
Result<std::optional<double>> OptionalFloat(const RuntimeContext& rc, std::string_view name) {
  if (!rc.FlagChanged(name)) return std::nullopt;
  std::string text(TrimSpace(rc.Str(name)));
  if (text.empty()) return std::nullopt;
  auto v = cmdtree::ParseFloat(text);
  if (!v) return Fail("invalid --" + std::string(name) + " " + gofmt::Quote(text) + ": must be a number");
  return std::optional<double>(*v);
}

// An expired SSO token gets the refresh hint; in all other cases the general sign-in hint is used.
Error loginRequiredError(const core::CliConfig* cfg, const Env& env) {
  auth::IdentityStatus st = auth::ActiveIdentity(cfg, env);
  return Error::New("not logged in, " +
                    (st.SSOTokenFound && st.SSOExpired ? auth::RefreshHintFor(cfg) : auth::LoginHintFor(cfg)));
}

Error requireAuth(const core::CliConfig* cfg, const Env& env) {
  if (auth::ActiveIdentity(cfg, env).Method == "none") return loginRequiredError(cfg, env);
  return {};
}

// Matches on the text, so it still works after callers have put prefixes in front of the error.
bool isEmptyStaticCredsErr(const Error& err) {
  return err && err.Text().find("EmptyStaticCreds") != std::string::npos;
}

Error translateCredsError(const core::CliConfig* cfg, Error err, const Env& env) {
  if (isEmptyStaticCredsErr(err) && auth::ActiveIdentity(cfg, env).Method == "none") {
    return loginRequiredError(cfg, env);
  }
  return err;
}

Error PrepareRun(RuntimeContext& rc, bool need_config) {
  if (!rc.Factory()) return need_config ? Error::New("no factory for this command") : Error();
  const auto& cfg = rc.Factory()->Config();
  // A command that needs no configuration carries on after a failed load, with rc.Config() left
  // null.
  if (!cfg) return need_config ? cfg.error() : Error();
  // Must come before the sign-in check, which reads it back through rc. The pointer refers to the
  // factory's own configuration.
  rc.SetConfig(&*cfg);
  // A dry run may go on without a sign-in, but not without a configuration when one is needed.
  if (need_config && !rc.IsDryRun()) return requireAuth(rc.Config(), rc.Environment());
  return {};
}

Error FinishRun(const RuntimeContext& rc, Error err) {
  return translateCredsError(rc.Config(), std::move(err), rc.Environment());
}

}  // namespace zarn::common
