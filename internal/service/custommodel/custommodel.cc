/*
 * Turns custom model inputs into platform requests, sends them through one shared invoker and
 * packs the replies into value trees. Inputs are trimmed and checked first, and friendly words are
 * mapped by lookup tables to API spellings. Listing joins a fuzzy id search with a detail lookup,
 * and quantizing first asks the model catalogue which modes fit. A failed call normally ends the
 * method with its error, but an export that creates a model and then fails to rename it returns
 * both the id and the error. The free string functions near the end hold the parsing rules the
 * methods rely on.
 */
#include "internal/service/custommodel/custommodel.h"

#include <algorithm>
#include <set>
#include <span>

#include <re2/re2.h>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/errors.h"
#include "internal/apis/model/model.h"
#include "internal/service/inferendpoint/billing.h"
#include "internal/service/inferendpoint/inferendpoint.h"

namespace zarn::custommodel {

namespace {

using nlohmann::json;

constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxDescriptionBytes = 300;

// These tests take unsigned char and cover ASCII only, so the bytes of a multi-byte character are
// neither upper nor lower case and never cause a word split.
bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(unsigned char c) { return isUpper(c) || isLower(c); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A split goes between s[i] and s[i+1].
bool splitsAt(std::string_view s, size_t i) {
  // Needs i + 1 < s.size(), which the loop in canonicalFieldName guarantees.
  const unsigned char a = s[i], b = s[i + 1];
  if (isLower(a) && (isUpper(b) || isDigit(b))) return true;
  if (isLetter(a) && isDigit(b)) return true;
  if (isDigit(a) && isLetter(b)) return true;
  // Ends a run of capitals one letter early when a lower-case letter follows, so the last capital
  // starts the next word: in "HTTPServer" the split falls between P and S, giving "http_server".
  // The size check covers a run that ends the string, as in "modelID", which gives "model_id".
  return isUpper(a) && isUpper(b) && i + 2 < s.size() && isLower(static_cast<unsigned char>(s[i + 2]));
}

// Separators are the characters that are neither letters nor digits. Bytes
// of multi-byte UTF-8 sequences count as letters, so non-ASCII names stay whole.
bool isSeparator(unsigned char c) { return c < 0x80 && !isLetter(c) && !isDigit(c); }

// The left side must be lower case, because convert lowers the input before comparing and would
// otherwise never match the entry. A new LoRA entry also has to be added to isLoraType.
constexpr std::pair<std::string_view, std::string_view> kFinetuneTypes[] = {
    {"lora", "FinetuneLoRA"}, {"sft", "FinetuneSft"}, {"dpolora", "DPOLoRA"}, {"dpo", "DPO"},
    {"grpolora", "GRPOLoRA"}, {"grpo", "GRPO"},        {"ppo", "PPO"},        {"opdlora", "OPDLoRA"},
    {"opd", "OPD"},           {"pretrain", "Pretrain"}};
constexpr std::pair<std::string_view, std::string_view> kStatuses[] = {
    {"preparation", "Preparation"}, {"processing", "Processing"}, {"ready", "Ready"},
    {"failed", "Failed"},           {"exporting", "Exporting"},   {"exportfailed", "ExportFailed"}};
constexpr std::pair<std::string_view, std::string_view> kSources[] = {{"import", "Import"},
                                                                      {"customization", "Customization"}};

std::string normalizeEnum(std::string_view word) { return LowerASCII(TrimSpace(word)); }

// Scans the table for an exact match on the trimmed, lower-cased word, so " DPOLora " becomes
// "dpolora" and yields "DPOLoRA". The error quotes the word as it was given, so the user
// recognises it.
Result<std::string> convert(std::string_view word, std::span<const std::pair<std::string_view, std::string_view>> table,
                            std::string_view what) {
  const std::string key = normalizeEnum(word);
  for (const auto& [friendly, value] : table) {
    if (friendly == key) return std::string(value);
  }
  return Fail("unsupported " + std::string(what) + " " + gofmt::Quote(word));
}

// Keeps the order and any duplicates of the input. The first word that fails to convert ends the
// whole conversion, so a caller never sees a partial list.
Result<std::vector<std::string>> convertAll(const std::vector<std::string>& words,
                                            Result<std::string> (*one)(std::string_view)) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    auto v = one(w);
    if (!v) return Fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Expects the API spelling, the right-hand side of kFinetuneTypes, and compares case exactly:
// "DPOLoRA" matches, while the input word "dpolora" does not.
bool isLoraType(std::string_view type) {
  return type == "FinetuneLoRA" || type == "DPOLoRA" || type == "GRPOLoRA" || type == "OPDLoRA";
}

bool containsStringFold(const std::vector<std::string>& list, std::string_view value) {
  const std::string_view want = TrimSpace(value);
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return EqualFoldASCII(TrimSpace(item), want); });
}

PlanOutput Executed(std::string message, std::optional<reflect::Value> result) {
  PlanOutput out;
  out.Message = std::move(message);
  out.Result = std::move(result);
  return out;
}

template <class T>
reflect::Value ValueOf(const T& v) {
  return reflect::ToValue(v);
}

// Joins name and version as "name-version", the form parseBaseModelID takes apart. Without a
// version it is the bare name, and without a name it is empty, which the caller must skip.
std::string foundationModelID(const apis::model::ZarnModelItem& item) {
  const std::string name(TrimSpace(item.Name));
  const std::string version(TrimSpace(item.Version));
  if (name.empty()) return "";
  return version.empty() ? name : name + "-" + version;
}

// LoRA types prefer the LoRA choices and fall back to the full-model ones when there are none;
// other types go straight to the full-model ones. The pointer refers into item, so it is valid
// only as long as item lives, and it is null when no choices apply.
const apis::model::ZarnModelCompressionChoices* chosenCompressionChoices(const apis::model::ZarnModelItem& item,
                                                                         std::string_view customization_type) {
  if (!item.QuantModes) return nullptr;
  if (isLoraType(customization_type) && item.QuantModes->LoraModelCompressionChoices) {
    return &*item.QuantModes->LoraModelCompressionChoices;
  }
  return item.QuantModes->FullModelCompressionChoices ? &*item.QuantModes->FullModelCompressionChoices : nullptr;
}

std::vector<std::string> quantizationsFromZarnModel(const apis::model::ZarnModelItem& item,
                                                    std::string_view customization_type) {
  // Modes are gathered from the three strategy lists and from the keys of the support map, so the
  // same mode may turn up several times. uniqueSorted collapses them at the end.
  std::vector<std::string> candidates;
  if (const auto* c = chosenCompressionChoices(item, customization_type)) {
    candidates.insert(candidates.end(), c->RequiredStrategies.begin(), c->RequiredStrategies.end());
    candidates.insert(candidates.end(), c->DefaultChooseStrategies.begin(), c->DefaultChooseStrategies.end());
    candidates.insert(candidates.end(), c->OptionalAllowedStrategies.begin(), c->OptionalAllowedStrategies.end());
    for (const auto& [mode, features] : c->QuantSupportedMethods) candidates.push_back(mode);
  }
  // The model-wide list is only a fallback: it is used when the compression choices are absent or
  // name no mode at all, and is never mixed with them.
  if (candidates.empty()) candidates = item.DeployableQuantModes;
  return uniqueSorted(candidates);
}

// Uses the same choices as quantizationsFromZarnModel, but only the support map carries features.
// A mode known just from a strategy list or from the fallback therefore has no entry here.
std::map<std::string, std::vector<std::string>> supportedInferenceTypesByQuantization(
    const apis::model::ZarnModelItem& item, std::string_view customization_type) {
  std::map<std::string, std::vector<std::string>> out;
  const auto* c = chosenCompressionChoices(item, customization_type);
  if (c == nullptr) return out;
  for (const auto& [mode, features] : c->QuantSupportedMethods) {
    if (IsBlank(mode)) continue;
    out[mode] = inferendpoint::inferenceTypesFromZarnModelFeatures(features);
  }
  return out;
}

Error idRequired() { return Error::New("custom model id is required"); }

// Holds no state between calls except the invoker, so each method fetches what it needs afresh.
class ServiceImpl final : public Service {
 public:
  explicit ServiceImpl(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}

