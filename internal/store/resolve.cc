#include "internal/store/resolve.h"

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "internal/auth/active_identity.h"
#include "internal/auth/claims.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/sts.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "internal/store/config_file.h"
#include "base/files/files.h"
#include "internal/store/migrations.h"

namespace zarn::store {

namespace {

std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

// The non-null entry of a profile, or nullptr.
const core::ProfileConfig* lookupProfile(const core::ConfigFile* file, const std::string& name) {
  if (file == nullptr) return nullptr;
  auto it = file->Profiles.find(name);
  if (it == file->Profiles.end() || !it->second) return nullptr;
  return &*it->second;
}

std::string explicitProfileName(const LoadOptions& opts) {
  return opts.Profile.empty() ? Getenv(kEnvProfile) : opts.Profile;
}

void SetIfPresent(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

void ApplyClaims(core::CliConfig& cfg, const auth::IDTokenClaims& c) {
  cfg.AccountID = c.AccountID;
  cfg.UserID = c.UserID;
  cfg.UserName = c.Name;
  cfg.IsRoot = c.IsRoot();
}

void Finish(core::CliConfig& cfg, const LoadOptions& opts, const std::pair<std::string, std::string>& lanes) {
  if (opts.Quenloft) cfg.Quenloft = true;
  if (cfg.Region.empty()) cfg.Region = std::string(core::kDefaultRegion);
  if (cfg.BaseURL.empty()) cfg.BaseURL = core::DefaultBaseURL();
  if (cfg.ProjectName.empty() && !cfg.Quenloft) cfg.ProjectName = std::string(core::kDefaultProject);
  cfg.NodeBFFPPE = lanes.first;
  cfg.ZarnBFFPPE = lanes.second;
  cfg.DryRun = opts.DryRun;
  cfg.Debug = opts.Debug;
}

// The credential file's ID token when it is alive, else a refreshed one;
// nothing when neither can be had.
std::optional<std::string> LiveSessionToken() {
  auto tok = auth::LoadToken();
  if (!tok) return std::nullopt;
  if (!auth::IsTokenExpired(tok->timestamp_ms)) return tok->token;
  if (auto r = auth::TryRefreshHalvToken()) return r->IDToken;
  return std::nullopt;
}

// Among the non-null profiles of type exactly "platform", the first name in
// byte order; empty when there is none.
std::string firstPlatformProfileName(const core::ConfigFile& file) {
  // The map is ordered by name in byte order, so the first match is it.
  for (const auto& [name, profile] : file.Profiles) {
    if (profile && profile->Type == core::kTypePlatform) return name;
  }
  return {};
}

void applyResolveOverrides(core::CliConfig& cfg, const LoadOptions& opts) {
  const std::string region = Getenv(kEnvRegion);
  const std::string base_url = Getenv(kEnvBaseURL);
  const std::string api_key = Getenv(kEnvAPIKey);
  const std::string project = Getenv(kEnvProjectName);
  const std::string env = Getenv(kEnvClientEnv);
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

std::optional<core::CliConfig> resolveFromProfiles(const core::ConfigFile* file, const LoadOptions& opts) {
  const std::string name = ResolveProfileName(file, opts);
  const core::ProfileConfig* profile = lookupProfile(file, name);
  if (profile == nullptr && opts.APIKey.empty() && Getenv(kEnvAPIKey).empty() && !opts.Quenloft) {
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
    if (cfg.BaseURL.empty()) SetIfPresent(cfg.BaseURL, core::DeriveBaseURL(profile->Type, profile->Region));
  }
  if (opts.Quenloft) cfg.Quenloft = true;
  applyResolveOverrides(cfg, opts);
  return cfg;
}

void applySSOIdentity(core::CliConfig& cfg, std::string_view token) {
  if (auto claims = auth::ParseIDTokenClaims(token)) ApplyClaims(cfg, *claims);
  if (cfg.UserID.empty()) {
    if (auto uid = auth::LoadHalvUserID(); uid) SetIfPresent(cfg.UserID, *uid);
  }
  auto stored_key = auth::LoadZARNAPIKey();
  if (cfg.UserID.empty() && stored_key) SetIfPresent(cfg.UserID, stored_key->uid);
  if (cfg.APIKey.empty() && stored_key) cfg.APIKey = stored_key->api_key;
  if (cfg.ProjectName.empty()) {
    if (auto project = auth::LoadZARNProjectName()) cfg.ProjectName = *project;
  }
}

void mergeFromIdentityStore(core::CliConfig& cfg, const auth::IdentityKey& key) {
  if (cfg.Quenloft) {
    if (auto meta = auth::LoadIdentityMetadata(key)) {
      if (cfg.QuenloftSite.empty()) cfg.QuenloftSite = meta->Site;
      if (cfg.AccountID.empty()) cfg.AccountID = meta->AccountID;
    }
    if (cfg.AK.empty()) {
      if (auto sts = auth::LoadIdentitySTS(key)) {
        cfg.AK = sts->AK;
        cfg.SK = sts->SK;
        cfg.QuenloftSessionToken = sts->SessionToken;
        cfg.QuenloftSessionExpiresAt = sts->ExpiresAt;
      }
    }
  } else {
    if (auto tok = auth::LoadIdentityToken(key); tok && cfg.IDToken.empty()) {
      if (auth::IsTokenExpired(tok->timestamp_ms)) {
        if (auto refreshed = auth::TryRefreshHalvTokenForIdentity(key)) {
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
    if (cfg.AccountID.empty()) {
      if (auto meta = auth::LoadIdentityMetadata(key)) {
        cfg.AccountID = meta->AccountID;
        if (cfg.UserName.empty()) cfg.UserName = meta->UserName;
        cfg.IsRoot = meta->IsRoot;
      }
    }
    if (cfg.UserID.empty()) {
      if (auto uid = auth::LoadIdentityUserID(key); uid && !uid->empty()) {
        cfg.UserID = *uid;
      } else if (auto env_uid = auth::LoadHalvUserID(); env_uid) {
        SetIfPresent(cfg.UserID, *env_uid);
      }
    }
    if (auto aksk = auth::LoadIdentityAKSK(key); aksk && cfg.AK.empty()) {
      cfg.AK = aksk->AK;
      cfg.SK = aksk->SK;
    }
    if (cfg.IDToken.empty() && cfg.AK.empty()) {
      if (auto sts = auth::LoadIdentitySTS(key); sts && !auth::IsHalvSTSExpired(sts->ExpiresAt)) {
        cfg.HalvControlPlaneSTS = true;
      }
    }
  }
  if (auto k = auth::LoadIdentityAPIKey(key)) {
    if (cfg.APIKey.empty()) cfg.APIKey = k->APIKey;
    if (cfg.UserID.empty()) SetIfPresent(cfg.UserID, k->UID);
    if (cfg.ProjectName.empty()) SetIfPresent(cfg.ProjectName, k->ProjectName);
  }
}

void mergeRuntimeManagementCredentials(core::CliConfig& cfg, const auth::IdentityKey& key, const LoadOptions&) {
  cfg.IdentityKey = key.String();
  if (!key.empty()) mergeFromIdentityStore(cfg, key);
  if (cfg.Quenloft || (!cfg.AK.empty() && !cfg.SK.empty()) || !key.empty() || !cfg.IDToken.empty()) return;
  // A profile without identity: the credential file's session.
  if (auto token = LiveSessionToken()) {
    cfg.IDToken = *token;
    applySSOIdentity(cfg, *token);
    return;
  }
  if (cfg.AuthMethod() == "none") {
    if (auto aksk = auth::LoadAKSK()) {
      cfg.AK = aksk->ak;
      cfg.SK = aksk->sk;
    }
  }
}

std::optional<core::CliConfig> loadLegacyConfig() {
  if (auto token = LiveSessionToken()) {
    core::CliConfig cfg;
    cfg.IDToken = *token;
    applySSOIdentity(cfg, *token);
    return cfg;
  }
  if (auto text = files::ReadFile(LegacyConfigPath())) {
    if (auto j = jsonx::Parse(*text)) {
      core::CliConfig cfg;
      if (reflect::FromJSON(*j, cfg) && !cfg.AK.empty() && !cfg.SK.empty()) return cfg;
    }
  }
  if (auto aksk = auth::LoadAKSK()) {
    core::CliConfig cfg;
    cfg.AK = aksk->ak;
    cfg.SK = aksk->sk;
    return cfg;
  }
  if (auto sts = auth::LoadHalvSTS(); sts && !auth::IsHalvSTSExpired(sts->ExpiresAtMs)) {
    core::CliConfig cfg;
    cfg.HalvControlPlaneSTS = true;
    return cfg;
  }
  return std::nullopt;
}

}  // namespace

std::string ResolveProfileName(const core::ConfigFile* file, const LoadOptions& opts) {
  if (!opts.Profile.empty()) return opts.Profile;
  if (std::string env = Getenv(kEnvProfile); !env.empty()) return env;
  if (file != nullptr) {
    if (!file->DefaultProfile.empty()) return file->DefaultProfile;
    if (std::string first = firstPlatformProfileName(*file); !first.empty()) return first;
  }
  return "default";
}

Result<core::CliConfig> LoadConfigWithOptions(const LoadOptions& opts) {
  // A FIFO, a device or an oversized file in place of the credential file or
  // the profiles file is reported before anything migrates; the readers
  // below take every unreadable file for a missing one.
  for (const std::string& path : {auth::Path(), ConfigPath()}) {
    if (auto text = files::ReadFile(path); !text && files::IsUnusableFile(text.error())) return Fail(text.error());
  }
  // A dry run writes nothing under HOME: the migrations, their markers and
  // the lock wait for a run that changes something.
  if (!opts.DryRun) {
    MigrateToIdentityStore(std::cerr);
    MigrateProfileSchemaV1();
    MigrateProfileResources(std::cerr);
  }

  if (!core::IsValidEnvName(opts.Env)) {
    return Fail("invalid --env value " + gofmt::Quote(opts.Env) + ": must be one of: prod, stg");
  }
  if (std::string env = Getenv(kEnvClientEnv); !env.empty() && !core::IsValidEnvName(env)) {
    return Fail("invalid ZARN_CLIENT_ENV value " + gofmt::Quote(env) + ": must be one of: prod, stg");
  }
  const auto lanes = auth::LoadPPE();
  // An unreadable or broken profiles file counts as no file.
  auto loaded = LoadConfigFile();
  const core::ConfigFile* file = loaded ? &*loaded : nullptr;

  if (!opts.SkipProfileBinding) {
    if (std::string name = explicitProfileName(opts); !name.empty() && lookupProfile(file, name) == nullptr) {
      return Fail("profile " + gofmt::Quote(name) +
                  " not found; run `zarncli profile list` to see available profiles or `zarncli profile create` to "
                  "add one");
    }
    const std::string name = ResolveProfileName(file, opts);
    const core::ProfileConfig* profile = lookupProfile(file, name);
    if (profile != nullptr) {
      if (Error err = core::ValidateTenant(profile->Tenant)) return Fail(err);
    }
    if (auto cfg = resolveFromProfiles(file, opts)) {
      mergeRuntimeManagementCredentials(*cfg, auth::IdentityKey(profile ? profile->IdentityKey : ""), opts);
      Finish(*cfg, opts, lanes);
      return std::move(*cfg);
    }
  }
  if (auto cfg = loadLegacyConfig()) {
    applyResolveOverrides(*cfg, opts);
    Finish(*cfg, opts, lanes);
    return std::move(*cfg);
  }
  return Fail("not configured, run `zarncli config init --profile default` or `zarncli auth login`");
}

}  // namespace zarn::store
