/*
 * Turns the raw answers gathered about one model into a single detail record, with
 * mergeModelDetail as the entry that calls on the other functions. Loose JSON values are read by
 * floatFromAny and come out as text by way of trimFloat; unreadable ones count as zero or are
 * dropped. Metadata flags, lists and the parameter text all go through metaData, so the first item
 * with a matching key decides. The charge and rate-limit converters copy field by field and turn a
 * null source into an absent value.
 */
#include "internal/service/model/detail_format.h"

#include <charconv>
#include <cmath>

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "internal/service/model/metadata.h"

namespace zarn::model {

namespace {

// One entry of the fixed API list: name and path go to the output as they are, while key is looked
// up in the model's metadata to decide support.
struct APIRow {
  const char* name;
  const char* key;
  const char* path;
};
// The order here is the order of APISupport in the merged detail. Each entry appears there whether
// supported or not, so adding one lengthens the output for every model.
constexpr APIRow kAPIs[] = {
    {"Chat Completions", "api.chat_completions.support", "/v3/chat/completions"},
    {"Responses", "api.responses.support", "/v3/responses"},
    {"Realtime", "api.realtime.support", "/v3/realtime"},
    {"Batch", "api.batch.support", "/v3/batch/chat/completions"},
    {"Embeddings", "api.embeddings.support", "/v3/embeddings"},
    {"Multimodal Embeddings", "api.multimodal_embeddings.support", "/v3/embeddings/multimodal"},
    {"Image Generation", "api.images_generations.support", "/v3/images/generations"},
    {"Contents Generations", "api.contents_generations.support", "/v3/contents/generations"},
    {"Context", "api.context.support", "/v3/context"},
    {"Tokenization", "api.tokenization.support", "/v3/tokenization"},
};

// The loop has no verdict on an empty view, so the last line must reject it.
bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// Zero stands for missing or unreadable, which lets imageResolutions and valueList drop such
// entries with the same test that drops a real zero.
double mustFloat(const nlohmann::json& v) { return floatFromAny(v).value_or(0); }

// Integers are read as integers because a double holds whole numbers exactly only up to 2^53.
// Other numbers and numeric texts go through floatFromAny and are cut toward zero, so "7.9" gives
// 7.
int64_t intFromAny(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
  auto f = floatFromAny(v);
  // A text such as "inf" or "nan" passes the number parser, and casting those or a value outside
  // int64_t is undefined. The bound 9.2e18 lies just below 2^63, about 9.223e18; whatever fails
  // the test becomes 0.
  if (!f || !std::isfinite(*f) || std::fabs(*f) >= 9.2e18) return 0;
  return static_cast<int64_t>(std::trunc(*f));
}

// The two maps are searched independently, so a label can be supported, scheduled, both or
// neither. A null config or an absent label leaves the flag at its defaults.
ModelSupportFlag labelSupport(const apis::model::FoundationModelVersionBaseConfig* config, const std::string& label) {
  ModelSupportFlag f;
  if (config == nullptr) return f;
  if (auto it = config->Labels.find(label); it != config->Labels.end()) f.Supported = it->second;
  if (auto it = config->ScheduledLabels.find(label); it != config->ScheduledLabels.end()) f.Scheduled = it->second;
  return f;
}

// The flag and the API list are read apart: the list can be filled although the flag is false.
ModelToolSupport metaToolSupport(const MetaItems& items, std::string_view support_key, std::string_view apis_key) {
  return ModelToolSupport{metaBool(items, support_key), metaStringSlice(items, apis_key)};
}

// Filled by position, so this order must follow the member order of ModelDetailChargeItem; two
// swapped members of the same type would still compile.
ModelDetailChargeItem toChargeItem(const apis::model::ChargeItem& c) {
  return ModelDetailChargeItem{c.Price, c.UnitCode, c.Type, c.OriginalPrice, c.DiscountPriceStartTime,
                               c.DiscountPriceEndTime};
}

std::vector<ModelDetailChargeItem> toChargeItems(const std::vector<apis::model::ChargeItem>& items) {
  std::vector<ModelDetailChargeItem> out;
  for (const auto& c : items) out.push_back(toChargeItem(c));
  return out;
}

// An absent limit stays absent, so it cannot be mistaken for a limit of zero.
std::optional<ModelDetailRateLimitParam> toParam(const std::optional<apis::model::RateLimitParam>& p) {
  if (!p) return std::nullopt;
  return ModelDetailRateLimitParam{p->Rpm, p->Tpm, p->Ipm, p->FastTpm};
}

}  // namespace

// Only the last "-" is tried: "alpha-1-5" has the one-digit tail "5" and stays whole, without a
// second look at an earlier dash.
std::pair<std::string, std::string> splitModelReference(std::string_view reference) {
  if (reference.empty()) return {"", ""};
  size_t dash = reference.rfind('-');
  // A dash at position 0 would leave an empty name, so "-2602" is returned whole.
  if (dash != std::string_view::npos && dash > 0) {
    std::string_view tail = reference.substr(dash + 1);
    if (isDigits(tail) && tail.size() >= 4) return {std::string(reference.substr(0, dash)), std::string(tail)};
  }
  return {std::string(reference), ""};
}

std::optional<double> floatFromAny(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // from_chars stops at the first character it cannot use and still reports success, so without
    // the end test "12k" would read as 12.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::string trimFloat(double x) {
  // The largest double takes 309 digits in fixed notation and the tiniest need fewer than 350
  // characters, so 512 bytes hold any finite value. to_chars writes no terminating null, which is
  // why the string is built from the range up to p.
  char buf[512];
  auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed);
  if (ec != std::errc()) return jsonx::FormatFloat(x);
  return std::string(buf, p);
}