  // Works in up to three steps: resolve the supported customization types to base model ids, run
  // the fuzzy search for a page of ids, then fetch the details of those ids. A null input means a
  // listing with the defaults.
  Result<PlanOutput> List(const Ctx& ctx, const ListInput* input) override {
    const ListInput empty;
    const ListInput& in = input ? *input : empty;
    auto prepared = prepareListRequest(in);
    if (!prepared) return Fail(prepared.error());
    // The dereferences of req.Filter, req.PageNumber and req.PageSize below rely on
    // prepareListRequest having set all three.
    wire::ListFuzzyCustomModelsRequest& req = *prepared;
    const std::vector<std::string> supported = trimList(in.SupportedCustomizationTypes);
    // Answers without running the search. It echoes the requested page number and size and gives
    // an item list that is present but empty.
    auto emptyPage = [&](std::string message) {
      wire::ListCustomModelsResponse page;
      page.PageNumber = *req.PageNumber;
      page.PageSize = *req.PageSize;
      page.Items.emplace();
      return Executed(std::move(message), ValueOf(page));
    };
    if (!supported.empty()) {
      auto resolved = resolveSupportedFoundationModelIDs(ctx, supported);
      if (!resolved) return Fail(resolved.error());
      if (resolved->empty()) {
        return emptyPage("custom model list returned no items after supported customization type filtering");
      }
      auto& ids = req.Filter->FoundationModelIds;
      // Without base models from the user the resolved ids become the filter; otherwise both
      // conditions must hold. With {A-1, B-1} given and {B-1, C-1} resolved, only B-1 remains.
      ids = ids.empty() ? *resolved : intersectStrings(ids, *resolved);
      // An empty id list is also what a request without a base model filter carries, so sending it
      // would not express "nothing matches". The method has to stop here.
      if (ids.empty()) return emptyPage("custom model list returned no items after intersecting base model filters");
    }
    auto fuzzy = apis::Call(ctx, *invoker_, wire::ListFuzzyCustomModelIds(), req);
    if (!fuzzy) return Fail(fuzzy.error());
    wire::ListCustomModelsResponse page;
    page.Items.emplace();
    // The paging figures come from the search, since the detail call below sees only the ids of
    // this one page and its own totals would describe just those.
    if (fuzzy->Result) {
      page.TotalCount = fuzzy->Result->TotalCount;
      page.PageNumber = fuzzy->Result->PageNumber;
      page.PageSize = fuzzy->Result->PageSize;
    }
    // Returns before the detail request, which would otherwise go out with an empty id filter and
    // a page size of 0.
    if (!fuzzy->Result || !fuzzy->Result->Items || fuzzy->Result->Items->empty()) {
      return Executed("custom model list completed", ValueOf(page));
    }
    const std::vector<std::string>& ids = *fuzzy->Result->Items;
    wire::ListCustomModelsRequest details;
    // Asks for the whole set of ids as a single page: 10 ids from the search give page 1 with size
    // 10, whatever page the user requested.
    details.PageNumber = 1;
    details.PageSize = static_cast<int32_t>(ids.size());
    details.Filter.emplace();
    details.Filter->Ids = ids;
    auto listed = apis::Call(ctx, *invoker_, wire::ListCustomModels(), details);
    if (!listed) return Fail(listed.error());
    // The detail reply need not follow the search ranking, so its items are put back into the
    // order of ids.
    if (listed->Result && listed->Result->Items) page.Items = mergeInFuzzyOrder(ids, *listed->Result->Items);
    return Executed("custom model list completed", ValueOf(page));
  }

