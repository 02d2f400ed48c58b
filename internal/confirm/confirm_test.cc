/*
 * Checks the questions in three settings: a helper program on a pseudo-terminal, the same helper
 * without a terminal, and direct calls over in-memory streams. The helper runs give the terminal
 * check real descriptors to look at, and their outcome is read from the RESULT: text the helper
 * prints. The direct calls set the terminal state by hand, which lets them compare the exact text
 * written to each stream.
 */
#include "internal/confirm/confirm.h"

#include <gtest/gtest.h>

#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"

namespace zarn::confirm {
namespace {

namespace keys = e2e::keys;

// The helper on a pseudo-terminal: waits for `prompt`, types `typed`, and
// returns everything the screen got, ANSI codes removed.
std::string OnTerminal(std::vector<std::string> args, std::string_view prompt, std::string_view typed,
                       std::map<std::string, std::string> env = {}) {
  e2e::PtyRunner pty({.args = std::move(args), .env = std::move(env), .program = ZARN_PROMPT_HELPER});
  // Typing starts after the prompt has been waited for, so the keys answer the question and do not
  // run ahead of it.
  EXPECT_TRUE(pty.WaitFor(prompt)) << pty.Output(true);
  pty.Type(typed);
  auto r = pty.Wait();
  // The helper exits with 0 even when the prompt returned an error; the error shows in the RESULT:
  // text.
  EXPECT_EQ(r.exit_code, 0) << r;
  return e2e::StripAnsi(r.out);
}

// The helper with no terminal at all: standard input from /dev/null or the
// given text, standard output and error to pipes.
e2e::RunResult Headless(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                        std::optional<std::string> input = std::nullopt) {
  // A time limit is set because a helper that waited for an answer here would have nobody to give
  // it.
  return e2e::RunProcess({.args = std::move(args), .env = std::move(env), .stdin_data = std::move(input),
                          .time_limit = std::chrono::seconds(20), .program = ZARN_PROMPT_HELPER});
}

// On a terminal, Ctrl-D after some characters only hands them to the reader; it takes a second one
// to signal the end of input. That is why the last case sends two after "y".
TEST(Confirm, AnswersOnATerminal) {
  struct {
    std::string typed;
    const char* want;
  } cases[] = {
      {" YES \r", "RESULT:yes"}, {"Yes\r", "RESULT:yes"}, {"y\r", "RESULT:yes"},
      {"ye\r", "RESULT:no"},     {"n\r", "RESULT:no"},    {"\r", "RESULT:no"},
      // The input ends before a line break: no, even after some characters.
      {"y" + std::string(keys::kCtrlD) + std::string(keys::kCtrlD), "RESULT:no"},
  };
  for (const auto& c : cases) {
    std::string screen = OnTerminal({"confirm"}, "确认删除最后一个 profile? [y/N]: ", c.typed);
    EXPECT_NE(screen.find(c.want), std::string::npos) << c.typed << "\n" << screen;
    // The terminal turns each written "\n" into "\r\n", hence the carriage return between detail
    // and question.
    EXPECT_NE(screen.find("这会删除本地配置\r\n确认删除最后一个 profile? [y/N]: "), std::string::npos) << screen;
  }
}

TEST(Confirm, MustConfirmCancelsOnNo) {
  std::string screen = OnTerminal({"must"}, "Continue? [y/N]: ", "nope\r");
  EXPECT_NE(screen.find("RESULT:exit 1 cancelled | operation cancelled | "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Continue?  ["), std::string::npos) << "no second blank after a question ending in one";
  // The empty second argument leaves the helper's `yes` false, and no variable is passed, so the
  // go can only come from the typed "y".
  screen = OnTerminal({"headless", "", "ZARNCLI_ALLOW_HEADLESS_DELETE"}, "Delete endpoint? [y/N]: ", "y\r");
  EXPECT_NE(screen.find("RESULT:go"), std::string::npos) << screen;
}

TEST(Confirm, WithoutATerminalNeverWaitsForInput) {
  auto r = Headless({"interactive"});
  EXPECT_NE(r.out.find("RESULT:no"), std::string::npos) << r;

  // Even with an answer waiting on standard input, no terminal means no question.
  r = Headless({"confirm"}, {}, "y\n");
  EXPECT_NE(r.out.find("RESULT:exit 2 requires_confirmation | this operation requires confirmation | "
                       "add --yes to confirm (non-interactive mode)"),
            std::string::npos)
      << r;
  // The refusal comes before the detail and the question are written, so standard error stays
  // empty.
  EXPECT_EQ(r.err, "");

  r = Headless({"confirm", "--yes"});
  EXPECT_NE(r.out.find("RESULT:yes"), std::string::npos) << r;
  EXPECT_EQ(r.err, "") << "a yes writes nothing";

  // MustConfirm passes the refusal through as it is and does not turn it into "cancelled".
  r = Headless({"must"});
  EXPECT_NE(r.out.find("RESULT:exit 2 requires_confirmation"), std::string::npos) << r;
}

TEST(Confirm, HeadlessGate) {
  const std::string var = "ZARNCLI_ALLOW_HEADLESS_DELETE";
  const std::string gate =
      "RESULT:exit 2 requires_headless_gate | this operation requires confirmation | 非交互环境下 --yes "
      "不授权执行该高危操作；请在真实终端运行，或确属无人值守自动化时显式设 ZARNCLI_ALLOW_HEADLESS_DELETE=1。";
  // --yes goes along with each of these values and still does not open the gate; an empty variable
  // counts as not set.
  for (const char* v : {"", "TRUE", "yes", "0"}) {
    auto r = Headless({"headless", "--yes", var}, {{var, v}});
    EXPECT_NE(r.out.find(gate), std::string::npos) << v << "\n" << r;
  }
  // Here --yes is left out: the variable is enough by itself.
  for (const char* v : {"1", "true"}) {
    auto r = Headless({"headless", "", var}, {{var, v}});
    EXPECT_NE(r.out.find("RESULT:go"), std::string::npos) << r;
    // Comparing the whole text also shows that no question was written beside the notice.
    EXPECT_EQ(r.err, "[zarncli] ZARNCLI_ALLOW_HEADLESS_DELETE 已设；非交互执行高危操作。\n");
  }
}

// "x" matches no key or alias and so gives the default. One Ctrl-D is enough here, because on an
// empty line it signals the end of input at once.
TEST(Choose, LetteredChoiceOnATerminal) {
  struct {
    std::string typed;
    const char* want;
  } cases[] = {{"F\r", "RESULT:full"},       {"full\r", "RESULT:full"}, {" f \r", "RESULT:full"},
               {"x\r", "RESULT:summary"},    {"\r", "RESULT:summary"},
               {std::string(keys::kCtrlD), "RESULT:summary"}};
  for (const auto& c : cases) {
    std::string screen = OnTerminal({"choose"}, "Choice: ", c.typed);
    EXPECT_NE(screen.find("Show which part?\r\n  [enter] summary\r\n  [f] full\r\nChoice: "), std::string::npos)
        << screen;
    EXPECT_NE(screen.find(c.want), std::string::npos) << c.typed << "\n" << screen;
  }
}

TEST(Choose, DefaultWithoutATerminal) {
  // The "f" waiting on standard input would select "full" if it were read.
  auto r = Headless({"choose"}, {}, "f\n");
  EXPECT_NE(r.out.find("RESULT:summary"), std::string::npos) << r;
  // The helper passes the note with blanks on both sides; they are trimmed before it is written.
  EXPECT_EQ(r.err, "showing the summary\n");
}

// These errors are returned before the terminal check and before any read, so the calls need no
// helper, wherever the tests run.
TEST(Choose, MalformedChoiceLists) {
  EXPECT_EQ(Choose("q", {}, nullptr, "").error().Text(), "Choose: empty Choices");
  EXPECT_EQ(Choose("q", {{"", {}, "a", "a"}, {"", {}, "b", "b"}}, nullptr, "").error().Text(),
            "Choose: multiple default Choices (Key=\"\")");
  EXPECT_EQ(Choose("q", {{"a", {}, "a", "a"}}, nullptr, "").error().Text(),
            "Choose: no default Choice (need exactly one with Key=\"\")");
}

// In the "input ends" case the text is "y" without a line break, which MustConfirm reports as
// cancelled, the same as a typed "no".
TEST(Streams, QuestionsOverTheRunsStreams) {
  struct Case {
    std::string what;
    bool tty;
    std::string input;
    bool yes;
    std::string err;   // the error's text ("" none)
    std::string shown;  // what the error stream got
  } cases[] = {
      {"yes flag", false, "", true, "", ""},
      {"no terminal", false, "y\n", false, "this operation requires confirmation", ""},
      {"answered y", true, " Y \n", false, "", "Delete? [y/N]: "},
      {"answered no", true, "no\n", false, "operation cancelled", "Delete? [y/N]: "},
      {"input ends", true, "y", false, "operation cancelled", "Delete? [y/N]: "},
  };
  for (const auto& c : cases) {
    auto io = tui::IOStreams::FromStrings(c.input);
    // In-memory streams marked as terminals play the person typing; nothing echoes the answer, so
    // the error text ends with the prompt.
    io->SetTTY(c.tty, c.tty, c.tty);
    Error err = MustConfirm(*io, "Delete?", "", c.yes);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.what;
    EXPECT_EQ(io->ErrText(), c.shown) << c.what;
    EXPECT_EQ(io->OutText(), "") << c.what;
  }

  std::vector<Choice> choices{{"", {}, "keep", "keep"}, {"d", {"delete"}, "delete", "del"}};
  auto term = tui::IOStreams::FromStrings("DELETE\n");
  term->SetTTY(true, true, true);
  // "DELETE" matches the alias "delete" in lower case, and the result is the choice's Value,
  // "del", not its label. The note is not shown on a terminal.
  EXPECT_EQ(*Choose(*term, "What now?", choices, "note"), "del");
  EXPECT_EQ(term->ErrText(), "What now?\n  [enter] keep\n  [d] delete\nChoice: ");
  // Without SetTTY these streams do not count as a terminal, so "d" has no effect.
  auto none = tui::IOStreams::FromStrings("d\n");
  EXPECT_EQ(*Choose(*none, "What now?", choices, " default taken "), "keep");
  EXPECT_EQ(none->ErrText(), "default taken\n");
}

TEST(Confirm, HeadlessEnvAllowedIsExact) {
  Env env;
  env.vars["ZARN_TEST_GATE"] = "1";
  EXPECT_TRUE(HeadlessEnvAllowed("ZARN_TEST_GATE", env));
  env.vars["ZARN_TEST_GATE"] = "True";
  EXPECT_FALSE(HeadlessEnvAllowed("ZARN_TEST_GATE", env));
  // A variable that is absent is refused just like one with another value.
  env.vars.erase("ZARN_TEST_GATE");
  EXPECT_FALSE(HeadlessEnvAllowed("ZARN_TEST_GATE", env));
}

}  // namespace
}  // namespace zarn::confirm