std::string formatTokenLimit(const nlohmann::json& value) {
  auto v = floatFromAny(value);
  // Written as a negated comparison so that NaN, for which > is false, is rejected together with
  // zero and negative counts.
  if (!v || !(*v > 0)) return "";
  // The quotient is not rounded: 200000 gives "195.3125k" and 512 gives "0.5k".
  return trimFloat(*v / 1024) + "k";
}

std::vector<std::string> imageResolutions(const apis::model::FoundationModelVersionBaseConfig* config) {
  std::vector<std::string> out;
  if (config == nullptr || !config->OutputResolution) return out;
  for (const auto& r : config->OutputResolution->ImageResolutions) {
    double w = mustFloat(r.Width);
    double h = mustFloat(r.Height);
    // One zero or unreadable side drops the whole pair: {"wide", 5} reads as 0 by 5 and gives
    // nothing, while {1024, "1024"} gives "1024x1024".
    if (w == 0 || h == 0) continue;
    out.push_back(trimFloat(w) + "x" + trimFloat(h));
  }
  return out;
}

std::vector<std::string> valueList(const std::vector<nlohmann::json>& values, std::string_view suffix) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    // TrimSpace gives a view into the temporary text of trimFloat, so it has to be copied into t
    // within this same statement.
    std::string t(TrimSpace(trimFloat(mustFloat(v))));
    // Unreadable values arrive as 0 and leave here with the real zeros: {5, "10", 0, "x"} with the
    // suffix "s" gives "5s" and "10s".
    if (t.empty() || t == "0") continue;
    out.push_back(t + std::string(suffix));
  }
  return out;
}

// The result points into items and is valid only while that vector lives unchanged. Null means the
// key is absent, whereas a pointer to an empty list means the key is there without values. With
// duplicate keys, later items are not reached.
const std::vector<std::string>* metaData(const MetaItems& items, std::string_view key) {
  for (const auto& m : items) {
    if (EqualFoldASCII(m.Key, key)) return &m.Data;
  }
  return nullptr;
}

bool metaBool(const MetaItems& items, std::string_view key) {
  const auto* data = metaData(items, key);
  // An absent key and a key without values both read as false.
  if (data == nullptr || data->empty()) return false;
  std::string v = LowerASCII(TrimSpace((*data)[0]));
  return v == "1" || v == "true" || v == "yes";
}

// Unlike metaBool this reads all values of the item; blank ones go, while order and duplicates
// stay.
std::vector<std::string> metaStringSlice(const MetaItems& items, std::string_view key) {
  std::vector<std::string> out;
  if (const auto* data = metaData(items, key)) {
    for (const auto& v : *data) {
      std::string_view t = TrimSpace(v);
      if (!t.empty()) out.emplace_back(t);
    }
  }
  return out;
}

