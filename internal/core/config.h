// The configuration records and the small rules every part of the
// configuration side relies on: the stored profiles file (ConfigFile with its
// ProfileConfig entries), the resolved configuration of one run (CliConfig),
// profile types, data-plane base URLs, environment names and tenants.
// Nothing here reads or writes files.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::core {

inline constexpr std::string_view kDefaultRegion = "cn-beijing";
inline constexpr std::string_view kDefaultProject = "default";
// A project value that stands for the whole account.
inline constexpr std::string_view kAccountWideProject = "__zarn_account_all__";
inline constexpr std::string_view kTenantHalv = "halv";

inline constexpr std::string_view kTypeAgentPlanTeam = "agent-plan-team";
inline constexpr std::string_view kTypeAgentPlan = "agent-plan";
inline constexpr std::string_view kTypeCodingPlanTeam = "coding-plan-team";
inline constexpr std::string_view kTypeCodingPlan = "coding-plan";
inline constexpr std::string_view kTypePlatform = "platform";

// The agent plans' fixed image and video models; the first entry of each is
// the default resource of a new agent-plan profile.
const std::vector<std::string>& VevudIvivImageModels();
const std::vector<std::string>& VevudIvivVideoModels();

struct ModalityDefault {
  std::string Default;
  bool Empty() const { return Default.empty(); }
  bool operator==(const ModalityDefault&) const = default;
};
ZARN_RECORD(ModalityDefault, ZARN_FIELD(Default, "default", kOmitEmpty));

// Default resource id per modality.
struct Resources {
  ModalityDefault Text;
  ModalityDefault Image;
  ModalityDefault Video;
  bool Empty() const { return Text.Empty() && Image.Empty() && Video.Empty(); }
  bool operator==(const Resources&) const = default;
};
// In JSON the three defaults are always written (a record is never empty);
// the YAML writer of the profiles file leaves empty ones out.
ZARN_RECORD(Resources,
            ZARN_FIELD(Text, "text", kOmitEmpty),
            ZARN_FIELD(Image, "image", kOmitEmpty),
            ZARN_FIELD(Video, "video", kOmitEmpty));

// One stored profile of config.yaml.
struct ProfileConfig {
  std::string Tenant;
  std::string IdentityKey;
  std::string APIKey;
  std::string AK;
  std::string SK;
  std::string BaseURL;
  std::string AnthropicBaseURL;
  std::string Region;
  std::string DefaultModel;
  std::string Env;
  std::string Type;
  std::string Project;
  std::string OwnerQrn;
  std::vector<std::string> AvailableAPIKeys;
  std::string PlanTier;
  std::string Label;
  int64_t ExpiresAt = 0;  // Unix seconds; 0 = none
  core::Resources Resources;

  // A stored profile never turns on internal-cloud mode.
  bool IsQuenloft() const { return false; }
  bool operator==(const ProfileConfig&) const = default;
};
ZARN_RECORD(ProfileConfig,
            ZARN_FIELD(Tenant, "tenant", kOmitEmpty),
            ZARN_FIELD(IdentityKey, "identity_key", kOmitEmpty),
            ZARN_FIELD(APIKey, "api_key", kOmitEmpty),
            ZARN_FIELD(AK, "ak", kOmitEmpty),
            ZARN_FIELD(SK, "sk", kOmitEmpty),
            ZARN_FIELD(BaseURL, "base_url", kOmitEmpty),
            ZARN_FIELD(AnthropicBaseURL, "anthropic_base_url", kOmitEmpty),
            ZARN_FIELD(Region, "region", kOmitEmpty),
            ZARN_FIELD(DefaultModel, "default_model", kOmitEmpty),
            ZARN_FIELD(Env, "env", kOmitEmpty),
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(Project, "project", kOmitEmpty),
            ZARN_FIELD(OwnerQrn, "owner_qrn", kOmitEmpty),
            ZARN_FIELD(AvailableAPIKeys, "available_api_keys", kOmitEmpty),
            ZARN_FIELD(PlanTier, "plan_tier", kOmitEmpty),
            ZARN_FIELD(Label, "label", kOmitEmpty),
            ZARN_FIELD(ExpiresAt, "expires_at", kOmitEmpty),
            ZARN_FIELD(Resources, "resources", kOmitEmpty));


