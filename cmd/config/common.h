// What the config subcommands share: filling the common options from the
// run's dependencies, and the deprecation wording.
#pragma once

#include <string_view>

#include "cmd/config/config.h"

namespace zarn::cmd::config {

// The common options of one run of `cmd`: the factory's streams, prompter
// and global options, the tracker (the process's telemetry when `deps` has
// none) and the command's context.
void FillCommon(ConfigOptions& opts, const Deps& deps, cmdtree::Command& cmd);

inline constexpr std::string_view kDeprecatedSuffix = " instead (cmd/config will be removed in next minor)";

}  // namespace zarn::cmd::config
