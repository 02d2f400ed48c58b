// `train finetune capability get` and `train finetune pricing`: which
// fine-tuning methods a model supports, and what they cost.
#include <algorithm>
#include <optional>
#include <set>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/output/exit.h"
#include "internal/service/pricing/pricing.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

// One model's fine-tune charge items.
struct finetunePricingItem {
  // The three strings are copied unchanged from the pricing service's item. ChargeItems holds just
  // what the fine-tune filter kept, so it can be shorter than the service's own list.
  std::string FoundationModelName;
  std::string DisplayName;
  std::string State;
  std::vector<apis::model::ChargeItem> ChargeItems;
};
ZARN_RECORD(finetunePricingItem,
            ZARN_FIELD(FoundationModelName, "foundation_model_name"),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(State, "state", kOmitEmpty),
            ZARN_FIELD(ChargeItems, "charge_items"));
ZARN_RECORD_CODEC(finetunePricingItem);

// The record runFinetunePricing prints. ModelName and Type echo the request rather than the
// service's reply, so Type is empty when no --type was given.
struct finetunePricingOutput {
  std::string ModelName;
  std::string Type;
  std::optional<std::vector<finetunePricingItem>> Items;  // null when no model kept a charge item
};
ZARN_RECORD(finetunePricingOutput,
            ZARN_FIELD(ModelName, "model_name"),
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(Items, "items"));
ZARN_RECORD_CODEC(finetunePricingOutput);

CapabilityOptions bindCapabilityOptions(const common::RuntimeContext& rc) {
  return {.model = rc.Str("model"), .version = rc.Str("version"), .model_id = rc.Str("model-id")};
}

Error runCapabilityGet(const Ctx& ctx, const CapabilityOptions& opts, const common::Deps& deps) {
  // The block is entered when the model is missing or a model id is present. With --model-id alone
  // the first inner test passes and just a --version can still fail the command; with --model and
  // --version the whole block is skipped.
  if (opts.model.empty() || !opts.model_id.empty()) {
    if (opts.model_id.empty()) return output::ErrValidation("--model or --model-id is required");
    if (!opts.version.empty()) {
      return output::ErrValidation(
          "--version cannot be used with --model-id (mutually exclusive — cm's bound source version is resolved "
          "automatically)");
    }
  }
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  auto out = (*service)->GetCapability(
      ctx, {.ModelName = opts.model, .ModelVersion = opts.version, .CustomModelId = opts.model_id});
  if (!out) return out.error();
  return deps.Out(*out);
}

// Merges the types of all items into one list for the error text below. The set sorts and removes
// duplicates, and an item with a null list adds nothing: {sft, lora}, null and {dpo, sft} give
// dpo, lora, sft.
std::vector<std::string> capabilitySupportedTypes(const train::GetCapabilityOutput& out) {
  std::set<std::string> names;
  for (const auto& item : out.Items) {
    if (item.SupportedTypes) names.insert(item.SupportedTypes->begin(), item.SupportedTypes->end());
  }
  return {names.begin(), names.end()};
}

// Checks the name against the local table first, so a misspelt type fails without a service call,
// and then against the model's capability. A failed lookup is an error too, because support could
// not be confirmed. An empty Error means the type is supported.
Error validateFinetuneTypeForModel(const Ctx& ctx, train::Service& service, const std::string& model,
                                   const std::string& type) {
  const std::string lowered = LowerASCII(type);
  if (!train::finetuneTypeNames().contains(lowered)) {
    return output::ErrValidation("unknown --type " + gofmt::Quote(type) +
                                 "; want one of: sft, lora, lora-sft, dpo, dpo-lora, grpo, grpo-lora, ppo, opd, "
                                 "opd-lora, pt");
  }
  // The lookup below compares whole strings, so lora-sft is searched for as lora: "LoRA-SFT"
  // becomes "lora-sft" and then "lora". The error texts still quote the type as the caller passed
  // it.
  const std::string wanted = lowered == "lora-sft" ? "lora" : lowered;
  auto capability = service.GetCapability(ctx, {.ModelName = model});
  if (!capability) {
    return output::ErrValidation("cannot verify whether model " + gofmt::Quote(model) + " supports --type " +
                                 gofmt::Quote(type) + " (capability lookup failed: " + capability.error().Text() +
                                 "). Drop --type to see all charge items and pick manually.");
  }
  // One item that lists the type is enough. The null check must come before the dereference.
  for (const auto& item : capability->Items) {
    if (!item.SupportedTypes) continue;
    const auto& types = *item.SupportedTypes;
    if (std::find(types.begin(), types.end(), wanted) != types.end()) return {};
  }
  return output::ErrValidation("model " + gofmt::Quote(model) + " does not support --type " + gofmt::Quote(type) +
                               ". Supported customization types: " + Join(capabilitySupportedTypes(*capability), ", ") +
                               ". Run `zarncli train finetune capability get --model " + model +
                               "` for full details.");
}

FinetunePricingOptions bindFinetunePricingOptions(const common::RuntimeContext& rc) {
  return {.model = rc.Str("model"), .type = rc.Str("type"), .region = rc.Str("region")};
}

Error runFinetunePricing(const Ctx& ctx, const FinetunePricingOptions& opts, const common::Deps& deps) {
  if (opts.model.empty()) return output::ErrValidation("--model is required");
  // Trimming makes a --type of blanks count as no type, which skips the capability check. Letter
  // case is kept, since the validator lowers its own copy, so the filter and the output get the
  // user's spelling.
  const std::string type(TrimSpace(opts.type));
  if (!type.empty()) {
    auto service = deps.Factory()->Service<train::Service>();
    if (!service) return service.error();
    if (Error err = validateFinetuneTypeForModel(ctx, **service, opts.model, type)) return err;
  }
  if (deps.Factory() == nullptr) return Error::New("no factory for this command");
  auto prices = deps.Factory()->Service<pricing::Service>();
  if (!prices) return prices.error();
  const pricing::ListPricingInput in{.ModelName = opts.model, .Region = opts.region};
  auto listed = (*prices)->ListPricing(ctx, &in);
  if (!listed) return listed.error();
  finetunePricingOutput out{.ModelName = opts.model, .Type = type};
  // A null list becomes an empty one, so the loop is skipped and the output is still printed. The
  // range-for keeps the temporary vector alive, so item stays valid throughout.
  for (const auto& item : listed->Items.value_or(std::vector<apis::model::ModelChargeItem>{})) {
    auto kept = train::filterFinetuneChargeItems(item.ChargeItems, type);
    if (kept.empty()) continue;
    // Creating the list at the first kept model is what leaves it null otherwise: three priced
    // models of which one keeps a charge give a list of one.
    if (!out.Items) out.Items.emplace();
    // Fields are filled by position, and the first three are all strings, so a changed order in
    // the struct would still compile.
    out.Items->push_back({item.FoundationModelName, item.DisplayName, item.State, std::move(kept)});
  }
  return deps.Out(out);
}

}  // namespace zarn::traincmd
