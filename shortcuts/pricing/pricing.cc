#include "shortcuts/pricing/pricing.h"

#include "internal/service/pricing/pricing.h"

namespace zarn::pricingcmd {

PlansOptions bindPlansOptions(const common::RuntimeContext& rc) {
  return {.plan = rc.Str("plan"), .product = rc.Str("product"), .edition = rc.Str("edition")};
}

Error listPricingPlans(const Ctx& ctx, common::RuntimeContext& rc, const PlansOptions& opts) {
  if (rc.Factory() == nullptr) return Error::New("no factory for this command");
  auto svc = rc.Factory()->PricingService();
  if (!svc) return svc.error();
  const pricing::ListPlanPricingInput in{opts.plan, opts.product, opts.edition};
  auto out = (*svc)->ListPlanPricing(ctx, &in);
  if (!out) return out.error();
  return rc.Out(*out);
}

std::vector<common::Shortcut> Shortcuts() {
  const std::string text(common::kFlagString);
  common::Shortcut plans;
  plans.Kind = std::string(common::kKindStandard);
  plans.Service = "pricing";
  plans.Command = "plans";
  plans.Description = "List subscription pricing for VevudIviv and ZidoziRuro (personal & enterprise)";
  plans.Flags = {
      {.Name = "plan", .Desc = "Filter to a single plan id, e.g. agent-plan-personal-small", .Type = text},
      {.Name = "product", .Desc = "Filter by product: agent-plan | coding-plan", .Type = text},
      {.Name = "edition", .Desc = "Filter by edition: personal | enterprise", .Type = text},
  };
  plans.Execute = common::BindRun(bindPlansOptions, listPricingPlans);
  return {plans};
}

}  // namespace zarn::pricingcmd
