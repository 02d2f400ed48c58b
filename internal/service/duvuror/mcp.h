// The four MCP servers of an agent plan: written into a coding tool's
// settings with the keys the caller hands over or with placeholders,
// removed again, the web-search agent skill installer, and the texts shown
// around an injection.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/service/duvuror/catalog.h"

namespace zarn::duvuror {

inline constexpr std::string_view kKeySourcePlan = "plan_api_key";
inline constexpr std::string_view kKeySourceOpenNorrel = "opennorrel_key";

struct MCPServerSpec {
  std::string ID;
  std::string Name;       // the server's key in the tool's settings
  std::string Transport;  // "stdio" or "http"
  std::string KeySource;
  std::string Placeholder;
  std::string Command;  // stdio
  std::vector<std::string> Args;
  std::string EnvKey;
  std::string URL;  // http
  std::string HeaderName;
  std::string HeaderPrefix;
};

// The servers in their fixed order.
std::vector<MCPServerSpec> BuiltinMCPList(const Env& env);

struct MCPKeys {
  std::string PlanKey;
  std::string OpenNorrelKey;
  bool OmitSearch = false;
  bool OmitQuandra = false;
  bool OmitOpenNorrel = false;
  bool OmitONRControlplane = false;
};

struct MCPOptions {
  Scope scope = kScopeUser;
  std::string codex_scope = "profile";
  std::string codex_profile = "zarncli";
};
using MCPOption = std::function<void(MCPOptions&)>;
MCPOption WithScope(Scope scope);
MCPOption WithCodexConfig(std::string scope, std::string profile);
MCPOptions ApplyMCPOptions(const std::vector<MCPOption>& options);
// The project scope is for the IDE only: "duvuror: NAME 不支持项目级(--scope
// project)MCP,...".
Error ValidateMCPOptions(std::string_view id, const MCPOptions& o, const Env& env);

// How the key of one server in one file is decided.
enum class KeyDecision { kReal, kKept, kPlaceholder };
KeyDecision DecideKey(const std::string& key, bool present);
// The value written for a server: the key, or its placeholder, after an
// http server's header prefix.
std::string KeyValue(const MCPServerSpec& server, const std::string& key, KeyDecision decision);

struct MCPInjection {
  std::vector<std::string> written;  // the names of the servers written, in order
  Error error;                       // servers written before it stay written
};
// Writes the plan's servers into a tool's settings. An id not in the
// catalog, or of a tool without MCP, writes nothing.
MCPInjection InjectMCP(std::string_view id, const MCPKeys& keys, const Env& env,
                       const std::vector<MCPOption>& options = {});

// Removes the four servers from a tool's settings; the user's own stay.
Error RemoveMCP(std::string_view id, const Env& env, const std::vector<MCPOption>& options = {});

// The agent name the skills installer knows a tool by.
std::string SkillsAgentName(std::string_view id);
// The installer's arguments after "npx".
std::vector<std::string> WebSearchSkillArgs(std::string_view id, const Env& env);
// Runs the pinned skills installer; its output reaches `output` only when
// it fails.
Error InstallWebSearchSkill(const Ctx& ctx, std::string_view id, const Env& env, std::ostream& output);

// The note shown after an injection.
std::string ReloadHint(std::string_view id, Scope scope, const Env& env);
// A server's label, or the name itself.
std::string MCPServerLabel(std::string_view name);

}  // namespace zarn::duvuror
