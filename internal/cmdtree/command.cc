/*
 * Implements a tree of commands: finding the one a command line names, parsing its flags, running
 * it, and printing help and shell completion. Execute adds the help command, lets Find walk down
 * the tree and take out the command words, and hands the remaining words to ExecuteSelected on the
 * command found. Flags, output streams and the context are looked up from a command towards the
 * root, so a child uses what its ancestors set unless it has its own. Parents own their children,
 * and children point back to them.
 */
#include "internal/cmdtree/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"

namespace zarn::cmdtree {
namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// Counts the single-character inserts, deletes and replacements that turn `a` into `b`, keeping
// two rows of the table. "hlep" and "help" are 2 apart, since a swap of neighbours counts as two
// replacements.
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The finished row becomes `prev`, which is why the result is read from there; for an empty
    // `a` it is still the first row, giving b.size().
    std::swap(prev, cur);
  }
  return prev[b.size()];
}


// A lone "-" is an ordinary word, often used for standard input.
bool IsFlagWord(const std::string& s) { return s.size() > 1 && s[0] == '-'; }

// Whether the flag word `s` takes the next word as its value while command
// words are looked for: "--name value" and "-n value" for flags that take a
// value, and for unknown flags (their error comes later, from parsing).
bool ConsumesNext(const Command& cmd, const std::string& s) {
  // A word with '=' brings its value along.
  if (s.find('=') != std::string::npos) return false;
  const Flag* f = nullptr;
  if (s.rfind("--", 0) == 0) {
    f = cmd.LookupFlag(std::string_view(s).substr(2));
  } else if (s.size() == 2) {
    f = cmd.LookupShorthand(std::string_view(s).substr(1));
  } else {
    // Longer one-dash words such as "-pvalue" or "-abc" count as complete, so the word after them
    // is still looked at as a command.
    return false;
  }
  return f == nullptr || f->TakesValue();
}

}  // namespace

Command::Command(std::string use_text, std::string short_text, std::string long_text)
    : use(std::move(use_text)), short_help(std::move(short_text)), long_help(std::move(long_text)) {}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The child keeps a plain pointer to this command, so a command must stay at its address once it
  // has children. The returned reference stays valid when more are added, because the vector holds
  // pointers.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string Command::Name() const {
  auto sp = use.find(' ');
  // Without a space, find gives npos and substr returns the whole text; "help [command]" gives
  // "help".
  return use.substr(0, sp);
}

bool Command::HasNameOrAlias(std::string_view word) const {
  if (Name() == word) return true;
  return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  // A `use` text that already places "[flags]" itself is left as it is.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // Sorts a separate list, so children_ keeps the order of adding, which decides the match when
  // two children share a name or alias.
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

// A command that only groups others counts as available when at least one command below it is.
// Hiding or deprecating a group therefore also keeps its children from making the parent
// available.
bool Command::IsAvailable() const {
  if (hidden || !deprecated.empty()) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& c : children_) {
    if (c->IsAvailable()) return true;
  }
  return false;
}

// The nearest definition wins: the command's own flags, then its persistent ones, then those of
// the closest ancestor that has the name.
Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  if (Flag* f = persistent_flags_.Lookup(name)) return f;
  return LookupInheritedFlag(name);
}

Flag* Command::LookupShorthand(std::string_view shorthand) const {
  if (Flag* f = flags_.LookupShorthand(shorthand)) return f;
  if (Flag* f = persistent_flags_.LookupShorthand(shorthand)) return f;
  for (const Command* p = parent_; p; p = p->parent_) {
    // A shadowed flag does not end the search; an ancestor further up may still offer the same
    // letter.
    if (Flag* f = p->persistent_flags_.LookupShorthand(shorthand)) {
      // A local flag of the same long name shadows the inherited one.
      if (!flags_.Lookup(f->Name()) && !persistent_flags_.Lookup(f->Name())) return f;
    }
  }
  return nullptr;
}

