/*
 * Asks yes/no questions and lettered choices as plain lines of text, and decides the outcome when
 * nobody is there to answer. The public questions come in two forms that differ in the Asker they
 * build, over the process's streams or over a run's; the functions ending in With then do the
 * work. MustConfirmWith builds on ConfirmWith, and HeadlessConfirmWith on MustConfirmWith, so a
 * change to how an answer is read reaches all three.
 */
#include "internal/confirm/confirm.h"

#include <iostream>

#include "base/core/strings.h"
#include "internal/output/exit.h"
#include "internal/tui/tty.h"

namespace zarn::confirm {

namespace {

// Where one question is asked: the stream it is written to, the streams it
// is read from, and whether a person is there to answer.
struct Asker {
  // Held by reference: the streams must outlive the Asker, which is built afresh for a single
  // question.
  const tui::IOStreams& io;
  std::ostream& w;
  bool interactive;
};

// Made on first use and then kept, so successive questions read standard input through the same
// object.
const tui::IOStreams& ProcessStreams() {
  static const std::shared_ptr<tui::IOStreams> io = tui::IOStreams::System();
  return *io;
}

// The terminal check does not look at `writer`: passing one changes where the question goes, not
// whether it is asked.
Asker ProcessAsker(std::ostream* writer) {
  const auto& io = ProcessStreams();
  return Asker{io, writer ? *writer : std::cerr, IsInteractive()};
}

Asker StreamsAsker(const tui::IOStreams& io) { return Asker{io, io.ErrOut(), io.IsInteractive()}; }

// `yes` is tested before the terminal, so a script that passes it succeeds with nothing written or
// read.
Result<bool> ConfirmWith(const Asker& a, std::string_view question, std::string_view detail, bool yes) {
  if (yes) return true;
  if (!a.interactive) {
    return Fail(output::NewExitError(2, output::ErrDetail{"requires_confirmation", "this operation requires confirmation",
                                                          "add --yes to confirm (non-interactive mode)"}));
  }
  std::ostream& w = a.w;
  if (!detail.empty()) w << detail << "\n";
  w << question;
  // "Continue?" and "Continue? " both come out as "Continue? [y/N]: ".
  if (question.empty() || question.back() != ' ') w << ' ';
  w << "[y/N]: ";
  w.flush();
  auto line = a.io.ReadLine();
  // An answer cut off by the end of input counts as no, even if it reads "y" so far.
  if (!line.complete) return false;
  // " YES " becomes "yes" and passes; "ye" or an empty line is a no.
  std::string answer = LowerASCII(TrimSpace(line.text));
  return answer == "y" || answer == "yes";
}

// An empty Error means go ahead. The refusal for want of a terminal keeps its exit code 2, which
// tells it apart from a typed no with code 1.
Error MustConfirmWith(const Asker& a, std::string_view question, std::string_view detail, bool yes) {
  auto ok = ConfirmWith(a, question, detail, yes);
  if (!ok) return ok.error();
  if (!*ok) return output::NewExitError(1, output::ErrDetail{"cancelled", "operation cancelled", ""});
  return {};
}

Error HeadlessConfirmWith(const Asker& a, std::string_view question, std::string_view detail,
                          std::string_view env_var, bool yes, const Env& env) {
  if (a.interactive) return MustConfirmWith(a, question, detail, yes);
  std::string name(env_var);
  // From here on `yes` is not consulted: with it set and the variable missing, the result is still
  // the exit 2 below.
  if (HeadlessEnvAllowed(env_var, env)) {
    a.w << "[zarncli] " << name << " 已设；非交互执行高危操作。\n";
    a.w.flush();
    return {};
  }
  return output::NewExitError(
      2, output::ErrDetail{"requires_headless_gate", "this operation requires confirmation",
                           "非交互环境下 --yes 不授权执行该高危操作；请在真实终端运行，或确属无人值守自动化时显式设 " +
                               name + "=1。"});
}

Result<std::string> ChooseWith(const Asker& a, std::string_view question, const std::vector<Choice>& choices,
                               std::string_view note) {
  // The list is checked before the terminal, so a malformed one fails alike in both modes.
  if (choices.empty()) return Fail("Choose: empty Choices");
  const Choice* def = nullptr;
  for (const auto& c : choices) {
    if (!c.Key.empty()) continue;
    if (def) return Fail("Choose: multiple default Choices (Key=\"\")");
    def = &c;
  }
  if (!def) return Fail("Choose: no default Choice (need exactly one with Key=\"\")");

  std::ostream& w = a.w;
  if (!a.interactive) {
    // The note takes the place of the question and the list; a blank one writes nothing.
    if (auto n = TrimSpace(note); !n.empty()) {
      w << n << "\n";
      w.flush();
    }
    return def->Value;
  }
  if (!question.empty()) w << question << "\n";
  for (const auto& c : choices) w << "  [" << (c.Key.empty() ? "enter" : c.Key) << "] " << c.Label << "\n";
  w << "Choice: ";
  w.flush();
  auto line = a.io.ReadLine();
  // Unlike a yes/no question, a choice accepts an unfinished line: "f" followed by the end of
  // input is still matched below.
  if (!line.complete && line.text.empty()) return def->Value;
  std::string answer = LowerASCII(TrimSpace(line.text));
  for (const auto& c : choices) {
    // The first match in list order wins, with both sides in lower case. The default's empty key
    // is skipped, but its aliases count.
    if (!c.Key.empty() && LowerASCII(c.Key) == answer) return c.Value;
    for (const auto& alias : c.Aliases) {
      if (LowerASCII(alias) == answer) return c.Value;
    }
  }
  // An empty or unknown answer takes the default; the question is not repeated.
  return def->Value;
}

}  // namespace

bool IsInteractive() { return tui::IsInteractive(); }

bool HeadlessEnvAllowed(std::string_view env_var, const Env& env) {
  const std::string v = env.Get(env_var);
  return v == "1" || v == "true";
}

Result<bool> Confirm(std::string_view question, std::string_view detail, std::ostream* writer, bool yes) {
  return ConfirmWith(ProcessAsker(writer), question, detail, yes);
}

Error MustConfirm(std::string_view question, std::string_view detail, std::ostream* writer, bool yes) {
  return MustConfirmWith(ProcessAsker(writer), question, detail, yes);
}

Error HeadlessConfirm(std::string_view question, std::string_view detail, std::ostream* writer,
                      std::string_view env_var, bool yes, const Env& env) {
  return HeadlessConfirmWith(ProcessAsker(writer), question, detail, env_var, yes, env);
}

Result<std::string> Choose(std::string_view question, const std::vector<Choice>& choices, std::ostream* writer,
                           std::string_view note) {
  return ChooseWith(ProcessAsker(writer), question, choices, note);
}

Result<bool> Confirm(const tui::IOStreams& io, std::string_view question, std::string_view detail, bool yes) {
  return ConfirmWith(StreamsAsker(io), question, detail, yes);
}

Error MustConfirm(const tui::IOStreams& io, std::string_view question, std::string_view detail, bool yes) {
  return MustConfirmWith(StreamsAsker(io), question, detail, yes);
}

Error HeadlessConfirm(const tui::IOStreams& io, std::string_view question, std::string_view detail,
                      std::string_view env_var, bool yes, const Env& env) {
  return HeadlessConfirmWith(StreamsAsker(io), question, detail, env_var, yes, env);
}

Result<std::string> Choose(const tui::IOStreams& io, std::string_view question, const std::vector<Choice>& choices,
                           std::string_view note) {
  return ChooseWith(StreamsAsker(io), question, choices, note);
}

}  // namespace zarn::confirm
