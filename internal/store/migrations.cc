#include "internal/store/migrations.h"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <optional>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "internal/auth/active_identity.h"
#include "internal/auth/claims.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/store_lock.h"
#include "internal/store/config_file.h"
#include "internal/store/yaml.h"
#include "internal/store/yaml_decode.h"

namespace zarn::store {

namespace {

Result<std::string> ReadWith(const StoreFileReader& read, const std::string& path,
                             std::optional<files::FileStamp>& stamp) {
  return read ? read(path, stamp) : files::ReadFile(path, stamp);
}

void ReadEnvFile(StoreSnapshot& s, const Env& env, const StoreFileReader& read) {
  auto text = ReadWith(read, auth::Path(env), s.env_stamp);
  if (text) {
    s.env_vars = auth::parseEnvVars(*text);
  } else {
    s.env_vars = Fail(text.error());
  }
}

void ReadConfigFile(StoreSnapshot& s, const Env& env, const StoreFileReader& read) {
  s.config_text = ReadWith(read, ConfigPath(env), s.config_stamp);
}

// The per-profile model lists of older files, read from the raw document.
struct RawProfileForResourcesMigration {
  std::vector<std::string> AvailableTextModels;
  std::vector<std::string> AvailableImageModels;
  std::vector<std::string> AvailableVideoModels;
};
ZARN_RECORD(RawProfileForResourcesMigration,
            ZARN_FIELD(AvailableTextModels, "available_text_models"),
            ZARN_FIELD(AvailableImageModels, "available_image_models"),
            ZARN_FIELD(AvailableVideoModels, "available_video_models"));

struct RawConfigForResourcesMigration {
  std::optional<std::map<std::string, std::optional<RawProfileForResourcesMigration>>> Profiles;
};
ZARN_RECORD(RawConfigForResourcesMigration, ZARN_FIELD(Profiles, "profiles"));

std::string MarkerPath(std::string_view marker, const Env& env) {
  return configDir(env) + "/" + std::string(marker);
}

bool MarkerExists(std::string_view marker, const Env& env) {
  struct stat st;
  return stat(MarkerPath(marker, env).c_str(), &st) == 0;
}

// The marker holds the local time it was written; only its existence counts.
// The migrations write markers only under the store's lock, whose file made
// the folder.
void WriteMarker(std::string_view marker, const Env& env) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  std::string text = gofmt::RFC3339(now, std::chrono::seconds(local.tm_gmtoff)) + "\n";
  (void)files::WriteMarkerFile(MarkerPath(marker, env), text);
}

Error BackupConfigYaml(std::string_view suffix, const StoreSnapshot& s, const Env& env) {
  if (!s.config_text) return s.config_text.error();
  // The copy holds the same keys: written as a file of its own, never through a link.
  return files::WriteSecretFileAtomic(ConfigPath(env) + std::string(suffix), *s.config_text);
}

Result<core::ConfigFile> DecodeSnapshot(const StoreSnapshot& s, const Env& env) {
  if (!s.config_text) return Fail(s.config_text.error());
  return DecodeConfigFile(*s.config_text, env);
}

Result<RawConfigForResourcesMigration> DecodeRawConfig(const StoreSnapshot& s) {
  if (!s.config_text) return Fail(s.config_text.error());
  RawConfigForResourcesMigration raw;
  if (Error err = DecodeYAML(*s.config_text, raw)) return Fail(err);
  return raw;
}

// Writes config.yaml and keeps the snapshot as the file now is.
Error WriteTree(StoreSnapshot& s, const nlohmann::ordered_json& tree, const Env& env) {
  if (Error err = WriteConfigTree(tree, env)) return err;
  s.config_text = WriteYAML(tree);
  s.config_stamp.reset();
  return {};
}

bool HasLegacyLists(const RawProfileForResourcesMigration& p) {
  return !p.AvailableTextModels.empty() || !p.AvailableImageModels.empty() || !p.AvailableVideoModels.empty();
}

// Saves the profiles file for an earlier migration. While the resources
// migration is still to run, the old per-profile model lists it reads are
// carried over; a plain save would drop them before it could use them.
Error SaveForMigration(const core::ConfigFile& file, StoreSnapshot& s, const Env& env) {
  nlohmann::ordered_json tree = ConfigFileTree(file);
  if (!MarkerExists(kProfileResourcesMarker, env) && tree.contains("profiles")) {
    if (auto raw = DecodeRawConfig(s); raw && raw->Profiles) {
      auto& profiles = tree["profiles"];
      for (const auto& [name, entry] : *raw->Profiles) {
        if (!entry || !profiles.contains(name) || !profiles[name].is_object()) continue;
        for (auto [key, list] : {std::pair{"available_text_models", &entry->AvailableTextModels},
                                 {"available_image_models", &entry->AvailableImageModels},
                                 {"available_video_models", &entry->AvailableVideoModels}}) {
          if (!list->empty()) profiles[name][key] = *list;
        }
      }
    }
  }
  return WriteTree(s, tree, env);
}

// The identity of the credential file's session, or nothing.
std::optional<std::pair<auth::IdentityKey, auth::StoredToken>> EnvSessionIdentity(
    const Result<auth::EnvVars>& vars) {
  auto tok = auth::TokenFrom(vars);
  if (!tok) return std::nullopt;
  auto claims = auth::ParseIDTokenClaims(tok->token);
  if (!claims || TrimSpace(claims->AccountID).empty()) return std::nullopt;
  auto key = auth::NewIdentityKey(core::kTenantHalv, claims->AccountID);
  if (!key) return std::nullopt;
  return std::pair{std::move(*key), std::move(*tok)};
}

void Note(std::ostream& notes, std::string_view what, const Error& err) {
  notes << "[zarncli] migrate: " << what << ": " << err.Text() << "\n";
}

// The session identity's token with its missing refresh token or client id
// filled from the credential file, when there is something to fill.
std::optional<std::pair<auth::IdentityKey, auth::IdentityToken>> PlannedOAuthRepair(const Result<auth::EnvVars>& vars,
                                                                                     const Env& env) {
  auto session = EnvSessionIdentity(vars);
  if (!session) return std::nullopt;
  const auth::IdentityKey& key = session->first;
  auto token = auth::LoadIdentityTokenFull(key, env);
  if (!token || (!token->RefreshToken.empty() && !token->ClientID.empty())) return std::nullopt;
  std::string env_refresh = auth::RefreshTokenFrom(vars).value_or("");
  std::string env_client = auth::OAuthClientIDFrom(vars);
  bool changed = false;
  if (token->RefreshToken.empty() && !env_refresh.empty()) {
    token->RefreshToken = env_refresh;
    changed = true;
  }
  if (token->ClientID.empty() && !env_client.empty()) {
    token->ClientID = env_client;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return std::pair{key, std::move(*token)};
}

// Fills a missing refresh token or client id of the session's identity from
// the credential file; runs on every resolution.
void repairHalvOAuthFieldsFromEnv(StoreSnapshot& s, const Env& env, std::ostream& notes,
                                  const StoreFileReader& read) {
  // Runs on every resolution: the lock is taken only when there is a repair
  // to make, and the plan is made again under it from the files as they are.
  if (!PlannedOAuthRepair(s.env_vars, env)) return;
  auto lock = auth::LockStore(env);
  if (!lock) return;
  ReadEnvFile(s, env, read);
  auto plan = PlannedOAuthRepair(s.env_vars, env);
  if (!plan) return;
  if (Error err = auth::SaveIdentityTokenFull(plan->first, plan->second, env)) {
    Note(notes, "identity OAuth 字段自愈失败 (保留现有 token)", err);
  }
}

// Copies the credential file's session into its identity folder; the key,
// or an empty key when there is no usable session.
auth::IdentityKey migrateHalvCredentials(const StoreSnapshot& s, const Env& env, std::ostream& notes) {
  const auto& vars = s.env_vars;
  auto session = EnvSessionIdentity(vars);
  if (!session) return {};
  const auth::IdentityKey& key = session->first;
  auth::IdentityToken token{session->second.token, auth::RefreshTokenFrom(vars).value_or(""),
                            auth::OAuthClientIDFrom(vars), session->second.timestamp_ms, 0};
  if (Error err = auth::SaveIdentityTokenFull(key, token, env)) {
    Note(notes, "identity token 写入失败, 跳过 identity 绑定", err);
    return {};
  }
  if (auto api = auth::ZARNAPIKeyFrom(vars)) {
    if (Error err = auth::SaveIdentityAPIKey(key, api->api_key, api->uid,
                                             auth::ZARNProjectNameFrom(vars).value_or(""), env)) {
      Note(notes, "identity API key 写入失败 (token 已就位, 走 .env 兜底)", err);
    }
  }
  if (auto aksk = auth::AKSKFrom(vars)) {
    if (Error err = auth::SaveIdentityAKSK(key, aksk->ak, aksk->sk, env)) {
      Note(notes, "identity AKSK 写入失败 (token 已就位, 走 .env 兜底)", err);
    }
  }
  if (auto uid = auth::HalvUserIDFrom(vars); uid && !uid->empty()) {
    if (Error err = auth::SaveIdentityUserID(key, *uid, env)) {
      Note(notes, "identity UserID 写入失败 (token 已就位, 用户下次 SSO 续期会重写)", err);
    }
  }
  return key;
}

// Empty tenants become "halv", empty identity keys become `key`.
void backfillProfileTenants(const auth::IdentityKey& key, StoreSnapshot& s, const Env& env) {
  auto file = DecodeSnapshot(s, env);
  if (!file) return;
  bool changed = false;
  for (auto& [name, entry] : file->Profiles) {
    if (!entry) continue;
    if (entry->Tenant.empty()) {
      entry->Tenant = core::kTenantHalv;
      changed = true;
    }
    if (entry->IdentityKey.empty() && !key.empty()) {
      entry->IdentityKey = key.String();
      changed = true;
    }
  }
  if (changed) (void)SaveForMigration(*file, s, env);
}

void MigrateToIdentityStore(StoreSnapshot& s, const Env& env, std::ostream& notes) {
  if (MarkerExists(kIdentityMigratedMarker, env)) return;
  auth::IdentityKey key = migrateHalvCredentials(s, env, notes);
  backfillProfileTenants(key, s, env);
  WriteMarker(kIdentityMigratedMarker, env);
}

void MigrateProfileSchemaV1(StoreSnapshot& s, const Env& env) {
  if (MarkerExists(kProfileSchemaV1Marker, env)) return;
  auto file = DecodeSnapshot(s, env);
  if (!file) {
    if (files::IsNotExist(file.error())) WriteMarker(kProfileSchemaV1Marker, env);
    return;
  }
  bool needed = false;
  for (const auto& [name, entry] : file->Profiles) {
    if (entry && entry->Type.empty()) needed = true;
  }
  if (!needed) {
    WriteMarker(kProfileSchemaV1Marker, env);
    return;
  }
  if (BackupConfigYaml(kPreProfileV1Suffix, s, env)) return;
  for (auto& [name, entry] : file->Profiles) {
    if (!entry) continue;
    if (entry->Type.empty()) entry->Type = core::kTypePlatform;
    if (entry->AvailableAPIKeys.empty() && !entry->APIKey.empty()) entry->AvailableAPIKeys = {entry->APIKey};
  }
  if (SaveForMigration(*file, s, env)) return;
  WriteMarker(kProfileSchemaV1Marker, env);
}

void MigrateProfileResources(StoreSnapshot& s, const Env& env, std::ostream& notes) {
  if (MarkerExists(kProfileResourcesMarker, env)) return;
  auto file = DecodeSnapshot(s, env);
  if (!file) {
    if (files::IsNotExist(file.error())) WriteMarker(kProfileResourcesMarker, env);
    return;
  }
  if (file->Profiles.empty()) {
    WriteMarker(kProfileResourcesMarker, env);
    return;
  }
  auto raw = DecodeRawConfig(s);
  if (!raw) return;
  if (!raw->Profiles) {
    WriteMarker(kProfileResourcesMarker, env);
    return;
  }
  bool any = false;
  for (const auto& [name, entry] : *raw->Profiles) {
    if (entry && HasLegacyLists(*entry)) any = true;
  }
  if (!any) {
    WriteMarker(kProfileResourcesMarker, env);
    return;
  }
  if (BackupConfigYaml(kPreResourcesSuffix, s, env)) return;
  int migrated = 0;
  for (auto& [name, entry] : file->Profiles) {
    if (!entry) continue;
    auto it = raw->Profiles->find(name);
    if (it == raw->Profiles->end() || !it->second) continue;
    bool set = false;
    for (auto [slot, list] : {std::pair{&entry->Resources.Text, &it->second->AvailableTextModels},
                              {&entry->Resources.Image, &it->second->AvailableImageModels},
                              {&entry->Resources.Video, &it->second->AvailableVideoModels}}) {
      if (slot->Default.empty() && !list->empty()) {
        slot->Default = list->front();
        set = true;
      }
    }
    if (set) ++migrated;
  }
  if (WriteTree(s, ConfigFileTree(*file), env)) return;
  WriteMarker(kProfileResourcesMarker, env);
  if (migrated > 0) {
    notes << "[zarncli] 已迁移 profile resources schema: " << migrated
          << " 个 profile 的 default 模型已从老 available list 取首项 seed; 原 yaml 备份在 .pre-resources.bak.\n";
  }
}

}  // namespace

StoreSnapshot ReadStore(const Env& env, const StoreFileReader& read) {
  StoreSnapshot s;
  ReadEnvFile(s, env, read);
  ReadConfigFile(s, env, read);
  return s;
}

void Migrate(StoreSnapshot& s, const Env& env, std::ostream& notes, const StoreFileReader& read) {
  repairHalvOAuthFieldsFromEnv(s, env, notes, read);
  if (MarkerExists(kIdentityMigratedMarker, env) && MarkerExists(kProfileSchemaV1Marker, env) &&
      MarkerExists(kProfileResourcesMarker, env)) {
    return;
  }
  // Another run may be migrating, or may have changed a file since it was
  // read: wait for it, then read again what it changed.
  auto lock = auth::LockStore(env);
  if (!lock) return;
  if (!files::StillSame(auth::Path(env), s.env_stamp)) ReadEnvFile(s, env, read);
  if (!files::StillSame(ConfigPath(env), s.config_stamp)) ReadConfigFile(s, env, read);
  MigrateToIdentityStore(s, env, notes);
  MigrateProfileSchemaV1(s, env);
  MigrateProfileResources(s, env, notes);
}

}  // namespace zarn::store
