/*
 * Builds the model domain's operations and decodes the parts of its replies that need more than a
 * plain record. Each operation function holds a static made through Op, so the first call builds
 * it and later calls return the same object. Replies that arrive in two shapes are flattened by
 * Configs, Metas and Types. Generation parameters take two passes: the record codec fills the
 * known fields, then AttachExtras walks the raw JSON beside the decoded structs and keeps the keys
 * that have no field.
 */
#include "internal/apis/model/model.h"

#include <charconv>
#include <iostream>

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::model {

// Every ZARN_RECORD of the header has its codec line here, so a new record needs one too. The two
// requests sent as empty objects are the exception: their encode and decode functions are inline
// in the header.
ZARN_RECORD_CODEC(ZarnModelsRequest);
ZARN_RECORD_CODEC(ZarnModelMetaData);
ZARN_RECORD_CODEC(ZarnModelFeatures);
ZARN_RECORD_CODEC(ZarnModelCompressionChoices);
ZARN_RECORD_CODEC(ZarnModelQuantModes);
ZARN_RECORD_CODEC(ZarnModelItem);
ZARN_RECORD_CODEC(ZarnModelsResult);
ZARN_RECORD_CODEC(ZarnModelsResponse);
ZARN_RECORD_CODEC(ListFoundationModelsTagFilter);
ZARN_RECORD_CODEC(ListFoundationModelsFilter);
ZARN_RECORD_CODEC(ListFoundationModelsTag);
ZARN_RECORD_CODEC(ListFoundationModelsRequest);
ZARN_RECORD_CODEC(FeaturedImage);
ZARN_RECORD_CODEC(FoundationModelTag);
ZARN_RECORD_CODEC(Tag);
ZARN_RECORD_CODEC(FoundationModelItem);
ZARN_RECORD_CODEC(ListFoundationModelsResult);
ZARN_RECORD_CODEC(ListFoundationModelsEnvelope);
ZARN_RECORD_CODEC(ListFoundationModelVersionsFilter);
ZARN_RECORD_CODEC(ListFoundationModelVersionsRequest);
ZARN_RECORD_CODEC(FoundationModelVersionItem);
ZARN_RECORD_CODEC(ListFoundationModelVersionsResult);
ZARN_RECORD_CODEC(ListFoundationModelVersionsEnvelope);
ZARN_RECORD_CODEC(GetFoundationModelVersionConfigurationRequest);
ZARN_RECORD_CODEC(CustomizationJobSettingParameter);
ZARN_RECORD_CODEC(SupportPresetDataset);
ZARN_RECORD_CODEC(CustomizationJobSettingsInstance);
ZARN_RECORD_CODEC(CustomizationJobSettingsModel);
ZARN_RECORD_CODEC(Configuration);
ZARN_RECORD_CODEC(FoundationModelVersionConfiguration);
ZARN_RECORD_CODEC(GetFoundationModelVersionConfigurationEnvelope);
ZARN_RECORD_CODEC(ListFoundationModelVersionBaseConfigsFilter);
ZARN_RECORD_CODEC(ListFoundationModelVersionJSONBaseConfigsRequest);
ZARN_RECORD_CODEC(BaseConfigModalities);
ZARN_RECORD_CODEC(BaseConfigModelInfo);
ZARN_RECORD_CODEC(ImageResolution);
ZARN_RECORD_CODEC(VideoResolution);
ZARN_RECORD_CODEC(BaseConfigOutputDetails);
ZARN_RECORD_CODEC(FoundationModelVersionBaseConfig);
ZARN_RECORD_CODEC(FoundationModelVersionBaseConfigItem);
ZARN_RECORD_CODEC(ListBaseConfigsResult);
ZARN_RECORD_CODEC(ListFoundationModelVersionJSONBaseConfigsResponse);
ZARN_RECORD_CODEC(ListModelMetaDatasRequest);
ZARN_RECORD_CODEC(ModelMetaSchema);
ZARN_RECORD_CODEC(ModelMetaData);
ZARN_RECORD_CODEC(ListModelMetaDatasResult);
ZARN_RECORD_CODEC(ListModelMetaDatasResponse);
ZARN_RECORD_CODEC(ListTaskTypesResult);
ZARN_RECORD_CODEC(ListTaskTypesResponse);
ZARN_RECORD_CODEC(ListModelRateLimitRequest);
ZARN_RECORD_CODEC(RateLimitParam);
ZARN_RECORD_CODEC(RealtimeRateLimit);
ZARN_RECORD_CODEC(ContentGenerationRateLimit);
ZARN_RECORD_CODEC(ModelRateLimit);
ZARN_RECORD_CODEC(ListModelRateLimitResponse);
ZARN_RECORD_CODEC(ListModelRateLimitEnvelope);
ZARN_RECORD_CODEC(ListModelChargeItemsFilter);
ZARN_RECORD_CODEC(ListModelChargeItemsRequest);
ZARN_RECORD_CODEC(ChargeItem);
ZARN_RECORD_CODEC(InferenceFreeUsage);
ZARN_RECORD_CODEC(ResourcePackItem);
ZARN_RECORD_CODEC(SubServiceStatus);
ZARN_RECORD_CODEC(MultiChargeItem);
ZARN_RECORD_CODEC(ModelChargeItem);
ZARN_RECORD_CODEC(ListModelChargeItemsResponse);
ZARN_RECORD_CODEC(ListModelChargeItemsEnvelope);
ZARN_RECORD_CODEC(ListZarnCodeLatestModelRequest);
ZARN_RECORD_CODEC(VevudIvivLatestModelItem);
ZARN_RECORD_CODEC(ListVevudIvivLatestModelResult);
ZARN_RECORD_CODEC(ListZarnCodeLatestModelResult);
ZARN_RECORD_CODEC(ListVevudIvivLatestModelEnvelope);
ZARN_RECORD_CODEC(ListZarnCodeLatestModelEnvelope);
ZARN_RECORD_CODEC(OpenGetSquareModelFuzzyQueryRequest);
ZARN_RECORD_CODEC(OpenGetSquareModelFuzzyQueryResponse);
ZARN_RECORD_CODEC(SupportedParam);

// The two lists are not merged: one outer item is enough to hide whatever Result holds. With an
// empty outer list and no Result the answer is empty. The list is returned by value, so changing
// it leaves the response as it was.
std::vector<FoundationModelVersionBaseConfigItem> ListFoundationModelVersionJSONBaseConfigsResponse::Configs() const {
  if (!ListBaseConfigs.empty()) return ListBaseConfigs;
  if (Result) return Result->ListBaseConfigs;
  return {};
}

// Emptiness decides, not presence: an outer list sent as [] still falls back to Result.
std::vector<ModelMetaData> ListModelMetaDatasResponse::Metas() const {
  if (!ModelMetaDatas.empty()) return ModelMetaDatas;
  if (Result) return Result->ModelMetaDatas;
  return {};
}

// Picks one whole map, as Configs does with its lists. If the outer map has one entry, a key found
// only in Result does not show up.
std::map<std::string, std::string> ListTaskTypesResponse::Types() const {
  if (!TaskTypes.empty()) return TaskTypes;
  if (Result) return Result->TaskTypes;
  return {};
}

namespace {

// The fourteen keys a parameter object decodes into fields.
bool IsKnownParamKey(const std::string& key) {
  // These must match the wire names in the SupportedParam record. A field added there but not here
  // would have its value both in the field and in Extra.
  static const char* const kKnown[] = {"name",  "support", "type",      "required",  "description",
                                       "default", "fixed_value", "enum", "min",      "max",
                                       "pattern", "item_type",   "properties", "supported_models"};
  for (const char* k : kKnown) {
    // The comparison is case-sensitive, so a key "Name" does not count as known and goes to Extra.
    if (key == k) return true;
  }
  return false;
}

// Fills Extra of `param` (and of its nested properties) from the object it
// was decoded from.
void AttachExtras(const nlohmann::json& object, SupportedParam& param) {
  // An element that is not an object has no keys to keep, and the recursion ends here for it.
  if (!object.is_object()) return;
  std::map<std::string, nlohmann::json> extra;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!IsKnownParamKey(it.key())) extra.emplace(it.key(), it.value());
  }
  if (!extra.empty()) param.Extra = std::move(extra);
  const nlohmann::json* props = reflect::internal::FindKey(object, "properties");
  if (props == nullptr || !props->is_array()) return;
  // Raw and decoded properties are paired by index, so this relies on the decoder keeping their
  // order. Testing both sizes stops the loop at the shorter list. The recursion covers properties
  // nested at deeper levels.
  for (size_t i = 0; i < props->size() && i < param.Properties.size(); ++i) AttachExtras((*props)[i], param.Properties[i]);
}

}  // namespace

