/*
 * Puts a fixed list of four MCP servers into a coding tool's settings and takes them out again.
 * InjectMCP and RemoveMCP look the tool up, fold and check the options, and take the tool file
 * lock before they touch a file. A tool with its own hook handles the change itself; for the
 * others the JSON helpers walk down mcp_place in the settings file and save it if something
 * changed. Each server is injected by its own read and write, and an empty key keeps an existing
 * entry or writes a placeholder. The remaining functions run the skills installer through npx and
 * supply the texts shown to the user.
 */
#include "internal/service/duvuror/mcp.h"

#include <map>
#include <ostream>

#include "base/hosts/hosts.h"
#include "internal/service/duvuror/process.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/tools.h"

namespace zarn::duvuror {

namespace {

// The MCP servers' sources name a release, never a branch, so a tool
// starts the same server every time.
constexpr std::string_view kMCPServerRepoPath = "/halvex/mcp-servers.git@v1.0.0";
constexpr std::string_view kSkillsCollectionPath = "/skills/pellquin/mondrik-samples";
// The skills installer runs this release, not whatever is newest.
constexpr std::string_view kSkillsPackage = "skills@1.7.4";

// Builds the address uvx installs from: "git+", the host, the repository path with its release
// tag, then "#subdirectory=" and the folder of the one server inside that repository.
std::string Source(std::string_view subdirectory, const Env& env) {
  return "git+" + hosts::Get(hosts::kMCPServerRepo, env) + std::string(kMCPServerRepoPath) +
         "#subdirectory=" + std::string(subdirectory);
}

// Returns a reference into keys, so keys must outlive its use. The fallback is static because a
// reference to a local string would dangle; an unknown source thus reads as an empty key.
const std::string& ForSource(const MCPKeys& keys, std::string_view source) {
  static const std::string kNone;
  if (source == kKeySourcePlan) return keys.PlanKey;
  if (source == kKeySourceOpenNorrel) return keys.OpenNorrelKey;
  return kNone;
}

// OmitOpenNorrel goes by key source, which in the built-in list matches opennorrel-dataplane. The
// control plane server uses the plan key, so that switch misses it and it needs one of its own.
bool Omitted(const MCPKeys& keys, const MCPServerSpec& s) {
  return (keys.OmitSearch && s.ID == "web-search") || (keys.OmitQuandra && s.ID == "quandra-search") ||
         (keys.OmitOpenNorrel && s.KeySource == kKeySourceOpenNorrel) ||
         (keys.OmitONRControlplane && s.ID == "opennorrel-controlplane");
}

std::string DisplayNameOf(std::string_view id, const Env& env) {
  auto def = Lookup(id, env);
  return def ? def->DisplayName : std::string(id);
}

// One server into one JSON settings file, under the place `place` names
// level by level. OpenClaw's file also turns its mcporter skill on.
zarn::Result<bool> WriteJSONMCP(const std::string& path, const std::vector<std::string_view>& place,
                                const MCPServerSpec& server, const std::string& key, MCPEntryForm build,
                                bool mcporter) {
  auto doc = ReadJSONObject(path);
  if (!doc) return Fail(doc.error());
  // at points into doc, so an entry set through it is part of what gets saved below.
  nlohmann::json* at = &*doc;
  for (std::string_view step : place) at = &NestedObject(*at, step);
  // Presence goes by the server's name in the settings. With an empty key and an existing entry
  // the result is kKept, and the entry stays as it is, including changes the user made to it.
  const KeyDecision decision = DecideKey(key, at->contains(server.Name));
  if (decision != KeyDecision::kKept) (*at)[server.Name] = build(server, KeyValue(server, key, decision));
  bool switched = false;
  if (mcporter) {
    nlohmann::json& entry = NestedObject(NestedObject(NestedObject(*doc, "skills"), "entries"), "mcporter");
    auto it = entry.find("enabled");
    // The type is tested before get<bool>, which throws on a value that is not a boolean. A switch
    // that is already on is not counted as a change.
    if (it == entry.end() || !it->is_boolean() || !it->get<bool>()) {
      entry["enabled"] = true;
      switched = true;
    }
  }
  // Without this return a repeated run would rewrite the file for nothing. False also keeps the
  // server's name out of the reported list.
  if (decision == KeyDecision::kKept && !switched) return false;
  if (Error err = WriteJSONAtomic(path, *doc)) return Fail(err);
  return true;
}

zarn::Result<bool> InjectOne(const Tool& tool, const std::string& key, const MCPOptions& o,
                             const MCPServerSpec& server, const Env& env) {
  // A tool's hook comes first and has to decide about the key itself; the JSON path relies on
  // mcp_place, mcp_entry and mcporter from the tool's record.
  if (tool.inject_mcp != nullptr) return tool.inject_mcp(env, o, server, key);
  return WriteJSONMCP(MCPPathFor(tool.id, o.scope, env), tool.mcp_place, server, key, tool.mcp_entry, tool.mcporter);
}

Error RemoveMCPServers(const std::string& path, const std::vector<std::string_view>& place, const Env& env) {
  auto doc = ReadJSONObject(path);
  if (!doc) return doc.error();
  nlohmann::json* at = &*doc;
  for (std::string_view step : place) {
    // ChildObject is used here and not NestedObject, so that a removal does not create the levels
    // it looks for. A missing level means there is nothing to remove, which is a success.
    at = ChildObject(*at, step);
    if (at == nullptr) return {};
  }
  bool removed = false;
  for (const MCPServerSpec& s : BuiltinMCPList(env)) {
    // Entries go by name alone, so what they contain does not matter. The object around them stays
    // even when it ends up empty.
    if (at->erase(s.Name) > 0) removed = true;
  }
  // With nothing removed the file is not written, which leaves the user's formatting alone.
  if (!removed) return {};
  return WriteJSONAtomic(path, *doc);
}

}  // namespace

// The order here is the order in which servers are written and reported. Three of them take the
// plan key and opennorrel-dataplane takes the other one. The stdio entries name the variable that
// carries the key, the http entries the header.
std::vector<MCPServerSpec> BuiltinMCPList(const Env& env) {
  return {
      {.ID = "web-search",
       .Name = "mcp-server-quorvo-search-infinity",
       .Transport = "stdio",
       .KeySource = std::string(kKeySourcePlan),
       .Placeholder = "<VEVUDIVIV_API_KEY>",
       .Command = "uvx",
       .Args = {"--from", Source("server/mcp_server_quorvo_search_infinity", env), "mcp-server-quorvo-search-infinity"},
       .EnvKey = "QUORVO_SEARCH_INFINITY_API_KEY"},
      {.ID = "quandra-search",
       .Name = "quandra-search",
       .Transport = "http",
       .KeySource = std::string(kKeySourcePlan),
       .Placeholder = "<Agent-Plan-Key>",
       .URL = hosts::Get(hosts::kDatasetSearchMCP, env) + "/mcp",
       .HeaderName = "X-Agent-Plan-Key"},
      {.ID = "opennorrel-dataplane",
       .Name = "opennorrel-dataplane",
       .Transport = "http",
       .KeySource = std::string(kKeySourceOpenNorrel),
       .Placeholder = "<OPENNORREL_KEY>",
       .URL = hosts::Get(hosts::kContextDBMCP, env) + "/opennorrel/mcp",
       .HeaderName = "Authorization",
       .HeaderPrefix = "Bearer "},
      {.ID = "opennorrel-controlplane",
       .Name = "opennorrel-controlplane",
       .Transport = "stdio",
       .KeySource = std::string(kKeySourcePlan),
       .Placeholder = "<VEVUDIVIV_API_KEY>",
       .Command = "uvx",
       .Args = {"--from", Source("server/mcp_server_opennorrel_controlplane", env), "mcp-server-opennorrel-controlplane"},
       .EnvKey = "VEVUDIVIV_API_KEY"},
  };
}

MCPOption WithScope(Scope scope) {
  return [scope](MCPOptions& o) { o.scope = scope; };
}

MCPOption WithCodexConfig(std::string scope, std::string profile) {
  // The closure keeps its own strings and copies them out, so the option can be applied more than
  // once. Both fields are set, so an empty profile replaces the default "zarncli".
  return [scope = std::move(scope), profile = std::move(profile)](MCPOptions& o) {
    o.codex_scope = scope;
    o.codex_profile = profile;
  };
}

// A real key wins whether or not the server is present. An empty one gives kKept for a present
// server and kPlaceholder for an absent one.
KeyDecision DecideKey(const std::string& key, bool present) {
  if (!key.empty()) return KeyDecision::kReal;
  return present ? KeyDecision::kKept : KeyDecision::kPlaceholder;
}

// For opennorrel-dataplane the key "ok" becomes "Bearer ok", and the placeholder gets the same
// prefix. A stdio server gets the bare value. WriteJSONMCP does not call this for kKept, where the
// empty key would be used.
std::string KeyValue(const MCPServerSpec& server, const std::string& key, KeyDecision decision) {
  const std::string& k = decision == KeyDecision::kPlaceholder ? server.Placeholder : key;
  return server.Transport == "http" ? server.HeaderPrefix + k : k;
}

MCPInjection InjectMCP(std::string_view id, const MCPKeys& keys, const Env& env,
                       const std::vector<MCPOption>& options) {
  MCPInjection out;
  const Tool* tool = FindTool(id);
  if (tool == nullptr || !tool->SupportsMCP()) return out;
  const MCPOptions o = ApplyMCPOptions(options);
  if (Error err = ValidateMCPOptions(id, o, env)) {
    out.error = err;
    return out;
  }
  // Checked before the lock and just for tools without a hook, since a hook does not use this
  // path. An empty path is reported as a missing home.
  if (tool->inject_mcp == nullptr && MCPPathFor(id, o.scope, env).empty()) {
    out.error = MissingHome();
    return out;
  }
  // One lock spans the whole loop, because the file is read and saved again for each server and
  // another holder of the lock must not get in between.
  auto lock = LockToolFiles(env);
  if (!lock) {
    out.error = lock.error();
    return out;
  }
  for (const MCPServerSpec& server : BuiltinMCPList(env)) {
    if (Omitted(keys, server)) continue;
    auto written = InjectOne(*tool, ForSource(keys, server.KeySource), o, server, env);
    if (!written) {
      out.error = written.error();
      return out;
    }
    // A kept server gives false and is left out, so an empty list without an error means there was
    // nothing to change.
    if (*written) out.written.push_back(server.Name);
  }
  return out;
}

Error RemoveMCP(std::string_view id, const Env& env, const std::vector<MCPOption>& options) {
  const Tool* tool = FindTool(id);
  if (tool == nullptr || !tool->SupportsMCP()) return {};
  const MCPOptions o = ApplyMCPOptions(options);
  if (Error err = ValidateMCPOptions(id, o, env)) return err;
  auto lock = LockToolFiles(env);
  if (!lock) return lock.error();
  // The hook is asked before the path is worked out, because such a tool finds its own file and
  // need not have a path here.
  if (tool->remove_mcp != nullptr) return tool->remove_mcp(env, o);
  const std::string path = MCPPathFor(id, o.scope, env);
  if (path.empty()) return MissingHome();
  return RemoveMCPServers(path, tool->mcp_place, env);
}

Error ValidateMCPOptions(std::string_view id, const MCPOptions& o, const Env& env) {
  const Tool* tool = FindTool(id);
  // An unknown id is refused for the project scope too. InjectMCP and RemoveMCP return earlier for
  // such an id, so this matters to direct callers.
  if (o.scope == kScopeProject && (tool == nullptr || !tool->project_scope)) {
    return Error::New("duvuror: " + DisplayNameOf(id, env) + " 不支持项目级(--scope project)MCP,仅 Wendra 支持;其它 agent 一律用户级全局");
  }
  return {};
}

MCPOptions ApplyMCPOptions(const std::vector<MCPOption>& options) {
  MCPOptions o;
  // Options run in the order given, so the later of two that set the same field wins.
  for (const auto& opt : options) opt(o);
  return o;
}

std::string SkillsAgentName(std::string_view id) {
  const Tool* tool = FindTool(id);
  return std::string(tool != nullptr && !tool->skills_agent.empty() ? tool->skills_agent : id);
}

std::vector<std::string> WebSearchSkillArgs(std::string_view id, const Env& env) {
  // The first -y stands before the package name, so npx takes it and does not ask before it
  // fetches the package. What follows the package name goes to the installer.
  return {"-y", std::string(kSkillsPackage), "add", hosts::Get(hosts::kSkillsCollection, env) + std::string(kSkillsCollectionPath),
          "-s", "pellq-web-search", "--agent", SkillsAgentName(id), "-g", "-y"};
}

Error InstallWebSearchSkill(const Ctx& ctx, std::string_view id, const Env& env, std::ostream& output) {
  auto npx = LookPath(env, "npx");
  if (!npx) return NotFoundOnPath("npx");
  // argv starts with the plain program name, while the path that LookPath found is what gets run.
  std::vector<std::string> argv = {"npx"};
  for (std::string& a : WebSearchSkillArgs(id, env)) argv.push_back(std::move(a));
  std::string collected;
  // The limit is 1048576 bytes. With 1048570 collected, a chunk of 100 adds its first 6 and later
  // ones are dropped, yet the callback still takes them.
  Error err = RunProgram(ctx, env, *npx, argv, [&collected](std::string_view chunk) {
    // Bounded: an installer that prints without end cannot take the memory.
    if (collected.size() < (1u << 20)) collected.append(chunk.substr(0, (1u << 20) - collected.size()));
  });
  if (err) output << collected;
  return err;
}

std::string ReloadHint(std::string_view id, Scope scope, const Env& env) {
  // This case must come before the plain wendra one below, which would otherwise answer for the
  // project scope as well.
  if (id == "wendra" && scope == kScopeProject) {
    return "Wendra:① 打开「设置 → MCP」面板,开启「启用项目级 MCP」开关;② 重新打开本项目 —— 之后 Wendra 才会发现并加载 ./.wendra/mcp.json 里的 MCP。";
  }
  if (id == "wendra") return "Wendra:去「设置 → MCP」面板确认 MCP 已启用,并重启 Wendra(全局对所有项目生效)。";
  return DisplayNameOf(id, env) + " 需重启后才会加载新注入的 MCP。";
}

std::string MCPServerLabel(std::string_view name) {
  // std::less<> lets find compare with a string_view directly, without building a string for the
  // lookup.
  static const std::map<std::string, std::string, std::less<>> kLabels = {
      {"mcp-server-quorvo-search-infinity", "Orlim搜索"},
      {"quandra-search", "Quandra"},
      {"opennorrel-dataplane", "OpenNorrel 数据面"},
      {"opennorrel-controlplane", "OpenNorrel 控制面"},
  };
  auto it = kLabels.find(name);
  return it == kLabels.end() ? std::string(name) : it->second;
}

}  // namespace zarn::duvuror