std::vector<SupportedParam> extractSupportedParamsFromMeta(const MetaItems& items, std::ostream* warn) {
  const auto* data = metaData(items, "supported_params");
  // Only the first value is parsed. An absent or blank one gives an empty list without calling the
  // parser, so nothing is written to warn for it.
  if (data == nullptr || data->empty() || IsBlank((*data)[0])) return {};
  return apis::model::ParseSupportedParams((*data)[0], warn);
}

std::optional<ModelDetailPricing> toModelDetailPricing(const apis::model::ModelChargeItem* item) {
  if (item == nullptr) return std::nullopt;
  ModelDetailPricing p;
  p.State = item->State;
  p.ProductType = item->ProductType;
  p.CommonBuyCode = item->CommonBuyCode;
  p.Instruction = item->Instruction;
  p.IsOverdue = item->IsOverdue;
  p.AllowOpenAfter = item->AllowOpenAfter;
  p.IsLimitedActivation = item->IsLimitedActivation;
  // Left unset when the source has none, which keeps unknown usage apart from a usage of zero.
  if (item->InferenceFreeUsage) {
    p.InferenceFreeUsage = ModelDetailInferenceUsage{item->InferenceFreeUsage->Total, item->InferenceFreeUsage->Consumed};
  }
  p.ChargeItems = toChargeItems(item->ChargeItems);
  for (const auto& r : item->ResourcePackItems) {
    p.ResourcePackItems.push_back(ModelDetailResourcePack{r.Total, r.Consumed, r.Type, r.SyncTime, r.Reclaimed});
  }
  for (const auto& s : item->SubServices) p.SubServices.push_back(ModelDetailSubService{s.SubService, s.Status});
  // Each of these entries carries its own charge list, converted by the same helper as the
  // top-level one, next to the token bounds it belongs with.
  for (const auto& m : item->MultiChargeItems) {
    p.MultiChargeItems.push_back(ModelDetailMultiChargeItem{toChargeItems(m.ChargeItems), m.MaxPromptTokens,
                                                            m.MaxCompletionTokens, m.Name, m.Description});
  }
  return p;
}

// Null gives no rate limit at all. Inside a present one, the realtime and content generation parts
// are copied only if the source has them, so a missing part does not turn into zeros.
std::optional<ModelDetailRateLimit> toModelDetailRateLimit(const apis::model::ModelRateLimit* item) {
  if (item == nullptr) return std::nullopt;
  ModelDetailRateLimit r;
  r.DefaultRateLimit = toParam(item->DefaultRateLimit);
  r.CurrentRateLimit = toParam(item->CurrentRateLimit);
  r.DefaultTPD = item->DefaultTpd;
  r.CurrentTPD = item->CurrentTpd;
  if (item->RealtimeRateLimit) {
    const auto& rt = *item->RealtimeRateLimit;
    r.RealtimeRateLimit = ModelDetailRealtimeRateLimit{rt.ConcurrentConnections, rt.CPMPerConnection, rt.TPMPerConnection};
  }
  if (item->ContentGenerationRateLimit) {
    const auto& cg = *item->ContentGenerationRateLimit;
    r.ContentGenerationRateLimit =
        ModelDetailContentGenerationRateLimit{cg.ConcurrentRequests, cg.CreateTaskRpm, cg.ListTaskRpm, cg.DeleteTaskRpm};
  }
  return r;
}