Flag* Command::LookupInheritedFlag(std::string_view name) const {
  // A name defined on this command is not inherited, even if an ancestor has it too.
  // InheritedFlagChanged then answers false although the ancestor's flag may have been set.
  if (flags_.Lookup(name) || persistent_flags_.Lookup(name)) return nullptr;
  for (const Command* p = parent_; p; p = p->parent_) {
    if (Flag* f = p->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

bool Command::FlagChanged(std::string_view name) const {
  const Flag* f = LookupFlag(name);
  return f && f->Changed();
}

bool Command::InheritedFlagChanged(std::string_view name) const {
  const Flag* f = LookupInheritedFlag(name);
  return f && f->Changed();
}

std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_.All()) out.push_back(f.get());
  for (const auto& f : persistent_flags_.All()) {
    // A name present in both sets is listed once, with the flag that LookupFlag would return.
    if (!flags_.Lookup(f->Name())) out.push_back(f.get());
  }
  return out;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> out;
  std::set<std::string> seen;
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->persistent_flags_.All()) {
      if (flags_.Lookup(f->Name()) || persistent_flags_.Lookup(f->Name())) continue;
      // Walking from the nearest ancestor upwards, the first flag of a name is kept and those
      // further up are skipped, as in LookupInheritedFlag.
      if (seen.insert(f->Name()).second) out.push_back(f.get());
    }
  }
  return out;
}

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return std::cerr;
}

// Execute stores the context on the command it was called on, usually the root, and handlers
// further down find it through this walk.
Ctx Command::Context() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->ctx_) return *c->ctx_;
  }
  return Ctx::Background();
}

// May be called repeatedly, as Find, ExecuteSelected and UsageText do: the lookups skip flags that
// already exist, inherited ones included. If another flag has the letter "h" or "v", the new flag
// gets only its long name.
void Command::InitDefaultFlags() {
  if (!LookupFlag("help")) {
    flags_.AddBool("help", LookupShorthand("h") ? "" : "h", false, "help for " + Name());
  }
  if (!parent_ && !version.empty() && !LookupFlag("version")) {
    flags_.AddBool("version", LookupShorthand("v") ? "" : "v", false, "version for " + Name());
  }
}

void Command::InitHelpCommand() {
  // Only a root with children gets a help command, and one that the program added itself is kept.
  // The same check stops a second Execute from adding another.
  if (parent_ || !HasSubCommands()) return;
  for (const auto& c : children_) {
    if (c->Name() == "help") return;
  }
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + Name() +
          " help [path to command] for full details.");
  help->run = [](Command& self, const std::vector<std::string>& args) -> Error {
    Command& root = self.Root();
    auto found = root.Find(args);
    // Find can return the root without matching anything. With no arguments that means help for
    // the program; with arguments it means that no such topic exists. An unknown topic still ends
    // without an error.
    if (!found || (found->cmd == &root && !args.empty())) {
      self.ErrOrStderr() << "Unknown help topic " << gofmt::FormatList(args) << "\n";
      root.InitDefaultFlags();
      root.OutOrStdout() << root.UsageText();
      return {};
    }
    found->cmd->PrintHelp();
    return {};
  };
  AddCommand(std::move(help));
}

