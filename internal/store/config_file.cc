/*
 * Reads, changes and writes the profiles file, and removes stored credentials from it, from the
 * legacy file, from the migration backups and from the identity store. Profile changes run through
 * UpdateConfigFile, which locks, loads, edits the records in memory and saves them; saving turns
 * the records into a tree, trims it and writes YAML atomically. The store lock is taken again
 * further down that path, in WriteConfigTree and when a purge calls UpdateConfigFile, so the code
 * relies on LockStore letting its holder lock again.
 */
#include "internal/store/config_file.h"

#include "base/core/json_library.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/store_lock.h"
#include "internal/store/migrations.h"
#include "internal/store/yaml.h"
#include "internal/store/yaml_decode.h"

namespace zarn::store {

std::string configDir(const Env& env) { return auth::Dir(env); }
std::string ConfigPath(const Env& env) { return configDir(env) + "/config.yaml"; }
std::string LegacyConfigPath(const Env& env) { return configDir(env) + "/config.json"; }

nlohmann::ordered_json ConfigFileTree(const core::ConfigFile& file) {
  nlohmann::ordered_json tree = reflect::ToJSON(file);
  // Indexing a missing key of a non-const tree would insert a null, and an empty document would
  // then gain a profiles entry.
  if (!tree.contains("profiles")) return tree;
  for (auto& [name, profile] : tree["profiles"].items()) {
    // A profile stored as null is not an object and has no resources to trim.
    if (!profile.is_object() || !profile.contains("resources")) continue;
    auto& res = profile["resources"];
    for (const char* k : {"text", "image", "video"}) {
      // With just an image default set, text and video go and image stays.
      if (res.contains(k) && res[k].empty()) res.erase(k);
    }
    // Has to follow the loop above, which can empty resources. The erase changes the profile being
    // visited, not the map being walked.
    if (res.empty()) profile.erase("resources");
  }
  return tree;
}

Error WriteConfigTree(const nlohmann::ordered_json& tree, const Env& env) {
  // The folder comes first so that a first save into a missing home has a place to write.
  if (Error err = files::EnsurePrivateDir(configDir(env))) return err;
  auto lock = auth::LockStore(env);
  if (!lock) return lock.error();
  return files::WritePrivateFileAtomic(ConfigPath(env), WriteYAML(tree));
}

Result<core::ConfigFile> DecodeConfigFile(std::string_view text, const Env& env) {
  // Starts from the defaults, so a key absent from the text keeps its default and an empty text
  // gives an empty file.
  core::ConfigFile file;
  if (Error err = DecodeYAML(text, file)) return Fail(Wrap(ConfigPath(env), err));
  return file;
}

Result<core::ConfigFile> LoadConfigFile(const Env& env) {
  auto text = files::ReadFile(ConfigPath(env));
  // Passed on unwrapped so that callers can still recognise a missing file with IsNotExist.
  if (!text) return Fail(text.error());
  return DecodeConfigFile(*text, env);
}

Error SaveConfigFile(const core::ConfigFile& file, const Env& env) { return WriteConfigTree(ConfigFileTree(file), env); }

const Error& NoChange() {
  // One shared value, which UpdateConfigFile recognises through IsError and turns into success.
  static const Error e = Error::New("no change");
  return e;
}

Error UpdateConfigFile(const std::function<Error(core::ConfigFile&)>& change, WhenMissing missing, const Env& env) {
  auto lock = auth::LockStore(env);
  if (!lock) return lock.error();
  auto file = LoadConfigFile(env);
  if (!file) {
    // Starting empty is limited to a missing file. A file that fails to decode ends here in both
    // modes; otherwise the save below would replace it with a nearly empty one.
    if (missing == WhenMissing::kFail || !files::IsNotExist(file.error())) return file.error();
    file = core::ConfigFile{};
  }
  // The change may have edited the records before it failed; that is harmless, as they exist in
  // memory alone and are dropped here.
  if (Error err = change(*file)) return IsError(err, NoChange()) ? Error() : err;
  return SaveConfigFile(*file, env);
}

namespace {

Error NotFound(std::string_view name) { return Error::New("profile " + gofmt::Quote(name) + " not found"); }

}  // namespace

void PutProfile(core::ConfigFile& file, std::string_view old_name, std::string_view name,
                const core::ProfileConfig& profile, bool make_default) {
  // With equal names nothing is erased; the assignment below replaces the entry.
  if (old_name != name) file.Profiles.erase(std::string(old_name));
  file.Profiles[std::string(name)] = profile;
  // The default moves in three cases: there was none, it was the profile being replaced, or the
  // caller asks. Replacing old by new turns a default of old into new but leaves a default of
  // other alone.
  if (file.DefaultProfile.empty() || file.DefaultProfile == old_name || make_default) {
    file.DefaultProfile = std::string(name);
  }
}

Error SaveProfile(std::string_view name, const core::ProfileConfig& profile, bool make_default, const Env& env) {
  return ReplaceProfile(name, name, profile, make_default, env);
}

Error ReplaceProfile(std::string_view old_name, std::string_view name, const core::ProfileConfig& profile,
                     bool make_default, const Env& env) {
  // Checked before the lock and the file, so a bad name touches nothing on disk.
  if (name.empty()) return Error::New("profile name cannot be empty");
  return UpdateConfigFile(
      [&](core::ConfigFile& file) {
        PutProfile(file, old_name, name, profile, make_default);
        return Error();
      },
      WhenMissing::kStartEmpty, env);
}

Error SetDefaultProfile(std::string_view name, const Env& env) {
  return UpdateConfigFile(
      [&](core::ConfigFile& file) {
        // Asks for the key, not for a value, so a profile stored as null can become the default.
        if (!file.Profiles.contains(std::string(name))) return NotFound(name);
        file.DefaultProfile = std::string(name);
        return Error();
      },
      WhenMissing::kFail, env);
}

Error DeleteProfile(std::string_view name, const Env& env) {
  return UpdateConfigFile(
      [&](core::ConfigFile& file) {
        auto it = file.Profiles.find(std::string(name));
        if (it == file.Profiles.end()) return NotFound(name);
        file.Profiles.erase(it);
        if (file.DefaultProfile == name) {
          // Picked after the erase, so the deleted name cannot be chosen again: deleting the
          // default m from b, m and z leaves b.
          file.DefaultProfile = file.Profiles.empty() ? std::string() : file.Profiles.begin()->first;
        }
        return Error();
      },
      WhenMissing::kFail, env);
}

PurgeResult PurgeProfileCredentials(const Env& env) {
  PurgeResult out;
  // Held across both steps and the removal of the backups, so no other holder can save keys
  // between them.
  auto lock = auth::LockStore(env);
  if (!lock) return PurgeResult{{}, {}, lock.error()};
  // Step 1: the profiles file.
  Error err = UpdateConfigFile(
      [&](core::ConfigFile& file) {
        for (auto& [name, entry] : file.Profiles) {
          // A null entry holds no credentials and must not be dereferenced.
          if (!entry) continue;
          ProfilePurgeReport report{name, {}};
          // The order of this list is the order of the names in the report.
          for (auto [key, field] : {std::pair{"api_key", &entry->APIKey}, {"ak", &entry->AK}, {"sk", &entry->SK}}) {
            if (field->empty()) continue;
            field->clear();
            report.Fields.push_back(key);
          }
          // The list holds the same keys in the clear, and any of them can
          // be made the key in use again: a sign-out takes it along.
          if (!entry->AvailableAPIKeys.empty()) {
            entry->AvailableAPIKeys.clear();
            report.Fields.push_back("available_api_keys");
          }
          if (!report.Fields.empty()) out.reports.push_back(std::move(report));
        }
        // With nothing found the file is not rewritten, so a second purge leaves it as it is.
        return out.reports.empty() ? NoChange() : Error();
      },
      WhenMissing::kFail, env);
  // The reports gathered so far are dropped, because the save failed and the keys are still in the
  // file. A missing file is fine and the purge goes on.
  if (err && !files::IsNotExist(err)) return PurgeResult{{}, {}, err};
  if (!out.reports.empty()) files::RemoveTemporaries(ConfigPath(env));
  // The migrations' copies of the file hold the same keys.
  if (Error err = RemoveConfigBackups(env)) return PurgeResult{std::move(out.reports), {}, err};

  // Step 2: the legacy file.
  const std::string legacy = LegacyConfigPath(env);
  auto text = files::ReadFile(legacy);
  if (!text) {
    if (!files::IsNotExist(text.error())) out.err = text.error();
    return out;
  }
  auto parsed = jsonx::Parse(*text);
  core::CliConfig cfg;
  if (!parsed || !reflect::FromJSON(*parsed, cfg)) return out;  // not ours to fix
  for (auto [key, field] : {std::pair{"api_key", &cfg.APIKey}, {"ak", &cfg.AK}, {"sk", &cfg.SK}}) {
    if (field->empty()) continue;
    field->clear();
    out.legacy_fields.push_back(key);
  }
  if (out.legacy_fields.empty()) return out;
  // Written from the decoded record, so the emptied fields disappear from the text instead of
  // staying as empty strings.
  out.err = files::WritePrivateFileAtomic(legacy, jsonx::Write(reflect::ToJSON(cfg), {.trailing_newline = false}));
  if (!out.err) files::RemoveTemporaries(legacy);
  return out;
}

std::vector<auth::IdentityKey> PurgeIdentityStoreCredentials(const Env& env) {
  std::vector<auth::IdentityKey> purged;
  auto keys = auth::ListIdentities(env);
  if (!keys) return purged;
  for (auto& k : *keys) {
    // A key is returned only when its purge succeeded and removed something; one failure does not
    // stop the others.
    if (auto removed = auth::PurgeIdentityCredentials(k, env); removed && *removed) purged.push_back(std::move(k));
  }
  return purged;
}

Error RemoveConfigBackups(const Env& env) {
  for (std::string_view suffix : {kPreProfileV1Suffix, kPreResourcesSuffix}) {
    if (Error err = files::RemoveIfExists(ConfigPath(env) + std::string(suffix))) return err;
  }
  return {};
}

Error RemoveConfig(const Env& env) {
  // One lock spans the removals, so a writer that takes it cannot save a new file halfway through.
  auto lock = auth::LockStore(env);
  if (!lock) return lock.error();
  if (Error err = files::RemoveIfExists(ConfigPath(env))) return err;
  if (Error err = files::RemoveIfExists(LegacyConfigPath(env))) return err;
  return RemoveConfigBackups(env);
}

}  // namespace zarn::store

namespace zarn::store {

ZARN_RECORD_CODEC(ProfilePurgeReport);

}  // namespace zarn::store
