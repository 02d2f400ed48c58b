// `plans harness-status [agent]` (and its hidden earlier name
// `plans duvuror-status`): the plan's built-in MCP servers and skills as
// the local coding tools have them, and the hosted database's program and
// skill, as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/codex.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::plans {

std::vector<common::Shortcut> HarnessStatusShortcuts();

struct HarnessStatusOptions {
  std::vector<std::string> args;  // zero or one agent
  std::string scope;
  std::string codex_scope;
  std::string codex_profile;
};
HarnessStatusOptions bindHarnessStatusOptions(const common::RuntimeContext& rc);
Error runPlansDuvurorStatus(const Ctx& ctx, const HarnessStatusOptions& opts, const common::Deps& deps);

// One MCP-capable tool named, the host tool, or every MCP-capable tool.
Result<std::vector<std::string>> resolveDuvurorTargets(const Env& env, const std::vector<std::string>& args);
Error validateCodexStatusFlags(const std::vector<std::string>& targets, std::string_view scope_flag,
                               std::string_view profile_flag);
// Unlike the helper commands, an invalid Codex profile name is a
// validation error here.
Result<duvuror::CodexConfig> parseCodexStatusScope(std::string_view scope_flag, std::string_view profile_flag);
std::string duvurorNames(const std::vector<duvuror::Def>& defs);

}  // namespace zarn::plans
