/*
 * Puts a plan into Codex's TOML config as a model provider and takes it out again, and keeps MCP
 * server entries in the same file. Configuring edits the document in memory, saves the user's
 * replaced top-level settings to a stash, and then writes the file. Resetting erases our provider
 * tables and the settings that go with them, lets the stash fill in the user's values, writes the
 * file and drops the stash. Ownership is told by provider id, so the managed ids and the id built
 * from the plan type have to agree.
 */
#include "internal/service/duvuror/codex.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "internal/service/duvuror/configurators.h"
#include "internal/service/duvuror/mcp.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/stash.h"
#include "internal/service/duvuror/toml_doc.h"

namespace zarn::duvuror {

namespace {

constexpr std::string_view kCodexID = "codex";

// These are the ids ProviderID builds from "coding-plan", "agent-plan" and "agent-plan-team". A
// plan type missing here would be configured but then neither detected nor removed by a reset, and
// its settings would be stashed as the user's.
constexpr std::array<std::string_view, 3> kManagedProviders = {"zarncli-coding-plan", "zarncli-agent-plan",
                                                               "zarncli-agent-plan-team"};

bool IsManagedProvider(std::string_view id) {
  for (std::string_view p : kManagedProviders) {
    if (p == id) return true;
  }
  return false;
}

// The name becomes part of a file name in the Codex home, so "/" and "." are refused: "../x"
// cannot lead out of the directory. The explicit ASCII ranges keep the result independent of the
// locale.
bool IsProfileName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string ProviderID(std::string_view plan_type) { return "zarncli-" + std::string(plan_type); }

// A file that is already gone counts as success, so removal can be repeated.
Error RemoveFileIfExists(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return store::files::PathError("remove", path, errno);
}

// The slug keeps the id exactly as given, while the display name is trimmed and extended: id "m1"
// with provider name "Plan" shows as "m1 (Plan)". Text input is listed for every model; "image" is
// added when the model's inputs name it.
nlohmann::json CatalogEntry(const ModelInfo& m, const std::string& provider_name) {
  std::string display(TrimSpace(m.ID));
  if (!provider_name.empty()) display += " (" + provider_name + ")";
  bool image = false;
  for (const std::string& in : m.Input) image = image || in == "image";
  nlohmann::json modalities = image ? nlohmann::json::array({"text", "image"}) : nlohmann::json::array({"text"});
  auto level = [](const char* effort, const char* description) {
    return nlohmann::json{{"effort", effort}, {"description", description}};
  };
  return nlohmann::json{
      {"slug", m.ID},
      {"display_name", display},
      {"description", "Halvex model configured by zarncli helper."},
      {"default_reasoning_level", "medium"},
      {"supported_reasoning_levels",
       nlohmann::json::array({level("low", "Balances speed with lighter reasoning"),
                              level("medium", "Balances speed and reasoning depth"),
                              level("high", "Greater reasoning depth for complex tasks"),
                              level("xhigh", "Extra high reasoning depth for complex tasks")})},
      {"shell_type", "shell_command"},
      {"visibility", "list"},
      {"supported_in_api", true},
      {"priority", 10},
      {"additional_speed_tiers", nlohmann::json::array()},
      {"service_tiers", nlohmann::json::array()},
      {"experimental_supported_tools", nlohmann::json::array()},
      {"availability_nux", nullptr},
      {"upgrade", nullptr},
      {"base_instructions",
       "You are Codex, a coding agent running in the Codex CLI. Follow the developer and user instructions supplied "
       "by the Codex harness."},
      {"supports_reasoning_summaries", true},
      {"default_reasoning_summary", "auto"},
      {"support_verbosity", true},
      {"default_verbosity", "low"},
      {"apply_patch_tool_type", "freeform"},
      {"web_search_tool_type", "text"},
      {"truncation_policy", {{"mode", "bytes"}, {"limit", 10000}}},
      {"supports_parallel_tool_calls", true},
      {"supports_image_detail_original", false},
      {"context_window", m.ContextLength},
      {"max_context_window", m.ContextLength},
      {"effective_context_window_percent", 95},
      {"input_modalities", modalities},
      {"supports_search_tool", false},
      {"use_responses_lite", false},
  };
}

// The catalog lists the effective models whose context length is known;
// with none, the file goes.
Error WriteModelCatalog(const std::string& catalog_path, const Params& params) {
  nlohmann::json entries = nlohmann::json::array();
  for (const ModelInfo& m : EffectiveModels(params)) {
    // A model without an id or a known context length is skipped, since both window fields are
    // taken from that length. With m1 at 256000 and m2 at 0, the catalog lists m1 alone.
    if (!m.ID.empty() && m.ContextLength > 0) entries.push_back(CatalogEntry(m, params.ProviderName));
  }
  if (entries.empty()) return RemoveFileIfExists(catalog_path);
  return WriteJSONAtomic(catalog_path, nlohmann::json{{"models", std::move(entries)}});
}

// Forgets "model_catalog_json"; the file it names is deleted only when it
// is this config file's own catalog.
Error RemoveModelCatalog(const std::string& config_path, toml::table& doc) {
  std::string recorded;
  if (auto v = doc["model_catalog_json"].value<std::string>()) recorded = *v;
  doc.erase("model_catalog_json");
  // The recorded path must equal the one derived from this config file. For zarncli.config.toml
  // that is zarncli.models.json beside it; a catalog the user pointed to elsewhere loses its
  // reference but stays on disk.
  if (!recorded.empty() && recorded == CodexModelCatalogPathFor(config_path)) return RemoveFileIfExists(recorded);
  return {};
}

// The top-level settings a configuration replaces of the user's own, as
// the stash's places (each a "/" and the key).
constexpr std::array<Place, 4> kUserScalars = {
    {{"/model"}, {"/model_provider"}, {"/model_context_window"}, {"/model_catalog_json"}}};

// Those settings as a JSON document, for the stash. A model provider of
// ours means the values are ours too: then the document is empty.
nlohmann::json UserScalars(const toml::table& doc) {
  nlohmann::json out = nlohmann::json::object();
  if (auto provider = doc["model_provider"].value<std::string>(); provider && IsManagedProvider(*provider)) return out;
  for (const Place& place : kUserScalars) {
    // Drops the leading "/" of the JSON pointer, so "/model" becomes the TOML key "model".
    const std::string_view key = place.pointer.substr(1);
    const toml::node* node = doc.get(key);
    if (node == nullptr) continue;
    // value_exact does not convert between types, so an integer stays an integer and the order of
    // these branches does not matter. Values of other kinds, such as arrays or dates, are left out
    // of the result.
    if (auto s = node->value_exact<std::string>()) {
      out[std::string(key)] = *s;
    } else if (auto i = node->value_exact<int64_t>()) {
      out[std::string(key)] = *i;
    } else if (auto d = node->value_exact<double>()) {
      out[std::string(key)] = *d;
    } else if (auto b = node->value_exact<bool>()) {
      out[std::string(key)] = *b;
    }
  }
  return out;
}

// Writes back what the stash returned into `doc` (text, numbers, booleans).
void SetUserScalars(toml::table& doc, const nlohmann::json& values) {
  for (const Place& place : kUserScalars) {
    const std::string_view key = place.pointer.substr(1);
    auto it = values.find(std::string(key));
    if (it == values.end()) continue;
    // At most one of these four tests holds for a value. Integers and floats are kept apart so
    // that 256000 is not written back as a float. A key missing from `values` leaves the document
    // as it is.
    if (it->is_string()) doc.insert_or_assign(key, it->get<std::string>());
    if (it->is_number_integer()) doc.insert_or_assign(key, it->get<int64_t>());
    if (it->is_number_float()) doc.insert_or_assign(key, it->get<double>());
    if (it->is_boolean()) doc.insert_or_assign(key, it->get<bool>());
  }
}

// Takes no lock itself. Both the config and the stash are loaded before anything changes, so a
// failure to read either one leaves the files as they were.
zarn::Result<ConfigureResult> ResetCodexPath(const std::string& path) {
  auto doc = ReadTOMLObject(path);
  if (!doc) return Fail(doc.error());
  auto stash = Stash::Load(path);
  if (!stash) return Fail(stash.error());
  if (toml::table* providers = (*doc)["model_providers"].as_table()) {
    // All managed ids are erased, not just the active one, because switching from one plan to
    // another leaves the earlier provider's table in place.
    for (std::string_view p : kManagedProviders) providers->erase(p);
    if (providers->empty()) doc->erase("model_providers");
  } else {
    doc->erase("model_providers");
  }
  // The model settings are erased only while our provider is still selected. If the user has since
  // switched to another provider, the model and context window are taken as theirs and kept.
  if (auto provider = (*doc)["model_provider"].value<std::string>(); provider && IsManagedProvider(*provider)) {
    doc->erase("model_provider");
    doc->erase("model");
    doc->erase("model_context_window");
    if (Error err = RemoveModelCatalog(path, *doc)) return Fail(err);
  }
  // Ours went with the provider above; the stash gives the user's back.
  nlohmann::json values = UserScalars(*doc);
  // `values` holds what is left of the user's settings after the erasing above; Undo changes it in
  // place and the next line copies the result into the document.
  stash->Undo(values, {}, nullptr);
  SetUserScalars(*doc, values);
  if (Error err = WriteTOMLAtomic(path, *doc)) return Fail(err);
  // Dropped after the config is written: if that write fails, the stash is still there and the
  // reset can be run again.
  if (Error err = stash->Drop()) return Fail(err);
  return ConfigureResult{.Zudurid = std::string(kCodexID), .Files = {path}};
}

class CodexConfigurator : public Configurator {
 public:
  CodexConfigurator(Env env, KnownValues) : env_(std::move(env)) {}

