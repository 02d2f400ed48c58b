// Finding programs on the PATH of a run and running one in the foreground:
// the installers of the coding tools and of the web-search skill.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::duvuror {

// The first executable regular file called `name` in the folders of the
// run's PATH. Empty and relative entries are skipped: they would let the
// working folder decide which program runs. A name with a "/" is not looked
// up.
std::optional<std::string> LookPath(const Env& env, std::string_view name);

// Runs the program at `path` with `argv` (argv[0] included) in its own
// process group, with the run's variables (and its home as HOME) as its
// environment, standard input on /dev/null, and its standard output and
// standard error both handed to `sink` as they come. Waits for it. When
// `ctx` ends first, the whole group is killed and the context's error is
// returned. Other failures: "fork/exec PATH: reason", "exit status N",
// "signal: NAME".
Error RunProgram(const Ctx& ctx, const Env& env, const std::string& path, const std::vector<std::string>& argv,
                 const std::function<void(std::string_view)>& sink);

struct RunOptions {
  // The child keeps the run's standard input and output (a terminal the
  // user answers on) and stays in the run's process group; only its
  // standard error reaches the sink. An end of the context kills the child
  // alone.
  bool terminal = false;
};
Error RunProgramWith(const Ctx& ctx, const Env& env, const std::string& path, const std::vector<std::string>& argv,
                     const std::function<void(std::string_view)>& sink, const RunOptions& opts);

// Go's text of a failed search: exec: "NAME": executable file not found in $PATH
Error NotFoundOnPath(std::string_view name);

}  // namespace zarn::duvuror
