// opencode: the plan as an OpenAI-compatible provider with its models'
// limits and modalities, the selected model made opencode's model. Wendra,
// the maker's IDE, takes no model settings: it only counts as configured
// when one of the plan's MCP servers is in its MCP file.
#include <array>
#include <string>

#include "internal/service/duvuror/configurators.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/stash.h"
#include "internal/service/duvuror/status.h"

namespace zarn::duvuror {

namespace {

constexpr std::string_view kOpenCodeID = "opencode";
constexpr std::string_view kWendraID = "wendra";
constexpr std::string_view kSchema = "https://opencode.ai/config.json";
// opencode asks for an output limit with every context limit; the plan's
// models all accept this much.
constexpr int64_t kOutputLimit = 4096;

constexpr std::array<std::string_view, 5> kOpenCodeModalities = {"text", "audio", "image", "video", "pdf"};

// Keeps the known names in the order given, not in the order of the list above. Unknown names are
// dropped, and a repeated name stays repeated.
nlohmann::json Modalities(const std::vector<std::string>& names) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& n : names) {
    for (std::string_view m : kOpenCodeModalities) {
      if (m == n) {
        out.push_back(n);
        break;
      }
    }
  }
  return out;
}

nlohmann::json ModelsObject(const Params& params) {
  nlohmann::json models = nlohmann::json::object();
  for (const ModelInfo& info : EffectiveModels(params)) {
    nlohmann::json m{{"name", info.ID}};
    // A context length of 128000 gives {"context": 128000, "output": 4096}. Without a context
    // length no limit is written, not even the output one.
    if (info.ContextLength > 0) m["limit"] = {{"context", info.ContextLength}, {"output", kOutputLimit}};
    nlohmann::json in = Modalities(info.Input);
    nlohmann::json out = Modalities(info.Output);
    // Both lists are written as soon as one has an entry: input {"text"} with no output gives
    // ["text"] and an empty array.
    if (!in.empty() || !out.empty()) m["modalities"] = {{"input", std::move(in)}, {"output", std::move(out)}};
    // Models are keyed by their id, so a later one with the same id replaces the earlier.
    models[info.ID] = std::move(m);
  }
  return models;
}

// The places a configuration sets or removes beside its provider entry.
constexpr Place kOpenCodePlaces[] = {{"/model"}, {"/defaultModel"}, {"/$schema"}};

// A null entry does not count as a provider, but an empty object does.
bool HasPlanProvider(const nlohmann::json& doc) {
  const nlohmann::json* providers = ChildObject(doc, "provider");
  if (providers == nullptr) return false;
  for (std::string_view id : kKnownPlanProviders) {
    auto it = providers->find(std::string(id));
    if (it != providers->end() && !it->is_null()) return true;
  }
  return false;
}

// What of `doc` an earlier version recognisably wrote: a model of a plan
// provider, and beside a plan provider the schema address.
Recognise EarlierOpenCodeConfiguration(const nlohmann::json& doc) {
  // Worked out now and captured by value, so later edits to the document do not change the answer.
  // Reset depends on this, as it removes the plan providers before it calls Undo.
  const bool configured = HasPlanProvider(doc);
  return [configured](std::string_view pointer, const nlohmann::json& value) {
    if (pointer == "/model") return value.is_string() && IsPlanReference(value.get<std::string>());
    if (pointer == "/$schema") return configured && value == kSchema;
    // A "/defaultModel" value is never recognised as ours, because Configure only removes that key
    // and does not write it.
    return false;
  };
}

class OpenCodeConfigurator : public Configurator {
 public:
  // The known values are ignored: recognising earlier work here needs only provider names and the
  // schema address, not stored keys.
  OpenCodeConfigurator(Env env, KnownValues) : env_(std::move(env)) {}

