// The `pricing` shortcut group: `pricing models`, one page of foundation-model
// unit prices, and `pricing plans`, the monthly price of every subscription
// plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::pricingcmd {

std::vector<common::Shortcut> Shortcuts();

// What `pricing models` works from; the flag layer fills it.
struct ModelsOptions {
  std::string model;        // --model: a foundation model or a custom model id
  std::string modality;     // --modality
  std::string region;       // --region
  int64_t page_number = 0;  // --page-number
  int64_t page_size = 0;    // --page-size
};
ModelsOptions bindModelsOptions(const common::RuntimeContext& rc);
Error listPricingModels(const Ctx& ctx, const ModelsOptions& opts, const common::Deps& deps);

// What `pricing plans` works from; the flag layer fills it.
struct PlansOptions {
  std::string plan;     // --plan
  std::string product;  // --product
  std::string edition;  // --edition
};
PlansOptions bindPlansOptions(const common::RuntimeContext& rc);
Error listPricingPlans(const Ctx& ctx, const PlansOptions& opts, const common::Deps& deps);

}  // namespace zarn::pricingcmd
