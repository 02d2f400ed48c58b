// Declarative command records. Most commands are not written as command
// objects but declared as Shortcut records: their place in the tree, their
// arguments, their typed flags and an execute function. RegisterAll turns
// each record into a command; InstallGroupGuards gives group commands their
// behaviour for bare and unknown use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/globals.h"
#include "shortcuts/common/runtime_context.h"

namespace zarn::common {

// How a record becomes a command: a shortcut's name gets a "+" in front, a
// standard command keeps its name. A record left kUnset is a programming
// error that stops the tree being built.
enum class CommandKind { kUnset, kShortcut, kStandard };
// The kind's text, as the command's usage telemetry records it ("shortcut",
// "standard"); empty for kUnset.
std::string_view KindName(CommandKind kind);

// The value a flag takes; a text flag unless said otherwise.
enum class FlagType { kString, kBool, kInt, kStringSlice };

struct Flag {
  std::string Name;     // long name without dashes
  std::string Desc;     // help text
  std::string Default;  // default of text flags only
  FlagType Type = FlagType::kString;
  bool Required = false;
};

using ExecuteFunc = std::function<Error(const Ctx&, RuntimeContext&)>;

// The execute function of a command split in two: `bind`, the only place
// that reads the command's flags and arguments, fills its options record,
// and `run` works from the record and the run's Deps (tests call `run`
// directly). `run` is a function or a callable taking (ctx, options, deps),
// e.g. a lambda that hands the run further seams as well.
template <class Options, class Run>
ExecuteFunc BindRun(Options (*bind)(const RuntimeContext&), Run run) {
  return [bind, run = std::move(run)](const Ctx& ctx, RuntimeContext& rc) -> Error {
    return run(ctx, bind(rc), static_cast<const Deps&>(rc));
  };
}

struct Shortcut {
  CommandKind Kind = CommandKind::kUnset;
  std::vector<std::string> Path;  // group commands from the root down to the parent
  std::string Service;            // one group name, used when Path is empty
  std::string Command;            // the name; may carry its argument usage ("get <id>")
  std::string ArgsUsage;          // appended to the name in the usage line
  int MinArgs = 0;                // 0 or less: no lower bound
  int MaxArgs = 0;                // see the argument rules in shortcut.cc
  std::vector<std::string> Aliases;
  std::string Description;
  std::vector<Flag> Flags;
  bool SkipConfig = false;
  bool Hidden = false;
  ExecuteFunc Execute;
};

// A "standard" record under `path` that takes exactly `args` arguments.
Shortcut StandardRecord(std::vector<std::string> path, std::string command, std::string args_usage, int args,
                        std::string description, std::vector<Flag> flags, ExecuteFunc execute);

// Flags of each type with an empty default.
Flag StringFlag(std::string name, std::string desc, bool required = false);
Flag StringSliceFlag(std::string name, std::string desc);
Flag IntFlag(std::string name, std::string desc);
Flag BoolFlag(std::string name, std::string desc);

// Decorates a command's run function; used for usage telemetry with the
// record's kind ("shortcut", "standard") or a tree's kind ("api", ...).
using CommandWrapper = std::function<void(cmdtree::Command&, std::string_view kind)>;

// What every registered command is bound to. Each member may be empty.
struct Binding {
  std::shared_ptr<const cmdutil::GlobalOptions> globals;
  // Handed to every RuntimeContext.
  std::shared_ptr<cmdutil::Factory> factory;
  CommandWrapper wrap;
  // Runs before the execute function: resolves the run's configuration and
  // checks the sign-in (`need_config` is the negation of SkipConfig). An
  // error stops the run.
  std::function<Error(RuntimeContext&, bool need_config)> prepare;
  // Sees the execute function's result and may replace it (credential
  // failures of a signed-out user become "not logged in").
  std::function<Error(RuntimeContext&, Error)> finish;
};

// The binding of a real run: the factory's record and the factory, with
// PrepareRun and FinishRun as the checks (no wrapper).
Binding FactoryBinding(std::shared_ptr<cmdutil::Factory> factory);

// Registers the records in order under `parent`, making group commands on
// first need. A record without a kind is a programming error that stops the
// program (std::logic_error) while the tree is built.
void RegisterAll(cmdtree::Command& parent, const std::vector<Shortcut>& records, const Binding& binding);

// Every command below the root that has subcommands (or is marked as a
// group) and no run function of its own gets the guard: bare, it prints its
// help; with a word that names no subcommand, it fails with
// "unknown subcommand ...".
void InstallGroupGuards(cmdtree::Command& root);

// The mark that makes a command a group before its subcommands exist.
inline constexpr std::string_view kGroupAnnotation = "zarn:group";
void MarkGroup(cmdtree::Command& cmd);

// The runner of one record: the binding's check before (prepare), the
// record's execute function under `ctx`, and the check after (finish). The
// command built from a record fills `rc` from its flags and arguments and
// calls this with the command's context.
Error RunShortcut(const Shortcut& record, const Binding& binding, RuntimeContext& rc, const Ctx& ctx);

// The pieces of RegisterAll.
std::string ShortcutName(const Shortcut& record);
cmdtree::Command& FindOrCreateGroupCmd(cmdtree::Command& parent, const std::string& name);
std::unique_ptr<cmdtree::Command> BuildCmd(const Shortcut& record, const Binding& binding);
std::string ArgCountPhrase(const Shortcut& record);

}  // namespace zarn::common
