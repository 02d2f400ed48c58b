// Plan discovery: one pass over the four subscription plans for a signed-in
// identity, after sign-in and in the bootstrap from environment variables.
// Each plan found comes back with two deferred lookups that profile
// building calls later (the plan profile's API keys and its text models);
// every plan, found or not, comes back as a detection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/apis/registry.h"
#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::plandiscovery {

struct Identity {
  std::string AccountID;  // decimal account id
  std::string UserID;     // decimal IAM user id, or empty
  std::string UserName;
  bool IsRoot = false;
};

// "created" (an AvailablePlan is returned), "absent" or "failed".
inline constexpr std::string_view kCreated = "created";
inline constexpr std::string_view kAbsent = "absent";
inline constexpr std::string_view kFailed = "failed";

struct Detection {
  std::string Type;    // the plan key
  std::string Status;  // a DetectStatus
  std::string Tier;
  std::string Detail;  // "reclaimed", "not_subscribed", "no_seat", or a probe's error
};
ZARN_RECORD(Detection,
            ZARN_FIELD(Type, "type"),
            ZARN_FIELD(Status, "status"),
            ZARN_FIELD(Tier, "tier", kOmitEmpty),
            ZARN_FIELD(Detail, "detail", kOmitEmpty));

using TextModelFetcher = std::function<Result<std::vector<std::string>>(const Ctx&)>;
// Called with the profile's region and project, which the fetchers made
// here do not use.
using APIKeyFetcher =
    std::function<Result<std::vector<std::string>>(const Ctx&, std::string_view region, std::string_view project)>;

struct AvailablePlan {
  std::string Type;  // the plan key, also the profile type
  std::string PlanTier;
  int64_t ExpiresAt = 0;
  TextModelFetcher FetchTextModels;
  APIKeyFetcher FetchAPIKeys;
};

// A fetcher over one fixed key: the key trimmed in a list, or an empty list.
APIKeyFetcher StaticAPIKeyFetcher(std::string key);

// Called once per plan as soon as it is settled: type, status, tier, detail.
using Progress = std::function<void(const Detection&)>;

// One discovery pass, one plan after another: the plans found (zero to
// four) and always four detections, in the order agent-plan, coding-plan,
// agent-plan-team, coding-plan-team. Never fails. `env` gives the probe's
// switches and the folder of the cached key.
std::pair<std::vector<AvailablePlan>, std::vector<Detection>> LookupAvailablePlans(
    const Ctx& ctx, std::shared_ptr<apis::RawInvoker> invoker, const Identity& identity, const Env& env,
    const Progress& progress = {});

// The identity's active platform keys in clear, without terminal output;
// when the listing fails, the key cached in the credential file stands in
// (with a notice on standard error).
Result<std::vector<std::string>> PlatformAPIKeysNonInteractive(const Ctx& ctx, apis::RawInvoker& invoker,
                                                               const Identity& identity, const Env& env);

}  // namespace zarn::plandiscovery
