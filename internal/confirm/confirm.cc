#include "internal/confirm/confirm.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "base/core/strings.h"
#include "internal/output/exit.h"
#include "internal/tui/tty.h"

namespace zarn::confirm {

namespace {

std::ostream& Out(std::ostream* w) { return w ? *w : std::cerr; }

// One line from standard input, read byte by byte so that nothing after the
// line is taken from the stream. `complete` tells whether a line feed ended it.
struct Line {
  std::string text;
  bool complete = false;
};

Line ReadLine() {
  Line l;
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return l;
    if (c == '\n') {
      l.complete = true;
      return l;
    }
    l.text.push_back(c);
  }
}

}  // namespace

bool IsInteractive() { return tui::IsInteractive(); }

Result<bool> Confirm(std::string_view question, std::string_view detail, std::ostream* writer, bool yes) {
  if (yes) return true;
  if (!IsInteractive()) {
    return Fail(output::NewExitError(2, output::ErrDetail{"requires_confirmation", "this operation requires confirmation",
                                                          "add --yes to confirm (non-interactive mode)"}));
  }
  std::ostream& w = Out(writer);
  if (!detail.empty()) w << detail << "\n";
  w << question;
  if (question.empty() || question.back() != ' ') w << ' ';
  w << "[y/N]: ";
  w.flush();
  Line line = ReadLine();
  if (!line.complete) return false;
  std::string answer = LowerASCII(TrimSpace(line.text));
  return answer == "y" || answer == "yes";
}

Error MustConfirm(std::string_view question, std::string_view detail, std::ostream* writer, bool yes) {
  auto ok = Confirm(question, detail, writer, yes);
  if (!ok) return ok.error();
  if (!*ok) return output::NewExitError(1, output::ErrDetail{"cancelled", "operation cancelled", ""});
  return {};
}

bool HeadlessEnvAllowed(std::string_view env_var) {
  const char* v = std::getenv(std::string(env_var).c_str());
  return v && (std::string_view(v) == "1" || std::string_view(v) == "true");
}

Error HeadlessConfirm(std::string_view question, std::string_view detail, std::ostream* writer,
                      std::string_view env_var, bool yes) {
  if (IsInteractive()) return MustConfirm(question, detail, writer, yes);
  std::string name(env_var);
  if (HeadlessEnvAllowed(env_var)) {
    Out(writer) << "[zarncli] " << name << " 已设；非交互执行高危操作。\n";
    Out(writer).flush();
    return {};
  }
  return output::NewExitError(
      2, output::ErrDetail{"requires_headless_gate", "this operation requires confirmation",
                           "非交互环境下 --yes 不授权执行该高危操作；请在真实终端运行，或确属无人值守自动化时显式设 " +
                               name + "=1。"});
}

Result<std::string> Choose(std::string_view question, const std::vector<Choice>& choices, std::ostream* writer,
                           std::string_view note) {
  if (choices.empty()) return Fail("Choose: empty Choices");
  const Choice* def = nullptr;
  for (const auto& c : choices) {
    if (!c.Key.empty()) continue;
    if (def) return Fail("Choose: multiple default Choices (Key=\"\")");
    def = &c;
  }
  if (!def) return Fail("Choose: no default Choice (need exactly one with Key=\"\")");

  std::ostream& w = Out(writer);
  if (!IsInteractive()) {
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
  Line line = ReadLine();
  if (!line.complete && line.text.empty()) return def->Value;
  std::string answer = LowerASCII(TrimSpace(line.text));
  for (const auto& c : choices) {
    if (!c.Key.empty() && LowerASCII(c.Key) == answer) return c.Value;
    for (const auto& a : c.Aliases) {
      if (LowerASCII(a) == answer) return c.Value;
    }
  }
  return def->Value;
}

}  // namespace zarn::confirm
