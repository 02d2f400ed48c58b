// `+connect`: installs the tool's agent skills into the skills folders of
// the AI coding agents found under the user's home folder, `+connect list`
// shows the agents it knows, `+connect uninstall` takes the skills out again.
// The commands need no configuration and print coloured text, not JSON.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::connect {

std::vector<common::Shortcut> Shortcuts();

// One agent: its name and its global skills folder below the home folder.
struct Agent {
  std::string name;
  std::string skills_dir;  // relative to the home folder
};

// The 43 agents, in the order they are detected and listed.
const std::vector<Agent>& AgentList();

// The folder whose presence shows the agent is installed, below the home
// folder: the parent of its skills folder, or its own folder where the two
// differ.
std::string DetectDir(const Agent& agent);

// What the three commands work from; the flag layer fills it.
struct Options {
  std::string home;               // the user's home folder
  std::ostream* out = nullptr;    // standard output of the run
  std::ostream* err = nullptr;    // warnings; null: standard error
  std::optional<std::string> path;  // --path as given, when given
  bool refresh = false;
  bool keep_conflicting = false;
  // Downloads fresh skills (--refresh). Null: nothing is refreshed.
  std::function<Error()> refresh_skills;
};

// Nothing is written or removed through a symbolic link that leads from
// under the home folder to outside it: such an agent or legacy folder is
// skipped with a warning naming it, and such a --path is refused.
// A failed refresh is a warning while skills already there can be installed;
// when there are none, the command fails with the refresh's error.
Error RunConnect(const Options& opts);
Error RunUninstall(const Options& opts);
Error RunList(const Options& opts);

}  // namespace zarn::connect
