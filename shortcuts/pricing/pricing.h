// The `pricing` shortcut group: `pricing plans`, the monthly price of every
// subscription plan.
#pragma once

#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::pricingcmd {

std::vector<common::Shortcut> Shortcuts();

// What `pricing plans` works from; the flag layer fills it.
struct PlansOptions {
  std::string plan;     // --plan
  std::string product;  // --product
  std::string edition;  // --edition
};
PlansOptions bindPlansOptions(const common::RuntimeContext& rc);
Error listPricingPlans(const Ctx& ctx, common::RuntimeContext& rc, const PlansOptions& opts);

}  // namespace zarn::pricingcmd
