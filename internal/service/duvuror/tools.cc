/*
 * Keeps one constant table of coding-tool records and answers lookups on it. A record mixes plain
 * data with captureless lambdas, which convert to the function pointers of Tool, so whatever
 * depends on the Env is worked out anew on each call. A record is reached through Tools or
 * FindTool; its optional function pointers may be null and need a check before a call. RowOf joins
 * a record's row with the MCP support derived from its writers.
 */
#include "internal/service/duvuror/tools.h"

#include <unistd.h>

#include <climits>

#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "internal/service/duvuror/codex.h"
#include "internal/service/duvuror/configurators.h"

namespace zarn::duvuror {

namespace {

// The entry forms of the JSON-based tools.
nlohmann::json ClaudeEntry(const MCPServerSpec& s, const std::string& value) {
  if (s.Transport == "stdio") {
    // The doubled braces around the key and value make a one-member object; with single braces the
    // JSON library would build the array [key, value] instead.
    return {{"command", s.Command}, {"args", s.Args}, {"env", {{s.EnvKey, value}}}};
  }
  // Any transport other than "stdio" ends up here, so an unknown word is written as an HTTP
  // server.
  return {{"type", "http"}, {"url", s.URL}, {"headers", {{s.HeaderName, value}}}};
}

nlohmann::json OpenCodeEntry(const MCPServerSpec& s, const std::string& value) {
  if (s.Transport == "stdio") {
    // Program and arguments share one array here: Command "npx" with Args {"-y", "srv"} becomes
    // ["npx", "-y", "srv"].
    std::vector<std::string> command = {s.Command};
    command.insert(command.end(), s.Args.begin(), s.Args.end());
    return {{"type", "local"}, {"enabled", true}, {"command", command}, {"environment", {{s.EnvKey, value}}}};
  }
  return {{"type", "remote"}, {"enabled", true}, {"url", s.URL}, {"headers", {{s.HeaderName, value}}}};
}

nlohmann::json OpenClawEntry(const MCPServerSpec& s, const std::string& value) {
  if (s.Transport == "stdio") {
    return {{"command", s.Command}, {"args", s.Args}, {"env", {{s.EnvKey, value}}}};
  }
  // Only the remote form differs from ClaudeEntry: it names the protocol under "transport" and has
  // no "type".
  return {{"url", s.URL}, {"transport", "streamable-http"}, {"headers", {{s.HeaderName, value}}}};
}

// One file for settings and servers alike.
ToolPaths OneFile(std::string file) { return {file, file, ""}; }

// Designated initializers must follow the order of the fields in Tool, and a field left out keeps
// the default given there. The order of the records is the order Tools hands out.
const std::vector<Tool> kTools = {
    {.id = "claude-code",
     .row = [](const Env&) {
       return Def{"claude-code", "Claude Code", "claude", "npm install -g @anthropic-ai/claude-code", "node", "",
                  true};
     },
     .paths = [](const Env& env, Scope) -> ToolPaths {
       return {env.home + "/.claude/settings.json", env.home + "/.claude.json", ""};
     },
     .hosts =
         [](const Env& env) { return env.Get("CLAUDECODE") == "1" || env.Get("AI_AGENT").starts_with("claude-code"); },
     .make = NewClaudeConfigurator,
     .mcp_place = {"mcpServers"},
     .mcp_entry = ClaudeEntry},
    {.id = "codex",
     .row = [](const Env&) {
       return Def{"codex", "Codex", "codex", "npm install -g @openai/codex", "node", "", true};
     },
     .paths = [](const Env& env, Scope) { return OneFile(CodexHomeDir(env) + "/config.toml"); },
     .make = NewCodexConfigurator,
     .mcp_place = {"mcp_servers"},
     .header_holder = "http_headers",
     .inject_mcp = [](const Env& env, const MCPOptions& o, const MCPServerSpec& server, const std::string& key) {
       // The argument order changes here: the key goes second and the server last.
       return WriteCodexMCP(env, key, o.codex_scope, o.codex_profile, server);
     },
     .remove_mcp = [](const Env& env, const MCPOptions& o) {
       // The path depends on scope and profile and may fail to resolve; that error is returned
       // before any removal starts.
       auto path = CodexConfigPathFor(env, o.codex_scope, o.codex_profile);
       if (!path) return path.error();
       return RemoveCodexMCPServers(*path, env);
     }},
    {.id = "opencode",
     .row = [](const Env&) {
       return Def{"opencode", "OpenCode", "opencode", "npm install -g opencode-ai", "node", "", true};
     },
     .paths = [](const Env& env, Scope) {
       return OneFile(EnvPathOr(env, "OPENCODE_CONFIG", env.home + "/.config/opencode/opencode.json"));
     },
     .hosts = [](const Env& env) { return env.Get("OPENCODE") == "1"; },
     .make = NewOpenCodeConfigurator,
     .mcp_place = {"mcp"},
     .mcp_entry = OpenCodeEntry,
     .env_holder = "environment"},
    {.id = "openclaw",
     .row = [](const Env&) {
       return Def{"openclaw", "OpenClaw", "openclaw", "npm install -g openclaw", "node", "", true};
     },
     .paths = [](const Env& env, Scope) {
       return OneFile(EnvPathOr(env, "OPENCLAW_CONFIG_PATH", env.home + "/.openclaw/openclaw.json"));
     },
     .hosts = [](const Env& env) { return env.Get("OPENCLAW_CLI") == "1" || !IsBlank(env.Get("OPENCLAW_SHELL")); },
     .make = [](const Env& env, KnownValues known) { return NewOpenClawConfigurator(env, std::move(known)); },
     .mcp_place = {"mcp", "servers"},
     .mcp_entry = OpenClawEntry,
     .mcporter = true},
    {.id = "hermes",
     .row = [](const Env& env) {
       // This row alone reads the Env, as its install command contains an address looked up at
       // call time. The record sets neither mcp_entry nor inject_mcp, so SupportsMCP is false for
       // it.
       return Def{"hermes", "Hermes Agent", "hermes",
                  "curl -fsSL " + hosts::Get(hosts::kHermesInstallScript, env) + " | bash -s -- --skip-setup",
                  "python", "3.11", true};
     },
     .paths = [](const Env& env, Scope) -> ToolPaths {
       return {env.home + "/.hermes/config.yaml", "", env.home + "/.hermes/.env"};
     },
     .make = NewHermesConfigurator},
    {.id = "wendra",
     .row = [](const Env&) { return Def{"wendra", "Wendra", "", "", "", "", false}; },
     .paths = [](const Env& env, Scope scope) {
       // Project scope replaces only the MCP path. From /work/app it becomes
       // /work/app/.wendra/mcp.json, while the settings path stays under the home folder.
       ToolPaths paths = OneFile(env.home + "/.wendra/mcp.json");
       // A project's own file, under the working folder (the user's file
       // when that cannot be read).
       char cwd[PATH_MAX];
       if (scope == kScopeProject && getcwd(cwd, sizeof cwd) != nullptr) {
         paths.MCP = std::string(cwd) + "/.wendra/mcp.json";
       }
       return paths;
     },
     .make = NewWendraConfigurator,
     .project_scope = true,
     .mcp_place = {"mcpServers"},
     .mcp_entry = ClaudeEntry,
     .skills_agent = "wendra-cn"},
};

}  // namespace

const std::vector<Tool>& Tools() { return kTools; }

Def RowOf(const Tool& tool, const Env& env) {
  Def row = tool.row(env);
  // Overwrites whatever the row says, so the flag cannot disagree with the record: codex gets true
  // through inject_mcp alone.
  row.SupportsMCP = tool.SupportsMCP();
  return row;
}

// The match is exact, including case. The pointer leads into kTools, which is constant and never
// resized, so it stays valid while the program runs and must not be freed.
const Tool* FindTool(std::string_view id) {
  for (const Tool& t : kTools) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

}  // namespace zarn::duvuror
