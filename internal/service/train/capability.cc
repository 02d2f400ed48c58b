/*
 * Reports which fine-tuning types the versions of a foundation model support, and keeps the tables
 * that translate between command names and the platform's wire names. getCapability starts from a
 * model name with an optional version, or from a custom model id that it first resolves to its
 * foundation model. It then asks ZarnModels, filters the reply by name and version, and turns each
 * match into an item through deriveCapability. The reverse table and the set of accepted names are
 * built from the one forward table. Platform errors that are the caller's fault become validation
 * errors, while others pass through unchanged.
 */
#include "internal/service/train/capability.h"

#include <algorithm>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/custommodel/custommodel.h"
#include "internal/apis/errors.h"
#include "internal/output/exit.h"

namespace zarn::train {

ZARN_RECORD_CODEC(SourceCustomModelMeta);
ZARN_RECORD_CODEC(CapabilityVersionItem);
ZARN_RECORD_CODEC(GetCapabilityOutput);

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// The command names of the LoRA family.
constexpr std::string_view kLoraTypes[] = {"lora", "lora-sft", "dpo-lora", "grpo-lora", "opd-lora"};

// A lookup that failed through the caller's fault, the platform's error kept
// in the chain.
Error lookupFailed(std::string_view what, const std::string& name, const Error& cause) {
  // 2 is the exit code for a validation. Passing the cause along lets AsResponseMetadataError
  // still find the platform's error behind the new message.
  return output::NewExitError(
      2,
      output::ErrDetail{"validation", std::string(what) + " " + gofmt::Quote(name) + " lookup failed: " + cause.Text(),
                        ""},
      cause);
}

// Exact match, so the caller lowers the name first.
bool isLoraType(std::string_view lowered) {
  return std::find(std::begin(kLoraTypes), std::end(kLoraTypes), lowered) != std::end(kLoraTypes);
}

// A wire value goes into the wire list whether known or not, and then into either the names or the
// unmapped list. {"Zzz", "FinetuneSft"} gives names {"sft"}, wires {"FinetuneSft", "Zzz"} and
// unmapped {"Zzz"}, so a type the table does not know yet still shows up.
CapabilityVersionItem deriveCapability(const apis::model::ZarnModelItem& entry) {
  CapabilityVersionItem item;
  item.ModelVersion = entry.Version;
  item.PrimaryVersion = entry.PrimaryVersion;
  item.Status = entry.Status;
  std::vector<std::string> names;
  std::vector<std::string> wires;
  for (const std::string& value : entry.FinetuneTypes) {
    wires.push_back(value);
    const auto& by_wire = customizationTypeCliByWire();
    if (auto it = by_wire.find(value); it != by_wire.end()) {
      names.push_back(it->second);
    } else {
      item.UnmappedWireTypes.push_back(value);
    }
  }
  // Sorting makes the output independent of the order in the platform's reply.
  std::sort(names.begin(), names.end());
  std::sort(wires.begin(), wires.end());
  std::sort(item.UnmappedWireTypes.begin(), item.UnmappedWireTypes.end());
  // Left unset when empty, which comes out as null in JSON rather than as an empty list.
  if (!names.empty()) item.SupportedTypes = std::move(names);
  if (!wires.empty()) item.SupportedTypesWire = std::move(wires);
  return item;
}

}  // namespace

const std::set<std::string, std::less<>>& terminalJobPhases() {
  // Allocated once and never freed, so the set stays usable while other statics are destroyed at
  // exit.
  static const auto* phases = new std::set<std::string, std::less<>>{"Completed", "Failed", "Terminated"};
  return *phases;
}

// The phase is matched as it stands: "completed" is not terminal.
bool IsTerminalPhase(std::string_view phase) { return terminalJobPhases().contains(phase); }

// The wire values must stay distinct, because the reverse table uses them as keys. That is why
// "lora-sft", a second name for FinetuneLoRA, is absent: walked after "lora", it would take over
// the reverse entry.
const Table& customizationTypeWireByCli() {
  static const auto* table = new Table{
      {"sft", "FinetuneSft"},    {"lora", "FinetuneLoRA"}, {"dpo", "DPO"}, {"dpo-lora", "DPOLoRA"}, {"grpo", "GRPO"},
      {"grpo-lora", "GRPOLoRA"}, {"ppo", "PPO"},           {"opd", "OPD"}, {"opd-lora", "OPDLoRA"}, {"pt", "Pretrain"}};
  return *table;
}

const Table& customizationTypeCliByWire() {
  static const auto* table = [] {
    auto* t = new Table;
    for (const auto& [cli, wire_value] : customizationTypeWireByCli()) (*t)[wire_value] = cli;
    return t;
  }();
  return *table;
}

const std::set<std::string, std::less<>>& finetuneTypeNames() {
  static const auto* names = [] {
    auto* s = new std::set<std::string, std::less<>>;
    for (const auto& [cli, wire_value] : customizationTypeWireByCli()) s->insert(cli);
    // The alias is accepted as input though the forward table lacks it.
    s->insert("lora-sft");
    return s;
  }();
  return *names;
}

