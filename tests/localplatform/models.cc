// The gateway's model actions: the catalog and each model's metadata, its
// version with the base configuration and the fine-tuning settings, the task
// types, the charge items and their activation, and the account's
// endpoints, to which a deployment adds one.
#include <algorithm>
#include <ctime>
#include <string>

#include "base/core/strings.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;
using ModelAnswer = JobStore::Answer;

// The tag the platform puts on what a sub-user creates.
constexpr std::string_view kCreatedByTag = "sys:zarn:createdBy";

ModelAnswer NoSuchModel(std::string_view name) {
  return {.status = 404,
          .code = "ResourceNotFound.FoundationModel",
          .message = "the foundation model " + std::string(name) + " does not exist"};
}

std::string Text(const json& body, std::string_view key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

const json& Object(const json& body, std::string_view key) {
  static const json kEmpty = json::object();
  auto it = body.find(key);
  return it != body.end() && it->is_object() ? *it : kEmpty;
}

// The model a request names in `key`, or the refusal that says there is none.
const CatalogModel* Named(const json& body, std::string_view key, ModelAnswer& refusal) {
  const std::string name = Text(body, key);
  const CatalogModel* m = ModelNamed(name);
  if (m == nullptr) refusal = NoSuchModel(name);
  return m;
}

bool IsText(const CatalogModel& m) { return m.modality == "text"; }

// What a model reads: a text model its inputs, a generation model a prompt.
json Inputs(const CatalogModel& m) {
  if (m.inputs.empty()) return json::array({"text"});
  json inputs = json::array();
  for (size_t at = 0; at < m.inputs.size();) {
    const size_t end = std::min(m.inputs.find(' ', at), m.inputs.size());
    inputs.push_back(m.inputs.substr(at, end - at));
    at = end + 1;
  }
  return inputs;
}

// The data-plane APIs that serve the model's answers.
std::vector<std::string_view> APIs(const CatalogModel& m) {
  if (m.modality == "image") return {"images_generations"};
  if (m.modality == "video") return {"contents_generations"};
  return {"chat_completions", "responses"};
}

// The catalog row of a model, as the listing and the lookup by name give it.
json Row(const CatalogModel& m) {
  return {{"Name", m.name},
          {"DisplayName", m.display_name},
          {"VendorName", "Halvex"},
          {"Description", std::string(m.display_name) + ", served by the local platform"},
          {"PrimaryVersion", m.version},
          {"CreateTime", m.updated},
          {"UpdateTime", m.updated},
          {"FoundationModelTag", {{"TaskTypes", {m.task_type}}}}};
}

// The rows a listing finds: the listed models; with a filter by name or
// display name (parts of them, in any letter case) or by names, every model
// it admits.
json Rows(const json& body) {
  const json& filter = Object(body, "Filter");
  const std::string name = LowerASCII(Text(filter, "Name"));
  const std::string display = LowerASCII(Text(filter, "DisplayName"));
  const auto names = filter.find("Names");
  const bool filtered =
      !name.empty() || !display.empty() || (names != filter.end() && names->is_array() && !names->empty());
  json rows = json::array();
  for (const CatalogModel& m : filtered ? Models() : Catalog()) {
    if (LowerASCII(m.name).contains(name) && LowerASCII(m.display_name).contains(display) &&
        FilterAdmits(filter, "Names", m.name)) {
      rows.push_back(Row(m));
    }
  }
  return rows;
}

// The metadata entries of a model's version, each value a text.
json MetaEntries(const CatalogModel& m) {
  json meta = json::array({{{"Key", "context_window"}, {"Data", {IsText(m) ? "131072" : "0"}}}});
  if (!m.inputs.empty()) meta.push_back({{"Key", "input_modalities"}, {"Data", Inputs(m)}});
  meta.push_back({{"Key", "output_modalities"}, {"Data", {m.modality}}});
  for (std::string_view api : APIs(m)) {
    meta.push_back({{"Key", "api." + std::string(api) + ".support"}, {"Data", {"true"}}});
  }
  return meta;
}

// The one version of each model the body's FoundationModelNames admits.
json Versions(const json& body) {
  json data = json::array();
  for (const CatalogModel& m : Models()) {
    if (!FilterAdmits(body, "FoundationModelNames", m.name)) continue;
    data.push_back({{"Id", "m-" + std::string(m.version)},
                    {"Name", m.name},
                    {"Version", m.version},
                    {"Status", "Active"},
                    {"PrimaryVersion", true},
                    {"ModelMetaDatas", MetaEntries(m)},
                    {"FinetuneTypes", IsText(m) ? json{"FinetuneSft", "FinetuneLoRA", "DPO"} : json::array()}});
  }
  return data;
}

std::string ConfigurationID(const CatalogModel& m) {
  return "fmvc-" + std::string(m.name) + "-" + std::string(m.version);
}

json Parameter(std::string_view name, std::string_view type, std::string_view value, std::string_view min,
               std::string_view max, std::string_view description) {
  return {{"Name", name}, {"Type", type}, {"DefaultValue", value}, {"Min", min}, {"Max", max},
          {"Description", description}};
}

// The fine-tuning settings of a text model's version, one per method its
// version lists (supervised, LoRA, preference); the other models have none.
json CustomizationSettings(const CatalogModel& m) {
  if (!IsText(m)) return nullptr;
  const json epoch = Parameter("epoch", "int", "3", "1", "100", "Passes over the training data");
  auto settings = [&](std::string_view rate, json extra, std::string_view schema) {
    json parameters = {Parameter("learning_rate", "float", rate, "0.0000001", "0.001", "Peak learning rate"), epoch};
    parameters.push_back(std::move(extra));
    return json{{"Parameters", parameters}, {"DatasetSchema", schema}, {"SupportBillingMethods", {"Token"}}};
  };
  constexpr std::string_view kMessages = R"(one JSON object a line: {"messages": [{"role", "content"}, ...]})";
  return {{"SftSettings", settings("0.00001", Parameter("batch_size", "int", "16", "1", "256", "Samples a step"),
                                   kMessages)},
          {"LoraSettings", settings("0.0001", Parameter("lora_rank", "int", "8", "4", "64", "Rank of the adapter"),
                                    kMessages)},
          {"DPOSettings",
           settings("0.000005", Parameter("dpo_beta", "float", "0.1", "0", "1", "Strength of the preference"),
                    R"(one JSON object a line: {"messages", "chosen", "rejected"})")}};
}

// The base configuration of a model's version: what it reads and writes,
// its limits and the outputs it can make.
json BaseConfig(const CatalogModel& m) {
  const bool text = IsText(m);
  json config = {{"Domains", {text ? "LLM" : "ComputerVision"}},
                 {"TaskTypes", {m.task_type}},
                 {"Modalities", {{"InputModalities", Inputs(m)}, {"OutputModalities", {m.modality}}}},
                 {"Labels",
                  {{"supportChat", text}, {"supportFinetune", text}, {"structuredOutput", text},
                   {"supportFunctionCall", text}}},
                 {"ScheduledLabels", json::object()},
                 {"ModelPerformance", 80},
                 {"PriceAdvantage", 70},
                 {"ResponseSpeed", 75}};
  if (text) {
    config["ModelInfo"] = {{"ContextWindow", 131072}, {"MaxInputTokenLength", 98304},
                           {"MaxCompletionTokenLength", 32768}, {"MaxReasoningTokenLength", 32768}};
  } else if (m.modality == "image") {
    json sizes = json::array();
    for (int side : {1024, 1920, 2048}) sizes.push_back({{"Width", side}, {"Height", side}});
    config["OutputResolution"] = {{"ImageResolutions", sizes}};
  } else {
    config["OutputResolution"] = {{"VideoResolutions", {{{"Progressive", "720p"}}, {{"Progressive", "1080p"}}}},
                                  {"Duration", {5, 10}},
                                  {"FrameRate", {24}}};
  }
  return config;
}

// A model's charge record, open to the account: inference priced for each,
// fine-tuning of "orlim-tolm" (LoRA at 0.004 and full at 0.012 per 1,000
// tokens). The first model has free usage left, the second has used it up
// and holds a token pack, so the balance has both kinds of rows to show.
json ChargeItem(const CatalogModel& m) {
  json charges = json::array({{{"Price", 0.8}, {"UnitCode", "1k_tokens"}, {"Type", "Inference"}}});
  if (m.name == "orlim-tolm") {
    charges.push_back({{"Price", 0.004}, {"UnitCode", "1k_tokens"}, {"Type", "FinetuneLoRATraining"}});
    charges.push_back({{"Price", 0.012}, {"UnitCode", "1k_tokens"}, {"Type", "FinetuneFullTraining"}});
  }
  json item = {{"FoundationModelName", m.name},
               {"DisplayName", m.display_name},
               {"VendorName", "Halvex"},
               {"State", "Available"},
               {"IsOverdue", false},
               {"ChargeItems", charges}};
  const auto at = &m - Models().data();
  if (at == 0) item["InferenceFreeUsage"] = {{"Total", 500000}, {"Consumed", 125000}};
  if (at == 1) {
    item["InferenceFreeUsage"] = {{"Total", 500000}, {"Consumed", 500000}};
    item["ResourcePackItems"] = json::array(
        {{{"Type", "token"}, {"Total", 10000000.9}, {"Consumed", 2500000.5}, {"SyncTime", "2026-01-01T00:00:00Z"}}});
  }
  return item;
}

// The charge items a listing finds: those of the models it names, else
// those of the listed models.
json ChargeItems(const json& body) {
  const json& filter = Object(body, "Filter");
  const auto names = filter.find("FoundationModelNames");
  const bool named = names != filter.end() && names->is_array() && !names->empty();
  json items = json::array();
  for (const CatalogModel& m : named ? Models() : Catalog()) {
    if (FilterAdmits(filter, "FoundationModelNames", m.name)) items.push_back(ChargeItem(m));
  }
  return items;
}

json TaskTypes() {
  return {{"TextGeneration", "Text generation"},   {"VisualQuestionAnswering", "Visual question answering"},
          {"SpeechRecognition", "Speech recognition"}, {"ImageGeneration", "Image generation"},
          {"VideoGeneration", "Video generation"}};
}

json Endpoint(std::string_view id, std::string_view name, std::string_view project, const CatalogModel& m,
              std::string_view time) {
  return {{"Id", id},
          {"Name", name},
          {"Status", "Running"},
          {"ProjectName", project},
          {"CreateTime", time},
          {"UpdateTime", time},
          {"ModelReference", {{"FoundationModel", {{"Name", m.name}, {"ModelVersion", m.version}}}}}};
}

// Now in the given strftime form, UTC.
std::string UTCNow(const char* form) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, form, &tm));
}

}  // namespace

