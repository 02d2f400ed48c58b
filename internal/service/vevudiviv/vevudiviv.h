// Plan detection and plan models: which of the four subscription plans the
// signed-in account holds (the personal Vevud Iviv and Zidozi Ruro, and the
// team editions of both, held as seats), the caller's team seat with its key,
// and the models each plan offers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/apis/registry.h"
#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::vevudiviv {

// The plan keys, also the profile types of the plan profiles.
inline constexpr std::string_view kAgentPlan = "agent-plan";
inline constexpr std::string_view kCodingPlan = "coding-plan";
inline constexpr std::string_view kAgentPlanTeam = "agent-plan-team";
inline constexpr std::string_view kCodingPlanTeam = "coding-plan-team";
// The trade scene of the team plan's orders and estimates.
inline constexpr std::string_view kTeamScene = "agent_plan_enterprise";

struct PlanInfo {
  bool HasPlan = false;
  std::string PlanTier;
  bool IsReclaimed = false;
  std::string ResourceName;
  int64_t EndTime = 0;
};

struct TeamProvision {
  bool HasSeat = false;
  std::string Tier;
  std::string APIKey;  // the seat's key in clear
  int64_t ExpiresAt = 0;
};

// One entry of `plans get`.
struct PlanStatus {
  std::string Key;
  std::string Name;
  std::string Scope;  // "personal" or "team"
  std::string Tier;
  std::string Status;
  std::string SeatID;
  std::string Error;
};
ZARN_RECORD(PlanStatus,
            ZARN_FIELD(Key, "key"),
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Scope, "scope"),
            ZARN_FIELD(Tier, "tier", kOmitEmpty),
            ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(SeatID, "seat_id", kOmitEmpty),
            ZARN_FIELD(Error, "error", kOmitEmpty));

struct ModelEntry {
  std::string ModelID;
  std::string ModelName;
  std::string OutputName;
  std::string Description;
  bool EnabledThinking = false;
  bool Selected = false;
};
ZARN_RECORD(ModelEntry,
            ZARN_FIELD(ModelID, "model_id"),
            ZARN_FIELD(ModelName, "model_name", kOmitEmpty),
            ZARN_FIELD(OutputName, "output_name", kOmitEmpty),
            ZARN_FIELD(Description, "description", kOmitEmpty),
            ZARN_FIELD(EnabledThinking, "enabled_thinking", kOmitEmpty),
            ZARN_FIELD(Selected, "selected", kOmitEmpty));

struct ModelListResult {
  std::string Plan;
  std::string SelectedModelID;
  std::vector<ModelEntry> Models;
};
ZARN_RECORD(ModelListResult,
            ZARN_FIELD(Plan, "plan"),
            ZARN_FIELD(SelectedModelID, "selected_model_id", kOmitEmpty),
            ZARN_FIELD(Models, "models"));

// The three filter lists of a subscription probe.
struct SubscribeFilters {
  std::vector<std::string> ResourceTypes;
  std::vector<std::string> ResourceNames;
  std::vector<std::string> BizInfos;
};
// The personal Vevud Iviv's lists: the defaults of Detect.
SubscribeFilters PersonalVevudIvivOptions();
// The personal Zidozi Ruro's lists.
SubscribeFilters PersonalZidoziRuroOptions();

// The two switches of Detect: ZARN_AGENT_PLAN_PROBE=1 drops the name and
// tier filters, ZARN_AGENT_PLAN_DEBUG=1 writes the request and the answer to
// `err` (each exactly "1").
struct DetectSwitches {
  bool probe = false;
  bool debug = false;
  std::ostream* err = nullptr;
  // From the run's environment, writing to standard error.
  static DetectSwitches FromEnv(const Env& env);
};

// One subscription probe; each empty list is replaced by the personal Vevud
// Iviv's.
Result<PlanInfo> Detect(const Ctx& ctx, apis::RawInvoker& invoker, const SubscribeFilters& filters,
                        std::string_view project, const DetectSwitches& switches);

// All four plans at once (one task each); failed probes carry their error,
// absent plans are left out. Never fails.
std::vector<PlanStatus> GetAllPlans(const Ctx& ctx, apis::RawInvoker& invoker);

// The caller's seat of a team plan, in project "default".
Result<TeamProvision> FetchTeamProvision(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan);
Result<TeamProvision> FetchTeamProvisionForProject(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                                   std::string_view project);

// The caller's own seat id of the Vevud Iviv team edition (project
// "default"); an identity without a seat fails with ErrNoTeamSeat().
Result<std::string> LookupSelfVevudIvivTeamSeatID(const Ctx& ctx, apis::RawInvoker& invoker);

// The two "nothing to rotate" errors, compared by identity (IsError): no
// personal Vevud Iviv key under its scene, and no team seat of the caller.
const Error& ErrNoPersonalAPIKey();
const Error& ErrNoTeamSeat();

// The models of a plan with the current selection.
Result<ModelListResult> GetPlanModels(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                      std::string_view account_id);

// The model names (output name, else model id) of the Vevud Iviv and of the
// Zidozi Ruro, in the answer's order.
Result<std::vector<std::string>> FetchTextModels(const Ctx& ctx, apis::RawInvoker& invoker);
Result<std::vector<std::string>> FetchZidoziRuroTextModels(const Ctx& ctx, apis::RawInvoker& invoker,
                                                           std::string_view account_id);

// The plan lookups of the `plans` commands, as the Factory hands them out.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::vector<PlanStatus> GetAllPlans(const Ctx& ctx) = 0;
  virtual Result<ModelListResult> GetPlanModels(const Ctx& ctx, std::string_view plan,
                                                std::string_view account_id) = 0;
};
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::vevudiviv
