// The per-run context of a shortcut command: the run's dependencies (Deps:
// streams, prompter, global options, factory, Out) and what only the command
// layer has, typed access to the command's flags (its own and the global
// ones) and the positional arguments. Only bind functions read the flags;
// runs get the Deps.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/cmdutil/globals.h"
#include "internal/core/config.h"
#include "shortcuts/common/deps.h"

namespace zarn::common {

class RuntimeContext : public Deps {
 public:
  RuntimeContext(cmdtree::Command& cmd, std::shared_ptr<const cmdutil::GlobalOptions> globals,
                 std::vector<std::string> args, std::shared_ptr<cmdutil::Factory> factory = nullptr);

  // The positional arguments, copied when the context was made.
  const std::vector<std::string>& Args() const { return args_; }
  cmdtree::Command& Cmd() const { return *cmd_; }

  // Flag values by name over the command's complete flag set (its own flags,
  // then the global ones); the zero value for a flag of another type. A name
  // the command does not define is a programming error: every reader here
  // throws std::logic_error naming the flag and the command.
  bool Bool(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  std::string Str(std::string_view name) const;
  // Every value of a repeatable text flag, one per occurrence, commas kept.
  std::vector<std::string> Strs(std::string_view name) const;
  // Strs split at every comma, each piece trimmed, empty pieces dropped.
  std::vector<std::string> StrsCSV(std::string_view name) const;
  // The run's --dry-run (the command's own flag or the global one); false
  // for a command without that flag.
  bool IsDryRun() const;

  // Whether the user set the flag in this run (a name the command does not
  // define throws, as above); the global form looks only among the flags
  // inherited from parent commands.
  bool FlagChanged(std::string_view name) const;
  bool GlobalFlagChanged(std::string_view name) const;

 private:
  friend Error PrepareRun(RuntimeContext& rc, bool need_config);

  const cmdtree::Flag& DefinedFlag(std::string_view name) const;

  cmdtree::Command* cmd_;
  std::vector<std::string> args_;
};

// --- The runner's checks around a record's execute function. ---

// Before it: the factory's configuration is asked in every case. A failure
// stops the run when `need_config` (the negation of SkipConfig) and is
// dropped otherwise (Config() stays null). With `need_config` and unless the
// run is a dry run, nobody signed in stops it with "not logged in, ...".
Error PrepareRun(RuntimeContext& rc, bool need_config);
// After it: a credentials failure of a signed-out user ("EmptyStaticCreds")
// becomes the same "not logged in" error; everything else passes unchanged.
Error FinishRun(const RuntimeContext& rc, Error err);

// The plain error "not logged in, <hint>": the hint to sign in again when a
// stored SSO token has expired, else the hint to sign in.
Error loginRequiredError(const core::CliConfig* cfg, const Env& env);
// loginRequiredError when nobody is signed in under `cfg`.
Error requireAuth(const core::CliConfig* cfg, const Env& env);
bool isEmptyStaticCredsErr(const Error& err);
Error translateCredsError(const core::CliConfig* cfg, Error err, const Env& env);

// The value of a flag only when the user set it.
std::optional<int64_t> OptionalInt(const RuntimeContext& rc, std::string_view name);
std::optional<bool> OptionalBool(const RuntimeContext& rc, std::string_view name);
// Unset or blank: none. Otherwise the trimmed text as a number, or the plain
// error "invalid --<name> "<text>": must be a number".
Result<std::optional<double>> OptionalFloat(const RuntimeContext& rc, std::string_view name);

}  // namespace zarn::common
