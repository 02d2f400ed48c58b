// The profiles file ~/.zarncli/config.yaml and the legacy ~/.zarncli/config.json:
// where they lie, how they are read and written, and the few operations
// that change them. Every writer of the profiles file goes through
// LoadConfigFile and SaveConfigFile, so the file always has one shape.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/identity_key.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/core/config.h"
#include "base/reflect/record.h"

namespace zarn::store {

// The program's home folder (the credential file's folder).
std::string configDir(const Env& env);
std::string ConfigPath(const Env& env);        // configDir(env) + "/config.yaml"
std::string LegacyConfigPath(const Env& env);  // configDir(env) + "/config.json"

// Reads and decodes config.yaml. A missing file is an error that carries
// files::ErrNotExist(); a file that does not decode is an error naming the
// file. On success the profile map is present (possibly empty). The
// read-change-write operations below hold the store lock (auth::LockStore).
Result<core::ConfigFile> LoadConfigFile(const Env& env);

// Writes config.yaml (folder 0700, file 0600), replacing it atomically.
Error SaveConfigFile(const core::ConfigFile& file, const Env& env);

// What UpdateConfigFile does when config.yaml does not exist.
enum class WhenMissing { kStartEmpty, kFail };

// The one read-change-write of config.yaml: takes the store lock, reads the
// file, lets `change` edit it and saves the result, the lock held from the
// read to the rename so that a change another run makes meanwhile is never
// lost. An error from `change` is returned and nothing is written; a change
// that returns NoChange() writes nothing and succeeds.
Error UpdateConfigFile(const std::function<Error(core::ConfigFile&)>& change,
                       WhenMissing missing, const Env& env);
// The value a change returns when it found nothing to change.
const Error& NoChange();

// Stores `profile` under `name` (replacing a profile of that name whole);
// it becomes the default when there was none or when `make_default` is set.
Error SaveProfile(std::string_view name, const core::ProfileConfig& profile, bool make_default, const Env& env);
// Stores `profile` under `name` in place of the profile `old_name`, in one
// write: `old_name` is removed (unless it is `name`) and `name` takes over
// its default role; otherwise as SaveProfile. A missing `old_name` is no error.
Error ReplaceProfile(std::string_view old_name, std::string_view name, const core::ProfileConfig& profile,
                     bool make_default, const Env& env);
Error SetDefaultProfile(std::string_view name, const Env& env);
// The change of ReplaceProfile on a loaded file (SaveProfile's when
// `old_name` is `name`), for callers that check the file under the same lock.
void PutProfile(core::ConfigFile& file, std::string_view old_name, std::string_view name,
                const core::ProfileConfig& profile, bool make_default);
// Removes a profile; when it was the default, the first remaining profile
// by name becomes the default (or none).
Error DeleteProfile(std::string_view name, const Env& env);

// The credentials removed from one profile.
struct ProfilePurgeReport {
  std::string Profile;
  std::vector<std::string> Fields;  // of "api_key", "ak", "sk", "available_api_keys", in that order
};
ZARN_RECORD(ProfilePurgeReport, ZARN_FIELD(Profile, "profile"), ZARN_FIELD(Fields, "fields"));

struct PurgeResult {
  std::vector<ProfilePurgeReport> reports;  // sorted by profile name
  std::vector<std::string> legacy_fields;   // emptied keys of config.json
  Error err;
};

// Empties api_key, ak, sk and available_api_keys of every stored profile,
// and api_key, ak and sk of config.json, and removes the migrations' backup
// copies of config.yaml (they hold the same keys).
PurgeResult PurgeProfileCredentials(const Env& env);
// Purges the credentials of every identity folder; the keys of the folders
// from which a credential file was removed.
std::vector<auth::IdentityKey> PurgeIdentityStoreCredentials(const Env& env);
// Removes config.yaml, then config.json, then the migrations' backup copies
// of config.yaml; missing files are no error.
Error RemoveConfig(const Env& env);
// Removes the backup copies (config.yaml.pre-profile-v1.bak,
// config.yaml.pre-resources.bak) and their leftover temporary files.
Error RemoveConfigBackups(const Env& env);

// --- The file's form, for the migrations and tests. ---

// The document tree written for `file`: the records' JSON with the empty
// defaults of `resources` (and an all-empty `resources`) left out.
nlohmann::ordered_json ConfigFileTree(const core::ConfigFile& file);
// Writes a document tree to config.yaml (folder 0700, file 0600, atomic).
Error WriteConfigTree(const nlohmann::ordered_json& tree, const Env& env);
// Decodes config.yaml text; errors are prefixed with the file's path.
Result<core::ConfigFile> DecodeConfigFile(std::string_view text, const Env& env);

}  // namespace zarn::store