// Ignores case and surrounding spaces, so " SFT " gives "FinetuneSft". An unknown name gives an
// empty string, which the caller has to check for.
std::string customizationTypeWireFor(std::string_view name) {
  const std::string key = LowerASCII(TrimSpace(name));
  if (key == "lora-sft") return "FinetuneLoRA";
  const auto& table = customizationTypeWireByCli();
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

// Keeps the fine-tuning items of the same family, LoRA or not, as the type; an empty type keeps
// both families. "grpo-lora" keeps "FinetuneLoRATraining" and "grpo" keeps "FINETUNE_full". The
// type is lowered but not trimmed, and an unknown one counts as not LoRA.
std::vector<apis::model::ChargeItem> filterFinetuneChargeItems(const std::vector<apis::model::ChargeItem>& items,
                                                               std::string_view type) {
  std::vector<apis::model::ChargeItem> out;
  const bool want_lora = isLoraType(LowerASCII(type));
  for (const auto& item : items) {
    const std::string item_type = LowerASCII(item.Type);
    if (item_type.find("finetune") == std::string::npos) continue;
    if (!type.empty() && (item_type.find("lora") != std::string::npos) != want_lora) continue;
    out.push_back(item);
  }
  return out;
}

// Looks at the code as well as the status, so "InvalidParameter.X" counts even with status 500. An
// error without a platform error in its chain is not the caller's fault here.
bool isClientInputAPIErr(const Error& err) {
  const apis::ResponseMetadataError* pe = apis::AsResponseMetadataError(err);
  if (pe == nullptr) return false;
  const std::string& code = pe->Code;
  return pe->StatusCode == 400 || pe->StatusCode == 404 || code == "ResourceNotFound" || code.ends_with(".NotFound") ||
         code == "InvalidArgument" || code.starts_with("InvalidParameter");
}

Result<GetCapabilityOutput> getCapability(const Ctx& ctx, apis::RawInvoker& invoker, const GetCapabilityInput& input) {
  std::string name(TrimSpace(input.ModelName));
  std::string version(TrimSpace(input.ModelVersion));
  const std::string custom_id(TrimSpace(input.CustomModelId));
  // The custom model's record supplies both name and version, so either one given beside the id
  // would compete with it.
  if (!custom_id.empty() && (!name.empty() || !version.empty())) {
    return Fail(output::ErrValidation("--model-id is mutually exclusive with --model / --version"));
  }
  if (custom_id.empty() && name.empty()) {
    return Fail(output::ErrValidation("model name is required (or pass --model-id for a custom model)"));
  }

  GetCapabilityOutput out;
  if (!custom_id.empty()) {
    auto cm = apis::Call(ctx, invoker, apis::custommodel::GetCustomModel(), apis::custommodel::IdRequest{custom_id});
    if (!cm) {
      if (!isClientInputAPIErr(cm.error())) return Fail(cm.error());
      return Fail(lookupFailed("custom model", custom_id, cm.error()));
    }
    // A call can succeed and still carry no result.
    if (!cm->Result) return Fail(output::ErrValidation("custom model " + gofmt::Quote(custom_id) + " not found"));
    const auto& model = *cm->Result;
    name = std::string(TrimSpace(model.FoundationModel.Name));
    if (name.empty()) {
      return Fail(output::ErrValidation("custom model " + gofmt::Quote(custom_id) +
                                        " has no FoundationModel.Name (corrupt record?)"));
    }
    // May be empty, in which case the lookup below asks for primary versions.
    version = std::string(TrimSpace(model.FoundationModel.ModelVersion));
    SourceCustomModelMeta meta;
    meta.Id = custom_id;
    meta.Name = model.Name;
    meta.CustomizationType = model.CustomizationType;
    const auto& by_wire = customizationTypeCliByWire();
    if (auto it = by_wire.find(model.CustomizationType); it != by_wire.end()) meta.CustomizationTypeCli = it->second;
    meta.SourceModelAvailable = model.SourceModelAvailable;
    out.SourceCustomModel = std::move(meta);
  }

  apis::model::ZarnModelsRequest req;
  // With a version given, the request must not be limited to primary versions, or an older one
  // could not be found in the reply.
  req.IsPrimaryVersionOnly = version.empty();
  req.FoundationModelNames = {name};
  auto models = apis::Call(ctx, invoker, apis::model::ZarnModels(), req);
  if (!models) {
    if (!isClientInputAPIErr(models.error())) return Fail(models.error());
    return Fail(lookupFailed("foundation model", name, models.error()));
  }
  if (!models->Result) return Fail(output::ErrValidation("foundation model " + gofmt::Quote(name) + " not found"));

  bool name_matched = false;
  const std::string lowered = LowerASCII(name);
  for (const auto& entry : models->Result->Data) {
    // Names compare without case or outer spaces, but the version below must match exactly: "V1"
    // does not find "v1".
    if (LowerASCII(TrimSpace(entry.Name)) != lowered) continue;
    name_matched = true;
    if (version.empty() || entry.Version == version) out.Items.push_back(deriveCapability(entry));
  }
  // A separate flag tells an unknown model from a known model that lacks the version.
  if (!name_matched) return Fail(output::ErrValidation("foundation model " + gofmt::Quote(name) + " not found"));
  if (!version.empty() && out.Items.empty()) {
    return Fail(
        output::ErrValidation("foundation model " + gofmt::Quote(name) + " has no version " + gofmt::Quote(version)));
  }
  // The name as asked for, trimmed, not the platform's spelling.
  out.ModelName = name;
  return out;
}

}  // namespace zarn::train