  // Works on a copy of the list input. The trimmed text replaces any keyword already in it, and
  // all other filters and paging pass on to List unchanged.
  Result<PlanOutput> Search(const Ctx& ctx, const SearchInput* input) override {
    ListInput in = input ? input->List : ListInput{};
    in.Keyword = input ? std::string(TrimSpace(input->Text)) : "";
    return List(ctx, &in);
  }

  Result<PlanOutput> Get(const Ctx& ctx, const GetInput* input) override {
    if (input == nullptr || IsBlank(input->Id)) return Fail(idRequired());
    const std::string id(TrimSpace(input->Id));
    std::vector<std::string> pieces = trimList(input->Fields);
    // names runs parallel to pieces: names[i] is the canonical form of pieces[i]. The error for an
    // unknown field uses this to quote the user's own spelling.
    std::vector<std::string> names;
    for (const auto& p : pieces) names.push_back(canonicalFieldName(p));
    // No requested fields means everything is wanted, so both optional lookups run.
    auto wants = [&](std::string_view n) { return names.empty() || std::find(names.begin(), names.end(), n) != names.end(); };

    // The model is fetched whatever the selection is, while the two lookups below cost a call only
    // when their group is wanted. An error in any of them fails the whole method.
    auto model = apis::Call(ctx, *invoker_, wire::GetCustomModel(), wire::GetCustomModelRequest{id});
    if (!model) return Fail(model.error());
    GetOutput out;
    out.CustomModel = model->Result;
    if (wants("artifact_types")) {
      auto artifacts =
          apis::Call(ctx, *invoker_, wire::ListCustomModelArtifactTypes(), wire::ListCustomModelArtifactTypesRequest{id});
      if (!artifacts) return Fail(artifacts.error());
      out.ArtifactTypes = artifacts->Result;
      if (out.ArtifactTypes && out.ArtifactTypes->CustomModelArtifactTypes) {
        for (auto& a : *out.ArtifactTypes->CustomModelArtifactTypes) {
          // Filled in here from the endpoint methods in the reply, so that callers see inference
          // types next to each artifact type.
          a.SupportedInferenceTypes = inferendpoint::inferenceTypesFromEndpointSupportedMethods(a.EndpointSupportedMethods);
        }
      }
    }
    if (wants("active_endpoints")) {
      apis::inferendpoint::ListEndpointsRequest req;
      req.Filter.emplace();
      req.Filter->CustomModelIds = {id};
      auto endpoints = apis::Call(ctx, *invoker_, apis::inferendpoint::ListEndpoints(), req);
      if (!endpoints) return Fail(endpoints.error());
      out.ActiveEndpoints = endpoints->Result;
    }
    if (names.empty()) return Executed("custom model detail completed", ValueOf(out));

    // The selection: a map from canonical name to value, its keys sorted.
    json model_fields = json::object();
    if (out.CustomModel) {
      // Dumping and parsing again turns the codec's JSON into an nlohmann object whose keys can be
      // walked. Those keys pass through canonicalFieldName just like the user's fields, so both
      // sides meet in the same spelling.
      const json encoded = json::parse(reflect::ToJSON(*out.CustomModel).dump());
      for (auto it = encoded.begin(); it != encoded.end(); ++it) model_fields[canonicalFieldName(it.key())] = it.value();
    }
    json selected = json::object();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      // The three group names are tested before the model's own fields, so they win if a model
      // field has the same canonical name. A field requested twice just writes the same key again.
      if (n == "custom_model") {
        selected[n] = json::parse(reflect::ToJSON(out.CustomModel).dump());
      } else if (n == "artifact_types") {
        selected[n] = json::parse(reflect::ToJSON(out.ArtifactTypes).dump());
      } else if (n == "active_endpoints") {
        selected[n] = json::parse(reflect::ToJSON(out.ActiveEndpoints).dump());
      } else if (model_fields.contains(n)) {
        selected[n] = model_fields[n];
      } else {
        return Fail("unknown custom model transform field " + gofmt::Quote(pieces[i]));
      }
    }
    return Executed("custom model detail completed", reflect::Value::FromJSON(selected));
  }

