// `config show`: the run's resolved configuration, or one stored profile,
// with every secret masked; for a data-plane key, whether the platform
// lists it as usable.

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "cmd/config/common.h"
#include "internal/auth/env_file.h"
#include "internal/output/exit.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/profile/profile.h"
#include "internal/store/config_file.h"
#include "internal/store/migrations.h"

namespace zarn::cmd::config {

namespace {

// These names are looked up both in the resolved configuration and in a stored profile. A new
// secret field must be added here, or maskSecretsIn will leave it readable in the output.
constexpr const char* kSecretKeys[] = {"api_key", "ak", "sk"};

// Looks only at the top level of `obj`, and only at strings. A blank value is left as it is, so an
// unset secret shows as unset and not as a mask.
void maskSecretsIn(nlohmann::json& obj) {
  for (const char* k : kSecretKeys) {
    auto it = obj.find(k);
    if (it == obj.end() || !it->is_string()) continue;
    const std::string value = it->get<std::string>();
    if (!IsBlank(value)) *it = maskConfigSecret(value);
  }
}

// "active" when the status reads "Active" (any case, blanks around it).
std::string normalizeAPIKeyStatus(std::string_view status) {
  // Any other status becomes "disabled": " ACTIVE " gives "active", while "Expired" or an empty
  // text gives "disabled".
  return EqualFoldASCII(TrimSpace(status), "active") ? "active" : "disabled";
}

// The key masked, and its standing: "unknown" unless every step of the
// lookup succeeds.
nlohmann::json configAPIKeyStatus(const ShowOptions& opts, const core::CliConfig& cfg, std::string_view key) {
  nlohmann::json out = {{"key", maskConfigSecret(key)}, {"status", "unknown"}};
  if (!opts.factory) return out;
  auto invoker = opts.factory->ZarnInvoker();
  if (!invoker || !*invoker) return out;

  apikey::Identity who;
  who.UserID = std::string(TrimSpace(cfg.UserID));
  // The uid from the env file is used only when the configuration has neither a user ID nor an
  // identity key, so a run tied to an identity never takes its user from there.
  if (who.UserID.empty() && cfg.IdentityKey.empty()) {
    if (auto stored = auth::ZARNAPIKeyFrom(opts.factory->Store().env_vars)) {
      who.UserID = std::string(TrimSpace(stored->uid));
    }
  }
  who.UserName = std::string(TrimSpace(cfg.UserName));
  // With Quenloft set, having neither an ID nor a name counts as root; as soon as one of them is
  // known, only cfg.IsRoot decides.
  who.IsRoot = cfg.IsRoot || (cfg.Quenloft && who.UserID.empty() && who.UserName.empty());

  auto summary = apikey::DescribeStatus(opts.ctx, **invoker, who, key);
  if (!summary) return out;
  if (summary->CurrentMatchedList && summary->Current) {
    out["status"] = normalizeAPIKeyStatus(summary->Current->Status);
  } else {
    // The lookup itself worked but did not match the key, which is kept apart from "unknown",
    // where no answer was obtained.
    out["status"] = "notfound";
  }
  return out;
}

// The view of the resolved configuration (`configShowResult`).
nlohmann::json configShowResult(const ShowOptions& opts, const core::CliConfig& cfg) {
  // The view starts with the secrets in clear, so it must not leave this function before
  // maskSecretsIn has run.
  nlohmann::json view = reflect::ToJSON(cfg);
  const std::string method = cfg.AuthMethod();
  view["auth_method"] = method;

  // Which credentials the view shows depends on how the run signs in
  // (`applyActiveCredentialView`).
  auto take = [&](const char* k) {
    // The `contains` test is needed because operator[] would insert a null for a missing key, and
    // reading that as a string throws.
    std::string v = view.contains(k) ? view[k].get<std::string>() : "";
    view.erase(k);
    return v;
  };
  std::optional<std::string> status_key;
  if (method == "aksk") {
    take("api_key");
  } else {
    // Taken before masking, since the status lookup needs the real key. Outside "aksk" all three
    // secrets leave the view, and the key in use comes back only as the masked zarn_api_key.
    const std::string removed = take("api_key");
    take("ak");
    take("sk");
    if (method == "sso") {
      if (!cfg.IdentityKey.empty()) {
        status_key = cfg.APIKey;
      } else if (auto stored = auth::ZARNAPIKeyFrom(opts.factory->Store().env_vars)) {
        status_key = stored->api_key;
      }
    } else if (method == "apikey") {
      status_key = removed;
    }
  }
  if (status_key && !IsBlank(*status_key)) {
    view["zarn_api_key"] = configAPIKeyStatus(opts, cfg, *status_key);
  }
  maskSecretsIn(view);
  if (view.contains("project_name") && core::IsAccountWideProject(view["project_name"].get<std::string>())) {
    view["project_name"] = profile::ProjectDisplay(core::kAccountWideProject);
  }
  return view;
}

// One stored profile, its secrets masked, from config.yaml as the run read it.
Result<nlohmann::json> storedProfileView(const ShowOptions& opts, const std::string& name) {
  const store::StoreSnapshot snapshot = opts.factory->Store();
  if (!snapshot.config_text) return Fail(snapshot.config_text.error());
  auto file = store::DecodeConfigFile(*snapshot.config_text, opts.factory->Environment());
  if (!file) return Fail(file.error());
  // An entry with no profile behind it counts as not found, because the code below dereferences
  // it.
  auto it = file->Profiles.find(name);
  if (it == file->Profiles.end() || !it->second) {
    return Fail(output::ErrValidation("profile " + gofmt::Quote(name) + " not found"));
  }
  nlohmann::json config = reflect::ToJSON(*it->second);
  maskSecretsIn(config);
  // maskSecretsIn does not reach this list, so each key in it is masked here.
  if (auto keys = config.find("available_api_keys"); keys != config.end()) {
    for (auto& k : *keys) k = maskConfigSecret(k.get<std::string>());
  }
  if (core::IsAccountWideProject(it->second->Project)) config["project"] = profile::ProjectDisplay(it->second->Project);
  return nlohmann::json{{"profile", name}, {"default_profile", file->DefaultProfile}, {"config", config}};
}

}  // namespace

Error showRun(const ShowOptions& opts) {
  // storedProfileView and configShowResult use the factory without a test of their own and rely on
  // this one.
  if (!opts.factory) return Error::New("config show: no factory in this build");
  // A named profile is shown without calling Config(), so an error in resolving the run's
  // configuration does not get in the way.
  if (!opts.profile.empty()) {
    auto view = storedProfileView(opts, opts.profile);
    if (!view) return view.error();
    return opts.Print(reflect::ToValue(*view));
  }
  const auto& cfg = opts.factory->Config();
  if (!cfg) return cfg.error();
  return opts.Print(reflect::ToValue(configShowResult(opts, *cfg)));
}

std::unique_ptr<cmdtree::Command> NewCmdShow(const Deps& deps, std::function<Error(const ShowOptions&)> run) {
  auto cmd = std::make_unique<cmdtree::Command>("show", "Show resolved config or one profile");
  cmd->deprecated = "use `zarncli profile show`" + std::string(kDeprecatedSuffix);
  // The default is empty, not "default": without --profile the command shows the resolved
  // configuration.
  auto& name = cmd->Flags().AddString("profile", "", "", "Profile name");
  cmd->run = [deps, run, &name](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    ShowOptions opts;
    FillCommon(opts, deps, c);
    opts.profile = name.Str();
    return run ? run(opts) : showRun(opts);
  };
  return cmd;
}

}  // namespace zarn::cmd::config
