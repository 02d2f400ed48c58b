/*
 * Decides whether an endpoint may be created with the requested billing method. The check
 * normalizes the method, looks up the model's inference types through the invoker, and accepts
 * only when the token type is among them. Custom and foundation models are looked up through
 * different operations, and each source's flags or names are mapped to the same set of type names.
 * The mappers finish in uniqueSortedByInferenceOrder, so lists from different sources have one
 * order and no duplicates.
 */
#include "internal/service/inferendpoint/billing.h"

#include <algorithm>
#include <array>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/call.h"
#include "internal/apis/custommodel/custommodel.h"

namespace zarn::inferendpoint {

namespace {

namespace cm = apis::custommodel;

// The position here is the order in which types appear in results and error messages. A type
// missing from this array is still reported, but after these.
constexpr std::array<std::string_view, 4> kInferenceOrder = {kInferenceToken, kInferenceModelUnit, kInferenceBatch,
                                                             kInferenceFoundry};

bool containsString(const std::vector<std::string>& values, std::string_view want) {
  return std::find(values.begin(), values.end(), want) != values.end();
}

// A missing key counts the same as false.
bool flag(const std::map<std::string, bool>& methods, const char* key) {
  auto it = methods.find(key);
  return it != methods.end() && it->second;
}

// Looks the model up by name and prefers the row with the requested version. With no version
// given, the first row of that name decides.
Result<std::vector<std::string>> supportedInferenceTypesForFoundationModel(const Ctx& ctx, apis::RawInvoker& invoker,
                                                                            std::string_view name_in,
                                                                            std::string_view version_in) {
  const std::string name(TrimSpace(name_in));
  const std::string version(TrimSpace(version_in));
  if (name.empty()) return std::vector<std::string>{};
  apis::model::ZarnModelsRequest req;
  req.FoundationModelNames = {name};
  auto resp = apis::Call(ctx, invoker, apis::model::ZarnModels(), req);
  if (!resp) return Fail(Wrap("failed to check supported inference types for model " + name, resp.error()));
  if (!resp->Result) return std::vector<std::string>{};
  // Holds the types of the first other version that has some. If version "2" is asked for and the
  // rows are "1" and "3", the types of "1" are returned; a "2" row appearing later would still
  // win.
  std::vector<std::string> fallback;
  for (const auto& item : resp->Result->Data) {
    if (item.Name != name) continue;
    if (version.empty() || item.Version == version) {
      // A matching row without features ends the search with an empty list; the fallback is not
      // used for it.
      if (!item.Features) return std::vector<std::string>{};
      return inferenceTypesFromZarnModelFeatures(*item.Features);
    }
    if (item.Features && fallback.empty()) fallback = inferenceTypesFromZarnModelFeatures(*item.Features);
  }
  return fallback;
}

// Tries two sources in turn: the artifact list first, then the custom model's own deployment types
// when the artifacts yield nothing.
Result<std::vector<std::string>> supportedInferenceTypesForCustomModel(const Ctx& ctx, apis::RawInvoker& invoker,
                                                                        std::string_view id_in) {
  const std::string id(TrimSpace(id_in));
  if (id.empty()) return std::vector<std::string>{};
  const std::string context = "failed to check supported inference types for custom model " + id;

  // Kept instead of returned at once, because the second lookup may still give an answer.
  Error artifacts_err;
  auto artifacts = apis::Call(ctx, invoker, cm::ListCustomModelArtifactTypes(),
                              cm::ListCustomModelArtifactTypesRequest{id});
  if (!artifacts) {
    artifacts_err = artifacts.error();
  } else if (artifacts->Result && artifacts->Result->CustomModelArtifactTypes) {
    // Types from artifacts whose own id matches are kept apart from those merely derived from this
    // model. Once exact holds one type, origin is ignored altogether.
    std::vector<std::string> exact, origin;
    for (const auto& artifact : *artifacts->Result->CustomModelArtifactTypes) {
      auto types = inferenceTypesFromEndpointSupportedMethods(artifact.EndpointSupportedMethods);
      if (artifact.Id == id) exact.insert(exact.end(), types.begin(), types.end());
      if (artifact.OriginModelID == id) origin.insert(origin.end(), types.begin(), types.end());
    }
    if (!exact.empty()) return uniqueSortedByInferenceOrder(exact);
    if (!origin.empty()) return uniqueSortedByInferenceOrder(origin);
  }

  auto model = apis::Call(ctx, invoker, cm::GetCustomModel(), cm::GetCustomModelRequest{id});
  // When both calls fail, the first error is the one reported.
  if (!model) return Fail(Wrap(context, artifacts_err ? artifacts_err : model.error()));
  if (!model->Result) return std::vector<std::string>{};
  if (const auto& types = model->Result->AvailableDeploymentTypes; types && !types->empty()) {
    return inferenceTypesFromDeploymentTypes(*types);
  }
  // The model call worked but listed no types, so the earlier failure is reported instead of
  // passing for a model that supports nothing.
  if (artifacts_err) return Fail(Wrap(context, artifacts_err));
  return std::vector<std::string>{};
}

Result<std::vector<std::string>> supportedInferenceTypesForEndpointModel(const Ctx& ctx, apis::RawInvoker& invoker,
                                                                          const CreateEndpointInput& input) {
  // The custom model id wins when both kinds of model are given, and createEndpointModelLabel
  // follows the same rule so that the message names the model checked.
  if (!input.CustomModelId.empty()) return supportedInferenceTypesForCustomModel(ctx, invoker, input.CustomModelId);
  return supportedInferenceTypesForFoundationModel(ctx, invoker, input.ModelName, input.ModelVersion);
}

std::string createEndpointModelLabel(const CreateEndpointInput& input) {
  if (!input.CustomModelId.empty()) return input.CustomModelId;
  if (!input.ModelVersion.empty()) return input.ModelName + "-" + input.ModelVersion;
  return input.ModelName;
}

}  // namespace

// Trims the values, drops blanks and repeats, then emits the known types in kInferenceOrder
// followed by the unknown ones as first seen. For example, "x", kInferenceBatch, "x",
// kInferenceToken gives kInferenceToken, kInferenceBatch, "x".
std::vector<std::string> uniqueSortedByInferenceOrder(const std::vector<std::string>& values) {
  std::vector<std::string> seen;
  for (const auto& v : values) {
    std::string t(TrimSpace(v));
    if (!t.empty() && !containsString(seen, t)) seen.push_back(std::move(t));
  }
  std::vector<std::string> out;
  for (std::string_view known : kInferenceOrder) {
    if (containsString(seen, known)) out.emplace_back(known);
  }
  for (const auto& v : seen) {
    if (std::find(kInferenceOrder.begin(), kInferenceOrder.end(), v) == kInferenceOrder.end()) out.push_back(v);
  }
  return out;
}

std::vector<std::string> inferenceTypesFromEndpointSupportedMethods(const std::map<std::string, bool>& methods) {
  std::vector<std::string> out;
  if (flag(methods, "ShareService")) out.emplace_back(kInferenceToken);
  // Any one of the three flags is enough, and the type is added once.
  if (flag(methods, "ModelUnit") || flag(methods, "ProvisionedThroughputUnit") ||
      flag(methods, "ProvisionedThroughputUnitV2")) {
    out.emplace_back(kInferenceModelUnit);
  }
  if (flag(methods, "BatchInference") || flag(methods, "BatchInferenceJob")) out.emplace_back(kInferenceBatch);
  return uniqueSortedByInferenceOrder(out);
}

std::vector<std::string> inferenceTypesFromZarnModelFeatures(const apis::model::ZarnModelFeatures& f) {
  std::vector<std::string> out;
  if (f.ShareService) out.emplace_back(kInferenceToken);
  if (f.ModelUnit || f.ProvisionedThroughputUnit || f.ProvisionedThroughputUnitV2) {
    out.emplace_back(kInferenceModelUnit);
  }
  if (f.BatchInference || f.BatchInferenceJob) out.emplace_back(kInferenceBatch);
  return uniqueSortedByInferenceOrder(out);
}

std::vector<std::string> inferenceTypesFromDeploymentTypes(const std::vector<std::string>& types) {
  std::vector<std::string> out;
  for (const auto& t : types) {
    // Case and outer spaces do not matter, so " Shared " counts as "shared". Names not listed
    // below are ignored.
    const std::string v = LowerASCII(TrimSpace(t));
    if (v == "shared") out.emplace_back(kInferenceToken);
    if (v == "dedicated") out.emplace_back(kInferenceModelUnit);
    if (v == "inferencefoundry") out.emplace_back(kInferenceFoundry);
  }
  return uniqueSortedByInferenceOrder(out);
}

Error validateBillingMethod(const Ctx& ctx, apis::RawInvoker& invoker, const CreateEndpointInput& input) {
  const std::string method = LowerASCII(TrimSpace(input.BillingMethod));
  // Without a method there is nothing to check, and no request is sent. An unknown method is
  // likewise refused before any lookup.
  if (method.empty()) return {};
  if (method != kInferenceToken) {
    // Quotes the input as typed, while the later messages quote the normalized method.
    return Error::New("invalid billing-method " + gofmt::Quote(input.BillingMethod) + ", valid: token");
  }
  auto types = supportedInferenceTypesForEndpointModel(ctx, invoker, input);
  if (!types) return types.error();
  if (containsString(*types, kInferenceToken)) return {};
  const std::string head =
      "billing method " + gofmt::Quote(method) + " is not supported by model " + createEndpointModelLabel(input);
  // An empty list also refuses the method: support has to be shown, not assumed.
  if (types->empty()) return Error::New(head + ": supported inference types are unknown or empty");
  return Error::New(head + ": supported inference types: " + Join(*types, ", "));
}

}  // namespace zarn::inferendpoint
