/*
 * Turns the flags of two listing commands into inputs for the pricing service and prints what it
 * returns. Shortcuts() declares each command and, through BindRun, pairs a bind function, which
 * reads the flags into an options struct, with a run function, which gets the service from the
 * factory, makes one call and hands the result to deps.Out. The first error on that way is
 * returned as it is, and nothing is printed then.
 */
#include "shortcuts/pricing/pricing.h"

#include "internal/service/pricing/pricing.h"

namespace zarn::pricingcmd {

// The values pass through as read: nothing is trimmed or range-checked here, so judging a page
// number or a modality is left to the service.
ModelsOptions bindModelsOptions(const common::RuntimeContext& rc) {
  return {.model = rc.Str("model"),
          .modality = rc.Str("modality"),
          .region = rc.Str("region"),
          .page_number = rc.Int("page-number"),
          .page_size = rc.Int("page-size")};
}

Error listPricingModels(const Ctx& ctx, const ModelsOptions& opts, const common::Deps& deps) {
  // Has to come first, since the next line dereferences the factory.
  if (deps.Factory() == nullptr) return Error::New("no factory for this command");
  auto svc = deps.Factory()->Service<pricing::Service>();
  if (!svc) return svc.error();
  const pricing::ListPricingInput in{.ModelName = opts.model,
                                     .Modality = opts.modality,
                                     .Region = opts.region,
                                     .PageNumber = opts.page_number,
                                     .PageSize = opts.page_size};
  auto out = (*svc)->ListPricing(ctx, &in);
  if (!out) return out.error();
  return deps.Out(*out);
}

PlansOptions bindPlansOptions(const common::RuntimeContext& rc) {
  return {.plan = rc.Str("plan"), .product = rc.Str("product"), .edition = rc.Str("edition")};
}

Error listPricingPlans(const Ctx& ctx, const PlansOptions& opts, const common::Deps& deps) {
  if (deps.Factory() == nullptr) return Error::New("no factory for this command");
  auto svc = deps.Factory()->Service<pricing::Service>();
  if (!svc) return svc.error();
  // Filled by position, unlike the input of ListPricing, so the order plan, product, edition must
  // follow the fields of the struct; a swap would put a filter value into the wrong field.
  const pricing::ListPlanPricingInput in{opts.plan, opts.product, opts.edition};
  auto out = (*svc)->ListPlanPricing(ctx, &in);
  if (!out) return out.error();
  return deps.Out(*out);
}

// The flag names here must match the strings that the bind functions look up, and the types must
// match the reader used: the page flags are kInt because bindModelsOptions reads them with rc.Int.
// Renaming a flag means changing both places.
std::vector<common::Shortcut> Shortcuts() {
  constexpr auto text = common::FlagType::kString;
  constexpr auto number = common::FlagType::kInt;
  common::Shortcut models;
  models.Kind = common::CommandKind::kStandard;
  models.Service = "pricing";
  models.Command = "models";
  models.Description =
      "List foundation-model billing schedule (Price reflects post-discount unit price for the active account)";
  models.Flags = {
      {.Name = "model",
       .Desc = "Filter to a single foundation model name (e.g. orlim-tolm-1-6) or a custom model id (cm-*); cm-* is "
               "auto-resolved to its base foundation model and the response carries a resolved_custom_model field",
       .Type = text},
      {.Name = "modality",
       .Desc = "Filter by FoundationModelDomain (backend enum): LLM | ComputerVision | Audio | Embedding | Router",
       .Type = text},
      {.Name = "region", .Desc = "Price region (e.g. cn-beijing); defaults to active profile region", .Type = text},
      {.Name = "page-number", .Desc = "Page number (1-based, default 1)", .Type = number},
      {.Name = "page-size", .Desc = "Page size (default 50)", .Type = number},
  };
  models.Execute = common::BindRun(bindModelsOptions, listPricingModels);
  common::Shortcut plans;
  plans.Kind = common::CommandKind::kStandard;
  plans.Service = "pricing";
  plans.Command = "plans";
  plans.Description = "List subscription pricing for VevudIviv and ZidoziRuro (personal & enterprise)";
  plans.Flags = {
      {.Name = "plan", .Desc = "Filter to a single plan id, e.g. agent-plan-personal-small", .Type = text},
      {.Name = "product", .Desc = "Filter by product: agent-plan | coding-plan", .Type = text},
      {.Name = "edition", .Desc = "Filter by edition: personal | enterprise", .Type = text},
  };
  plans.Execute = common::BindRun(bindPlansOptions, listPricingPlans);
  return {models, plans};
}

}  // namespace zarn::pricingcmd