// parts.row must not be null, as it is dereferenced at once. config, charge and rate_limit may be
// null; what depends on them then stays at its defaults, is absent, or comes from the tag or
// metadata.
ModelDetailOutput mergeModelDetail(const DetailParts& parts, std::ostream* warn) {
  const auto& row = *parts.row;
  const auto* config = parts.config;
  ModelDetailOutput d;
  // A nameless row gets an empty ID instead of a dash and a version; "alpha" with version "1"
  // gives "alpha-1".
  d.ID = row.Name.empty() ? std::string() : row.Name + "-" + parts.version;
  d.Name = row.Name;
  d.Version = parts.version;
  d.DisplayName = row.DisplayName;
  d.Description = row.Description;
  d.Vendor = row.VendorName;
  d.AccessType = row.AccessType;
  d.PrimaryVersion = row.PrimaryVersion;

  const auto* tag = row.FoundationModelTag ? &*row.FoundationModelTag : nullptr;
  // Domains and task types are chosen separately: a non-empty config list replaces the tag's list
  // whole, and the two are not joined. A config with domains but no task types thus shows its own
  // domains beside the tag's task types.
  if (config != nullptr && !config->Domains.empty()) {
    d.Domains = config->Domains;
  } else if (tag != nullptr) {
    d.Domains = tag->Domains;
  }
  std::vector<std::string> task_keys;
  if (config != nullptr && !config->TaskTypes.empty()) {
    task_keys = config->TaskTypes;
  } else if (tag != nullptr) {
    task_keys = tag->TaskTypes;
  }
  for (const auto& key : task_keys) {
    // A key without a known name is kept with an empty one, so the lookup table does not affect
    // how many task types are listed or their order.
    auto it = parts.task_types.find(key);
    d.TaskTypes.push_back(ModelTaskTypeDetail{key, it == parts.task_types.end() ? std::string() : it->second});
  }

  if (config != nullptr && config->Modalities) {
    d.Modalities.Input = config->Modalities->InputModalities;
    d.Modalities.Output = config->Modalities->OutputModalities;
  }
  // Metadata extends the modalities taken from the config. These two blocks must follow the config
  // assignments, which would otherwise overwrite what was added.
  if (const auto* in = metaData(parts.metas, "input_modalities")) {
    for (const auto& m : *in) appendUniqueStr(d.Modalities.Input, m);
  }
  if (const auto* out = metaData(parts.metas, "output_modalities")) {
    for (const auto& m : *out) appendUniqueStr(d.Modalities.Output, m);
  }

  // These four come from the config's label maps and can also carry a scheduled state; the
  // capabilities after them are plain yes or no values from the metadata.
  d.Capabilities.Chat = labelSupport(config, "supportChat");
  d.Capabilities.Finetune = labelSupport(config, "supportFinetune");
  d.Capabilities.StructuredOutput = labelSupport(config, "structuredOutput");
  d.Tools.FunctionCall = labelSupport(config, "supportFunctionCall");
  d.Capabilities.Thinking = metaBool(parts.metas, "thinking.support");
  d.Capabilities.OnlineInference = metaBool(parts.metas, "online_inference.support");
  d.Capabilities.BatchInference = metaBool(parts.metas, "batch_inference.support");
  d.Capabilities.Caching = metaBool(parts.metas, "caching.support");
  d.Tools.WebBrowsing = metaToolSupport(parts.metas, "web_browsing.support", "web_browsing.support_apis");
  d.Tools.KnowledgeBase = metaToolSupport(parts.metas, "knowledge_base.support", "knowledge_base.support_apis");
  d.Tools.MCP = metaToolSupport(parts.metas, "mcp.support", "mcp.support_apis");

  if (config != nullptr && config->ModelInfo) {
    const auto& info = *config->ModelInfo;
    d.Limits.ContextWindow = formatTokenLimit(info.ContextWindow);
    d.Limits.MaxInputTokenLength = formatTokenLimit(info.MaxInputTokenLength);
    d.Limits.MaxCompletionTokenLength = formatTokenLimit(info.MaxCompletionTokenLength);
    d.Limits.MaxReasoningTokenLength = formatTokenLimit(info.MaxReasoningTokenLength);
  }
  // Stands outside the config checks because imageResolutions accepts a null config itself.
  d.Limits.ImageResolutions = imageResolutions(config);
  if (config != nullptr && config->OutputResolution) {
    for (const auto& v : config->OutputResolution->VideoResolutions) {
      if (!v.Progressive.empty()) d.Limits.VideoResolutions.push_back(v.Progressive);
    }
    d.Limits.Duration = valueList(config->OutputResolution->Duration, "s");
    d.Limits.FrameRate = valueList(config->OutputResolution->FrameRate, "fps");
  }

  for (const auto& api : kAPIs) {
    d.APISupport.push_back(ModelAPISupport{api.name, api.key, api.path, metaBool(parts.metas, api.key)});
  }
  d.SupportedParams = extractSupportedParamsFromMeta(parts.metas, warn);
  // Without a config the scores keep their default values.
  if (config != nullptr) {
    d.Quality = ModelDetailQuality{intFromAny(config->ModelPerformance), intFromAny(config->PriceAdvantage),
                                   intFromAny(config->ResponseSpeed)};
  }
  d.Pricing = toModelDetailPricing(parts.charge);
  d.RateLimit = toModelDetailRateLimit(parts.rate_limit);
  return d;
}

}  // namespace zarn::model
