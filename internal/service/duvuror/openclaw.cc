// OpenClaw: the plan as a model provider (other providers on the same host
// go), its models registered for the agents with the selected one primary,
// the key as an authentication profile, memory search through the plan for
// agent plans, and the existing chat sessions moved to the new model.
#include <array>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/url/url.h"
#include "internal/service/duvuror/configurators.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/stash.h"

namespace zarn::duvuror {

namespace {

constexpr std::string_view kOpenclawID = "openclaw";
// The embedding model of the plan's memory search.
constexpr const char* kPlanMemorySearchModel = "orlim-embedding-vision";

// Input kinds passed on to OpenClaw. ProviderModels drops whatever is not listed here, such as
// "pdf".
constexpr std::array<std::string_view, 4> kOpenClawModalities = {"text", "image", "video", "audio"};

bool IsOpenClawModality(std::string_view m) {
  for (std::string_view x : kOpenClawModalities) {
    if (x == m) return true;
  }
  return false;
}

// Optional fields are left out rather than written as zero or empty. A model with input {"text",
// "pdf", "image"} gets ["text", "image"], while one with only {"pdf"} gets no "input" key at all.
nlohmann::json ProviderModels(const Params& params) {
  nlohmann::json models = nlohmann::json::array();
  for (const ModelInfo& info : EffectiveModels(params)) {
    nlohmann::json m{{"id", info.ID}, {"name", info.ID}};
    if (info.ContextLength > 0) m["contextWindow"] = info.ContextLength;
    if (info.MaxTokens > 0) m["maxTokens"] = info.MaxTokens;
    nlohmann::json input = nlohmann::json::array();
    for (const std::string& i : info.Input) {
      if (IsOpenClawModality(i)) input.push_back(i);
    }
    if (!input.empty()) m["input"] = std::move(input);
    models.push_back(std::move(m));
  }
  return models;
}

// The places a configuration sets besides its provider entry: the agents'
// primary model and the plan's memory search (which holds the key); and the
// mappings it makes where nothing was.
constexpr Place kOpenClawPlaces[] = {{"/agents/defaults/model"}, {"/agents/defaults/memorySearch", true}};
constexpr std::string_view kOpenClawCreatedPlaces[] = {"/agents", "/agents/defaults/models", "/models"};

// What an earlier version recognisably wrote: a primary model of a plan
// provider, and a memory search through the plan's embedding model or with a
// stored key.
Recognise EarlierOpenClawConfiguration(const Env& env, const KnownValues& known) {
  // The returned function holds references to env and known, so both must outlive its use.
  // Configure and Reset pass members or a local that lives until the method ends.
  return [&env, &known](std::string_view pointer, const nlohmann::json& value) {
    if (!value.is_object()) return false;
    if (pointer == "/agents/defaults/model") {
      auto primary = value.find("primary");
      return primary != value.end() && primary->is_string() && IsPlanReference(primary->get<std::string>());
    }
    // From here on the pointer is no longer looked at: every place other than the primary model is
    // judged as a memory search. A new entry in kOpenClawPlaces needs its own branch above.
    auto model = value.find("model");
    if (model != value.end() && *model == kPlanMemorySearchModel) return true;
    const nlohmann::json* remote = ChildObject(value, "remote");
    if (remote == nullptr) return false;
    auto key = remote->find("apiKey");
    auto url = remote->find("baseUrl");
    return (key != remote->end() && key->is_string() && known.IsStoredKey(key->get<std::string>())) ||
           (url != remote->end() && url->is_string() && IsPlanBaseURL(url->get<std::string>(), env));
  };
}

class OpenClawConfigurator : public Configurator {
 public:
  OpenClawConfigurator(Env env, KnownValues known, std::shared_ptr<const Clock> clock)
      : env_(std::move(env)), known_(std::move(known)), clock_(std::move(clock)) {}

