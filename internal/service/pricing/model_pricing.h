// The model-price query behind the pricing service's ListPricing.
#pragma once

#include "internal/service/pricing/pricing.h"

namespace zarn::pricing {

Result<ListPricingOutput> listModelPricing(const Ctx& ctx, apis::RawInvoker& invoker, const ListPricingInput& in);

}  // namespace zarn::pricing
