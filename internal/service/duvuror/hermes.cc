// Hermes Agent: the plan filed as a provider in its YAML settings and made
// the active model; Reset also drops the plan's key variables from its
// environment file.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "internal/service/duvuror/configurators.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/stash.h"

namespace zarn::duvuror {

namespace {

constexpr std::string_view kHermesID = "hermes";

struct HermesMapping {
  std::string_view plan_type;
  std::string_view legacy_provider;
  std::string_view name;
  std::string_view env_key;
};

constexpr std::array<HermesMapping, 3> kMappings = {{
    {"coding-plan", "halvex-coding-plan", "Halvex Zidozi Ruro", "HALVEX_API_KEY"},
    {"agent-plan", "halvex-agent-plan", "Halvex Vevud Iviv", "HALVEX_AGENT_PLAN_API_KEY"},
    {"agent-plan-team", "halvex-agent-plan", "Halvex Vevud Iviv", "HALVEX_AGENT_PLAN_API_KEY"},
}};

const HermesMapping* MappingFor(std::string_view plan_type) {
  for (const auto& m : kMappings) {
    if (m.plan_type == plan_type) return &m;
  }
  return nullptr;
}

// The model section as a mapping: a text names the default model.
nlohmann::json ModelSection(const nlohmann::json& doc) {
  auto it = doc.find("model");
  if (it == doc.end()) return nlohmann::json::object();
  if (it->is_object()) return *it;
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return nlohmann::json::object();
    return nlohmann::json{{"default", s}};
  }
  return nlohmann::json::object();
}

// Whether the model section makes one of our providers the active one.
bool IsOurModelSection(const nlohmann::json& section) {
  auto active = section.find("provider");
  if (active == section.end() || !active->is_string()) return false;
  for (const auto& m : kMappings) {
    if (m.legacy_provider == active->get_ref<const std::string&>()) return true;
  }
  return false;
}

// Lines of the file split at every line feed.
std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t end = content.find('\n', i);
    out.push_back(content.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return out;
}

// Lines are compared as they are: one with a blank before the key is not
// the key's line.
bool IsKeyLine(std::string_view line, std::string_view key) {
  return line.starts_with(key) && line.substr(key.size()).starts_with("=");
}

Result<std::optional<std::string>> ReadEnvFile(const std::string& path) {
  auto text = store::files::ReadFile(path);
  if (!text) {
    if (store::files::IsNotExist(text.error())) return std::optional<std::string>();
    return Fail(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

Result<bool> HasEnvValue(const std::string& path, std::string_view key) {
  auto content = ReadEnvFile(path);
  if (!content) return Fail(content.error());
  if (!content->has_value()) return false;
  for (std::string_view line : SplitLines(**content)) {
    if (IsKeyLine(line, key)) return true;
  }
  return false;
}

// The value of a key's line, without the quotes around it.
std::string_view LineValue(std::string_view line, std::string_view key) {
  std::string_view v = TrimSpace(line.substr(key.size() + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

// Drops the key's lines that hold one of our keys, and every empty line with
// them, when there is such a line at all; the file is left alone otherwise.
// A line of the key with a value of the user's stays.
Result<bool> RemoveEnvValue(const std::string& path, std::string_view key, const KnownValues& known) {
  auto content = ReadEnvFile(path);
  if (!content) return Fail(content.error());
  if (!content->has_value()) return false;
  std::vector<std::string> kept;
  bool removed = false;
  for (std::string_view line : SplitLines(**content)) {
    if (IsKeyLine(line, key) && known.IsStoredKey(LineValue(line, key))) {
      removed = true;
    } else if (!line.empty()) {
      kept.emplace_back(line);
    }
  }
  if (!removed) return false;
  std::string out = Join(kept, "\n");
  if (!kept.empty()) out += '\n';
  if (Error err = WriteFileAtomic(path, out, kSettingsFileMode)) return Fail(err);
  return true;
}

// The model section is the one place a configuration changes besides its
// provider entry; it may hold a key of the user's.
constexpr Place kHermesPlaces[] = {{"/model", true}};

bool IsOurModel(std::string_view, const nlohmann::json& value) {
  return value.is_object() && IsOurModelSection(value);
}

class HermesConfigurator : public Configurator {
 public:
  HermesConfigurator(Env env, KnownValues known) : env_(std::move(env)), known_(std::move(known)) {}

  zarn::Result<ConfigureResult> Configure(const Params& params) override {
    const HermesMapping* m = MappingFor(params.PlanType);
    if (m == nullptr) {
      return Fail("duvuror: Hermes 不支持 plan 类型 " + gofmt::Quote(params.PlanType) +
                  "(仅 coding-plan / agent-plan / agent-plan-team)");
    }
    ToolPaths paths = PathsFor(kHermesID, env_);
    if (paths.Settings.empty()) return Fail(MissingHome());
    auto doc = ReadYAMLObject(paths.Settings);
    if (!doc) return Fail(doc.error());
    auto stash = Stash::Load(paths.Settings);
    if (!stash) return Fail(stash.error());
    // A model section that names one of our providers is ours, also where
    // the user has changed its model since.
    nlohmann::json before = *doc;
    if (IsOurModelSection(ModelSection(before))) before.erase("model");
    const std::string model = SelectedModel(params);
    nlohmann::json& providers = NestedObject(*doc, "providers");
    const std::string provider_key(m->legacy_provider);
    nlohmann::json entry = nlohmann::json::object();
    if (auto it = providers.find(provider_key); it != providers.end() && it->is_object()) entry = *it;
    entry["name"] = m->name;
    entry["base_url"] = params.BaseURLs.OpenAI;
    entry["api_key"] = params.APIKey;
    entry["model"] = model;
    nlohmann::json models = nlohmann::json::array();
    for (const ModelInfo& info : EffectiveModels(params)) {
      nlohmann::json item{{"id", info.ID}};
      if (info.ContextLength > 0) item["context_length"] = info.ContextLength;
      models.push_back(std::move(item));
    }
    entry["models"] = std::move(models);
    providers[provider_key] = std::move(entry);
    nlohmann::json section = ModelSection(*doc);
    section["provider"] = provider_key;
    section["default"] = model;
    (*doc)["model"] = std::move(section);
    stash->Note(before, *doc, kHermesPlaces, IsOurModel);
    if (Error err = stash->Save()) return Fail(err);
    if (Error err = WriteYAMLAtomic(paths.Settings, *doc)) return Fail(err);
    return ConfigureResult{.Zudurid = std::string(kHermesID),
                           .Files = {paths.Settings},
                           .Model = model,
                           .BaseURL = params.BaseURLs.OpenAI};
  }

  zarn::Result<bool> IsConfigured() override {
    ToolPaths paths = PathsFor(kHermesID, env_);
    if (paths.Settings.empty()) return false;
    if (auto doc = ReadYAMLObject(paths.Settings)) {
      if (const nlohmann::json* providers = ChildObject(*doc, "providers")) {
        for (const auto& m : kMappings) {
          auto it = providers->find(std::string(m.legacy_provider));
          if (it != providers->end() && !it->is_null()) return true;
        }
      }
    }
    for (const auto& m : kMappings) {
      auto found = HasEnvValue(paths.EnvFile, m.env_key);
      if (found && *found) return true;
    }
    return false;
  }

  zarn::Result<ConfigureResult> Reset() override {
    ToolPaths paths = PathsFor(kHermesID, env_);
    if (paths.Settings.empty()) return Fail(MissingHome());
    ConfigureResult result{.Zudurid = std::string(kHermesID)};
    // A settings file or a stash that cannot be used stops the reset before
    // any file changes.
    auto doc = ReadYAMLObject(paths.Settings);
    if (!doc) return Fail(doc.error());
    auto stash = Stash::Load(paths.Settings);
    if (!stash) return Fail(stash.error());
    bool env_written = false;
    for (const auto& m : kMappings) {
      auto removed = RemoveEnvValue(paths.EnvFile, m.env_key, known_);
      if (!removed) return Fail(removed.error());
      env_written = env_written || *removed;
    }
    if (env_written) result.Files.push_back(paths.EnvFile);
    bool changed = false;
    if (nlohmann::json* providers = ChildObject(*doc, "providers")) {
      for (const auto& m : kMappings) changed = providers->erase(std::string(m.legacy_provider)) > 0 || changed;
      if (changed && providers->empty()) doc->erase("providers");
    }
    if (nlohmann::json section = ModelSection(*doc); IsOurModelSection(section)) {
      for (const char* key : {"provider", "default", "model", "base_url", "api_key", "api_mode"}) section.erase(key);
      (*doc)["model"] = std::move(section);
      changed = true;
    }
    // Our section is cleared by its provider above; the stash gives the
    // user's back.
    changed = stash->Undo(*doc, {}, IsOurModel) || changed;
    if (changed) {
      if (Error err = WriteYAMLAtomic(paths.Settings, *doc)) return Fail(err);
      result.Files.push_back(paths.Settings);
    }
    if (Error err = stash->Drop()) return Fail(err);
    return result;
  }

 private:
  Env env_;
  KnownValues known_;
};

}  // namespace

std::unique_ptr<Configurator> NewHermesConfigurator(const Env& env, KnownValues known) {
  return std::make_unique<HermesConfigurator>(env, std::move(known));
}

}  // namespace zarn::duvuror