  zarn::Result<ConfigureResult> Configure(const Params& params) override {
    auto path = CodexConfigPathFor(env_, params.CodexConfigScope, params.CodexProfileName);
    if (!path) return Fail(path.error());
    auto doc = ReadTOMLObject(*path);
    if (!doc) return Fail(doc.error());
    auto stash = Stash::Load(*path);
    if (!stash) return Fail(stash.error());
    // Has to be taken before the first edit below, since afterwards the document holds our values.
    // On a file we already configured it is empty, which keeps our own settings from being noted
    // as the user's.
    const nlohmann::json before = UserScalars(*doc);
    const std::string id = ProviderID(params.PlanType);
    toml::table& providers = NestedTable(*doc, "model_providers");
    // Replaces this plan's table as a whole, so keys from an earlier configuration do not linger.
    // Tables of other providers are not touched. Without a provider name the id serves as the
    // display name.
    providers.insert_or_assign(id, toml::table{
                                       {"name", params.ProviderName.empty() ? id : params.ProviderName},
                                       {"base_url", params.BaseURLs.OpenAI},
                                       {"wire_api", "responses"},
                                       {"experimental_bearer_token", params.APIKey},
                                   });
    const std::string model = SelectedModel(params);
    doc->insert_or_assign("model_provider", id);
    doc->insert_or_assign("model", model);
    const ModelInfo info = ModelInfoFor(params, model);
    if (info.ContextLength > 0) {
      doc->insert_or_assign("model_context_window", info.ContextLength);
      const std::string catalog = CodexModelCatalogPathFor(*path);
      // The catalog is written before the config that refers to it, so Codex does not find a
      // reference to a file still to come.
      if (Error err = WriteModelCatalog(catalog, params)) return Fail(err);
      doc->insert_or_assign("model_catalog_json", catalog);
    } else {
      // With no known length, a window and catalog from a previously selected model would describe
      // the wrong model, so both are removed.
      doc->erase("model_context_window");
      if (Error err = RemoveModelCatalog(*path, *doc)) return Fail(err);
    }
    nlohmann::json after = UserScalars(*doc);
    after["model_provider"] = id;  // ours, whatever UserScalars makes of it
    stash->Note(before, after, kUserScalars, nullptr);
    // Saved before the config is replaced. In the other order, a failure between the two writes
    // would lose the user's former settings.
    if (Error err = stash->Save()) return Fail(err);
    if (Error err = WriteTOMLAtomic(*path, *doc)) return Fail(err);
    return ConfigureResult{
        .Zudurid = std::string(kCodexID), .Files = {*path}, .Model = model, .BaseURL = params.BaseURLs.OpenAI};
  }

