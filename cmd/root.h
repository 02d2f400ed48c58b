// The process entry: builds the command tree (root command, global flags,
// fixed groups, shortcut records; of these only what the command line
// reaches), runs the command line, turns a failure
// into the error envelope and an exit code, shows the update notice and
// gives telemetry a bounded time before the process ends.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/hooks.h"
#include "base/core/error.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/dry_run.h"
#include "internal/cmdutil/factory.h"
#include "internal/cmdutil/globals.h"
#include "internal/tui/iostreams.h"

namespace zarn::cmd {

// Runs the tool with the process arguments and returns the exit code.
int Execute(int argc, char** argv);

// The whole run over given arguments (program name excluded), hooks and
// streams. Every command runs under one context of the run, cancelled when
// the run ends.
int Execute(const std::vector<std::string>& args, const Hooks& hooks, std::shared_ptr<tui::IOStreams> io,
            std::shared_ptr<const Env> env);

// The root command with its global options record and the run's factory.
struct Root {
  std::unique_ptr<cmdtree::Command> cmd;
  std::shared_ptr<cmdutil::GlobalOptions> globals;
  std::shared_ptr<cmdutil::Factory> factory;
  // The guards of a dry run, started by the pre-run step once the command
  // is known and ended with the tree.
  std::shared_ptr<std::unique_ptr<cmdutil::DryRunGuards>> dry_run_guards =
      std::make_shared<std::unique_ptr<cmdutil::DryRunGuards>>();
};
// The tree over the streams `io` (null: the process's) and the terminal
// prompter over them; the command tree writes where the commands do.
Root NewRootCmd(const Hooks& hooks, std::shared_ptr<tui::IOStreams> io = nullptr,
                std::shared_ptr<const Env> env = nullptr);
// The same root with only the part of the tree a run over `args` reaches:
// the commands under the first command word (of `config`, only the
// subcommand the second word names). Help, completion and a word that names
// no command (whose error suggests others) get the whole tree. What the run
// prints is the same either way.
Root NewRootCmdFor(const std::vector<std::string>& args, const Hooks& hooks,
                   std::shared_ptr<tui::IOStreams> io = nullptr, std::shared_ptr<const Env> env = nullptr);

// The three checks of the global flags, as validation errors (exit code 2),
// in order: --format, --page-limit, --page-delay. Null passes.
Error ValidateGlobalFlags(const cmdutil::GlobalOptions* g);

// The root's long help for the program name `name`.
std::string RootLongFor(std::string_view name);

// "\n<message>\nRun: <install command>\n" when a notice is pending.
void PrintUpdateNotice(std::ostream& w, const Hooks& hooks);

}  // namespace zarn::cmd
