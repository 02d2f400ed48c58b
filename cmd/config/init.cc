// `config init`: one profile from flags, or from a short form on the
// terminal that starts from a signed-in identity.
#include <algorithm>
#include <array>

#include "cmd/config/common.h"
#include "internal/auth/identity_store.h"
#include "base/core/strings.h"
#include "internal/core/config.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/service/profile/profile.h"
#include "internal/store/config_file.h"

namespace zarn::cmd::config {

namespace {

// One profile's values on their way to the store, filled either from flags by initRun or from
// answers by initInteractive. A field that a path leaves alone stays empty: the form asks for no
// ak, sk or default model, so it saves those as empty strings.
struct InitValues {
  std::string name;
  std::string tenant;
  std::string identity_key;
  std::string api_key;
  std::string ak;
  std::string sk;
  std::string base_url;
  std::string region;
  std::string default_model;
  std::string env;
  bool set_default = false;
};

// The profile name ends up as a key that other parts of the tool use in
// file names (caches are kept per profile), so names that could leave a
// folder are refused here, before anything is written.
// `what` names where the name came from ("--profile value", "profile name").
Error checkProfileName(std::string_view name, std::string_view what) {
  if (profile::IsSafeProfileName(name)) return {};
  return output::ErrValidation("invalid " + std::string(what) + " " + gofmt::Quote(name) +
                               ": a profile name must not begin with \".\" or contain \"/\", \"\\\", \":\", \"..\" "
                               "or control characters");
}

// A region becomes part of host names and file names (core's one rule).
Error checkRegion(std::string_view region) {
  // initRun replaces an empty region with the default before it calls this, so the empty test
  // matters only to a caller that skips that step.
  if (!region.empty() && core::IsHostSafeRegion(region)) return {};
  return output::ErrValidation("invalid --region value " + gofmt::Quote(region) +
                               ": a region holds only letters, digits, \"-\", \"_\" and single dots inside");
}

// A stored environment other than the empty one, "prod" or "stg" would
// send every later control-plane call of the profile astray.
Error checkEnv(std::string_view env) {
  if (core::IsValidEnvName(env)) return {};
  return output::ErrValidation("invalid --env value " + gofmt::Quote(env) + ": must be one of: prod, stg");
}

// The match is exact, and initRun puts no default in place of an empty tenant. So `--tenant ""` is
// refused here, while an empty profile name, base URL or region falls back to its default.
Error validateTenantFlag(std::string_view tenant) {
  if (tenant == core::kTenantHalv) return {};
  return Error::New("invalid --tenant value " + gofmt::Quote(tenant) + ": must be \"halv\"");
}

// Saves the new profile whole and prints what was saved (no secrets).
Error saveAndPrintProfile(const InitOptions& opts, const InitValues& v) {
  // Starts from an empty ProfileConfig and not from a stored one, so a field not copied from `v`
  // reaches SaveProfile with its default value. A new field in InitValues needs a line here as
  // well.
  core::ProfileConfig p;
  p.Tenant = v.tenant;
  p.IdentityKey = v.identity_key;
  p.APIKey = v.api_key;
  p.AK = v.ak;
  p.SK = v.sk;
  p.BaseURL = v.base_url;
  p.Region = v.region;
  p.DefaultModel = v.default_model;
  p.Env = v.env;
  // Saving comes first: when it fails, no event is tracked and nothing is printed that would claim
  // a saved profile.
  if (Error err = store::SaveProfile(v.name, p, v.set_default, opts.Environment())) return err;

  std::map<std::string, std::string> extra{{"region", v.region}, {"tenant", v.tenant}};
  if (!v.default_model.empty()) extra["model_id"] = v.default_model;
  opts.Track("config_init", extra);

  Object out{{"profile", reflect::Value::String(v.name)},
             {"default", reflect::Value::Bool(v.set_default)},
             {"default_model", reflect::Value::String(v.default_model)},
             {"tenant", reflect::Value::String(v.tenant)},
             {"env", reflect::Value::String(v.env)}};
  // Left out when there is no identity, unlike default_model and env, which are printed even when
  // empty.
  if (!v.identity_key.empty()) out["identity_key"] = reflect::Value::String(v.identity_key);
  return opts.Print(out);
}

// The form on the terminal (`initInteractive`).
Error initInteractive(const InitOptions& opts) {
  // Nothing is stored until the last line, so cancelling a question or giving a bad name leaves
  // the configuration as it was.
  const Env& env = opts.Environment();
  auto keys = auth::ListIdentities(env);
  if (!keys) return Wrap("failed to list identities", keys.error());
  if (keys->empty()) return Error::New("no identities found; run `zarncli auth login` first");

  std::vector<std::string> labels;
  // Labels are added in the order of `keys`, one for each, because the index that Select returns
  // is used to pick from `keys`. Skipping an entry here would pair a label with the wrong
  // identity. Metadata only adds the site; if it can't be loaded, the bare key is shown.
  for (const auto& key : *keys) {
    auto meta = auth::LoadIdentityMetadata(key, env);
    labels.push_back(meta && !meta->Site.empty() ? key.String() + " (site: " + meta->Site + ")" : key.String());
  }
  auto chosen = opts.prompter->Select("选择用于创建 profile 的身份", "", labels, 0, 0);
  if (!chosen) return Error::New("cancelled");
  // A reference into `keys`, which must stay alive and unchanged until the profile is saved.
  const auth::IdentityKey& key = keys->at(*chosen);

  InitValues v;
  v.tenant = key.Tenant();
  // For a tenant called "acme" the suggestion would be "acme"; only kTenantHalv gives "default".
  const std::string suggestion = v.tenant == core::kTenantHalv ? "default" : v.tenant;
  std::ostream& out = opts.io->Out();
  out << "? Profile name (" << suggestion << "): ";
  // The prompt has no newline at its end, so without the flush it could stay in the buffer while
  // ReadLine waits.
  out.flush();
  std::string typed(TrimSpace(opts.io->ReadLine().text));
  v.name = typed.empty() ? suggestion : typed;
  // Runs after the fallback, so a suggestion taken from a tenant name is held to the same rule as
  // a typed name.
  if (Error err = checkProfileName(v.name, "profile name")) return err;

  const std::vector<std::string> envs = {"prod", "stg"};
  auto picked_env = opts.prompter->Select("选择环境 (Environment)", "", envs, 0, 0);
  if (!picked_env) return Error::New("cancelled");

  // A missing stored key does not stop the form: the profile is saved with its identity key and an
  // empty api_key.
  auto stored = auth::LoadIdentityAPIKey(key, env);
  v.identity_key = key.String();
  v.api_key = stored ? stored->APIKey : "";
  v.base_url = core::DefaultBaseURL(env);
  v.region = std::string(core::kDefaultRegion);
  // The answer can only be an entry of `envs`, which are names checkEnv's message allows, so the
  // form does not call checkEnv.
  v.env = envs.at(*picked_env);
  v.set_default = true;
  return saveAndPrintProfile(opts, v);
}

}  // namespace

// The flag path. Defaults are filled in first, then all checks run, then a dry run ends, and only
// after that is the identity looked up and the profile saved. With several bad flags, the first
// failing check decides the message: tenant, name, region, then environment.
Error initRun(const InitOptions& opts) {
  if (opts.interactive) return initInteractive(opts);
  const auto& g = opts.Globals();
  InitValues v;
  v.name = opts.name.empty() ? "default" : opts.name;
  v.base_url = opts.base_url.empty() ? core::DefaultBaseURL(opts.Environment()) : opts.base_url;
  v.region = opts.region.empty() ? std::string(core::kDefaultRegion) : opts.region;
  v.tenant = opts.tenant;
  if (Error err = validateTenantFlag(v.tenant)) return err;
  if (Error err = checkProfileName(v.name, "--profile value")) return err;
  if (Error err = checkRegion(v.region)) return err;
  if (Error err = checkEnv(g.Env)) return err;
  v.default_model = opts.default_model;
  v.set_default = opts.set_default;

  // Placed after the checks, so a dry run rejects the same bad flags as a real one.
  if (g.DryRun) {
    return opts.Print(Object{{"dry_run", reflect::Value::Bool(true)},
                             {"saved", reflect::Value::Bool(false)},
                             {"would_save", reflect::Value::String(v.name)},
                             {"default", reflect::Value::Bool(v.set_default)},
                             {"default_model", reflect::Value::String(v.default_model)}});
  }
  // No question is asked here: the identity comes from the tenant alone. The API key is just what
  // --api-key held; unlike the form, this path does not look up the identity's stored key.
  v.identity_key = auth::MostRecentIdentity(v.tenant, opts.Environment()).String();
  v.api_key = opts.api_key;
  v.ak = opts.ak;
  v.sk = opts.sk;
  v.env = g.Env;
  return saveAndPrintProfile(opts, v);
}

// `run` takes the place of initRun when it is set, and receives the options already filled from
// the flags.
std::unique_ptr<cmdtree::Command> NewCmdInit(const Deps& deps, std::function<Error(const InitOptions&)> run) {
  auto cmd = std::make_unique<cmdtree::Command>("init", "Create or update one config profile");
  cmd->deprecated = "use `zarncli profile create`" + std::string(kDeprecatedSuffix);
  auto& f = cmd->Flags();
  auto& name = f.AddString("profile", "", "default", "Profile name");
  auto& tenant = f.AddString("tenant", "", std::string(core::kTenantHalv), "Tenant type: \"halv\"");
  auto& api_key = f.AddString("api-key", "", "", "ZARN API key");
  const Env no_env;
  auto& base_url = f.AddString("base-url", "", core::DefaultBaseURL(deps.factory ? deps.factory->Environment() : no_env),
                               "ZARN base URL");
  auto& region = f.AddString("region", "", std::string(core::kDefaultRegion), "ZARN region");
  auto& model = f.AddString("default-model", "", "", "Default model ID");
  auto& ak = f.AddString("access-key", "", "", "Halvex access key for control-plane APIs");
  auto& sk = f.AddString("secret-key", "", "", "Halvex secret key for control-plane APIs");
  auto& set_default = f.AddBool("set-default", "", false, "Mark this profile as active");

  // The flags that switch off the form. A new flag of this command must be added here too, or
  // giving it alone would still open the form.
  std::array<cmdtree::Flag*, 9> own = {&name, &tenant, &api_key, &base_url, &region, &model, &ak, &sk, &set_default};
  cmd->run = [deps, run, own, &name, &tenant, &api_key, &base_url, &region, &model, &ak, &sk, &set_default](
                 cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    InitOptions opts;
    FillCommon(opts, deps, c);
    // `config init` with none of its own flags opens the form, while `config init --region x` does
    // not. Global flags are not in `own`, so `--env stg` alone still leads to the form, which asks
    // for the environment itself.
    opts.interactive = std::none_of(own.begin(), own.end(), [](const cmdtree::Flag* fl) { return fl->Changed(); });
    opts.name = name.Str();
    opts.tenant = tenant.Str();
    opts.api_key = api_key.Str();
    opts.base_url = base_url.Str();
    opts.region = region.Str();
    opts.default_model = model.Str();
    opts.ak = ak.Str();
    opts.sk = sk.Str();
    opts.set_default = set_default.Bool();
    return run ? run(opts) : initRun(opts);
  };
  return cmd;
}

}  // namespace zarn::cmd::config