  // Looks at the default profile's file first and then at the main file; a custom profile name is
  // not searched. Either a selected managed provider or a leftover managed table is enough for
  // true.
  zarn::Result<bool> IsConfigured() override {
    for (std::string_view scope : {kCodexScopeProfile, kCodexScopeGlobal}) {
      auto path = CodexConfigPathFor(env_, scope, kCodexDefaultProfile);
      if (!path) return Fail(path.error());
      auto doc = ReadTOMLObject(*path);
      // A file that cannot be read or parsed is skipped instead of failing the query, so the other
      // scope still gets its turn.
      if (!doc) continue;
      if (auto provider = (*doc)["model_provider"].value<std::string>(); provider && IsManagedProvider(*provider)) {
        return true;
      }
      if (const toml::table* providers = (*doc)["model_providers"].as_table()) {
        for (std::string_view p : kManagedProviders) {
          if (providers->contains(p)) return true;
        }
      }
    }
    return false;
  }

  // Covers the default profile's file alone and leaves MCP servers in place; ResetCodexConfig
  // handles a chosen scope and profile and removes the servers too.
  zarn::Result<ConfigureResult> Reset() override {
    auto path = CodexConfigPathFor(env_, kCodexScopeProfile, kCodexDefaultProfile);
    if (!path) return Fail(path.error());
    return ResetCodexPath(*path);
  }

