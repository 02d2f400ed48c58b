#include "shortcuts/common/runtime_context.h"

#include <stdexcept>

#include "internal/auth/active_identity.h"
#include "internal/auth/identity_store.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"

namespace zarn::common {

RuntimeContext::RuntimeContext(cmdtree::Command& cmd, std::shared_ptr<const cmdutil::GlobalOptions> globals,
                               std::vector<std::string> args, std::shared_ptr<cmdutil::Factory> factory)
    : cmd_(&cmd), globals_(std::move(globals)), args_(std::move(args)), factory_(std::move(factory)) {
  if (factory_) {
    io_ = factory_->IO();
    prompter_ = factory_->Prompter();
  }
  if (!io_) io_ = tui::IOStreams::System();
  if (!prompter_) prompter_ = tui::NewPrompter(io_);
}

tui::IOStreams& RuntimeContext::IO() const { return *io_; }
tui::Prompter& RuntimeContext::Prompter() const { return *prompter_; }
const Env& RuntimeContext::Environment() const {
  static const Env kNone;
  return factory_ ? factory_->Environment() : kNone;
}

Result<cmdutil::PlatformClient> RuntimeContext::ZarnInvoker() const {
  if (!factory_) return Fail("no factory for this command");
  return factory_->ZarnInvoker();
}

std::shared_ptr<cmdutil::Factory> RuntimeContext::RebuildFactoryForProfile(std::string_view name) const {
  return factory_ ? factory_->RebuildForProfile(name) : nullptr;
}

const cmdutil::GlobalOptions& RuntimeContext::Globals() const {
  static const cmdutil::GlobalOptions kNone{};
  return globals_ ? *globals_ : kNone;
}

const cmdtree::Flag& RuntimeContext::DefinedFlag(std::string_view name) const {
  const auto* f = cmd_->LookupFlag(name);
  if (f == nullptr) {
    throw std::logic_error("flag " + gofmt::Quote(name) + " is not defined by " + gofmt::Quote(cmd_->CommandPath()));
  }
  return *f;
}

bool RuntimeContext::Bool(std::string_view name) const { return DefinedFlag(name).Bool(); }
int64_t RuntimeContext::Int(std::string_view name) const { return DefinedFlag(name).Int(); }
std::string RuntimeContext::Str(std::string_view name) const { return DefinedFlag(name).Str(); }
std::vector<std::string> RuntimeContext::Strs(std::string_view name) const { return DefinedFlag(name).Strs(); }

std::vector<std::string> RuntimeContext::StrsCSV(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& value : Strs(name)) {
    for (auto& piece : SplitTrimmed(value, ',')) out.push_back(std::move(piece));
  }
  return out;
}

bool RuntimeContext::FlagChanged(std::string_view name) const { return DefinedFlag(name).Changed(); }
bool RuntimeContext::GlobalFlagChanged(std::string_view name) const { return cmd_->InheritedFlagChanged(name); }

std::optional<int64_t> OptionalInt(const RuntimeContext& rc, std::string_view name) {
  if (!rc.FlagChanged(name)) return std::nullopt;
  return rc.Int(name);
}

std::optional<bool> OptionalBool(const RuntimeContext& rc, std::string_view name) {
  if (!rc.FlagChanged(name)) return std::nullopt;
  return rc.Bool(name);
}

Result<std::optional<double>> OptionalFloat(const RuntimeContext& rc, std::string_view name) {
  if (!rc.FlagChanged(name)) return std::nullopt;
  std::string text(TrimSpace(rc.Str(name)));
  if (text.empty()) return std::nullopt;
  auto v = cmdtree::ParseFloat(text);
  if (!v) return Fail("invalid --" + std::string(name) + " " + gofmt::Quote(text) + ": must be a number");
  return std::optional<double>(*v);
}

Error loginRequiredError(const core::CliConfig* cfg, const Env& env) {
  auth::IdentityStatus st = auth::ActiveIdentity(cfg, env);
  return Error::New("not logged in, " +
                    (st.SSOTokenFound && st.SSOExpired ? auth::RefreshHintFor(cfg) : auth::LoginHintFor(cfg)));
}

Error requireAuth(const core::CliConfig* cfg, const Env& env) {
  if (auth::ActiveIdentity(cfg, env).Method == "none") return loginRequiredError(cfg, env);
  return {};
}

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
  if (!rc.factory_) return need_config ? Error::New("no factory for this command") : Error();
  const auto& cfg = rc.factory_->Config();
  if (!cfg) return need_config ? cfg.error() : Error();
  rc.config_ = &*cfg;
  if (need_config && !rc.IsDryRun()) return requireAuth(rc.config_, rc.Environment());
  return {};
}

Error FinishRun(const RuntimeContext& rc, Error err) {
  return translateCredsError(rc.Config(), std::move(err), rc.Environment());
}

}  // namespace zarn::common