Result<Command::Found> Command::Find(const std::vector<std::string>& args) {
  Command* cur = this;
  // Each command on the way gets its help flags before its words are read,
  // so "-h" is known as a bool there; the rest of the tree never runs and
  // is left as it is.
  cur->InitDefaultFlags();
  // Command words are removed from this copy and everything else keeps its order. If -o takes a
  // value, {"-o", "x", "auth", "login", "me"} ends at login with {"-o", "x", "me"}, provided login
  // has no child "me". Flags written before a command word are thus parsed by the command found,
  // which must know them.
  std::vector<std::string> rest = args;
  size_t pos = 0;
  while (pos < rest.size()) {
    const std::string& s = rest[pos];
    if (s == "--") break;
    if (IsFlagWord(s)) {
      // A flag at the very end that wants a value moves pos one past the end, which the loop
      // condition allows for.
      pos += ConsumesNext(*cur, s) ? 2 : 1;
      continue;
    }
    Command* next = nullptr;
    for (const auto& c : cur->children_) {
      if (c->HasNameOrAlias(s)) {
        next = c.get();
        break;
      }
    }
    // The first word that names no child ends the walk; it and the words after it are left as
    // arguments.
    if (!next) break;
    // `s` refers into `rest`, so it must not be used after this erase. pos stays put, as the next
    // word has moved into its place.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(pos));
    cur = next;
    cur->InitDefaultFlags();
  }

  // At the root, a first positional word that names no command is refused
  // (unless the root checks its own arguments).
  if (cur->parent_ == nullptr && !cur->args && cur->HasSubCommands()) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string& s = rest[i];
      if (s == "--") break;
      if (IsFlagWord(s)) {
        // Skips the flag's value so that it is not mistaken for a command name.
        if (ConsumesNext(*cur, s)) ++i;
        continue;
      }
      positional.push_back(s);
      break;
    }
    if (!positional.empty()) {
      const std::string& word = positional.front();
      std::string text = "unknown command " + gofmt::Quote(word) + " for " + gofmt::Quote(cur->CommandPath());
      std::vector<std::string> suggestions;
      for (Command* c : cur->SortedCommands()) {
        if (!c->IsAvailable()) continue;
        std::string lw = LowerASCII(word), ln = LowerASCII(c->Name());
        // Offers names within two edits, or names that begin with the typed word: "a" is 3 edits
        // from "auth" but still suggests it. Both sides are compared in lower case.
        if (Levenshtein(lw, ln) <= 2 || ln.rfind(lw, 0) == 0) suggestions.push_back(c->Name());
      }
      if (!suggestions.empty()) {
        text += "\n\nDid you mean this?\n";
        for (const auto& s : suggestions) text += "\t" + s + "\n";
      }
      return Fail(Error::New(std::move(text)));
    }
  }
  return Found{cur, std::move(rest)};
}

Error Command::Execute(const std::vector<std::string>& args, const Ctx& ctx) {
  // The context and the help command have to be in place before Find runs, or "help" would be
  // refused as an unknown command.
  ctx_ = std::make_unique<Ctx>(ctx);
  InitHelpCommand();
  auto found = Find(args);
  if (!found) {
    // When no command was found, this one is recorded as executed, so executed_ is set on both
    // paths.
    executed_ = this;
    return found.error();
  }
  executed_ = found->cmd;
  return found->cmd->ExecuteSelected(found->rest);
}

// Sets flags from left to right and collects the other words in `positional`. The first error
// stops the work, and flags set before it keep their new values.
Error Command::ParseFlags(const std::vector<std::string>& args, std::vector<std::string>* positional) {
  auto set = [&](Flag* f, std::string_view value) -> Error {
    if (Error err = f->Set(value)) {
      std::string name = f->Shorthand().empty() ? "--" + f->Name() : "-" + f->Shorthand() + ", --" + f->Name();
      return Error::New("invalid argument " + gofmt::Quote(value) + " for " + gofmt::Quote(name) +
                        " flag: " + err.Text());
    }
    // The deprecation note appears only after the value was accepted.
    if (!f->deprecated.empty()) {
      ErrOrStderr() << "Flag --" << f->Name() << " has been deprecated, " << f->deprecated << "\n";
    }
    return {};
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") {
      // Everything after "--" is positional, even words that look like flags; the "--" itself is
      // dropped.
      positional->insert(positional->end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (s.size() < 2 || s[0] != '-') {
      positional->push_back(s);
      continue;
    }
    if (s[1] == '-') {
      std::string_view body = std::string_view(s).substr(2);
      if (body.empty() || body[0] == '-' || body[0] == '=') return Error::New("bad flag syntax: " + s);
      // Splits at the first '=', so "--set=a=b" gives the value "a=b" and "--set=" an empty one.
      auto eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = LookupFlag(name);
      if (!f) return Error::New("unknown flag: --" + std::string(name));
      if (eq != std::string_view::npos) {
        if (Error err = set(f, body.substr(eq + 1))) return err;
      } else if (!f->TakesValue()) {
        // A flag without a value never takes the next word: after "--flag false" the word "false"
        // is positional, and only "--flag=false" passes it to the flag.
        if (Error err = set(f, "true")) return err;
      } else if (i + 1 < args.size()) {
        // The next word is taken as it is, even if it begins with a dash.
        if (Error err = set(f, args[++i])) return err;
      } else {
        return Error::New("flag needs an argument: " + s);
      }
      continue;
    }
    // One or more one-letter forms: "-h", "-abc", "-pvalue", "-p=value", "-p value".
    std::string_view shorts = std::string_view(s).substr(1);
    // Takes one letter per round. If v needs no value and p does, "-vp=3" sets v to "true", then
    // sees "p=3" and sets p to "3". A flag that takes a value uses up the rest of the word, so it
    // has to come last in a group.
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = LookupShorthand(shorts.substr(0, 1));
      if (!f) {
        return Error::New("unknown shorthand flag: " + gofmt::QuoteRune(static_cast<unsigned char>(c)) + " in -" + std::string(shorts));
      }
      if (shorts.size() > 2 && shorts[1] == '=') {
        if (Error err = set(f, shorts.substr(2))) return err;
        shorts = {};
      } else if (!f->TakesValue()) {
        if (Error err = set(f, "true")) return err;
        shorts.remove_prefix(1);
      } else if (shorts.size() > 1) {
        if (Error err = set(f, shorts.substr(1))) return err;
        shorts = {};
      } else if (i + 1 < args.size()) {
        if (Error err = set(f, args[++i])) return err;
        shorts = {};
      } else {
        return Error::New("flag needs an argument: " + gofmt::QuoteRune(static_cast<unsigned char>(c)) + " in -" + std::string(shorts));
      }
    }
  }
  return {};
}

