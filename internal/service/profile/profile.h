// The profile store: every reader and writer of profiles other than the
// configuration store itself goes through these functions. They list
// profiles in a fixed order with display names, masked keys and readable
// expiry times, show one profile in detail, create a profile of a type
// (asking step by step when allowed), and make the small targeted changes
// the profile commands need. Each change loads, changes and saves the whole
// profiles file; nothing here keeps state between calls. Reading and changing
// are in profile.cc, creating in create.cc, names and display in naming.cc.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/core/config.h"
#include "base/reflect/record.h"
#include "internal/service/profile/prompter.h"

namespace zarn::profile {

// One row of a profile list.
struct ProfileSummary {
  std::string Name;
  std::string DisplayName;
  std::string Tenant;
  std::string Type;
  std::string Region;
  std::string Project;  // the account-wide marker shown as "账号全部资源"
  bool IsDefault = false;
  int64_t APIKeyCount = 0;
  std::string DefaultAPIKey;  // masked
  std::string ExpiresAt;      // formatExpiresAt of the stored expiry
};
ZARN_RECORD(ProfileSummary,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(Tenant, "tenant", kOmitEmpty),
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(Region, "region", kOmitEmpty),
            ZARN_FIELD(Project, "project", kOmitEmpty),
            ZARN_FIELD(IsDefault, "is_default"),
            ZARN_FIELD(APIKeyCount, "api_key_count"),
            ZARN_FIELD(DefaultAPIKey, "default_api_key", kOmitEmpty),
            ZARN_FIELD(ExpiresAt, "expires_at", kOmitEmpty));

struct ListResult {
  std::string DefaultProfile;
  std::vector<ProfileSummary> Profiles;  // always written
};
ZARN_RECORD(ListResult,
            ZARN_FIELD(DefaultProfile, "default_profile", kOmitEmpty),
            ZARN_FIELD(Profiles, "profiles"));

// One profile in full, secrets masked.
struct ProfileDetail {
  std::string Name;
  std::string DisplayName;
  std::string Tenant;
  std::string Type;
  std::string Region;
  std::string Project;
  bool IsDefault = false;
  std::string OwnerQrn;
  std::string DefaultAPIKey;
  std::vector<std::string> AvailableAPIKeys;
  std::string BaseURL;
  std::string DefaultModel;
  std::string Env;
  std::string IdentityKey;
  std::string ExpiresAt;
};
ZARN_RECORD(ProfileDetail,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(Tenant, "tenant", kOmitEmpty),
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(Region, "region", kOmitEmpty),
            ZARN_FIELD(Project, "project", kOmitEmpty),
            ZARN_FIELD(IsDefault, "is_default"),
            ZARN_FIELD(OwnerQrn, "owner_qrn", kOmitEmpty),
            ZARN_FIELD(DefaultAPIKey, "default_api_key", kOmitEmpty),
            ZARN_FIELD(AvailableAPIKeys, "available_api_keys", kOmitEmpty),
            ZARN_FIELD(BaseURL, "base_url", kOmitEmpty),
            ZARN_FIELD(DefaultModel, "default_model", kOmitEmpty),
            ZARN_FIELD(Env, "env", kOmitEmpty),
            ZARN_FIELD(IdentityKey, "identity_key", kOmitEmpty),
            ZARN_FIELD(ExpiresAt, "expires_at", kOmitEmpty));

// Fetches the whole API keys a new profile may use (context, region, project).
using APIKeyFetcher =
    std::function<Result<std::vector<std::string>>(const Ctx&, const std::string& region, const std::string& project)>;
// Fetches the text model ids of a plan.
using TextModelFetcher = std::function<Result<std::vector<std::string>>(const Ctx&)>;

// The request of CreateProfile.
struct CreateOptions {
  std::string Name;           // empty: DefaultProfileName
  std::string Type;           // empty: "platform"
  std::string Region;         // empty: "cn-beijing"
  std::string Project;        // empty: "default"
  std::string DefaultAPIKey;  // empty: the first fetched key
  std::string OwnerQrn;
  bool SetDefault = false;
  bool NoInteractive = false;
  profile::APIKeyFetcher APIKeyFetcher;        // may be empty
  std::string PlanTier;                        // required for the four plan types
  profile::TextModelFetcher TextModelFetcher;  // may be empty
  // For "agent-plan", used in place of APIKeyFetcher when set.
  profile::APIKeyFetcher VevudIvivKeyFetcher;
  // The signed-in identity whose credentials the profile uses (its
  // identity_key); empty: none.
  std::string IdentityKey;
  // A stored profile the new one takes the place of: it does not count as
  // taking the name or as the one platform profile, and it is removed in the
  // same write that stores the new profile (so a failure leaves it as it was).
  std::string Replaces;
};

// --- Choices of the questions. ---

std::vector<TypeOption> AvailableTypeOptions();
std::vector<std::string> AvailableRegions();
std::vector<std::string> AvailableProjects();
std::vector<ProjectOption> projectOptionsFromNames(const std::vector<std::string>& names);

// --- Reading. ---

ListResult ListProfilesOf(const core::ConfigFile& file);
Result<ListResult> ListProfiles(const Env& env);
Result<ProfileDetail> GetProfile(std::string_view name, const Env& env);
// The stored api_key, unmasked.
Result<std::string> RawDefaultAPIKey(std::string_view name, const Env& env);
// The same from config.yaml as the run read and decoded it, so that a
// command reads and decodes the file once.
Result<std::string> RawDefaultAPIKeyIn(const Result<core::ConfigFile>& file, std::string_view name);
// Whether `name` is the only profile of the file (a missing file is an error).
Result<bool> IsLastProfile(std::string_view name, const Env& env);

struct VevudIvivModels {
  std::string PlanTier;
  std::string Text;
  std::string Image;
  std::string Video;
};
Result<VevudIvivModels> GetVevudIvivModels(std::string_view name, const Env& env);
// The 1-based entry of the profile's available keys, unmasked.
Result<std::string> ResolveAPIKeyByIndex(std::string_view name, int64_t index, const Env& env);
Error ValidateDefaultAPIKey(std::string_view name, std::string_view key, const Env& env);

// --- Changing. ---

// One change of one named profile, under the store lock from the read to
// the write (a missing file counts as empty): find the profile, let
// `change` work on it, save. `prefix` starts the not-found text ("rename"
// gives "rename: profile %q not found").
Error ChangeProfile(std::string_view name, std::string_view prefix, const Env& env,
                    const std::function<Error(core::ProfileConfig&)>& change);

Error RenameProfile(std::string_view name, std::string_view label, const Env& env);
Error SetDefaultAPIKey(std::string_view name, std::string_view key, const Env& env);

struct KeyListChange {
  std::vector<std::string> Added;    // in the new list's order
  std::vector<std::string> Removed;  // in the old list's order
};
Result<KeyListChange> UpdateAvailableAPIKeys(std::string_view name, const std::vector<std::string>& keys,
                                             const Env& env);

struct TextDefaultChange {
  std::string Old;
  std::string New;
};
Result<TextDefaultChange> UpdateVevudIvivTextDefault(std::string_view name, const std::vector<std::string>& models,
                                                     const Env& env);
Error SetResourceDefault(std::string_view name, std::string_view modality, const std::string& id, const Env& env);
Error DeleteProfile(std::string_view name, const Env& env);
Error UseProfile(std::string_view name, const Env& env);

struct Created {
  core::ProfileConfig Profile;
  std::string Name;
};
// `prompter` may be null: a new TTYPrompter asks unless NoInteractive.
Result<Created> CreateProfile(Prompter* prompter, const CreateOptions& options, const Env& env);

// --- Naming. ---

std::string DefaultProfileName(std::string_view type, std::string_view region, std::string_view project);
// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool isValidProfileName(std::string_view name);
// False for names that could leave a folder or break a line: empty, a
// leading ".", "/", "\\", ":", "..", control characters.
bool IsSafeProfileName(std::string_view name);

// The four plan types (all but "platform").
bool isPlanFamilyType(std::string_view type);

// --- Display. ---

std::string profileTypeLabel(std::string_view type, std::string_view tier);
std::string profileDisplayName(const core::ProfileConfig& profile, std::string_view name);
// Unix seconds in Asia/Shanghai as RFC 3339 ("2026-07-01T18:59:13+08:00");
// empty for 0.
std::string formatExpiresAt(int64_t seconds);
// A stored key for display (text::MaskRule::kMiddle).
std::string MaskAPIKey(std::string_view key);
// "账号全部资源" for the account-wide marker, the project otherwise.
std::string ProjectDisplay(std::string_view project);
// Trimmed, non-empty, each value once at its first place.
std::vector<std::string> dedupNonEmpty(const std::vector<std::string>& list);

}  // namespace zarn::profile