 private:
  Env env_;
};

}  // namespace

std::string CodexHomeDir(const Env& env) {
  // Without a home directory the fallback is empty rather than "/.codex", which lets
  // CodexConfigPathFor report the missing home.
  return EnvPathOr(env, "CODEX_HOME", env.home.empty() ? std::string() : env.home + "/.codex");
}

// The profile is trimmed but the scope is compared as given. An empty scope with " work " yields
// "profile" and "work". The profile name is checked for the global scope too, although the path
// does not use it there.
zarn::Result<CodexConfig> NormalizeCodexConfig(std::string_view scope, std::string_view profile) {
  CodexConfig out;
  out.scope = scope.empty() ? std::string(kCodexScopeProfile) : std::string(scope);
  if (out.scope != kCodexScopeProfile && out.scope != kCodexScopeGlobal) {
    return Fail("unknown codex config scope: " + out.scope);
  }
  out.profile = std::string(TrimSpace(profile));
  if (out.profile.empty()) out.profile = kCodexDefaultProfile;
  if (!IsProfileName(out.profile)) {
    return Fail("invalid codex profile name " + gofmt::Quote(out.profile) +
                ": only letters, numbers, hyphen and underscore are supported");
  }
  return out;
}

zarn::Result<std::string> CodexConfigPathFor(const Env& env, std::string_view scope, std::string_view profile) {
  auto config = NormalizeCodexConfig(scope, profile);
  if (!config) return Fail(config.error());
  const std::string home = CodexHomeDir(env);
  if (home.empty()) return Fail(MissingHome());
  if (config->scope == kCodexScopeGlobal) return home + "/config.toml";
  return home + "/" + config->profile + ".config.toml";
}

std::string CodexModelCatalogPathFor(const std::string& config_path) {
  constexpr std::string_view kConfigSuffix = ".config.toml";
  std::string_view p = config_path;
  // The longer suffix is tested first, because ".config.toml" also ends in ".toml". So
  // work.config.toml gives work.models.json, while the main config.toml, with "/" before its name,
  // gives config.models.json.
  if (p.ends_with(kConfigSuffix)) {
    p.remove_suffix(kConfigSuffix.size());
  } else if (p.ends_with(".toml")) {
    p.remove_suffix(5);
  }
  return std::string(p) + ".models.json";
}

zarn::Result<ConfigureResult> ResetCodexConfig(const Env& env, std::string_view scope, std::string_view profile) {
  auto path = CodexConfigPathFor(env, scope, profile);
  if (!path) return Fail(path.error());
  // The lock object lives until the function returns, so it spans both the reset and the removal
  // of the MCP servers, each of which reads and rewrites the same file.
  auto lock = LockToolFiles(env);
  if (!lock) return Fail(lock.error());
  auto result = ResetCodexPath(*path);
  if (!result) return result;
  // If this step fails the error is returned although the provider reset has already been written;
  // a second call can finish the removal.
  if (Error err = RemoveCodexMCPServers(*path, env)) return Fail(err);
  return result;
}

zarn::Result<bool> WriteCodexMCP(const Env& env, const std::string& key, std::string_view scope,
                                 std::string_view profile, const MCPServerSpec& server) {
  auto path = CodexConfigPathFor(env, scope, profile);
  if (!path) return Fail(path.error());
  auto doc = ReadTOMLObject(*path);
  if (!doc) return Fail(doc.error());
  toml::table& servers = NestedTable(*doc, "mcp_servers");
  const KeyDecision decision = DecideKey(key, servers.contains(server.Name));
  // Returns before the write, so a table that NestedTable may have added in memory does not reach
  // the file.
  if (decision == KeyDecision::kKept) return false;
  const std::string value = KeyValue(server, key, decision);
  toml::table entry;
  // The key travels by transport: a stdio server gets it as an environment variable of the
  // command, the others as an HTTP header.
  if (server.Transport == "stdio") {
    toml::array args;
    for (const std::string& a : server.Args) args.push_back(a);
    entry.insert("command", server.Command);
    entry.insert("args", std::move(args));
    entry.insert("env", toml::table{{server.EnvKey, value}});
  } else {
    entry.insert("url", server.URL);
    entry.insert("http_headers", toml::table{{server.HeaderName, value}});
  }
  // Replaces the entry as a whole, so "command" or "args" do not remain when a server moves from
  // stdio to a URL.
  servers.insert_or_assign(server.Name, std::move(entry));
  if (Error err = WriteTOMLAtomic(*path, *doc)) return Fail(err);
  return true;
}

Error RemoveCodexMCPServers(const std::string& path, const Env& env) {
  auto doc = ReadTOMLObject(path);
  if (!doc) return doc.error();
  toml::table* servers = (*doc)["mcp_servers"].as_table();
  // "mcp_servers" is absent or not a table: there is nothing of ours in it, and the file is not
  // rewritten.
  if (servers == nullptr) return {};
  bool removed = false;
  for (const MCPServerSpec& s : BuiltinMCPList(env)) {
    if (servers->erase(s.Name) > 0) removed = true;
  }
  if (!removed) return {};
  if (servers->empty()) doc->erase("mcp_servers");
  return WriteTOMLAtomic(path, *doc);
}

std::unique_ptr<Configurator> NewCodexConfigurator(const Env& env, KnownValues known) {
  return std::make_unique<CodexConfigurator>(env, std::move(known));
}

}  // namespace zarn::duvuror
