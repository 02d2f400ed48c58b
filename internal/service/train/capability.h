// GetCapability's walk, kept apart from the service object so it reads as
// the two lookups it is.
#pragma once

#include "internal/service/train/train.h"

namespace zarn::train {

Result<GetCapabilityOutput> getCapability(const Ctx& ctx, apis::RawInvoker& invoker, const GetCapabilityInput& input);

}  // namespace zarn::train