  Result<std::string> GetName(const Ctx& ctx, std::string_view raw_id) override {
    if (IsBlank(raw_id)) return Fail(idRequired());
    const std::string id(TrimSpace(raw_id));
    auto model = apis::Call(ctx, *invoker_, wire::GetCustomModel(), wire::GetCustomModelRequest{id});
    if (!model) return Fail(model.error());
    // A reply without a result has no name to give, so it becomes an error rather than an empty
    // string.
    if (!model->Result) return Fail("GetCustomModel(" + id + "): empty result");
    return model->Result->Name;
  }

  // All inputs are checked before the request is built, and the first bad one decides the error.
  // Nothing is sent unless every check passes.
  Result<PlanOutput> Upload(const Ctx& ctx, const UploadInput* input) override {
    if (input == nullptr) return Fail("upload input is required");
    auto name = validateName(input->Name);
    if (!name) return Fail(name.error());
    auto description = optionalDescription(input->Description);
    if (!description) return Fail(description.error());
    auto location = parseOBXURI(input->OBX);
    if (!location) return Fail(location.error());
    auto base = parseBaseModelID(input->BaseModel);
    if (!base) return Fail(base.error());
    if (IsBlank(input->Quantization)) return Fail("quantization is required");

    wire::UploadModelRequest req;
    auto& m = req.ImportCustomModel;
    m.Name = *name;
    m.Description = *description;
    m.Encrypted = true;
    // Uploads carry this fixed customization type; the input offers no choice of it here.
    m.CustomizationType = "FinetuneSft";
    m.ObxConfig = {location->Bucket, location->Prefix};
    m.FoundationModel = {base->Name, base->Version, std::nullopt};
    m.QuantMode = std::string(TrimSpace(input->Quantization));
    // Zero or a negative id counts as not given and leaves the field out of the request.
    if (input->KmsAccountID > 0) m.KmsAccountID = input->KmsAccountID;
    // The same prefix goes into both the storage location and the NLP component, so the two must
    // be changed together.
    m.ModelComponent.NLP = wire::NLPModelComponent{location->Prefix, std::nullopt};
    if (input->DryRun) req.DryRun = true;

    auto answer = apis::Call(ctx, *invoker_, wire::UploadModel(), req);
    if (answer) return Executed("custom model upload completed", ValueOf(*answer));
    // The platform reports a dry run as an error with the code "DryRunOperation". Only that code,
    // and only when a dry run was asked for, is turned into a successful report; any other error
    // falls through to the failure below.
    if (input->DryRun) {
      if (const auto* platform = apis::AsResponseMetadataError(answer.error());
          platform && platform->Code == "DryRunOperation") {
        json report = {{"dry_run", true},
                       {"request_id", platform->RequestID},
                       {"code", platform->Code},
                       {"message", platform->Message}};
        return Executed("custom model upload dry-run completed", reflect::Value::FromJSON(report));
      }
    }
    return Fail(answer.error());
  }

  // NameSet and DescSet tell a field that was not given from one that was given empty. An empty
  // name that was set fails in validateName.
  Result<PlanOutput> Update(const Ctx& ctx, const UpdateInput* input) override {
    if (input == nullptr || IsBlank(input->Id)) return Fail(idRequired());
    wire::UpdateCustomModelRequest req;
    req.Id = std::string(TrimSpace(input->Id));
    if (input->NameSet) {
      auto name = validateName(input->Name);
      if (!name) return Fail(name.error());
      req.Name = *name;
    }
    if (input->DescSet) {
      auto description = optionalDescription(input->Description);
      if (!description) return Fail(description.error());
      req.Description = *description;
    }
    // Tests the request and not the flags, because optionalDescription turns an empty text into an
    // absent value. A description set to "" with no name therefore ends here.
    if (!req.Name && !req.Description) return Fail("at least one of --name or --description is required");
    auto answer = apis::Call(ctx, *invoker_, wire::UpdateCustomModel(), req);
    if (!answer) return Fail(answer.error());
    const auto& model = answer->Result;
    json result = json::object();
    // The reply's values are preferred and the request fills the gaps. Only fields that were sent
    // appear in the result, besides the id.
    result["id"] = model && !IsBlank(model->Id) ? model->Id : req.Id;
    if (req.Name) result["name"] = model ? model->Name : *req.Name;
    if (req.Description) {
      result["description"] = model && model->Description ? *model->Description : *req.Description;
    }
    return Executed("custom model update completed", reflect::Value::FromJSON(result));
  }