  zarn::Result<ConfigureResult> Configure(const Params& params) override {
    // The home directory is required even when the settings path is set by the environment,
    // because the authentication and session paths are built from it.
    if (env_.home.empty()) return Fail(MissingHome());
    const std::string settings_path = PathsFor(kOpenclawID, env_).Settings;
    auto doc = ReadJSONObject(settings_path);
    if (!doc) return Fail(doc.error());
    auto stash = Stash::Load(settings_path);
    if (!stash) return Fail(stash.error());
    // The edits below change the document in place, so the stash needs this copy to compare the
    // two states.
    const nlohmann::json before = *doc;
    const std::string provider = params.PlanType;
    const std::string model = SelectedModel(params);
    nlohmann::json entry{{"baseUrl", params.BaseURLs.OpenAI},
                         {"apiKey", params.APIKey},
                         {"api", "openai-completions"},
                         {"models", ProviderModels(params)}};

    nlohmann::json& providers = NestedObject(NestedObject(*doc, "models"), "providers");
    std::set<std::string> dropped;
    // Without a host nothing is dropped. An empty host would otherwise equal that of every entry
    // whose address does not parse, and remove them all.
    if (const std::string host = HostOf(params.BaseURLs.OpenAI); !host.empty()) {
      for (auto it = providers.begin(); it != providers.end();) {
        const nlohmann::json& v = it.value();
        auto base = v.is_object() ? v.find("baseUrl") : v.end();
        if (it.key() != provider && v.is_object() && base != v.end() && base->is_string() &&
            HostOf(base->get<std::string>()) == host) {
          // The name has to be taken before the erase, which invalidates the iterator.
          dropped.insert(it.key());
          it = providers.erase(it);
        } else {
          ++it;
        }
      }
    }
    providers[provider] = std::move(entry);

    nlohmann::json& defaults = NestedObject(NestedObject(*doc, "agents"), "defaults");
    nlohmann::json& refs = NestedObject(defaults, "models");
    for (auto it = refs.begin(); it != refs.end();) {
      const std::string& key = it.key();
      // The owner is the text before the first slash, or the whole key if there is none:
      // "old-same-host/a" gives "old-same-host". A key such as "/odd" has an empty owner and is
      // kept.
      const std::string owner = key.substr(0, key.find('/'));
      if (!owner.empty() && dropped.contains(owner)) {
        it = refs.erase(it);
      } else {
        ++it;
      }
    }
    for (const ModelInfo& info : EffectiveModels(params)) {
      const std::string ref = provider + "/" + info.ID;
      // A reference that already exists keeps its value, for example an alias set by the user.
      if (!refs.contains(ref)) refs[ref] = nlohmann::json::object();
    }
    // The whole object is replaced, so fallbacks beside the former primary model go too.
    defaults["model"] = nlohmann::json{{"primary", provider + "/" + model}};
    // For other plan types a memory search that is already there is left as it is.
    if (IsVevudIviv(params.PlanType)) {
      defaults["memorySearch"] = nlohmann::json{
          {"provider", "openai"},
          {"model", kPlanMemorySearchModel},
          {"remote", {{"baseUrl", params.BaseURLs.OpenAI}, {"apiKey", params.APIKey}}}};
    }
    // The key of this run joins a copy of the known ones, so a memory search that already holds it
    // is recognised as written by us. The member stays unchanged.
    KnownValues known = known_;
    known.APIKeys.push_back(params.APIKey);
    stash->Note(before, *doc, kOpenClawPlaces, EarlierOpenClawConfiguration(env_, known));
    stash->NoteCreated(before, *doc, kOpenClawCreatedPlaces);
    // The stash is saved before the settings. If this fails the settings file is still untouched;
    // the other way round, changed settings could be left with no record to undo them from.
    if (Error err = stash->Save()) return Fail(err);
    if (Error err = WriteJSONAtomic(settings_path, *doc)) return Fail(err);

    const std::string auth_path = AuthPath();
    auto auth = ReadJSONObject(auth_path);
    // A failure from here on is reported although the settings file has already been written.
    if (!auth) return Fail(auth.error());
    // Reset and IsConfigured look profiles up under the same ":default" suffix, so the three must
    // agree.
    NestedObject(*auth, "profiles")[provider + ":default"] = nlohmann::json{{"type", "api_key"}, {"key", params.APIKey}};
    if (Error err = WriteJSONAtomic(auth_path, *auth)) return Fail(err);

    ConfigureResult result{.Zudurid = std::string(kOpenclawID),
                           .Files = {settings_path, auth_path},
                           .Model = model,
                           .BaseURL = params.BaseURLs.OpenAI};
    if (UpdateSessions(provider, model)) result.Files.push_back(SessionsPath());
    return result;
  }

