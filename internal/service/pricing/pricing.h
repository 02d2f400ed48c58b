// Prices: what a foundation model costs per unit (one page of the
// platform's model charge items, a custom model priced as its base model),
// and the monthly price of every subscription plan the tool can buy,
// personal and enterprise editions of the Vevud Iviv and the Zidozi Ruro,
// asked of the platform's price estimates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/model/model.h"
#include "internal/apis/registry.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::pricing {

// Optional filters: one plan id, or a product and an edition.
struct ListPlanPricingInput {
  std::string Plan;
  std::string Product;  // "agent-plan"/"vevudiviv" or "coding-plan"/"zidoziruro", any case
  std::string Edition;  // "personal" or "enterprise", exactly
};

// One plan's monthly price; a price that could not be had leaves both
// amounts 0 and says why in Error.
struct PlanPricingItem {
  std::string PlanID;
  std::string Product;
  std::string Edition;
  std::string Tier;
  double Price = 0;
  double OriginalPrice = 0;
  std::string Period;    // "monthly"
  std::string Currency;  // "CNY"
  std::string Error;
};
ZARN_RECORD(PlanPricingItem,
            ZARN_FIELD(PlanID, "plan_id"),
            ZARN_FIELD(Product, "product"),
            ZARN_FIELD(Edition, "edition"),
            ZARN_FIELD(Tier, "tier"),
            ZARN_FIELD(Price, "price"),
            ZARN_FIELD(OriginalPrice, "original_price"),
            ZARN_FIELD(Period, "period"),
            ZARN_FIELD(Currency, "currency"),
            ZARN_FIELD(Error, "error", kOmitEmpty));

struct ListPlanPricingOutput {
  std::vector<PlanPricingItem> Items;  // catalogue order
};
ZARN_RECORD(ListPlanPricingOutput, ZARN_FIELD(Items, "items"));

// One page of model prices. ModelName is a foundation model's name or a
// custom model's id ("cm-..."); page values of 0 or less take 1 and 50.
struct ListPricingInput {
  std::string ModelName;
  std::string Modality;     // "LLM", "ComputerVision", "Audio", "Embedding" or "Router"
  std::string Region;       // price region; empty sends none
  std::string ProjectName;  // empty: the profile's project
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
};

// The foundation model behind a custom model that was asked for.
struct ResolvedCustomModel {
  std::string Id;
  std::string CustomizationType;
  std::string FoundationModelName;
  std::string FoundationModelVersion;
};
ZARN_RECORD(ResolvedCustomModel,
            ZARN_FIELD(Id, "id"),
            ZARN_FIELD(CustomizationType, "customization_type", kOmitEmpty),
            ZARN_FIELD(FoundationModelName, "foundation_model_name"),
            ZARN_FIELD(FoundationModelVersion, "foundation_model_version", kOmitEmpty));

struct ListPricingOutput {
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  int64_t TotalCount = 0;
  std::optional<std::vector<apis::model::ModelChargeItem>> Items;  // null when the platform gave no result
  std::optional<::zarn::pricing::ResolvedCustomModel> ResolvedCustomModel;
};
ZARN_RECORD(ListPricingOutput,
            ZARN_FIELD(PageNumber, "page_number", kOmitEmpty),
            ZARN_FIELD(PageSize, "page_size", kOmitEmpty),
            ZARN_FIELD(TotalCount, "total_count", kOmitEmpty),
            ZARN_FIELD(Items, "items"),
            ZARN_FIELD(ResolvedCustomModel, "resolved_custom_model", kOmitEmpty));

class Service {
 public:
  virtual ~Service() = default;
  // The selected plans in catalogue order; fails only for an unknown plan
  // id. A missing input counts as an empty one.
  virtual Result<ListPlanPricingOutput> ListPlanPricing(const Ctx& ctx, const ListPlanPricingInput* in) = 0;
  // One page of charge items. An unknown modality, or a model name with no
  // items, is a validation error. A missing input counts as an empty one.
  virtual Result<ListPricingOutput> ListPricing(const Ctx& ctx, const ListPricingInput* in) = 0;
};
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::pricing
