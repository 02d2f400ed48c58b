// Prices: the monthly price of every subscription plan the tool can buy,
// personal and enterprise editions of the Vevud Iviv and the Zidozi Ruro,
// asked of the platform's price estimates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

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

class Service {
 public:
  virtual ~Service() = default;
  // The selected plans in catalogue order; fails only for an unknown plan
  // id. A missing input counts as an empty one.
  virtual Result<ListPlanPricingOutput> ListPlanPricing(const Ctx& ctx, const ListPlanPricingInput* in) = 0;
};
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

}  // namespace zarn::pricing