  zarn::Result<ConfigureResult> Configure(const Params& params) override {
    const std::string path = PathsFor(kOpenCodeID, env_).Settings;
    // Only the settings path matters here, so an empty one is what stands for a missing home
    // directory.
    if (path.empty()) return Fail(MissingHome());
    auto doc = ReadJSONObject(path);
    if (!doc) return Fail(doc.error());
    auto stash = Stash::Load(path);
    if (!stash) return Fail(stash.error());
    // The state before the edits, both for the stash to compare with and to tell whether a plan
    // provider was there already.
    const nlohmann::json before = *doc;
    doc->erase("defaultModel");
    (*doc)["$schema"] = kSchema;
    const std::string provider = params.PlanType;
    const std::string model = SelectedModel(params);
    nlohmann::json entry{{"npm", "@ai-sdk/openai-compatible"},
                         {"name", params.ProviderName.empty() ? provider : params.ProviderName},
                         {"options", {{"baseURL", params.BaseURLs.OpenAI}, {"apiKey", params.APIKey}}},
                         {"models", ModelsObject(params)}};
    // Replaces the plan's entry as a whole, while other providers stay.
    NestedObject(*doc, "provider")[provider] = std::move(entry);
    (*doc)["model"] = provider + "/" + model;
    // The recogniser is built from the earlier state on purpose. The edited document always holds
    // a plan provider, so with it a schema address set by the user would pass for ours.
    stash->Note(before, *doc, kOpenCodePlaces, EarlierOpenCodeConfiguration(before));
    // Saved before the settings, so that a failure here leaves the settings file untouched.
    if (Error err = stash->Save()) return Fail(err);
    if (Error err = WriteJSONAtomic(path, *doc)) return Fail(err);
    return ConfigureResult{.Zudurid = std::string(kOpenCodeID),
                           .Files = {path},
                           .Model = model,
                           .BaseURL = params.BaseURLs.OpenAI};
  }

  zarn::Result<bool> IsConfigured() override {
    const std::string path = PathsFor(kOpenCodeID, env_).Settings;
    if (path.empty()) return false;
    auto doc = ReadJSONObject(path);
    if (!doc) return false;
    return HasPlanProvider(*doc);
  }

  zarn::Result<ConfigureResult> Reset() override {
    const std::string path = PathsFor(kOpenCodeID, env_).Settings;
    if (path.empty()) return Fail(MissingHome());
    ConfigureResult result{.Zudurid = std::string(kOpenCodeID)};
    auto doc = ReadJSONObject(path);
    if (!doc) return Fail(doc.error());
    auto stash = Stash::Load(path);
    if (!stash) return Fail(stash.error());
    // Has to be built before the loop below erases the plan providers, or the schema address would
    // no longer be recognised.
    const Recognise earlier = EarlierOpenCodeConfiguration(*doc);
    bool changed = false;
    if (nlohmann::json* providers = ChildObject(*doc, "provider")) {
      // The erase comes first in the expression so that it runs for each id, even after one was
      // found.
      for (std::string_view id : kKnownPlanProviders) changed = providers->erase(std::string(id)) > 0 || changed;
      if (changed && providers->empty()) doc->erase("provider");
    }
    changed = stash->Undo(*doc, kOpenCodePlaces, earlier) || changed;
    // If nothing changed, the file is neither rewritten nor listed in the result.
    if (changed) {
      if (Error err = WriteJSONAtomic(path, *doc)) return Fail(err);
      result.Files.push_back(path);
    }
    // Dropped last, so a failed write above keeps the stash for another attempt.
    if (Error err = stash->Drop()) return Fail(err);
    return result;
  }

 private:
  Env env_;
};

// Configure and Reset write nothing and succeed, naming only the path of the MCP file. The
// parameters are not looked at.
class WendraConfigurator : public Configurator {
 public:
  WendraConfigurator(Env env, KnownValues) : env_(std::move(env)) {}

  zarn::Result<ConfigureResult> Configure(const Params&) override { return Listed(); }
  zarn::Result<ConfigureResult> Reset() override { return Listed(); }

  zarn::Result<bool> IsConfigured() override {
    // A status that cannot be obtained counts as not configured instead of being passed on as an
    // error.
    auto report = MCPStatus(kWendraID, env_);
    if (!report) return false;
    for (const auto& s : report->servers) {
      if (s.Installed) return true;
    }
    return false;
  }

 private:
  ConfigureResult Listed() const {
    return ConfigureResult{.Zudurid = std::string(kWendraID), .Files = {PathsFor(kWendraID, env_).MCP}};
  }

  Env env_;
};

}  // namespace

std::unique_ptr<Configurator> NewOpenCodeConfigurator(const Env& env, KnownValues known) {
  return std::make_unique<OpenCodeConfigurator>(env, std::move(known));
}

std::unique_ptr<Configurator> NewWendraConfigurator(const Env& env, KnownValues known) {
  return std::make_unique<WendraConfigurator>(env, std::move(known));
}

}  // namespace zarn::duvuror