json ModelDesk::Endpoints(const json& body) const {
  auto tagged = [](const json& filter) { return filter.is_object() && filter.value("Key", "") == kCreatedByTag; };
  const auto filters = body.find("TagFilters");
  const bool own_only = account_.own_endpoints > 0 && filters != body.end() && filters->is_array() &&
                        std::any_of(filters->begin(), filters->end(), tagged);
  json items = json::array();
  {
    std::lock_guard lock(mu_);
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) items.push_back(*it);
  }
  int listed = 0;
  for (const CatalogModel& m : Catalog()) {
    if (own_only && listed == account_.own_endpoints) break;
    ++listed;
    items.push_back(Endpoint(m.endpoint, std::string(m.name) + "-endpoint", account_.project, m, m.updated));
  }
  return items;
}

ModelAnswer ModelDesk::Create(const json& body) {
  const std::string name = Text(body, "Name");
  if (name.empty()) return {.status = 400, .code = "MissingParameter", .message = "the parameter Name is required"};
  const json& reference = Object(body, "ModelReference");
  if (const std::string custom = Text(reference, "CustomModelId"); !custom.empty()) {
    return {.status = 404,
            .code = "ResourceNotFound.CustomModel",
            .message = "the custom model " + custom + " does not exist"};
  }
  const json& foundation = Object(reference, "FoundationModel");
  ModelAnswer refusal;
  const CatalogModel* m = Named(foundation, "Name", refusal);
  if (m == nullptr) return refusal;
  if (const std::string version = Text(foundation, "ModelVersion"); !version.empty() && version != m->version) {
    return {.status = 404,
            .code = "ResourceNotFound.FoundationModelVersion",
            .message = "the foundation model " + std::string(m->name) + " has no version " + version};
  }
  // A dry run that passes every check is refused with this code, as the
  // platform reports a creation it would have made.
  if (const auto dry = body.find("DryRun"); dry != body.end() && dry->is_boolean() && dry->get<bool>()) {
    return {.status = 400,
            .code = "DryRunOperation",
            .message = "the request would have succeeded, but the DryRun flag is set"};
  }
  std::lock_guard lock(mu_);
  char id[48];
  std::snprintf(id, sizeof id, "ep-%s-%05zu", UTCNow("%Y%m%d%H%M%S").c_str(), created_.size() + 1);
  created_.push_back(Endpoint(id, name, account_.project, *m, UTCNow("%Y-%m-%dT%H:%M:%SZ")));
  return Ok({{"Id", id}});
}

