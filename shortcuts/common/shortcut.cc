/*
 * Turns declarative records into commands and runs them. RegisterAll checks each record, finds or
 * makes its group commands and hangs the built command under the last one. BuildCmd gives the
 * command closures that check the argument count and, when it runs, make a RuntimeContext and pass
 * it to RunShortcut, which puts the binding's prepare and finish around the execute function.
 * InstallGroupGuards is a separate pass for after registration, because it judges a group by the
 * subcommands or the mark present at that moment.
 */
#include "shortcuts/common/shortcut.h"

#include <stdexcept>

#include "base/gofmt/gofmt.h"

namespace zarn::common {
namespace {

void ValidateShortcut(const Shortcut& r) {
  if (r.Kind == CommandKind::kUnset) {
    throw std::logic_error("shortcut kind is required for " + gofmt::Quote(ShortcutName(r)));
  }
}

// With both fields empty the path is empty too, and RegisterAll puts the command directly under
// its parent.
std::vector<std::string> GroupPath(const Shortcut& r) {
  if (!r.Path.empty()) return r.Path;
  if (!r.Service.empty()) return {r.Service};
  return {};
}

// The positional-argument rules:
//   MinArgs > 0, MaxArgs >= MinArgs: between the two, both included;
//   MinArgs > 0, MaxArgs <  MinArgs: at least MinArgs (MaxArgs 0: no upper bound);
//   MinArgs <= 0, MaxArgs >= 0:      at most MaxArgs (MaxArgs 0: no arguments);
//   MinArgs <= 0, MaxArgs <  0:      any number.
bool ArgCountOK(const Shortcut& r, int n) {
  if (r.MinArgs > 0) {
    if (r.MaxArgs >= r.MinArgs) return n >= r.MinArgs && n <= r.MaxArgs;
    return n >= r.MinArgs;
  }
  if (r.MaxArgs >= 0) return n <= r.MaxArgs;
  return true;
}

Error FriendlyArgsError(cmdtree::Command& cmd, int n, const Shortcut& r) {
  std::string head;
  // Too few is tested first because both conditions can hold: with MinArgs 2, MaxArgs 0 and one
  // argument, 1 < 2 and 1 > 0, and the right message is the missing argument.
  if (r.MinArgs > 0 && n < r.MinArgs) {
    head = "missing required argument(s)";
  } else if (r.MaxArgs >= 0 && n > r.MaxArgs) {
    head = "too many arguments";
  } else {
    head = "invalid number of arguments";
  }
  return Error::New(head + ": expected " + ArgCountPhrase(r) + ", got " + std::to_string(n) + "\nusage: " +
                    cmd.UseLine());
}

}  // namespace

std::string_view KindName(CommandKind kind) {
  switch (kind) {
    case CommandKind::kShortcut: return "shortcut";
    case CommandKind::kStandard: return "standard";
    case CommandKind::kUnset: break;
  }
  return "";
}

Shortcut StandardRecord(std::vector<std::string> path, std::string command, std::string args_usage, int args,
                        std::string description, std::vector<Flag> flags, ExecuteFunc execute) {
  Shortcut s;
  s.Kind = CommandKind::kStandard;
  s.Path = std::move(path);
  s.Command = std::move(command);
  s.ArgsUsage = std::move(args_usage);
  // One number serves as both bounds: 2 means exactly two, and 0 gives the pair 0 and 0, which
  // ArgCountOK reads as no arguments.
  s.MinArgs = args;
  s.MaxArgs = args;
  s.Description = std::move(description);
  s.Flags = std::move(flags);
  s.Execute = std::move(execute);
  return s;
}

Flag StringFlag(std::string name, std::string desc, bool required) {
  // The values follow the member order of Flag (name, description, default, type, required), so
  // reordering that struct means changing these four helpers.
  return {std::move(name), std::move(desc), "", FlagType::kString, required};
}
Flag StringSliceFlag(std::string name, std::string desc) {
  return {std::move(name), std::move(desc), "", FlagType::kStringSlice, false};
}
Flag IntFlag(std::string name, std::string desc) {
  return {std::move(name), std::move(desc), "", FlagType::kInt, false};
}
Flag BoolFlag(std::string name, std::string desc) {
  return {std::move(name), std::move(desc), "", FlagType::kBool, false};
}

// Joins groups and name with spaces, as in "models get". The name is the record's own text,
// without the "+" that BuildCmd adds.
std::string ShortcutName(const Shortcut& r) {
  std::string out;
  for (const auto& g : GroupPath(r)) out += g + " ";
  return out + r.Command;
}

// Has to follow the same cases as ArgCountOK, or the error text would state another rule than the
// one applied: MinArgs 1 with MaxArgs 0 is "at least 1".
std::string ArgCountPhrase(const Shortcut& r) {
  if (r.MinArgs > 0 && r.MaxArgs >= r.MinArgs) {
    if (r.MinArgs == r.MaxArgs) return "exactly " + std::to_string(r.MinArgs) + " argument(s)";
    return "between " + std::to_string(r.MinArgs) + " and " + std::to_string(r.MaxArgs) + " arguments";
  }
  if (r.MinArgs > 0) return "at least " + std::to_string(r.MinArgs) + " argument(s)";
  if (r.MaxArgs < 0) return "any number of arguments";
  return "at most " + std::to_string(r.MaxArgs) + " argument(s)";
}

// Any direct child with this name is reused, even one that was not made from a record, so records
// can hang under a hand-written command. The parent owns the command returned.
cmdtree::Command& FindOrCreateGroupCmd(cmdtree::Command& parent, const std::string& name) {
  for (const auto& c : parent.Commands()) {
    if (c->Name() == name) return *c;
  }
  return parent.AddCommand(std::make_unique<cmdtree::Command>(name, name + " commands"));
}

std::unique_ptr<cmdtree::Command> BuildCmd(const Shortcut& record, const Binding& binding) {
  std::string name = record.Command;
  // rfind with position 0 tests only the start of the name: "gen" becomes "+gen", while "+chat"
  // stays as it is.
  if (record.Kind == CommandKind::kShortcut && name.rfind('+', 0) != 0) name = "+" + name;
  std::string use = record.ArgsUsage.empty() ? name : name + " " + record.ArgsUsage;

  auto cmd = std::make_unique<cmdtree::Command>(use, record.Description);
  cmd->hidden = record.Hidden;
  cmd->aliases = record.Aliases;
  cmd->args = [record](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    int n = static_cast<int>(args.size());
    if (ArgCountOK(record, n)) return {};
    return FriendlyArgsError(c, n, record);
  };
  for (const auto& f : record.Flags) {
    cmdtree::Flag* made = nullptr;
    if (f.Type == FlagType::kBool) {
      made = &cmd->Flags().AddBool(f.Name, "", false, f.Desc);
    } else if (f.Type == FlagType::kInt) {
      made = &cmd->Flags().AddInt(f.Name, "", 0, f.Desc);
    } else if (f.Type == FlagType::kStringSlice) {
      made = &cmd->Flags().AddStringArray(f.Name, "", {}, f.Desc);
    } else {
      // Only here is the record's Default used; a bool starts as false and an int as 0 whatever
      // Default says.
      made = &cmd->Flags().AddString(f.Name, "", f.Default, f.Desc);
    }
    // This only marks the flag; the parser refuses a run that leaves it out.
    made->required = f.Required;
  }
  // Each command keeps its own copy of the record and of the binding.
  cmd->run = [record, binding](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    // The context lives for this one run only, so an execute function must not keep a reference to
    // it.
    RuntimeContext rc(c, binding.globals, args, binding.factory);
    return RunShortcut(record, binding, rc, c.Context());
  };
  // Wrapping comes last because the wrapper may decorate the run function; set afterwards, run
  // would overwrite the decoration.
  if (binding.wrap) binding.wrap(*cmd, KindName(record.Kind));
  return cmd;
}

Error RunShortcut(const Shortcut& record, const Binding& binding, RuntimeContext& rc, const Ctx& ctx) {
  if (binding.prepare) {
    // An error here returns at once, so neither the execute function nor finish sees it.
    if (Error err = binding.prepare(rc, !record.SkipConfig)) return err;
  }
  // A record without an execute function counts as a success, and finish still runs.
  Error result = record.Execute ? record.Execute(ctx, rc) : Error();
  if (binding.finish) result = binding.finish(rc, std::move(result));
  return result;
}

Binding FactoryBinding(std::shared_ptr<cmdutil::Factory> factory) {
  Binding b;
  // The globals are read before the factory is moved away, since the pointer is null afterwards. A
  // null factory leaves the globals empty, but both checks are still set.
  if (factory) b.globals = factory->Globals();
  b.factory = std::move(factory);
  b.prepare = PrepareRun;
  b.finish = FinishRun;
  return b;
}

void RegisterAll(cmdtree::Command& parent, const std::vector<Shortcut>& records, const Binding& binding) {
  for (const auto& record : records) {
    // Checked one record at a time, before its groups are made: when this throws, the records
    // ahead of it are already in the tree.
    ValidateShortcut(record);
    cmdtree::Command* at = &parent;
    // Walks one level down per name: for "train", "finetune" it finds or makes train under the
    // parent, then finetune under train.
    for (const auto& g : GroupPath(record)) at = &FindOrCreateGroupCmd(*at, g);
    at->AddCommand(BuildCmd(record, binding));
  }
}

// GuardTree looks only for the key, not at the value stored under it.
void MarkGroup(cmdtree::Command& cmd) { cmd.annotations[std::string(kGroupAnnotation)] = "true"; }

namespace {

// Starts with the children of the command it is given, which is why the root itself never gets a
// guard.
void GuardTree(cmdtree::Command& cmd) {
  for (cmdtree::Command* child : cmd.SortedCommands()) {
    bool group = child->HasSubCommands() || child->annotations.count(std::string(kGroupAnnotation)) > 0;
    // A command that can already run keeps its own function, so a second pass leaves guarded
    // groups alone.
    if (group && !child->Runnable()) {
      child->run = [](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
        if (args.empty()) {
          c.PrintHelp();
          return {};
        }
        std::string path = c.CommandPath();
        return Error::New("unknown subcommand " + gofmt::Quote(args[0]) + " for " + gofmt::Quote(path) +
                          "\nrun `" + path + " --help` to see available subcommands");
      };
    }
    // Descends whether or not the child got a guard, so groups below a runnable command are
    // reached too.
    GuardTree(*child);
  }
}

}  // namespace

void InstallGroupGuards(cmdtree::Command& root) { GuardTree(root); }

}  // namespace zarn::common
