// The billing-method check of endpoint creation: "token" (the shared service,
// billed per token) is the only billing method, and only for models whose
// inference types include it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/apis/model/model.h"
#include "internal/apis/registry.h"
#include "internal/service/inferendpoint/inferendpoint.h"

namespace zarn::inferendpoint {

// Nothing for an empty billing method or a "token" the model supports;
// otherwise the refusal, or the failed lookup's error.
Error validateBillingMethod(const Ctx& ctx, apis::RawInvoker& invoker, const CreateEndpointInput& input);

std::vector<std::string> inferenceTypesFromEndpointSupportedMethods(const std::map<std::string, bool>& methods);
std::vector<std::string> inferenceTypesFromZarnModelFeatures(const apis::model::ZarnModelFeatures& features);
std::vector<std::string> inferenceTypesFromDeploymentTypes(const std::vector<std::string>& types);

}  // namespace zarn::inferendpoint