  Result<PlanOutput> Delete(const Ctx& ctx, const DeleteInput* input) override {
    if (input == nullptr || IsBlank(input->Id)) return Fail(idRequired());
    const std::string id(TrimSpace(input->Id));
    // Unlike the dry run of Upload, this one makes no call: it returns the request that would
    // describe the deletion. It must stay ahead of the call below, which really deletes.
    if (input->DryRun) {
      const json request = json::parse(reflect::ToJSON(wire::DeleteCustomModelRequest{id, true}).dump());
      json report = {{"dry_run", true}, {"would_delete", id}, {"request", request}};
      return Executed("custom model delete dry-run completed", reflect::Value::FromJSON(report));
    }
    auto answer = apis::Call(ctx, *invoker_, wire::DeleteCustomModel(), wire::DeleteCustomModelRequest{id, std::nullopt});
    if (!answer) return Fail(answer.error());
    return Executed("custom model delete completed", ValueOf(*answer));
  }

  Result<PlanOutput> AvailableQuantizations(const Ctx& ctx, const AvailableQuantizationsInput* input) override {
    if (input == nullptr || IsBlank(input->Id)) return Fail(idRequired());
    auto out = availableQuantizations(ctx, std::string(TrimSpace(input->Id)));
    if (!out) return Fail(out.error());
    return Executed("custom model available quantizations completed", ValueOf(*out));
  }

  // Looks up the modes the model supports before creating anything, which costs two extra calls
  // but lets the error list the valid choices.
  Result<PlanOutput> Quantize(const Ctx& ctx, const QuantizeInput* input) override {
    if (input == nullptr || IsBlank(input->Id)) return Fail(idRequired());
    if (IsBlank(input->Quantization)) return Fail("quantization is required");
    auto description = optionalDescription(input->Description);
    if (!description) return Fail(description.error());
    wire::CreateQuantizedCustomModelRequest req{std::string(TrimSpace(input->Id)),
                                                std::string(TrimSpace(input->Quantization)), *description};
    auto available = availableQuantizations(ctx, req.OriginCustomModelID);
    if (!available) return Fail(available.error());
    // An empty list means the catalogue named no modes, so there is nothing to check against and
    // the request goes to the platform as it is. The comparison ignores ASCII case and outer
    // spaces.
    if (!available->Quantizations.empty() && !containsStringFold(available->Quantizations, req.QuantMode)) {
      return Fail("unsupported quantization " + gofmt::Quote(req.QuantMode) + " for custom model " +
                  req.OriginCustomModelID + "; available: " + Join(available->Quantizations, ", "));
    }
    auto answer = apis::Call(ctx, *invoker_, wire::CreateQuantizedCustomModel(), req);
    if (!answer) return Fail(answer.error());
    return Executed("custom model quantize request completed", ValueOf(*answer));
  }

  // Creates the model and then, if a name was given, renames it in a second call. The result
  // carries an output and an error side by side, so callers must look at Err and may still find a
  // usable id when it is set.
  ExportFromMcjResult ExportFromMcj(const Ctx& ctx, const ExportFromMcjInput* input) override {
    ExportFromMcjResult r;
    if (input == nullptr) return {{}, Error::New("ExportFromMcjInput is required")};
    if (IsBlank(input->ModelCustomizationJobId)) return {{}, Error::New("ModelCustomizationJobId is required")};
    if (IsBlank(input->OutputName)) {
      return {{}, Error::New("OutputName is required (use `zarncli train finetune artifacts list <mcj-id>` to "
                             "discover available outputs)")};
    }
    const std::string job(TrimSpace(input->ModelCustomizationJobId));
    const std::string output(TrimSpace(input->OutputName));
    const std::string name(TrimSpace(input->Name));
    // The name is checked before the create call, since a bad name found later would leave behind
    // a model that exists but cannot take it.
    if (!name.empty()) {
      if (auto valid = validateName(name); !valid) {
        return {{}, Error::WithCause("invalid name " + gofmt::Quote(name) + ": " + valid.error().Text(), valid.error())};
      }
    }
    wire::CreateCustomModelRequest create;
    create.ModelCustomizationJob = wire::CustomModelMCJOutputSelector{job, output};
    auto created = apis::Call(ctx, *invoker_, wire::CreateCustomModel(), create);
    if (!created) {
      return {{}, Error::WithCause("CreateCustomModel(" + job + ", " + output + "): " + created.error().Text(),
                                   created.error())};
    }
    // The id is the only handle for the rename and for the caller, so a blank one counts as a
    // failure even though the call succeeded.
    if (!created->Result || IsBlank(created->Result->Id)) {
      return {{}, Error::New("CreateCustomModel returned empty Id (job=" + job + ", output=" + output + ")")};
    }
    r.Output.CustomModelId = std::string(TrimSpace(created->Result->Id));
    // Without a requested name the export is complete, and CustomModelName stays at its default.
    if (name.empty()) return r;
    wire::UpdateCustomModelRequest rename;
    rename.Id = r.Output.CustomModelId;
    rename.Name = name;
    auto renamed = apis::Call(ctx, *invoker_, wire::UpdateCustomModel(), rename);
    if (!renamed) {
      const std::string& id = r.Output.CustomModelId;
      // The model exists at this point, so r keeps its id and the message gives the command that
      // repeats only the rename. Running the whole export again would send a second create
      // request.
      r.Err = Error::WithCause("UpdateCustomModel(" + id + ", name=" + name + "): " + renamed.error().Text() +
                                   " (cm created but rename failed; retry with `zarncli models custommodel update " +
                                   id + " --name '" + name + "'`)",
                               renamed.error());
      return r;
    }
    // Reports the name the platform answered with, or the requested one if the reply has none.
    const std::string answered = renamed->Result ? std::string(TrimSpace(renamed->Result->Name)) : "";
    r.Output.CustomModelName = answered.empty() ? name : answered;
    return r;
  }

