// Parameter checks and defaults of a generation request: the user's
// parameters against the ones the model declares in the catalogue, the
// conservative defaults for a model that declares none, and the catalogue
// lookup that turns a bare model name into its callable id.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "internal/apis/model/model.h"
#include "internal/apis/registry.h"
#include "internal/service/experience/experience.h"

namespace zarn::experience {

// One parameter a model declares (the model domain's catalogue record).
using SupportedParam = apis::model::SupportedParam;

struct GenParamCheck {
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
  bool HasErrors() const { return !Errors.empty(); }
};

// The checked parameters of an input, by wire name (texts trimmed, blanks
// and unset values left out).
nlohmann::json genInputToWireParams(const GenerateInput& in);

// Compares `params` with the declarations: errors and warnings in ascending
// order of parameter name.
GenParamCheck ValidateGenParams(const nlohmann::json& params, const std::vector<SupportedParam>& supported);

// The exit error (2, "param_not_supported") of a failed check.
Error genValidationError(const std::vector<std::string>& errors, const std::vector<std::string>& warnings,
                         std::string_view model);

// Fills the defaults of the modality into blank or unset fields.
void applyModalityFallbacks(GenerateInput& in, std::string_view modality);

// True when the trimmed model begins with "ep-".
bool isEndpointID(std::string_view model);
// The model without a trailing "-" and four or more digits.
std::string baseModelName(std::string_view model);

// "<text>" of a raw JSON scalar: a JSON string's contents, else the text.
std::string jsonScalarString(const nlohmann::json& raw);

// The catalogue lookups. Neither fails its caller: a failed or empty lookup
// gives the trimmed model, or no declarations.
class Catalog {
 public:
  explicit Catalog(apis::RawInvoker& invoker, std::ostream* warn = nullptr) : invoker_(invoker), warn_(warn) {}
  std::string resolveCallableModelID(const Ctx& ctx, std::string_view model);
  std::vector<SupportedParam> fetchSupportedParams(const Ctx& ctx, std::string_view model);

 private:
  apis::RawInvoker& invoker_;
  std::ostream* warn_;
};

}  // namespace zarn::experience
