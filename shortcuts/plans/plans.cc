/*
 * Builds the command list of the `plans` group and runs `plans get` and `plans model-list`.
 * Shortcuts() pairs every command with its function; for commands with flags, BindRun joins a bind
 * function, which copies the flags into an options struct, to a run function that works from that
 * struct and the Deps. The run functions here fetch the service through the factory, hand the
 * result to deps.Out and return failures as an Error. The team, rotate and harness-status lists
 * are appended, so the caller gets one flat vector.
 */
#include "shortcuts/plans/plans.h"
#include "shortcuts/plans/harness_status.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/output/exit.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "shortcuts/plans/team.h"

namespace zarn::plans {

// Wraps the list in a record, so the output carries it under the key `plans`, taken from the field
// mapping below rather than from the member name.
struct PlansOutput {
  std::vector<vevudiviv::PlanStatus> Plans;
};
ZARN_RECORD(PlansOutput, ZARN_FIELD(Plans, "plans"));
ZARN_RECORD_CODEC(PlansOutput);

namespace {

// Turns a missing factory into a plain error instead of a null dereference; both run functions
// return that error as it is.
Result<std::shared_ptr<vevudiviv::Service>> planService(const common::Deps& deps) {
  if (deps.Factory() == nullptr) return Fail(std::string("no factory for this command"));
  return deps.Factory()->Service<vevudiviv::Service>();
}

}  // namespace

Result<std::string> parseModelListPlan(std::string_view value) {
  std::string plan(TrimSpace(LowerASCII(value)));
  // Must come before the key loop, where blank text would match nothing and be refused instead of
  // taking the default.
  if (plan.empty()) return std::string(vevudiviv::kAgentPlanTeam);
  for (std::string_view key : {vevudiviv::kAgentPlan, vevudiviv::kCodingPlan, vevudiviv::kAgentPlanTeam,
                               vevudiviv::kCodingPlanTeam}) {
    if (plan == key) return plan;
  }
  // Quotes the normalised text, not the raw flag: " Bogus " is reported as "bogus".
  return Fail(output::ErrValidation(
      "--plan must be one of agent-plan / coding-plan / agent-plan-team / coding-plan-team, got " +
      gofmt::Quote(plan)));
}

Error runPlansGet(const Ctx& ctx, const common::Deps& deps) {
  auto svc = planService(deps);
  if (!svc) return svc.error();
  // GetAllPlans gives no error to test here, so only the service lookup and the output can fail
  // this command.
  return deps.Out(PlansOutput{(*svc)->GetAllPlans(ctx)});
}

ModelListOptions bindModelListOptions(const common::RuntimeContext& rc) { return {.plan = rc.Str("plan")}; }

Error runPlansModelList(const Ctx& ctx, const ModelListOptions& opts, const common::Deps& deps) {
  // Parsed before the configuration or service is touched, so a bad plan name costs no call, and
  // the exact comparisons below can rely on a canonical key.
  auto plan = parseModelListPlan(opts.plan);
  if (!plan) return plan.error();
  const core::CliConfig* cfg = deps.Config();
  // A null configuration counts as an empty account ID: the coding plans refuse it just below,
  // while the agent plans go on with the empty string.
  const std::string account_id = cfg ? cfg->AccountID : std::string();
  // Tests for blankness only. "  " stops here, but " 21" passes and reaches GetPlanModels
  // untrimmed, where the number itself is judged.
  if ((*plan == vevudiviv::kCodingPlan || *plan == vevudiviv::kCodingPlanTeam) && IsBlank(account_id)) {
    return output::ErrAuth("plan " + gofmt::Quote(*plan) +
                           " requires AccountID (run `zarncli auth login` to populate it from the SSO JWT)");
  }
  auto svc = planService(deps);
  if (!svc) return svc.error();
  auto models = (*svc)->GetPlanModels(ctx, *plan, account_id);
  if (!models) return Wrap("plans model-list", models.error());
  return deps.Out(*models);
}

std::vector<common::Shortcut> Shortcuts() {
  common::Shortcut get;
  get.Kind = common::CommandKind::kStandard;
  get.Service = "plans";
  get.Command = "get";
  get.Description =
      "Show current account subscriptions for Vevud Iviv / Zidozi Ruro (personal + team) — names and tier status";
  get.Execute = runPlansGet;

  common::Shortcut models;
  models.Kind = common::CommandKind::kStandard;
  models.Service = "plans";
  models.Command = "model-list";
  models.Description =
      "List models supported by a plan and which is the current zarn-latest-model (defaults to agent-plan-team)";
  // Not marked Required, because parseModelListPlan supplies the default.
  models.Flags = {{.Name = "plan",
                   .Desc = "Plan name: agent-plan | coding-plan | agent-plan-team | coding-plan-team (default: "
                           "agent-plan-team)",
                   .Type = common::FlagType::kString}};
  models.Execute = common::BindRun(bindModelListOptions, runPlansModelList);
  // Leaves out the default named in the model-list help, since buy and renew require the plan.
  const std::string plan_help = "Plan name: agent-plan | coding-plan | agent-plan-team | coding-plan-team";
  constexpr auto kInt = common::FlagType::kInt;
  constexpr auto kStr = common::FlagType::kString;
  constexpr auto kBool = common::FlagType::kBool;

  common::Shortcut buy;
  buy.Kind = common::CommandKind::kStandard;
  buy.Service = "plans";
  buy.Command = "buy";
  buy.Description = "Buy a subscription for Vevud Iviv / Zidozi Ruro (personal + team) with auto-pay enabled";
  // Quantity depends on the plan, which a Required mark cannot express; parseBuyInput refuses a
  // team purchase without seats.
  buy.Flags = {
      {.Name = "plan", .Desc = plan_help, .Type = kStr, .Required = true},
      {.Name = "type", .Desc = "Tier: small / medium / large / max (agent-plan*) | lite / pro (coding-plan*)",
       .Type = kStr, .Required = true},
      {.Name = "duration", .Desc = "Subscription length in months (1-12, default 1)", .Type = kInt},
      {.Name = "quantity", .Desc = "Seat count (required for *-team plans)", .Type = kInt},
      {.Name = "yes",
       .Desc = "Confirm the agreements and place the real order; without this flag (and without --dry-run), only "
               "returns the agreement URLs for user review",
       .Type = kBool},
  };
  buy.Execute = common::BindRun(bindBuyOptions, runPlansBuy);

  common::Shortcut renew;
  renew.Kind = common::CommandKind::kStandard;
  renew.Service = "plans";
  renew.Command = "renew";
  renew.Description =
      "Renew an existing subscription for Vevud Iviv / Zidozi Ruro (personal + team) with auto-pay enabled";
  renew.Flags = {
      {.Name = "plan", .Desc = plan_help, .Type = kStr, .Required = true},
      {.Name = "duration", .Desc = "Renewal length in months (1-12, default 1)", .Type = kInt},
      {.Name = "seat-ids",
       .Desc = "Comma-separated seat IDs to renew (required for *-team plans, e.g. seat-001,seat-002)",
       .Type = kStr},
      {.Name = "yes",
       .Desc = "Confirm the agreements and place the real renewal order; without this flag (and without "
               "--dry-run), only returns the agreement URLs for user review",
       .Type = kBool},
  };
  renew.Execute = common::BindRun(bindRenewOptions, runPlansRenew);
  std::vector<common::Shortcut> out{get, models, buy, renew};
  // Elements of an initializer list are const, so the entries are copied, in this order, after the
  // four above.
  for (auto& more : {TeamShortcuts(), RotateShortcuts(), HarnessStatusShortcuts()}) {
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

}  // namespace zarn::plans
