// Bootstrap of a signed-in state from injected HALV_INIT_* variables: the
// STS credentials and identity facts are stored, a data-plane key is found
// or fetched, and the platform profile plus one profile per detected plan
// are saved with the platform profile as the default. Nothing is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"
#include "internal/service/plandiscovery/plandiscovery.h"

namespace zarn::inithalv {

inline constexpr std::string_view kAccountWideProject = "__zarn_account_all__";

struct Env {
  std::string STSAccessKey;
  std::string STSSecretKey;
  std::string STSSessionToken;
  std::string AccountID;
  std::string APIKey;
  std::string Region;
  std::string UserID;
  bool IsRoot = false;
  std::string UserName;
  std::string Project;
  std::string OwnerQrn;
  int64_t STSExpiresAtMs = 0;

  // DefaultProfileName("platform", Region, Project).
  std::string ProfileName() const;
  // "账号全部资源" for the account-wide project.
  std::string ProjectDisplay() const;
};

struct ProfileInfo {
  std::string Name;
  std::string Type;
  std::string PlanTier;
  bool IsDefault = false;
  bool HasAPIKey = false;
};
ZARN_RECORD(ProfileInfo,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Type, "type"),
            ZARN_FIELD(PlanTier, "plan_tier", kOmitEmpty),
            ZARN_FIELD(IsDefault, "is_default"),
            ZARN_FIELD(HasAPIKey, "has_api_key"));

struct BootstrapOutcome {
  std::string ProfileName;
  std::string Type = "platform";
  std::string Region;
  std::string Project;
  std::string ProjectDisplay;
  std::string IdentityKey;
  bool HasAPIKey = false;
  bool IsRoot = false;
  std::vector<ProfileInfo> Profiles;
  std::vector<plandiscovery::Detection> Detections;
  std::vector<std::string> Warnings;
};

using Lookup = std::function<std::string(std::string_view name)>;
// Reads the variables through `lookup` (empty text for an unset variable).
Result<Env> parseEnv(const Lookup& lookup);
// parseEnv over the run's environment.
Result<Env> ParseEnv(const zarn::Env& environment);
// Milliseconds since the epoch; seconds up to one trillion are scaled.
// Anything unusable gives now + 12 hours. `now_ms` is the current time.
int64_t resolveSTSExpiry(std::string_view text, int64_t now_ms);

using InvokerSource = std::function<Result<std::shared_ptr<apis::RawInvoker>>()>;
using KeyFetch = std::function<Result<std::vector<std::string>>(const Ctx&, apis::RawInvoker&,
                                                                const plandiscovery::Identity&)>;

struct BootstrapOptions {
  // Empty: no invoker, no plan detection, no key fetch.
  InvokerSource invoker;
  // Empty: plandiscovery::PlatformAPIKeysNonInteractive.
  KeyFetch fetch_keys;
  // The run's environment: the store's home folder and the plan probe's
  // switches.
  zarn::Env environment;
};

Result<BootstrapOutcome> Bootstrap(const Env* env, const BootstrapOptions& options);

std::vector<plandiscovery::Detection> allFailedDetections(const Error& err);

}  // namespace zarn::inithalv