Error Command::ValidateRequiredFlags() const {
  auto unset = [](const Flag& f) { return f.required && !f.Changed(); };
  // Few flags are required: the usual answer comes from one look at each
  // set, without the lists below.
  auto pending = [&](const FlagSet& set) {
    return std::any_of(set.All().begin(), set.All().end(), [&](const auto& f) { return unset(*f); });
  };
  bool any = pending(flags_) || pending(persistent_flags_);
  for (const Command* p = parent_; p && !any; p = p->parent_) any = pending(p->persistent_flags_);
  if (!any) return {};
  std::vector<std::string> missing;
  auto check = [&](const Flag* f) {
    if (unset(*f)) missing.push_back(f->Name());
  };
  for (const Flag* f : LocalFlags()) check(f);
  for (const Flag* f : InheritedFlags()) check(f);
  // The quick look above also counts an ancestor's flag that is hidden by one of the same name
  // here. The two lists leave it out, so nothing may be missing after all.
  if (missing.empty()) return {};
  // Sorting makes the message independent of the order in which flags were added.
  std::sort(missing.begin(), missing.end());
  std::string text = "required flag(s) ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + missing[i] + "\"";
  }
  text += " not set";
  return Error::New(std::move(text));
}

// Runs the selected command in a fixed order: flags, help, version, argument check, pre-run hook,
// required flags, and run last. Help and version come before the checks, so "--help" works without
// the required arguments, but a flag that cannot be parsed is reported first.
Error Command::ExecuteSelected(const std::vector<std::string>& args) {
  if (!deprecated.empty()) {
    // One write: standard error is unbuffered, and each piece would be a
    // system call of its own.
    ErrOrStderr() << ("Command " + gofmt::Quote(Name()) + " is deprecated, " + deprecated + "\n");
  }
  InitDefaultFlags();
  std::vector<std::string> positional;
  if (disable_flag_parsing) {
    // The command gets every word untouched, "--help" included, so the help check below sees the
    // flag unset.
    positional = args;
  } else if (Error err = ParseFlags(args, &positional)) {
    return err;
  }

  if (const Flag* help = LookupFlag("help"); help && help->Bool()) {
    PrintHelp();
    return {};
  }
  if (!parent_ && !version.empty()) {
    if (const Flag* v = flags_.Lookup("version"); v && v->Bool()) {
      OutOrStdout() << Name() << " version " << version << "\n";
      return {};
    }
  }
  if (!Runnable()) {
    PrintHelp();
    return {};
  }
  // The parameter hides the member of the same name, so this-> is needed to reach the argument
  // check.
  if (this->args) {
    if (Error err = this->args(*this, positional)) return err;
  }
  // Only the nearest hook runs, starting with the command itself; a hook on a child replaces its
  // ancestors' hooks. It receives the selected command, not the one that defines it.
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistent_pre_run) {
      if (Error err = p->persistent_pre_run(*this, positional)) return err;
      break;
    }
  }
  // Comes after the hook, so an error from the hook is reported before a missing flag.
  if (Error err = ValidateRequiredFlags()) return err;
  return run(*this, positional);
}