// The record decode must come first, because AttachExtras walks the Properties it has filled. If
// it fails, its error is returned and no extras are collected.
Result<SupportedParam> DecodeSupportedParam(const nlohmann::json& object) {
  SupportedParam out;
  if (auto r = reflect::FromJSON(object, out); !r) return Fail(r.error());
  AttachExtras(object, out);
  return out;
}

std::vector<SupportedParam> ParseSupportedParams(std::string_view text, std::ostream* warn) {
  std::string_view trimmed = TrimSpace(text);
  // Trimming comes before this test so that text of blanks alone counts as no parameters and gives
  // no warning.
  if (trimmed.empty()) return {};
  std::ostream& w = warn ? *warn : std::cerr;
  auto parsed = jsonx::Parse(trimmed);
  if (!parsed) {
    w << "warn: zarnmodels supported_params decode failed: " << parsed.error().Text() << "\n";
    return {};
  }
  std::vector<SupportedParam> out;
  // On failure the elements already decoded into out are dropped with it, so the caller gets the
  // whole list or nothing.
  if (auto r = reflect::FromJSON(*parsed, out); !r) {
    w << "warn: zarnmodels supported_params decode failed: " << r.error().Text() << "\n";
    return {};
  }
  // Indexing a const nlohmann value by number is valid only on an array, so the kind is checked
  // first. The extras can only be attached now, once out has its elements.
  if (parsed->is_array()) {
    for (size_t i = 0; i < parsed->size() && i < out.size(); ++i) AttachExtras((*parsed)[i], out[i]);
  }
  return out;
}