 private:
  // Builds the search request and converts all filter words without any call, so a misspelt type,
  // status or source fails before the platform is contacted.
  Result<wire::ListFuzzyCustomModelsRequest> prepareListRequest(const ListInput& in) const {
    wire::ListFuzzyCustomModelsRequest req;
    // Page numbers below 1 become 1 and sizes below 1 become 10, so a default-constructed or
    // negative input still gives a usable page.
    req.PageNumber = static_cast<int32_t>(in.PageNumber < 1 ? 1 : in.PageNumber);
    req.PageSize = static_cast<int32_t>(in.PageSize < 1 ? 10 : in.PageSize);
    const std::string sort_by(TrimSpace(in.SortBy));
    const std::string sort_order(TrimSpace(in.SortOrder));
    req.SortBy = sort_by.empty() ? "CreateTime" : sort_by;
    req.SortOrder = sort_order.empty() ? "Desc" : sort_order;
    const std::string keyword(TrimSpace(in.Keyword));
    if (!keyword.empty()) req.FuzzySearchKeyword = keyword;

    wire::ListFuzzyCustomModelsFilter filter;
    auto types = convertAll(trimList(in.CustomizationTypes), convertInputFinetuneTypeToAPIFinetuneType);
    if (!types) return Fail(types.error());
    filter.CustomizationTypes = std::move(*types);
    auto statuses = convertAll(trimList(in.Statuses), convertInputStatusToAPIStatus);
    if (!statuses) return Fail(statuses.error());
    filter.Statuses = std::move(*statuses);
    std::vector<std::string> sources = trimList(in.Sources);
    // Both known sources are named explicitly when the user gives none. They then pass through the
    // same conversion as user input, so they must stay valid keys of kSources.
    if (sources.empty()) sources = {"customization", "import"};
    auto source_types = convertAll(sources, convertInputSourceToAPISource);
    if (!source_types) return Fail(source_types.error());
    filter.SourceTypes = std::move(*source_types);
    filter.FoundationModelIds = trimList(in.BaseModelIDs);
    filter.FoundationModelNames = trimList(in.FoundationModelNames);
    filter.ModelCustomizationJobIds = trimList(in.SourceJobs);
    // Set only when true; otherwise the field stays absent instead of being sent as false.
    if (in.Mine) filter.Mine = true;
    req.Filter = std::move(filter);  // the default sources make it always set
    return req;
  }

  // Finds the base models that can be tuned in at least one of the wanted ways. An empty result is
  // not an error: it means no model fits, and List answers it with an empty page.
  Result<std::vector<std::string>> resolveSupportedFoundationModelIDs(const Ctx& ctx,
                                                                      const std::vector<std::string>& supported) const {
    auto wanted = convertAll(supported, convertInputFinetuneTypeToAPIFinetuneType);
    if (!wanted) return Fail(wanted.error());
    apis::model::ZarnModelsRequest req;
    req.IsPrimaryVersionOnly = true;
    auto answer = apis::Call(ctx, *invoker_, apis::model::ZarnModels(), req);
    if (!answer) return Fail(answer.error());
    std::vector<std::string> ids;
    if (answer->Result) {
      for (const auto& item : answer->Result->Data) {
        // One shared type is enough: a model offering "FinetuneSft" and "DPO" fits a request for
        // "dpo". The exact comparison works because the wanted words were converted to the API
        // spelling first.
        const bool fits = std::any_of(item.FinetuneTypes.begin(), item.FinetuneTypes.end(), [&](const std::string& t) {
          return std::find(wanted->begin(), wanted->end(), t) != wanted->end();
        });
        if (!fits) continue;
        std::string id = foundationModelID(item);
        if (!id.empty()) ids.push_back(std::move(id));
      }
    }
    return uniqueSorted(ids);
  }

