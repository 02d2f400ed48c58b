// The six coding tools, each registered once: its catalog row, where it
// keeps its files per scope, whether it hosts the current run, its
// configurator, and how its MCP servers are written, read and removed.
// Everything the package does for "a tool" finds the tool here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/mcp.h"

namespace zarn::duvuror {

// One MCP server's entry in a tool's JSON settings, with its key value.
using MCPEntryForm = nlohmann::json (*)(const MCPServerSpec& server, const std::string& value);

struct Tool {
  std::string_view id;
  // Its catalog row, with this id; RowOf completes it with SupportsMCP.
  Def (*row)(const Env&);
  // The settings, MCP and environment files under the home folder; `scope`
  // picks the MCP file of a tool that keeps servers per project.
  ToolPaths (*paths)(const Env&, Scope);
  bool (*hosts)(const Env&) = nullptr;  // whether it runs us; null: never told
  std::unique_ptr<Configurator> (*make)(const Env&, KnownValues);
  bool project_scope = false;  // takes MCP servers per project too
  // The servers' place in the MCP file, level by level, their entry form,
  // and where an entry keeps a server's variables and headers.
  std::vector<std::string_view> mcp_place;
  MCPEntryForm mcp_entry = nullptr;
  std::string_view env_holder = "env";
  std::string_view header_holder = "headers";
  bool mcporter = false;  // OpenClaw turns its MCP skill on with the servers
  // A file of another format (Codex's TOML) is written by these instead.
  zarn::Result<bool> (*inject_mcp)(const Env&, const MCPOptions&, const MCPServerSpec&, const std::string& key) = nullptr;
  Error (*remove_mcp)(const Env&, const MCPOptions&) = nullptr;
  std::string_view skills_agent;  // the skills installer's name; empty: the id

  // Whether it takes MCP servers: it has a way to write them.
  bool SupportsMCP() const { return mcp_entry != nullptr || inject_mcp != nullptr; }
};

// The tool's whole catalog row.
Def RowOf(const Tool& tool, const Env& env);

// The tools in catalog order, and one by id (null for an unknown id).
const std::vector<Tool>& Tools();
const Tool* FindTool(std::string_view id);

}  // namespace zarn::duvuror
