// Codex: the plan as a model provider of Codex in a profile file of our own
// beside Codex's main file ("profile" scope) or in the main file itself
// ("global"), a model-catalog file describing the plan's models, and the
// MCP servers in the same file.
#pragma once

#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/service/duvuror/catalog.h"

namespace zarn::duvuror {

struct MCPServerSpec;

inline constexpr std::string_view kCodexScopeProfile = "profile";
inline constexpr std::string_view kCodexScopeGlobal = "global";
inline constexpr std::string_view kCodexDefaultProfile = "zarncli";

// CODEX_HOME (through ResolveHomePath) when set, else ~/.codex.
std::string CodexHomeDir(const Env& env);

struct CodexConfig {
  std::string scope;
  std::string profile;
};
// An empty scope is "profile"; other scopes than "profile" and "global"
// fail with "unknown codex config scope: SCOPE". The trimmed name, empty
// meaning "zarncli", must be letters, digits, "_" and "-" only, else
// "invalid codex profile name "NAME": only letters, numbers, hyphen and
// underscore are supported".
zarn::Result<CodexConfig> NormalizeCodexConfig(std::string_view scope, std::string_view profile);

// The config file of a scope and profile: "<profile>.config.toml" or
// "config.toml" in the Codex home.
zarn::Result<std::string> CodexConfigPathFor(const Env& env, std::string_view scope, std::string_view profile);

// The model-catalog file that belongs to a config file.
std::string CodexModelCatalogPathFor(const std::string& config_path);

// Resets the file of that scope and profile and removes the four MCP
// servers from it.
zarn::Result<ConfigureResult> ResetCodexConfig(const Env& env, std::string_view scope, std::string_view profile);

// The MCP server's table in the file of that scope and profile, with `key`
// (or, without one, the entry that is there, else the placeholder). True
// when the file was written.
zarn::Result<bool> WriteCodexMCP(const Env& env, const std::string& key, std::string_view scope,
                                 std::string_view profile, const MCPServerSpec& server);

// Removes the four MCP servers from the file, and "mcp_servers" when that
// is left empty; writes only when something was removed.
Error RemoveCodexMCPServers(const std::string& path, const Env& env);

}  // namespace zarn::duvuror
