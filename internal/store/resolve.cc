/*
 * Turns what is stored on disk, the environment and the command line into one CliConfig.
 * ResolveConfigFrom drives it: it migrates the snapshot, checks the inputs, then binds a profile
 * and merges that profile's credentials, or falls back to credentials stored without a profile.
 * Later steps mostly fill only fields that are still empty, so the order of the calls is the
 * precedence of the sources. Finish comes last on both paths, because defaults may only fill what
 * no source supplied.
 */
#include "internal/store/resolve.h"

#include <ostream>

#include "base/core/json_library.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "internal/auth/active_identity.h"
#include "internal/auth/claims.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/sts.h"
#include "internal/store/config_file.h"
#include "internal/store/migrations.h"

namespace zarn::store {

namespace {

// The non-null entry of a profile, or nullptr.
const core::ProfileConfig* lookupProfile(const core::ConfigFile* file, const std::string& name) {
  // The result points into the file's own map, so it is valid only as long as `file` is. An entry
  // written as null in the YAML counts as not stored.
  if (file == nullptr) return nullptr;
  auto it = file->Profiles.find(name);
  if (it == file->Profiles.end() || !it->second) return nullptr;
  return &*it->second;
}

// The name the user asked for, by option or environment, or empty. Unlike ResolveProfileName it
// never falls back, which lets the caller treat a missing named profile as an error and a missing
// default as normal.
std::string explicitProfileName(const LoadOptions& opts, const Env& env) {
  return opts.Profile.empty() ? env.Get(kEnvProfile) : opts.Profile;
}

// A non-empty value replaces what is there; an empty one means "not given" and cannot clear the
// field.
void SetIfPresent(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// Overwrites all four fields, even with empty claims. The fallbacks that fill an empty user or
// account ID therefore have to run after it.
void ApplyClaims(core::CliConfig& cfg, const auth::IDTokenClaims& c) {
  cfg.AccountID = c.AccountID;
  cfg.UserID = c.UserID;
  cfg.UserName = c.Name;
  cfg.IsRoot = c.IsRoot();
}

void Finish(core::CliConfig& cfg, const LoadOptions& opts, const std::pair<std::string, std::string>& lanes,
            const Env& env) {
  // Set before the project default below, which depends on it: in this mode an empty project name
  // stays empty.
  if (opts.Quenloft) cfg.Quenloft = true;
  if (cfg.Region.empty()) cfg.Region = std::string(core::kDefaultRegion);
  if (cfg.BaseURL.empty()) cfg.BaseURL = core::DefaultBaseURL(env);
  if (cfg.ProjectName.empty() && !cfg.Quenloft) cfg.ProjectName = std::string(core::kDefaultProject);
  cfg.NodeBFFPPE = lanes.first;
  cfg.ZarnBFFPPE = lanes.second;
  cfg.DryRun = opts.DryRun;
  cfg.Debug = opts.Debug;
}

// The credential file's ID token when it is alive, else a refreshed one;
// nothing when neither can be had.
std::optional<std::string> LiveSessionToken(const Result<auth::EnvVars>& vars, const Env& env) {
  // Without a stored token no refresh is tried. An expired one is replaced by the refreshed token
  // or by nothing, so callers never receive the expired token.
  auto tok = auth::TokenFrom(vars);
  if (!tok) return std::nullopt;
  if (!auth::IsTokenExpired(tok->timestamp_ms)) return tok->token;
  if (auto r = auth::TryRefreshHalvToken(env)) return r->IDToken;
  return std::nullopt;
}

// Among the non-null profiles of type exactly "platform", the first name in
// byte order; empty when there is none.
std::string firstPlatformProfileName(const core::ConfigFile& file) {
  // The map is ordered by name in byte order, so the first match is it.
  for (const auto& [name, profile] : file.Profiles) {
    // Exact match only: a profile with an empty type is not picked.
    if (profile && profile->Type == core::kTypePlatform) return name;
  }
  return {};
}

void applyResolveOverrides(core::CliConfig& cfg, const LoadOptions& opts, const Env& vars) {
  // For each field the variable is applied first and the option second, so the option wins. With a
  // stored region A, ZARN_REGION=B and --region C the result is C; without the option it is B.
  const std::string region = vars.Get(kEnvRegion);
  const std::string base_url = vars.Get(kEnvBaseURL);
  const std::string api_key = vars.Get(kEnvAPIKey);
  const std::string project = vars.Get(kEnvProjectName);
  const std::string env = vars.Get(kEnvClientEnv);
  SetIfPresent(cfg.Region, region);
  SetIfPresent(cfg.Region, opts.Region);
  SetIfPresent(cfg.BaseURL, base_url);
  SetIfPresent(cfg.BaseURL, opts.BaseURL);
  SetIfPresent(cfg.APIKey, api_key);
  SetIfPresent(cfg.APIKey, opts.APIKey);
  SetIfPresent(cfg.ProjectName, project);
  SetIfPresent(cfg.ProjectName, opts.ProjectName);
  SetIfPresent(cfg.Env, env);
  SetIfPresent(cfg.Env, opts.Env);
}

std::optional<core::CliConfig> resolveFromProfiles(const core::ConfigFile* file, const LoadOptions& opts,
                                                   const Env& env) {
  const std::string name = ResolveProfileName(file, opts, env);
  const core::ProfileConfig* profile = lookupProfile(file, name);
  // A missing profile still gives a configuration when an API key was passed in or Quenloft is on.
  // It then carries the resolved name, perhaps "default", though no such profile is stored.
  if (profile == nullptr && opts.APIKey.empty() && env.Get(kEnvAPIKey).empty() && !opts.Quenloft) {
    return std::nullopt;
  }
  core::CliConfig cfg;
  cfg.ProfileName = name;
  if (profile != nullptr) {
    cfg.Quenloft = profile->IsQuenloft();
    cfg.APIKey = profile->APIKey;
    cfg.AK = profile->AK;
    cfg.SK = profile->SK;
    cfg.BaseURL = profile->BaseURL;
    cfg.Region = profile->Region;
    cfg.Env = profile->Env;
    cfg.DefaultModel = profile->DefaultModel;
    cfg.Type = profile->Type;
    SetIfPresent(cfg.ProjectName, profile->Project);
    // From the stored region, before any region override applies.
    if (cfg.BaseURL.empty()) SetIfPresent(cfg.BaseURL, core::DeriveBaseURL(profile->Type, profile->Region, env));
  }
  // The option can switch the mode on but not off for a profile that has it. It must be settled
  // here, since the credential merge that follows branches on it.
  if (opts.Quenloft) cfg.Quenloft = true;
  applyResolveOverrides(cfg, opts, env);
  return cfg;
}

// Fills in who the session belongs to. The user ID comes from the token's claims, else the stored
// user ID, else the one saved beside the API key. A token whose claims cannot be parsed just skips
// the first source. API key and project name are taken from the file only if still empty.
void applySSOIdentity(core::CliConfig& cfg, std::string_view token, const Result<auth::EnvVars>& vars) {
  if (auto claims = auth::ParseIDTokenClaims(token)) ApplyClaims(cfg, *claims);
  if (cfg.UserID.empty()) {
    if (auto uid = auth::HalvUserIDFrom(vars); uid) SetIfPresent(cfg.UserID, *uid);
  }
  auto stored_key = auth::ZARNAPIKeyFrom(vars);
  if (cfg.UserID.empty() && stored_key) SetIfPresent(cfg.UserID, stored_key->uid);
  if (cfg.APIKey.empty() && stored_key) cfg.APIKey = stored_key->api_key;
  if (cfg.ProjectName.empty()) {
    if (auto project = auth::ZARNProjectNameFrom(vars)) cfg.ProjectName = *project;
  }
}

// Fills the configuration from one identity's folder. The Quenloft branch uses metadata and STS
// keys; the other prefers an ID token, then adds account, user ID and access keys. Values already
// set by the profile, the environment or an option are kept, apart from the user fields that a
// token's claims overwrite.
void mergeFromIdentityStore(core::CliConfig& cfg, const auth::IdentityKey& key, const Result<auth::EnvVars>& vars,
                            const Env& env) {
  if (cfg.Quenloft) {
    if (auto meta = auth::LoadIdentityMetadata(key, env)) {
      if (cfg.QuenloftSite.empty()) cfg.QuenloftSite = meta->Site;
      if (cfg.AccountID.empty()) cfg.AccountID = meta->AccountID;
    }
    // Key, secret, session token and expiry belong together, so they are copied as a set, and only
    // when no access key is set yet.
    if (cfg.AK.empty()) {
      if (auto sts = auth::LoadIdentitySTS(key, env)) {
        cfg.AK = sts->AK;
        cfg.SK = sts->SK;
        cfg.QuenloftSessionToken = sts->SessionToken;
        cfg.QuenloftSessionExpiresAt = sts->ExpiresAt;
      }
    }
  } else {
    if (auto tok = auth::LoadIdentityToken(key, env); tok && cfg.IDToken.empty()) {
      if (auth::IsTokenExpired(tok->timestamp_ms)) {
        if (auto refreshed = auth::TryRefreshHalvTokenForIdentity(key, env)) {
          // A refreshed token is used only if its claims can be read. Otherwise IDToken stays
          // empty and the sources below get their turn.
          if (auto claims = auth::ParseIDTokenClaims(refreshed->IDToken)) {
            cfg.IDToken = refreshed->IDToken;
            ApplyClaims(cfg, *claims);
          }
        }
      } else {
        cfg.IDToken = tok->token;
        if (auto claims = auth::ParseIDTokenClaims(tok->token)) ApplyClaims(cfg, *claims);
      }
    }
    // Reached with an empty account when there was no usable token or its claims named none.
    // IsRoot is then taken from the same metadata as the account.
    if (cfg.AccountID.empty()) {
      if (auto meta = auth::LoadIdentityMetadata(key, env)) {
        cfg.AccountID = meta->AccountID;
        if (cfg.UserName.empty()) cfg.UserName = meta->UserName;
        cfg.IsRoot = meta->IsRoot;
      }
    }
    // The identity's own user ID goes first; the credential file is asked only when the identity
    // has none.
    if (cfg.UserID.empty()) {
      if (auto uid = auth::LoadIdentityUserID(key, env); uid && !uid->empty()) {
        cfg.UserID = *uid;
      } else if (auto env_uid = auth::HalvUserIDFrom(vars); env_uid) {
        SetIfPresent(cfg.UserID, *env_uid);
      }
    }
    // The secret is replaced together with the key, so a pair is never mixed from two sources.
    if (auto aksk = auth::LoadIdentityAKSK(key, env); aksk && cfg.AK.empty()) {
      cfg.AK = aksk->AK;
      cfg.SK = aksk->SK;
    }
    // Temporary keys count only when there is neither an ID token nor an access key. Just the flag
    // is set; the keys themselves are not copied into the configuration.
    if (cfg.IDToken.empty() && cfg.AK.empty()) {
      if (auto sts = auth::LoadIdentitySTS(key, env); sts && !auth::IsHalvSTSExpired(sts->ExpiresAt)) {
        cfg.HalvControlPlaneSTS = true;
      }
    }
  }
  // Runs in both modes and last, so the user ID saved with the API key is used only when nothing
  // above supplied one.
  if (auto k = auth::LoadIdentityAPIKey(key, env)) {
    if (cfg.APIKey.empty()) cfg.APIKey = k->APIKey;
    if (cfg.UserID.empty()) SetIfPresent(cfg.UserID, k->UID);
    if (cfg.ProjectName.empty()) SetIfPresent(cfg.ProjectName, k->ProjectName);
  }
}

void mergeRuntimeManagementCredentials(core::CliConfig& cfg, const auth::IdentityKey& key,
                                       const Result<auth::EnvVars>& vars, const Env& env) {
  cfg.IdentityKey = key.String();
  if (!key.empty()) mergeFromIdentityStore(cfg, key, vars, env);
  // The credential file's session is only for profiles without an identity; a bound identity must
  // not pick up the session of another account. A key without its secret does not count as a pair,
  // so such a profile goes on to the session.
  if (cfg.Quenloft || (!cfg.AK.empty() && !cfg.SK.empty()) || !key.empty() || !cfg.IDToken.empty()) return;
  // A profile without identity: the credential file's session.
  if (auto token = LiveSessionToken(vars, env)) {
    cfg.IDToken = *token;
    applySSOIdentity(cfg, *token, vars);
    return;
  }
  // The file's access keys come after its session, and only when the configuration has no way to
  // authenticate at all.
  if (cfg.AuthMethod() == "none") {
    if (auto aksk = auth::AKSKFrom(vars)) {
      cfg.AK = aksk->ak;
      cfg.SK = aksk->sk;
    }
  }
}

// Tries the sources that need no profile, first match wins: the live session, the legacy config
// file, the credential file's access keys, then its unexpired STS keys. Nothing is returned when
// all of them fail.
std::optional<core::CliConfig> loadLegacyConfig(const Result<auth::EnvVars>& vars, const Env& env) {
  if (auto token = LiveSessionToken(vars, env)) {
    core::CliConfig cfg;
    cfg.IDToken = *token;
    applySSOIdentity(cfg, *token, vars);
    return cfg;
  }
  if (auto text = files::ReadFile(LegacyConfigPath(env))) {
    if (auto j = jsonx::Parse(*text)) {
      core::CliConfig cfg;
      // The legacy file counts only with both keys present. An unreadable, malformed or incomplete
      // one is passed over without an error.
      if (reflect::FromJSON(*j, cfg) && !cfg.AK.empty() && !cfg.SK.empty()) return cfg;
    }
  }
  if (auto aksk = auth::AKSKFrom(vars)) {
    core::CliConfig cfg;
    cfg.AK = aksk->ak;
    cfg.SK = aksk->sk;
    return cfg;
  }
  if (auto sts = auth::HalvSTSFrom(vars); sts && !auth::IsHalvSTSExpired(sts->ExpiresAtMs)) {
    core::CliConfig cfg;
    cfg.HalvControlPlaneSTS = true;
    return cfg;
  }
  return std::nullopt;
}

}  // namespace

std::string ResolveProfileName(const core::ConfigFile* file, const LoadOptions& opts, const Env& env) {
  if (!opts.Profile.empty()) return opts.Profile;
  if (std::string name = env.Get(kEnvProfile); !name.empty()) return name;
  if (file != nullptr) {
    if (!file->DefaultProfile.empty()) return file->DefaultProfile;
    if (std::string first = firstPlatformProfileName(*file); !first.empty()) return first;
  }
  // The name need not exist in the file; callers look it up and handle a missing profile.
  return "default";
}

Result<core::CliConfig> LoadConfigWithOptions(const LoadOptions& opts, const Env& env, std::ostream& notes) {
  // The credential file and the profiles file are read here, once; the
  // migrations and the resolution work on what was read.
  StoreSnapshot store = ReadStore(env);
  return ResolveConfigFrom(store, opts, env, notes);
}

Result<core::CliConfig> ResolveConfigFrom(StoreSnapshot& store, const LoadOptions& opts, const Env& env,
                                          std::ostream& notes) {
  // A FIFO, a device or an oversized file in place of either is reported
  // before anything migrates; below, an unreadable file counts as missing.
  if (!store.env_vars && files::IsUnusableFile(store.env_vars.error())) return Fail(store.env_vars.error());
  if (!store.config_text && files::IsUnusableFile(store.config_text.error())) return Fail(store.config_text.error());
  // A dry run writes nothing under HOME: the migrations, their markers and
  // the lock wait for a run that changes something.
  if (!opts.DryRun) Migrate(store, env, notes);

  if (!core::IsValidEnvName(opts.Env)) {
    return Fail("invalid --env value " + gofmt::Quote(opts.Env) + ": must be one of: prod, stg");
  }
  // Checked even when --env is given and would override it: --env prod with ZARN_CLIENT_ENV=dev
  // still fails.
  if (std::string client_env = env.Get(kEnvClientEnv); !client_env.empty() && !core::IsValidEnvName(client_env)) {
    return Fail("invalid ZARN_CLIENT_ENV value " + gofmt::Quote(client_env) + ": must be one of: prod, stg");
  }
  // Bound after Migrate, so the resolution sees the credentials as the migrations left them.
  const auto& vars = store.env_vars;
  const auto lanes = auth::PPEFrom(vars);
  // An unreadable or broken profiles file counts as no file.
  Result<core::ConfigFile> loaded = Fail(std::string("no profiles file"));
  if (store.config_text) loaded = DecodeConfigFile(*store.config_text, env);
  // Points into `loaded`, as do the profile pointers below, so `loaded` has to stay alive until
  // the end of the function.
  const core::ConfigFile* file = loaded ? &*loaded : nullptr;

  if (!opts.SkipProfileBinding) {
    // A profile asked for by name must exist, even if an API key is given: --profile x --api-key k
    // fails when x is not stored, while --api-key k alone resolves.
    if (std::string name = explicitProfileName(opts, env); !name.empty() && lookupProfile(file, name) == nullptr) {
      return Fail("profile " + gofmt::Quote(name) +
                  " not found; run `zarncli profile list` to see available profiles or `zarncli profile create` to "
                  "add one");
    }
    const std::string name = ResolveProfileName(file, opts, env);
    const core::ProfileConfig* profile = lookupProfile(file, name);
    if (profile != nullptr) {
      // The tenant is checked before any credentials are loaded or refreshed for the profile.
      if (Error err = core::ValidateTenant(profile->Tenant)) return Fail(err);
    }
    if (auto cfg = resolveFromProfiles(file, opts, env)) {
      // Without a stored profile the identity key is empty, which leads the merge to the
      // credential file's session.
      mergeRuntimeManagementCredentials(*cfg, auth::IdentityKey(profile ? profile->IdentityKey : ""), vars, env);
      Finish(*cfg, opts, lanes, env);
      // Dereferencing the optional gives an lvalue, so without the move the configuration would be
      // copied into the result.
      return std::move(*cfg);
    }
  }
  // Reached when binding is skipped or no profile could be bound. Overrides are applied
  // afterwards, so they replace stored values, but an API key alone is not enough here: with no
  // stored credentials the call ends in the error below.
  if (auto cfg = loadLegacyConfig(vars, env)) {
    applyResolveOverrides(*cfg, opts, env);
    Finish(*cfg, opts, lanes, env);
    return std::move(*cfg);
  }
  return Fail("not configured, run `zarncli config init --profile default` or `zarncli auth login`");
}

}  // namespace zarn::store
