// A small command tree in the usual style of nested command-line tools:
// commands with subcommands, aliases, local and persistent flags (a local
// flag shadows an inherited one of the same name), hidden and deprecated
// commands, argument-count checks, a persistent pre-run step, required flags
// and generated help. Execute never prints an error itself: every failure
// comes back as an Error for the caller to report.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/cmdtree/flag.h"

namespace zarn::cmdtree {

class Command;

// A run function, an argument check and a pre-run step share one shape: the
// command being run and its positional arguments.
using RunFunc = std::function<Error(Command&, const std::vector<std::string>&)>;

class Command {
 public:
  Command() = default;
  explicit Command(std::string use, std::string short_help = {}, std::string long_help = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // "name [args]": the first word is the command's name; the rest shows in
  // the usage line.
  std::string use;
  std::string short_help;
  std::string long_help;
  std::string example;
  // On the root only: the text of --version (and the flag exists at all).
  std::string version;
  // Non-empty: the command still runs but says so on standard error first,
  // and help listings leave it out.
  std::string deprecated;
  std::vector<std::string> aliases;
  bool hidden = false;
  // Every word after the command's name is a positional argument, flags too.
  bool disable_flag_parsing = false;
  // Free-form marks that code building the tree may leave on a command.
  std::map<std::string, std::string> annotations;

  // Checks the positional arguments; absent means any number is accepted
  // (at the root, a word that names no subcommand is refused instead).
  RunFunc args;
  // The command's work; a command without one prints its help.
  RunFunc run;
  // Runs before `run` of this command and of every command below it that
  // has no pre-run step of its own (the nearest one wins).
  RunFunc persistent_pre_run;

  // Adds a child and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);

  std::string Name() const;
  bool HasNameOrAlias(std::string_view word) const;
  Command* Parent() const { return parent_; }
  Command& Root();
  // The names from the root down to this command, joined by spaces.
  std::string CommandPath() const;
  // "zarncli +gen <prompt> [flags]": the parent's path, the use text and the
  // flags marker.
  std::string UseLine() const;

  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  // Children in name order.
  std::vector<Command*> SortedCommands() const;
  bool HasSubCommands() const { return !children_.empty(); }
  bool Runnable() const { return static_cast<bool>(run); }
  // Shown in help listings: not hidden, not deprecated, and runnable or a
  // parent of such commands.
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;

  // This command's own flags, and the persistent ones that also reach every
  // command below it.
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }

  // A flag as this command sees it: its own flags first, then inherited
  // persistent flags from the nearest ancestor up. nullptr when none.
  Flag* LookupFlag(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;
  // Only among flags inherited from ancestors and not shadowed locally.
  Flag* LookupInheritedFlag(std::string_view name) const;
  // Whether the user set the flag in this run (false for an unknown name).
  bool FlagChanged(std::string_view name) const;
  bool InheritedFlagChanged(std::string_view name) const;

  // The flags defined on this command (local and own persistent) and those
  // inherited from ancestors, each without the shadowed ones.
  std::vector<const Flag*> LocalFlags() const;
  std::vector<const Flag*> InheritedFlags() const;

  // Output and error streams; unset streams are the parent's, at the root
  // standard output and standard error.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;

  // The context of the current run (the one given to Execute).
  Ctx Context() const;

  // The generated help: the long (else short) text, then the usage block.
  std::string HelpText();
  std::string UsageText();
  void PrintHelp();

  // Finds the command that `args` name below this one, skipping flags and
  // their values. Returns the command and the arguments without the command
  // words. At the root, a first word that names no subcommand is an error.
  // Each command on the way gets its automatic flags (InitDefaultFlags).
  struct Found {
    Command* cmd;
    std::vector<std::string> rest;
  };
  Result<Found> Find(const std::vector<std::string>& args);

  // Runs a command line (program name excluded) on the tree whose root this
  // is. Nothing is printed on failure; the error is returned.
  Error Execute(const std::vector<std::string>& args, const Ctx& ctx = Ctx::Background());
  // The command the last Execute ran (or tried to), or nullptr.
  Command* Executed() const { return executed_; }

  // Makes sure the automatic --help flag (and --version at a root with a
  // version) exist; Execute and help do this themselves.
  void InitDefaultFlags();

 private:
  Error ExecuteSelected(const std::vector<std::string>& args);
  Error ParseFlags(const std::vector<std::string>& args, std::vector<std::string>* positional);
  Error ValidateRequiredFlags() const;
  void InitHelpCommand();

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::unique_ptr<Ctx> ctx_;
  Command* executed_ = nullptr;
};

// Adds the hidden shell-completion commands to a root: "completion bash",
// "completion zsh" and "completion fish" print a script that asks the
// program itself ("<root> __complete <words>") for the candidates of the
// word being typed: subcommand names, or flag names for a word that starts
// with "-".
void AddCompletionCommands(Command& root);

// The usual argument checks, with the usual wording.
RunFunc NoArgs();              // unknown command %q for %q
RunFunc ArbitraryArgs();
RunFunc ExactArgs(int n);      // accepts %d arg(s), received %d
RunFunc MinimumNArgs(int n);   // requires at least %d arg(s), only received %d
RunFunc MaximumNArgs(int n);   // accepts at most %d arg(s), received %d
RunFunc RangeArgs(int lo, int hi);  // accepts between %d and %d arg(s), received %d

}  // namespace zarn::cmdtree