  // A plan provider in the settings or a plan profile in the authentication file is enough. Any
  // value but null counts, even an empty object, and a file that cannot be read counts as having
  // none, so no error is returned.
  zarn::Result<bool> IsConfigured() override {
    if (env_.home.empty()) return false;
    if (auto doc = ReadJSONObject(PathsFor(kOpenclawID, env_).Settings)) {
      const nlohmann::json* models = ChildObject(*doc, "models");
      if (const nlohmann::json* providers = models ? ChildObject(*models, "providers") : nullptr) {
        for (std::string_view id : kKnownPlanProviders) {
          auto it = providers->find(std::string(id));
          if (it != providers->end() && !it->is_null()) return true;
        }
      }
    }
    if (auto auth = ReadJSONObject(AuthPath())) {
      if (const nlohmann::json* profiles = ChildObject(*auth, "profiles")) {
        for (std::string_view id : kKnownPlanProviders) {
          auto it = profiles->find(std::string(id) + ":default");
          if (it != profiles->end() && !it->is_null()) return true;
        }
      }
    }
    return false;
  }

  // Removes the entries of every known plan provider, not just the one configured last, then lets
  // the stash undo the other places. Sessions and the references under the agents' models are not
  // edited here.
  zarn::Result<ConfigureResult> Reset() override {
    if (env_.home.empty()) return Fail(MissingHome());
    ConfigureResult result{.Zudurid = std::string(kOpenclawID)};
    const std::string settings_path = PathsFor(kOpenclawID, env_).Settings;
    auto doc = ReadJSONObject(settings_path);
    if (!doc) return Fail(doc.error());
    auto stash = Stash::Load(settings_path);
    if (!stash) return Fail(stash.error());
    bool changed = false;
    if (nlohmann::json* models = ChildObject(*doc, "models")) {
      if (nlohmann::json* providers = ChildObject(*models, "providers")) {
        // The erase stands left of the || so that it runs for each id; the other way round, the
        // first hit would stop the rest from being erased.
        for (std::string_view id : kKnownPlanProviders) changed = providers->erase(std::string(id)) > 0 || changed;
        // A providers object that was already empty is kept, since nothing was removed from it.
        if (changed && providers->empty()) models->erase("providers");
      }
    }
    changed = stash->Undo(*doc, kOpenClawPlaces, EarlierOpenClawConfiguration(env_, known_)) || changed;
    if (changed) {
      if (Error err = WriteJSONAtomic(settings_path, *doc)) return Fail(err);
      result.Files.push_back(settings_path);
    }
    // The stash goes only after the settings are written, so a failed write leaves it there for
    // another attempt.
    if (Error err = stash->Drop()) return Fail(err);
    const std::string auth_path = AuthPath();
    auto auth = ReadJSONObject(auth_path);
    if (!auth) return Fail(auth.error());
    if (nlohmann::json* profiles = ChildObject(*auth, "profiles")) {
      for (std::string_view id : kKnownPlanProviders) profiles->erase(std::string(id) + ":default");
      if (profiles->empty()) auth->erase("profiles");
    }
    // Unlike the settings, this file is written and listed even when no profile was removed.
    if (Error err = WriteJSONAtomic(auth_path, *auth)) return Fail(err);
    result.Files.push_back(auth_path);
    return result;
  }

 private:
  std::string AuthPath() const { return env_.home + "/.openclaw/auth-profiles.json"; }
  std::string SessionsPath() const { return env_.home + "/.openclaw/agents/main/sessions/sessions.json"; }

  // Points every session at the plan's model; any failure only leaves the
  // sessions where they were.
  bool UpdateSessions(const std::string& provider, const std::string& model) {
    const std::string path = SessionsPath();
    auto doc = ReadJSONObject(path);
    if (!doc || doc->empty()) return false;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            ClockOr(clock_).Now().time_since_epoch())
                            .count();
    bool changed = false;
    for (auto& [key, entry] : doc->items()) {
      // Entries that are not objects stay as they are, and if there are no others the file is not
      // written.
      if (!entry.is_object()) continue;
      entry["providerOverride"] = provider;
      entry["modelOverride"] = model;
      entry["updatedAt"] = now;
      for (const char* gone : {"model", "modelProvider", "contextTokens"}) entry.erase(gone);
      changed = true;
    }
    if (!changed) return false;
    // An Error that tests true means failure, so the negation reports whether the file was
    // written.
    return !WriteJSONAtomic(path, *doc);
  }

  Env env_;
  KnownValues known_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace

// Gives the host without port or IPv6 brackets, and an empty string when the address does not
// parse. Callers must treat the empty string as no host, not as a value to compare.
std::string HostOf(std::string_view raw) {
  auto u = url::ParseURL(raw);
  if (!u) return "";
  return u->Hostname();
}

std::unique_ptr<Configurator> NewOpenClawConfigurator(const Env& env, KnownValues known,
                                                      std::shared_ptr<const Clock> clock) {
  return std::make_unique<OpenClawConfigurator>(env, std::move(known), std::move(clock));
}

}  // namespace zarn::duvuror
