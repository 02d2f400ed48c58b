/*
 * Reports for one coding tool which of the built-in MCP servers its settings hold and what sort of
 * key each carries. MCPStatus checks the request, finds the file and reads it, TOML or JSON, into
 * one JSON shape; each server is then looked up at the place the tool's description gives, and its
 * key is classified. CapabilityStatus runs MCPStatus and groups its rows, so both give the same
 * errors.
 */
#include "internal/service/duvuror/status.h"

#include <array>
#include <initializer_list>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/reflect/record_codec.h"
#include "internal/service/duvuror/codex.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/tools.h"
#include "internal/service/duvuror/toml_doc.h"

namespace zarn::duvuror {

ZARN_RECORD_CODEC(MCPServerStatus);
ZARN_RECORD_CODEC(Capability);
ZARN_RECORD_CODEC(AgentCapabilityStatus);

namespace {

// The two lists do not own their elements, which live as long as the static table below that they
// are written in; a group filled from a temporary list would be left dangling. `primary` is the
// server whose state stands for the whole group.
struct CapabilityGroup {
  std::string_view key;
  std::string_view name;
  std::initializer_list<std::string_view> forms;
  std::initializer_list<std::string_view> servers;
  std::string_view primary;
};

const std::array<CapabilityGroup, 3>& CapabilityGroups() {
  static const std::array<CapabilityGroup, 3> groups = {{
      {"web-search", "Orlim搜索", {"skill", "mcp"}, {"mcp-server-quorvo-search-infinity"},
       "mcp-server-quorvo-search-infinity"},
      {"quandra", "专业数据集", {"mcp"}, {"quandra-search"}, "quandra-search"},
      {"agent-memory", "Agent 记忆", {"mcp"}, {"opennorrel-dataplane", "opennorrel-controlplane"},
       "opennorrel-controlplane"},
  }};
  return groups;
}

// Only the parts the status looks at: tables and texts; other values are
// kept as null, which is neither.
nlohmann::json TablesAndTexts(const toml::table& t) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : t) {
    if (const toml::table* sub = v.as_table()) {
      out[std::string(k.str())] = TablesAndTexts(*sub);
    } else if (const auto* s = v.as_string()) {
      out[std::string(k.str())] = s->get();
    } else {
      // A key given as a number thus becomes null and is no text for StoredKey, just as a number
      // in a JSON file is none.
      out[std::string(k.str())] = nullptr;
    }
  }
  return out;
}

// A server's entry at the tool's place for servers.
const nlohmann::json* ServerEntry(const Tool& tool, const nlohmann::json& doc, std::string_view name) {
  const nlohmann::json* at = &doc;
  for (std::string_view step : tool.mcp_place) {
    at = ChildObject(*at, step);
    if (at == nullptr) return nullptr;
  }
  // An entry that is no mapping, such as a server name with a plain text, comes out as null and
  // counts as not installed.
  return ChildObject(*at, name);
}

std::string StoredKey(const Tool& tool, const nlohmann::json& entry, const MCPServerSpec& s) {
  const bool stdio = s.Transport == "stdio";
  const nlohmann::json* holder = ChildObject(entry, stdio ? tool.env_holder : tool.header_holder);
  // Each gap from here on gives "", which ClassifyMCPKey calls a placeholder: the server is
  // installed, but has no key where it is looked for.
  if (holder == nullptr) return "";
  auto it = holder->find(stdio ? s.EnvKey : s.HeaderName);
  if (it == holder->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::string ClassifyMCPKey(std::string_view stored, std::string_view placeholder, std::string_view prefix) {
  // The prefix goes before the trimming: "Bearer   " loses "Bearer " and trims to nothing, a
  // placeholder. Trimmed first, it would be "Bearer", which no longer starts with the prefix
  // "Bearer " and would pass as real.
  if (stored.starts_with(prefix)) stored.remove_prefix(prefix.size());
  stored = TrimSpace(stored);
  if (stored.empty() || stored == placeholder) return std::string(kKeyPlaceholder);
  return std::string(kKeyReal);
}

zarn::Result<MCPStatusReport> MCPStatus(std::string_view id, const Env& env, const std::vector<MCPOption>& options) {
  const Tool* tool = FindTool(id);
  if (tool == nullptr) return Fail("unknown harness: " + std::string(id));
  if (!tool->SupportsMCP()) return Fail("duvuror " + std::string(id) + " does not support MCP");
  const MCPOptions o = ApplyMCPOptions(options);
  if (Error err = ValidateMCPOptions(id, o, env)) return Fail(err);
  MCPStatusReport report{.id = std::string(id)};
  nlohmann::json doc;
  if (tool->inject_mcp != nullptr) {
    // Codex: the TOML file of the scope.
    auto path = CodexConfigPathFor(env, o.codex_scope, o.codex_profile);
    if (!path) return Fail(path.error());
    report.path = *path;
    auto table = ReadTOMLObject(report.path);
    if (!table) return Fail(table.error());
    doc = TablesAndTexts(*table);
  } else {
    report.path = MCPPathFor(id, o.scope, env);
    if (report.path.empty()) return Fail(MissingHome());
    auto read = ReadJSONObject(report.path);
    if (!read) return Fail(read.error());
    doc = std::move(*read);
  }
  // One row for each built-in server, found or not; other servers in the file are passed over.
  for (const MCPServerSpec& s : BuiltinMCPList(env)) {
    MCPServerStatus st{.Name = s.Name, .Transport = s.Transport, .KeyState = std::string(kKeyAbsent)};
    // The entry alone makes a server installed. "absent" is left only where there is no entry, as
    // ClassifyMCPKey returns one of the other two states.
    if (const nlohmann::json* entry = ServerEntry(*tool, doc, s.Name)) {
      st.Installed = true;
      st.KeyState = ClassifyMCPKey(StoredKey(*tool, *entry, s), s.Placeholder, s.HeaderPrefix);
    }
    report.servers.push_back(std::move(st));
  }
  return report;
}

zarn::Result<AgentCapabilityStatus> CapabilityStatus(std::string_view id, const Env& env,
                                                     const std::vector<MCPOption>& options) {
  auto report = MCPStatus(id, env, options);
  if (!report) return Fail(report.error());
  AgentCapabilityStatus out{.Agent = report->id, .MCPConfigPath = report->path};
  auto status_of = [&](std::string_view name) -> const MCPServerStatus* {
    for (const auto& s : report->servers) {
      if (s.Name == name) return &s;
    }
    return nullptr;
  };
  for (const CapabilityGroup& g : CapabilityGroups()) {
    Capability c{.Key = std::string(g.key), .Name = std::string(g.name), .KeyState = std::string(kKeyAbsent)};
    for (std::string_view f : g.forms) c.Forms.emplace_back(f);
    for (std::string_view name : g.servers) {
      if (const MCPServerStatus* s = status_of(name)) c.MCPServers.push_back(*s);
    }
    // The other servers are listed but do not count: with the dataplane installed and the
    // controlplane missing, agent-memory is not installed.
    if (const MCPServerStatus* p = status_of(g.primary)) {
      c.Installed = p->Installed;
      c.KeyState = p->KeyState;
    }
    out.Capabilities.push_back(std::move(c));
  }
  return out;
}

}  // namespace zarn::duvuror
