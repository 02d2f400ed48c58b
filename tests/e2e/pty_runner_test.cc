#include "tests/e2e/pty_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

namespace zarn::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPtyHelper = ZARN_E2E_HELPER;

TEST(PtyRunnerTest, TypesALineAndReadsTheAnswer) {
  PtyRunner pty({.args = {"tty", "readline:name? "}, .program = kPtyHelper});
  ASSERT_TRUE(pty.WaitFor("tty")) << pty.Output();
  ASSERT_TRUE(pty.WaitFor("name? ")) << pty.Output();
  pty.Type("zarn");
  pty.Type(keys::kEnter);
  ASSERT_TRUE(pty.WaitFor("got: zarn")) << pty.Output();
  RunResult r = pty.Wait();
  EXPECT_EQ(r.exit_code, 0) << r;
  // The terminal echoed the typed line and ends lines with "\r\n".
  EXPECT_EQ(r.out, "tty\r\nname? zarn\r\ngot: zarn\r\n");
  EXPECT_TRUE(r.err.empty());
}

TEST(PtyRunnerTest, ArrowKeysReachARawModeProgram) {
  PtyRunner pty({.args = {"keys"}, .program = kPtyHelper});
  ASSERT_TRUE(pty.WaitFor("keys>")) << pty.Output();
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {keys::kUp, "key up"}, {keys::kDown, "key down"}, {keys::kLeft, "key left"},
      {keys::kRight, "key right"}, {keys::kEnter, "key enter"}, {"x", "key x"},
  };
  for (const auto& [key, shown] : cases) {
    pty.Type(key);
    EXPECT_TRUE(pty.WaitFor(shown)) << shown << "\n" << pty.Output();
  }
  pty.Type("q");
  EXPECT_EQ(pty.Wait().exit_code, 0);
}

TEST(PtyRunnerTest, WaitForMovesPastEachMatchAndSeesThroughEscapes) {
  PtyRunner pty({.args = {"out:\x1b[1;32mready\x1b[0m now", "out:ready"}, .program = kPtyHelper});
  EXPECT_TRUE(pty.WaitFor("ready now"));
  EXPECT_TRUE(pty.WaitFor("ready"));
  // Both were consumed, and the program ends without a third.
  EXPECT_FALSE(pty.WaitFor("ready", 5s));
  RunResult r = pty.Wait();
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(pty.Output(true), "ready now\r\nready\r\n");
  EXPECT_EQ(pty.Output(false), "\x1b[1;32mready\x1b[0m now\r\nready\r\n");
}

TEST(PtyRunnerTest, EnvironmentHasATerminalType) {
  PtyRunner pty({.args = {"env:TERM", "env:ZARN_X"}, .env = {{"ZARN_X", "1"}}, .program = kPtyHelper});
  RunResult r = pty.Wait();
  EXPECT_EQ(r.out, "TERM=xterm-256color\r\nZARN_X=1\r\n") << r;
}

TEST(PtyRunnerTest, WaitKillsAfterTheTimeLimit) {
  PtyRunner pty({.args = {"sleep:60000"}, .program = kPtyHelper});
  RunResult r = pty.Wait(100ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
}

TEST(PtyRunnerTest, EndOfInputWithCtrlD) {
  PtyRunner pty({.args = {"cat", "out:closed"}, .program = kPtyHelper});
  pty.Type("abc\r");
  ASSERT_TRUE(pty.WaitFor("abc\r\nabc")) << pty.Output();  // the echo, then cat's copy
  pty.Type(keys::kCtrlD);
  EXPECT_TRUE(pty.WaitFor("closed")) << pty.Output();
  EXPECT_EQ(pty.Wait().exit_code, 0);
}

TEST(StripAnsiTest, Forms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text\r\n", "plain text\r\n"},
      {"\x1b[1;32mok\x1b[0m", "ok"},
      {"\x1b[2K\x1b[1G> item", "> item"},
      {"\x1b[?25lhidden cursor\x1b[?25h", "hidden cursor"},
      {"\x1b]0;title\x07" "after", "after"},
      {"\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b(Bcharset", "charset"},
      {"\x1b" "7saved\x1b" "8", "saved"},
      {"cut \x1b[3", "cut "},
      {"\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xbd\xa0\xe5\xa5\xbd"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StripAnsi(in), want) << ::testing::PrintToString(in);
}

}  // namespace
}  // namespace zarn::e2e
