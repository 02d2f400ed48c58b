// The older `config` command group: create or overwrite one profile, list
// the profiles, show the resolved configuration or one stored profile with
// its secrets masked, switch the default profile, delete a profile, and
// remove both configuration files. All but `reset` are deprecated in favour
// of the profile commands and say so when they run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"

namespace zarn::cmd::config {

struct Deps {
  std::shared_ptr<cmdutil::Factory> factory;
  // Records one telemetry event (with no configuration) and its extra
  // properties. Empty: the process's telemetry.
  std::function<void(std::string_view event, const std::map<std::string, std::string>& extra)> track;
  // One line of standard input without its line feed (what was read when
  // the input ends first); nullopt when nothing could be read. Empty: read
  // from standard input byte by byte, so a form that follows finds the
  // rest of the input untouched.
  std::function<std::optional<std::string>()> read_line;
};

std::unique_ptr<cmdtree::Command> NewCmdConfig(std::shared_ptr<cmdutil::Factory> factory);
std::unique_ptr<cmdtree::Command> NewCmdConfig(Deps deps);

// A secret for display: trimmed; longer than 8 bytes its first 4 bytes,
// "****" and its last 4; otherwise one "*" per byte.
std::string maskConfigSecret(std::string_view value);

}  // namespace zarn::cmd::config