  // Orders the models by ids, then appends those whose id was not asked for, in the order they
  // came. For ids c, a, x and models a, b, c the result is c, a, b: x has no model and is dropped.
  static std::vector<wire::CustomModel> mergeInFuzzyOrder(const std::vector<std::string>& ids,
                                                          const std::vector<wire::CustomModel>& models) {
    std::map<std::string, const wire::CustomModel*> by_id;
    // Stores pointers into models, which stays unchanged during the merge. emplace keeps the first
    // model when two share an id.
    for (const auto& m : models) by_id.emplace(m.Id, &m);
    std::vector<wire::CustomModel> out;
    std::set<std::string> placed;
    for (const auto& id : ids) {
      auto it = by_id.find(id);
      if (it == by_id.end() || placed.count(id)) continue;
      out.push_back(*it->second);
      placed.insert(id);
    }
    for (const auto& m : models) {
      if (!placed.count(m.Id)) out.push_back(m);
    }
    return out;
  }

  // Shared by AvailableQuantizations and Quantize. It reads the custom model to learn its base
  // model and customization type, then collects the modes of the matching catalogue items.
  Result<AvailableQuantizationsOutput> availableQuantizations(const Ctx& ctx, const std::string& id) const {
    AvailableQuantizationsOutput out;
    out.CustomModelId = id;
    auto model = apis::Call(ctx, *invoker_, wire::GetCustomModel(), wire::GetCustomModelRequest{id});
    if (!model) return Fail(model.error());
    // Without a model there is no base to look up, so the output has just the id. Quantize sees
    // the empty list and skips its own check.
    if (!model->Result) return out;
    const std::string& base = model->Result->FoundationModel.Name;
    apis::model::ZarnModelsRequest req;
    req.IsPrimaryVersionOnly = true;
    req.FoundationModelNames = {base};
    auto answer = apis::Call(ctx, *invoker_, apis::model::ZarnModels(), req);
    if (!answer) return Fail(answer.error());
    std::vector<std::string> modes;
    if (answer->Result) {
      for (const auto& item : answer->Result->Data) {
        // The request already filters by name; this keeps only exact matches, so modes of a
        // differently named model cannot slip in.
        if (item.Name != base) continue;
        auto found = quantizationsFromZarnModel(item, model->Result->CustomizationType);
        modes.insert(modes.end(), found.begin(), found.end());
        for (auto& [mode, types] : supportedInferenceTypesByQuantization(item, model->Result->CustomizationType)) {
          // If several items share the base name, the modes are merged, but for the same mode the
          // inference types of the later item replace the earlier ones.
          out.SupportedInferenceTypesByQuantization[mode] = std::move(types);
        }
      }
    }
    out.Quantizations = uniqueSorted(modes);
    return out;
  }

  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

// The invoker must not be null, since the methods dereference it for each call. Ownership is
// shared, so it lives at least as long as the service.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<ServiceImpl>(std::move(invoker));
}

// Brings differently written field names to one snake_case form: "ArtifactTypes" and
// "artifact-types" both give "artifact_types". A name that already has an underscore is only
// trimmed and lower-cased, with no further splitting.
std::string canonicalFieldName(std::string_view raw) {
  const std::string_view name = TrimSpace(raw);
  if (name.find('_') != std::string_view::npos) return LowerASCII(name);
  // Word boundaries: the pairs from left to right without overlap, then
  // every digit still followed by a letter.
  std::vector<bool> cut(name.size() + 1, false);  // cut[i]: a boundary before name[i]
  // After a split both characters of the pair are used up, so the next pair starts behind them. In
  // "aB1" the pair a, B splits and B, 1 is never tested, giving "a_b1". Writing the bound as i + 1
  // < size also keeps an empty name from wrapping the unsigned size.
  for (size_t i = 0; i + 1 < name.size();) {
    if (splitsAt(name, i)) {
      cut[i + 1] = true;
      i += 2;
    } else {
      ++i;
    }
  }
  // Catches boundaries the first pass jumped over. In "a1b" the pair a, 1 is consumed, so only
  // this pass finds the cut before b and yields "a_1_b".
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (isDigit(static_cast<unsigned char>(name[i])) && isLetter(static_cast<unsigned char>(name[i + 1]))) {
      cut[i + 1] = true;
    }
  }
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    // A moved-from string has no specified content, so clear is needed before the next word is
    // collected. The empty test avoids blank words, and thus doubled underscores, when a cut meets
    // a separator.
    if (cut[i] && !word.empty()) words.push_back(std::move(word)), word.clear();
    if (isSeparator(c)) {
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
      continue;
    }
    word.push_back(static_cast<char>(isUpper(c) ? c - 'A' + 'a' : c));
  }
  if (!word.empty()) words.push_back(std::move(word));
  return Join(words, "_");
}

// Each element may itself be a comma-separated list, so a repeated flag and a single "a, b" end up
// as the same flat list, in input order.
std::vector<std::string> trimList(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    for (auto& piece : SplitTrimmed(v, ',')) out.push_back(std::move(piece));
  }
  return out;
}