// "42" gives (42, true), while "0" and "-5" give (0, false). Zero is thus no valid id, but callers
// should still test the flag.
std::pair<int64_t, bool> ParseAccountID(std::string_view text) {
  auto v = ParseInt64(text);
  if (!v || *v <= 0) return {0, false};
  return {*v, true};
}

namespace {
// Fixes the road for the whole domain, so an operation below states only its table name and the
// action it calls.
template <class Req, class Resp>
Operation<Req, Resp> Op(const char* name, const char* target) {
  return NewOperation<Req, Resp>(name, Road::kZarnAction, target);
}
}  // namespace

// C++ runs the initialiser of a local static once, even when several threads make the first call
// together. The accessors below all use this pattern.
const ZarnModelsOperation& ZarnModels() {
  static const auto op = Op<ZarnModelsRequest, ZarnModelsResponse>("model.zarn_models", "ZarnModels");
  return op;
}
const GetFoundationModelVersionConfigurationOperation& GetFoundationModelVersionConfiguration() {
  static const auto op =
      Op<GetFoundationModelVersionConfigurationRequest, GetFoundationModelVersionConfigurationEnvelope>(
          "model.get_foundation_model_version_configuration", "GetFoundationModelVersionConfiguration");
  return op;
}
const OpenGetSquareModelFuzzyQueryOperation& OpenGetSquareModelFuzzyQuery() {
  static const auto op = Op<OpenGetSquareModelFuzzyQueryRequest, OpenGetSquareModelFuzzyQueryResponse>(
      "model.open_get_square_model_fuzzy_query", "OpenGetSquareModelFuzzyQuery");
  return op;
}
// The names differ on purpose of lookup: the table says "agent plan", while the action called is
// ListVevudIvivLatestModel.
const ListAgentPlanLatestOperation& ListAgentPlanLatest() {
  static const auto op = Op<ListVevudIvivLatestModelRequest, ListVevudIvivLatestModelEnvelope>(
      "model.list_agent_plan_latest", "ListVevudIvivLatestModel");
  return op;
}
const ListZarnCodeLatestOperation& ListZarnCodeLatest() {
  static const auto op = Op<ListZarnCodeLatestModelRequest, ListZarnCodeLatestModelEnvelope>(
      "model.list_zarn_code_latest", "ListZarnCodeLatestModel");
  return op;
}
const ListFoundationModelVersionsOperation& ListFoundationModelVersions() {
  static const auto op = Op<ListFoundationModelVersionsRequest, ListFoundationModelVersionsEnvelope>(
      "model.list_foundation_model_versions", "ListFoundationModelVersions");
  return op;
}
const ListFoundationModelsOperation& ListFoundationModels() {
  static const auto op = Op<ListFoundationModelsRequest, ListFoundationModelsEnvelope>(
      "model.list_foundation_models", "ListFoundationModels");
  return op;
}
const ListModelChargeItemsOperation& ListModelChargeItems() {
  static const auto op = Op<ListModelChargeItemsRequest, ListModelChargeItemsEnvelope>(
      "model.list_model_charge_items", "ListModelChargeItems");
  return op;
}
const ListModelRateLimitOperation& ListModelRateLimit() {
  static const auto op =
      Op<ListModelRateLimitRequest, ListModelRateLimitEnvelope>("model.list_model_rate_limit", "ListModelRateLimit");
  return op;
}
const ListBaseConfigsOperation& ListFoundationModelVersionJSONBaseConfigs() {
  static const auto op =
      Op<ListFoundationModelVersionJSONBaseConfigsRequest, ListFoundationModelVersionJSONBaseConfigsResponse>(
          "model.list_foundation_model_version_json_base_configs", "ListFoundationModelVersionJSONBaseConfigs");
  return op;
}
const ListModelMetaDatasOperation& ListModelMetaDatas() {
  static const auto op =
      Op<ListModelMetaDatasRequest, ListModelMetaDatasResponse>("model.list_model_meta_datas", "ListModelMetaDatas");
  return op;
}
const ListTaskTypesOperation& ListTaskTypes() {
  static const auto op = Op<ListTaskTypesRequest, ListTaskTypesResponse>("model.list_task_types", "ListTaskTypes");
  return op;
}

// An operation that was used before this call is already built, and its line here then only
// returns the existing object. A new operation needs a line here to be registered at start and not
// on first use.
void RegisterOperations() {
  (void)ZarnModels();
  (void)GetFoundationModelVersionConfiguration();
  (void)OpenGetSquareModelFuzzyQuery();
  (void)ListAgentPlanLatest();
  (void)ListZarnCodeLatest();
  (void)ListFoundationModelVersions();
  (void)ListFoundationModels();
  (void)ListModelChargeItems();
  (void)ListModelRateLimit();
  (void)ListFoundationModelVersionJSONBaseConfigs();
  (void)ListModelMetaDatas();
  (void)ListTaskTypes();
}

}  // namespace zarn::apis::model
