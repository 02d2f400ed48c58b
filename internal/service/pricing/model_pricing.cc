/*
 * Answers one page of model prices. The input is checked first, then a custom model id is
 * exchanged for its foundation model's name, and only then is the charge-item request built and
 * sent; a failure at one step prevents the later requests. The answer is copied into the output
 * together with the resolved custom model, if there was one.
 */
#include "internal/service/pricing/model_pricing.h"

#include <set>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/custommodel/custommodel.h"
#include "internal/output/exit.h"

namespace zarn::pricing {

ZARN_RECORD_CODEC(ResolvedCustomModel);
ZARN_RECORD_CODEC(ListPricingOutput);

namespace {

namespace model = apis::model;

// Exact texts; letter case counts.
const std::set<std::string, std::less<>>& acceptedModalities() {
  static const auto* set = new std::set<std::string, std::less<>>{"LLM", "ComputerVision", "Audio", "Embedding", "Router"};
  return *set;
}

// Asks the platform for the custom model and keeps what the output shows of it. A failed call, an
// answer without a result and a result without a base model name each give their own error; the
// last matters because an empty name would turn the price query into one for all models.
Result<ResolvedCustomModel> resolveCustomModel(const Ctx& ctx, apis::RawInvoker& invoker, const std::string& id) {
  auto cm = apis::Call(ctx, invoker, apis::custommodel::GetCustomModel(), apis::custommodel::IdRequest{id});
  if (!cm) return Fail(Wrap("custom model " + gofmt::Quote(id), cm.error()));
  if (!cm->Result) return Fail("custom model " + gofmt::Quote(id) + " not found");
  const auto& found = *cm->Result;
  if (found.FoundationModel.Name.empty()) {
    return Fail("custom model " + gofmt::Quote(id) + " is missing a base FoundationModel reference");
  }
  return ResolvedCustomModel{found.Id, found.CustomizationType, found.FoundationModel.Name,
                             found.FoundationModel.ModelVersion};
}

// Built as a validation error, unlike the plain failures of resolveCustomModel, so callers can
// tell a wrong name from a failed lookup.
Error notInPricingList(const std::string& name) {
  return output::ErrValidation("foundation model " + gofmt::Quote(name) + " not found in pricing list");
}

}  // namespace

Result<ListPricingOutput> listModelPricing(const Ctx& ctx, apis::RawInvoker& invoker, const ListPricingInput& in) {
  const std::string modality(TrimSpace(in.Modality));
  if (!modality.empty() && !acceptedModalities().contains(modality)) {
    // Quotes the modality as typed, with its blanks, although the check used the trimmed text.
    return Fail(output::ErrValidation("invalid --modality " + gofmt::Quote(in.Modality) +
                                      "; expected one of: LLM, ComputerVision, Audio, Embedding, Router"));
  }
  std::string name(TrimSpace(in.ModelName));
  std::optional<ResolvedCustomModel> resolved;
  // The prefix decides the road: "cm-7" is looked up first, while "CM-7" or "orlim-tolm" is sent
  // on as a foundation model name.
  if (name.starts_with("cm-")) {
    auto cm = resolveCustomModel(ctx, invoker, name);
    if (!cm) return Fail(cm.error());
    // Copy the name before the struct is moved from on the next line.
    name = cm->FoundationModelName;
    resolved = std::move(*cm);
  }

  model::ListModelChargeItemsRequest req;
  // Page 0 or -3 becomes 1, and a size below 1 becomes 50.
  req.PageNumber = in.PageNumber > 0 ? in.PageNumber : 1;
  req.PageSize = in.PageSize > 0 ? in.PageSize : 50;
  model::ListModelChargeItemsFilter filter;
  if (!name.empty()) filter.FoundationModelNames = {name};
  if (!in.Modality.empty()) filter.FoundationModelDomain = modality;
  req.Filter = std::move(filter);
  req.Fields = {"Base", "Price", "FreeUsage", "SubServices"};
  req.PriceRegion = in.Region;
  req.ProjectName = in.ProjectName;

  auto resp = apis::Call(ctx, invoker, model::ListModelChargeItems(), req);
  if (!resp) return Fail(Wrap("ListModelChargeItems", resp.error()));
  ListPricingOutput out;
  out.ResolvedCustomModel = std::move(resolved);
  if (!resp->Result) {
    // For a custom model the error names the foundation model it resolved to, not the id that was
    // asked for.
    if (!name.empty()) return Fail(notInPricingList(name));
    // Without a name this is no error: the output repeats the page that was sent, and Items stays
    // unset so that it prints as null rather than [].
    out.PageNumber = req.PageNumber;
    out.PageSize = req.PageSize;
    return out;
  }
  if (!name.empty() && resp->Result->Items.empty()) return Fail(notInPricingList(name));
  out.PageNumber = resp->Result->PageNumber;
  out.PageSize = resp->Result->PageSize;
  out.TotalCount = resp->Result->TotalCount;
  out.Items = std::move(resp->Result->Items);
  return out;
}

}  // namespace zarn::pricing