std::optional<ModelAnswer> ModelDesk::Act(std::string_view action, const json& body) {
  ModelAnswer refusal;
  if (action == "ListFoundationModels") return ModelAnswer{.result = Rows(body), .paged = true};
  if (action == "GetFoundationModel") {
    const CatalogModel* m = Named(body, "Name", refusal);
    return m ? Ok(Row(*m)) : refusal;
  }
  if (action == "ZarnModels") return Ok({{"data", Versions(body)}});
  if (action == "ListFoundationModelVersions") {
    const CatalogModel* m = Named(body, "FoundationModelName", refusal);
    if (m == nullptr) return refusal;
    json items = json::array();
    if (FilterAdmits(Object(body, "Filter"), "ModelVersions", m->version)) {
      items.push_back({{"FoundationModelName", m->name},
                       {"ModelVersion", m->version},
                       {"ActiveConfigurationId", ConfigurationID(*m)}});
    }
    return Ok({{"Items", items}});
  }
  if (action == "GetFoundationModelVersionConfiguration") {
    const CatalogModel* m = Named(body, "FoundationModelName", refusal);
    if (m == nullptr) return refusal;
    if (Text(body, "Id") != ConfigurationID(*m)) {
      return ModelAnswer{.status = 404,
                    .code = "ResourceNotFound.Configuration",
                    .message = "the configuration " + Text(body, "Id") + " does not exist"};
    }
    json configuration = json::object();
    if (json settings = CustomizationSettings(*m); !settings.is_null()) {
      configuration["CustomizationJobSettings"] = std::move(settings);
    }
    return Ok({{"Id", ConfigurationID(*m)},
               {"FoundationModelName", m->name},
               {"FoundationModelVersion", m->version},
               {"Configuration", configuration}});
  }
  // A version's base configuration and metadata: none for a model or a
  // version the platform does not serve, as a listing finds nothing.
  const CatalogModel* version = ModelNamed(Text(body, "FoundationModelName"));
  if (version != nullptr && Text(body, "FoundationModelVersion") != version->version) version = nullptr;
  if (action == "ListFoundationModelVersionJSONBaseConfigs") {
    json configs = json::array();
    if (version != nullptr) {
      configs.push_back({{"FoundationModelName", version->name},
                         {"FoundationModelVersion", version->version},
                         {"BaseConfig", BaseConfig(*version)},
                         {"Status", "Published"}});
    }
    return Ok({{"ListBaseConfigs", configs}, {"TotalCount", configs.size()}});
  }
  if (action == "ListModelMetaDatas") {
    json metas = json::array();
    for (json entry : version ? MetaEntries(*version) : json::array()) {
      entry["FoundationModelName"] = version->name;
      entry["FoundationModelVersion"] = version->version;
      metas.push_back(std::move(entry));
    }
    return Ok({{"ModelMetaDatas", metas}, {"TotalCount", metas.size()}});
  }
  if (action == "ListTaskTypes") return Ok({{"TaskTypes", TaskTypes()}});
  if (action == "ListModelChargeItems") return ModelAnswer{.result = ChargeItems(body), .paged = true};
  if (action == "GetModelChargeItem" || action == "OpenModelChargeItem") {
    const CatalogModel* m = Named(body, "FoundationModelName", refusal);
    if (m == nullptr) return refusal;
    // Every model is open already: opening one again changes nothing.
    return Ok(action == "GetModelChargeItem" ? ChargeItem(*m) : json::object());
  }
  if (action == "ListEndpoints") return ModelAnswer{.result = Endpoints(body), .paged = true};
  if (action == "GetEndpoint") {
    const json given = body.value("Id", json());
    const std::string id = given.is_string() ? given.get<std::string>() : given.dump();
    for (const json& e : Endpoints(json::object())) {
      if (e["Id"] == id) return Ok(e);
    }
    return ModelAnswer{.status = 404,
                       .code = "ResourceNotFound.Endpoint",
                       .message = "the endpoint " + id + " does not exist"};
  }
  if (action == "CreateEndpoint") return Create(body);
  return std::nullopt;
}

}  // namespace zarn::localplatform