// Trims each value, drops blank ones and returns the rest in byte order without duplicates: " b",
// "a", "b" gives "a", "b".
std::vector<std::string> uniqueSorted(const std::vector<std::string>& values) {
  std::set<std::string> set;
  for (const auto& v : values) {
    std::string t(TrimSpace(v));
    if (!t.empty()) set.insert(std::move(t));
  }
  return {set.begin(), set.end()};
}

// Values are compared exactly, case included. The result is sorted and free of duplicates, so the
// order of a is not kept.
std::vector<std::string> intersectStrings(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> both;
  for (const auto& x : a) {
    if (std::find(b.begin(), b.end(), x) != b.end()) both.push_back(x);
  }
  return uniqueSorted(both);
}

Result<std::string> convertInputFinetuneTypeToAPIFinetuneType(std::string_view word) {
  return convert(word, kFinetuneTypes, "customization type");
}
Result<std::string> convertInputStatusToAPIStatus(std::string_view word) { return convert(word, kStatuses, "status"); }
Result<std::string> convertInputSourceToAPISource(std::string_view word) { return convert(word, kSources, "source"); }

// Returns the trimmed name, which callers must send in place of the raw text.
Result<std::string> validateName(std::string_view raw) {
  // RE2: linear time whatever the input.
  static const RE2 kNamePattern("^[A-Za-z\\x{4e00}-\\x{9fa5}][A-Za-z0-9_\\x{4e00}-\\x{9fa5}-]*$");
  const std::string name(TrimSpace(raw));
  if (name.empty()) return Fail("name is required");
  // The limit counts UTF-8 bytes, not characters. A Chinese character accepted by the pattern
  // takes 3 bytes, so 21 of them (63 bytes) pass and 22 (66 bytes) do not.
  if (name.size() > kMaxNameBytes) return Fail("name length must be <= " + std::to_string(kMaxNameBytes));
  if (!RE2::FullMatch(name, kNamePattern)) {
    return Fail(
        "name must start with an English letter and can only contain letters, numbers, Chinese characters, "
        "underscores, or hyphens");
  }
  return name;
}

// Empty text gives a successful result holding no value, which leaves the field out of a request.
// Other text is kept as it is, with its outer spaces, and its length is counted in bytes.
Result<std::optional<std::string>> optionalDescription(const std::string& text) {
  if (text.empty()) return std::optional<std::string>();
  if (text.size() > kMaxDescriptionBytes) {
    return Fail("description length must be <= " + std::to_string(kMaxDescriptionBytes));
  }
  return std::optional<std::string>(text);
}

Result<OBXLocation> parseOBXURI(std::string_view given) {
  std::string_view rest = TrimSpace(given);
  if (rest.starts_with("obx://")) rest.remove_prefix(6);
  const size_t slash = rest.find('/');
  const std::string_view bucket = rest.substr(0, slash);
  // The slash test has to come before slash + 1 is used below, because npos + 1 wraps to 0 and
  // would make the whole text the prefix.
  if (slash == std::string_view::npos || IsBlank(bucket)) {
    return Fail("invalid --obx " + gofmt::Quote(given) + ", want obx://<bucket>/<prefix>");
  }
  const std::string_view prefix = rest.substr(slash + 1);
  if (IsBlank(prefix)) return Fail("invalid --obx " + gofmt::Quote(given) + ", prefix is required");
  return OBXLocation{std::string(bucket), std::string(prefix)};
}

// Splits at the last hyphen because model names may contain hyphens themselves: "abc-lite-250115"
// gives the name "abc-lite" and the version "250115". Both parts must be non-empty, so "abc-" and
// "-1" fail.
Result<BaseModelID> parseBaseModelID(std::string_view given) {
  const std::string_view text = TrimSpace(given);
  const size_t dash = text.rfind('-');
  if (dash != std::string_view::npos) {
    BaseModelID id{std::string(TrimSpace(text.substr(0, dash))), std::string(TrimSpace(text.substr(dash + 1)))};
    if (!id.Name.empty() && !id.Version.empty()) return id;
  }
  return Fail("invalid --base-model " + gofmt::Quote(given) + ", want <model-name>-<version>");
}

}  // namespace zarn::custommodel

namespace zarn::custommodel {
// A PlanOutput is only ever written: its result is a value tree.
reflect::Value ZarnToValue(const PlanOutput& v) { return reflect::internal::RecordToValue(v); }
// Gives the type the decoding function that goes with its encoder, but fails for any input and
// leaves the target untouched.
Error ZarnFromJSON(const nlohmann::json&, PlanOutput&, const reflect::internal::DecodePath&) {
  return Error::New("PlanOutput is not read from JSON");
}
ZARN_RECORD_CODEC(GetOutput);
ZARN_RECORD_CODEC(AvailableQuantizationsOutput);
ZARN_RECORD_CODEC(ExportFromMcjOutput);
}  // namespace zarn::custommodel