// Accepts no positional words and reports the first one as an unknown command. Like the other
// checks here, it returns a function for a command's `args` field.
RunFunc NoArgs() {
  return [](Command& c, const std::vector<std::string>& args) -> Error {
    if (!args.empty()) {
      return Error::New("unknown command " + gofmt::Quote(args[0]) + " for " + gofmt::Quote(c.CommandPath()));
    }
    return {};
  };
}

RunFunc ArbitraryArgs() {
  return [](Command&, const std::vector<std::string>&) -> Error { return {}; };
}

RunFunc ExactArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> Error {
    if (static_cast<int>(args.size()) != n) {
      return Error::New("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    }
    return {};
  };
}

RunFunc MinimumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> Error {
    if (static_cast<int>(args.size()) < n) {
      return Error::New("requires at least " + std::to_string(n) + " arg(s), only received " +
                        std::to_string(args.size()));
    }
    return {};
  };
}

RunFunc MaximumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> Error {
    if (static_cast<int>(args.size()) > n) {
      return Error::New("accepts at most " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    }
    return {};
  };
}

// Both ends are included: RangeArgs(1, 2) accepts one or two words.
RunFunc RangeArgs(int lo, int hi) {
  return [lo, hi](Command&, const std::vector<std::string>& args) -> Error {
    int n = static_cast<int>(args.size());
    if (n < lo || n > hi) {
      return Error::New("accepts between " + std::to_string(lo) + " and " + std::to_string(hi) +
                        " arg(s), received " + std::to_string(n));
    }
    return {};
  };
}

// ---- shell completion ----

namespace {

// Each script calls the program back as "__complete" with the typed words, the one under the
// cursor last, and offers the lines it prints. Error output is dropped to keep it off the user's
// prompt.
std::string CompletionScript(std::string_view shell, const std::string& name) {
  std::string fn = "_" + name;
  for (char& c : fn) {
    // Other characters are replaced to give a plain function name: "my-tool" becomes "_my_tool".
    // The command itself is still called by its real name.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  if (shell == "bash") {
    // The slice starts at 1 to skip the program's name and ends at the cursor's word. IFS is a
    // newline, so each printed line is one candidate.
    return fn + "() {\n"
           "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
           "  local IFS=$'\\n'\n"
           "  COMPREPLY=( $(compgen -W \"$(" + name + " __complete \"${COMP_WORDS[@]:1:COMP_CWORD}\" 2>/dev/null)\" -- \"$cur\") )\n"
           "}\n"
           "complete -o default -F " + fn + " " + name + "\n";
  }
  if (shell == "zsh") {
    // zsh counts array elements from 1, so starting at 2 skips the program's name.
    return "#compdef " + name + "\n" + fn + "() {\n"
           "  local -a candidates\n"
           "  candidates=(\"${(@f)$(" + name + " __complete \"${(@)words[2,CURRENT]}\" 2>/dev/null)}\")\n"
           "  compadd -- $candidates\n"
           "}\n"
           "compdef " + fn + " " + name + "\n";
  }
  return "complete -c " + name + " -f -a '(" + name + " __complete (commandline -opc)[2..-1] (commandline -ct) 2>/dev/null)'\n";
}

}  // namespace

