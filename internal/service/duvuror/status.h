// Which of the plan's MCP servers a coding tool's settings hold, and with
// what kind of key, by server and grouped into the capabilities a plan
// offers. Only reads files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/service/duvuror/mcp.h"

namespace zarn::duvuror {

inline constexpr std::string_view kKeyReal = "real";
inline constexpr std::string_view kKeyPlaceholder = "placeholder";
inline constexpr std::string_view kKeyAbsent = "absent";

struct MCPServerStatus {
  std::string Name;
  std::string Transport;
  bool Installed = false;
  std::string KeyState;
};
ZARN_RECORD(MCPServerStatus,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Transport, "transport"),
            ZARN_FIELD(Installed, "installed"),
            ZARN_FIELD(KeyState, "key_state"));

struct Capability {
  std::string Key;
  std::string Name;
  std::vector<std::string> Forms;  // "skill", "mcp"
  bool Installed = false;
  std::string KeyState;
  std::vector<MCPServerStatus> MCPServers;
};
ZARN_RECORD(Capability,
            ZARN_FIELD(Key, "key"),
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Forms, "forms"),
            ZARN_FIELD(Installed, "installed"),
            ZARN_FIELD(KeyState, "key_state"),
            ZARN_FIELD(MCPServers, "mcp_servers"));

struct AgentCapabilityStatus {
  std::string Agent;
  std::string MCPConfigPath;
  std::vector<Capability> Capabilities;
};
ZARN_RECORD(AgentCapabilityStatus,
            ZARN_FIELD(Agent, "agent"),
            ZARN_FIELD(MCPConfigPath, "mcp_config_path"),
            ZARN_FIELD(Capabilities, "capabilities"));

struct MCPStatusReport {
  std::string id;
  std::string path;                      // the file that was read
  std::vector<MCPServerStatus> servers;  // in the order of BuiltinMCPList
};

// Errors: "unknown harness: ID", "duvuror ID does not support MCP", the
// scope refusal, and the read errors of the file; nothing is ever written.
zarn::Result<MCPStatusReport> MCPStatus(std::string_view id, const Env& env,
                                        const std::vector<MCPOption>& options = {});
zarn::Result<AgentCapabilityStatus> CapabilityStatus(std::string_view id, const Env& env,
                                                     const std::vector<MCPOption>& options = {});

// "placeholder" for a value that is empty or the placeholder once the
// header prefix and surrounding white space are gone, else "real".
std::string ClassifyMCPKey(std::string_view stored, std::string_view placeholder, std::string_view prefix);

}  // namespace zarn::duvuror
