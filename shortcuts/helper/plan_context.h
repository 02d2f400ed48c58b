// What the helper commands share above the service: the plan source of a
// profile from what the run has read (its factory, or a fresh one for
// another profile), and the usage events.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/core/config.h"
#include "internal/evtra/evtra.h"
#include "internal/service/duvuror/mcp.h"
#include "internal/service/duvuror/plan.h"
#include "shortcuts/common/runtime_context.h"

namespace zarn::helper {

// The run's configuration, config.yaml as the run read it, and its clients,
// for `profile_name` (empty: the run's own profile). Another profile gets a
// fresh factory, which starts from the run's read of the files. A caller
// that has decoded config.yaml already (to list the profiles to choose
// from) hands it in as `file`, so that the file is decoded once.
duvuror::PlanSource PlanSourceFor(const common::Deps& deps, std::string_view profile_name,
                                  std::optional<Result<core::ConfigFile>> file = std::nullopt);
// config.yaml as it is now: the run's read of it while the file has not
// changed since (a sign-in in the middle of the run may have written it).
Result<std::string> RunConfigText(const common::Deps& deps);

// Names of the per-tool usage events.
std::vector<std::string> HelperMCPToolTracks(const duvuror::MCPKeys* keys);
std::vector<std::string> HelperCodexConfigScopeTrack(std::string_view id, std::string_view scope);

// One event per non-empty track name, with the main event's command path,
// kind and extra properties and no duration.
void FireHelperToolTracks(const Env& env, const core::CliConfig* cfg, const evtra::EventProps& props,
                          const std::vector<std::string>& tracks);

// Each sends a command's main event and then the tool events.
void FireSetupTrack(const Env& env, const core::CliConfig* cfg, const std::vector<std::string>& ids,
                    std::string_view model, bool mcp_injected, const std::vector<std::string>& tracks,
                    std::chrono::steady_clock::time_point start);
void FireMCPTrack(const Env& env, const core::CliConfig* cfg, std::string_view id, const duvuror::PlanContext& pc,
                  const std::vector<std::string>& tracks, std::chrono::steady_clock::time_point start);
void FireConfigureTrack(const Env& env, const core::CliConfig* cfg, std::string_view id, std::string_view model,
                        bool mcp_injected, const std::vector<std::string>& tracks, std::chrono::steady_clock::time_point start);

}  // namespace zarn::helper