void AddCompletionCommands(Command& root) {
  auto completion = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  completion->hidden = true;
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto sub = std::make_unique<Command>(shell, std::string("Generate the autocompletion script for ") + shell);
    sub->args = NoArgs();
    // Captures the pointer alone, which stays valid because it points to a string literal.
    sub->run = [shell](Command& c, const std::vector<std::string>&) -> Error {
      c.OutOrStdout() << CompletionScript(shell, c.Root().Name());
      return {};
    };
    completion->AddCommand(std::move(sub));
  }
  root.AddCommand(std::move(completion));

  auto complete = std::make_unique<Command>("__complete", "Print the candidates of the word being typed");
  complete->hidden = true;
  // The words may hold an unfinished flag such as "--ou", which normal parsing would refuse as
  // unknown.
  complete->disable_flag_parsing = true;
  complete->run = [](Command& c, const std::vector<std::string>& words) -> Error {
    Command& root = c.Root();
    // The last word is the one being typed and the rest are complete. The check for an empty list
    // avoids stepping back from end() when there is no word.
    std::vector<std::string> before(words.begin(), words.empty() ? words.end() : words.end() - 1);
    std::string partial = words.empty() ? "" : words.back();
    auto found = root.Find(before);
    // If the earlier words lead to an error, the root's candidates are offered instead.
    Command* at = found ? found->cmd : &root;
    at->InitDefaultFlags();
    std::ostream& out = c.OutOrStdout();
    if (!partial.empty() && partial[0] == '-') {
      std::vector<const Flag*> flags = at->LocalFlags();
      for (const Flag* f : at->InheritedFlags()) flags.push_back(f);
      std::vector<std::string> names;
      for (const Flag* f : flags) {
        if (f->hidden || !f->deprecated.empty()) continue;
        std::string n = "--" + f->Name();
        // Only long names are offered: "-" matches all of them, while "-o" matches none, since
        // each candidate begins with two dashes.
        if (n.rfind(partial, 0) == 0) names.push_back(n);
      }
      std::sort(names.begin(), names.end());
      for (const auto& n : names) out << n << "\n";
      return {};
    }
    for (Command* sub : at->SortedCommands()) {
      if (!sub->IsAvailable() && sub->Name() != "help") continue;
      if (sub->Name().rfind(partial, 0) == 0) out << sub->Name() << "\n";
    }
    return {};
  };
  root.AddCommand(std::move(complete));
}

// ---- help ----

std::string Command::UsageText() {
  // Help can be asked for a command that never ran, so its default flags are added first to appear
  // in the list.
  InitDefaultFlags();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  bool subs = HasAvailableSubCommands();
  if (subs) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : aliases) out += ", " + a;
  }
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (subs) {
    std::vector<Command*> listed;
    size_t pad = 11;
    for (Command* c : SortedCommands()) {
      if (c->IsAvailable() || c->Name() == "help") {
        listed.push_back(c);
        // The name column is at least 11 wide and grows with the longest listed name, so the
        // subtraction below cannot go under zero. "auth" gets 7 spaces, then the separating one.
        pad = std::max(pad, c->Name().size());
      }
    }
    out += "\n\nAvailable Commands:";
    for (Command* c : listed) {
      std::string name = c->Name();
      name.append(pad - name.size(), ' ');
      out += "\n  " + name + " " + c->short_help;
    }
  }
  // Leaves out a heading whose flags are all hidden or deprecated.
  auto visible = [](const std::vector<const Flag*>& flags) {
    return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden && f->deprecated.empty(); });
  };
  auto local = LocalFlags();
  if (visible(local)) out += "\n\nFlags:\n" + TrimRight(FlagUsages(local));
  auto inherited = InheritedFlags();
  if (visible(inherited)) out += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(inherited));
  if (subs) out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  out += "\n";
  return out;
}

std::string Command::HelpText() {
  std::string out;
  // The short text stands in for a missing long one. A command that neither runs nor has children
  // gets this text without a usage part.
  std::string text = TrimRight(long_help.empty() ? short_help : long_help);
  if (!text.empty()) out = text + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

void Command::PrintHelp() { OutOrStdout() << HelpText(); }

}  // namespace zarn::cmdtree