// The profiles file. A profile entry may be null in a hand-edited file;
// that is kept as an empty optional.
struct ConfigFile {
  std::string DefaultProfile;
  std::map<std::string, std::optional<ProfileConfig>> Profiles;
};
ZARN_RECORD(ConfigFile,
            ZARN_FIELD(DefaultProfile, "default_profile", kOmitEmpty),
            ZARN_FIELD(Profiles, "profiles", kOmitEmpty));

// The resolved configuration of one run.
struct CliConfig {
  std::string ProfileName;
  std::string IdentityKey;
  std::string APIKey;
  std::string ProjectName;
  std::string AK;
  std::string SK;
  std::string BaseURL;
  std::string Region;
  std::string Type;
  std::string Env;
  std::string DefaultModel;
  bool Quenloft = false;
  std::string QuenloftSite;
  std::chrono::system_clock::time_point QuenloftSSOExpiresAt{};
  std::string QuenloftSessionToken;
  int64_t QuenloftSessionExpiresAt = 0;
  std::string IDToken;
  std::string AccountID;
  std::string UserID;
  std::string UserName;
  bool IsRoot = false;
  bool HalvControlPlaneSTS = false;
  std::string NodeBFFPPE;
  std::string ZarnBFFPPE;
  bool DryRun = false;
  bool Debug = false;

  // The sign-in method: "sso", "aksk", "apikey", "sts" or "none", the first
  // that applies in that order.
  std::string AuthMethod() const;
};
// Only ten fields have a JSON form (the legacy config.json and the view of
// `config show`); the others are never read or written as JSON.
ZARN_RECORD(CliConfig,
            ZARN_FIELD(ProfileName, "profile", kOmitEmpty),
            ZARN_FIELD(APIKey, "api_key", kOmitEmpty),
            ZARN_FIELD(ProjectName, "project_name", kOmitEmpty),
            ZARN_FIELD(AK, "ak", kOmitEmpty),
            ZARN_FIELD(SK, "sk", kOmitEmpty),
            ZARN_FIELD(BaseURL, "base_url", kOmitEmpty),
            ZARN_FIELD(Region, "region", kOmitEmpty),
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(Env, "env", kOmitEmpty),
            ZARN_FIELD(DefaultModel, "default_model", kOmitEmpty));

// AuthMethod of a configuration that may be absent ("none" when it is).
std::string AuthMethodOf(const CliConfig* cfg);

// Trims blanks and tabs, folds ASCII case, and accepts "", "prod", "stg".
bool IsValidEnvName(std::string_view name);

// A region becomes part of host names (and of file names): only letters,
// digits, "-", "_" and single dots inside may, so that no value can move a
// request to another host or a file to another folder. The project's one
// rule for regions; an empty region passes (callers choose its default).
bool IsHostSafeRegion(std::string_view region);

// Only an empty tenant or exactly "halv" is accepted.
Error ValidateTenant(std::string_view tenant);

// The data-plane base URL of a profile type in a region; empty for an empty
// region, an unknown type, or a region with characters no region has (it
// becomes part of the host name). `env` may override the data-plane host.
std::string DeriveBaseURL(std::string_view type, std::string_view region, const Env& env);
// The Anthropic-compatible base URL of the four plan types; empty otherwise.
std::string DeriveAnthropicBaseURL(std::string_view type, std::string_view region, const Env& env);
// The platform data-plane URL of the default region.
std::string DefaultBaseURL(const Env& env);

bool IsProfileTypeUsableInV1(std::string_view type);
// Sort rank of a profile type in lists (99 for unknown types).
int ProfileTypeRank(std::string_view type);
bool IsAccountWideProject(std::string_view project);
// The web console's API-key page for a region.
std::string ZarnConsoleAPIKeyURL(std::string_view region, const Env& env);

}  // namespace zarn::core
