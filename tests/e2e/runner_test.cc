#include "tests/e2e/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

namespace zarn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kHelper = ZARN_E2E_HELPER;

RunResult Helper(std::vector<std::string> steps, RunOptions o = {}) {
  o.program = kHelper;
  o.args = std::move(steps);
  return RunProcess(o);
}

TEST(RunTest, ReturnsStdoutStderrAndExitCode) {
  RunResult r = Helper({"out:hello", "err:oops", "out:world", "exit:3"});
  EXPECT_EQ(r.out, "hello\nworld\n") << r;
  EXPECT_EQ(r.err, "oops\n") << r;
  EXPECT_EQ(r.exit_code, 3) << r;
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.error.empty());
}

TEST(RunTest, RunsAnyProgramWithoutAShell) {
  RunResult r = RunProcess({.args = {"a  b", "$HOME", "*"}, .program = "/bin/echo"});
  EXPECT_EQ(r.out, "a  b $HOME *\n") << r;
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunTest, EnvironmentIsBuiltFromScratch) {
  ::setenv("ZARN_RUNNER_TEST_LEAK", "leaked", 1);
  RunResult r = Helper({"env:ZARN_RUNNER_TEST_LEAK", "env:ZARN_SET", "env:PATH", "env:TERM"},
                       {.env = {{"ZARN_SET", "v=1"}}});
  ::unsetenv("ZARN_RUNNER_TEST_LEAK");
  EXPECT_EQ(r.out,
            "ZARN_RUNNER_TEST_LEAK unset\n"
            "ZARN_SET=v=1\n"
            "PATH=" + std::string(std::getenv("PATH")) + "\n"
            "TERM unset\n")
      << r;
}

TEST(RunTest, FreshHomeIsTheWorkingFolderAndIsRemovedAfterwards) {
  RunResult r = Helper({"env:HOME", "cwd"});
  ASSERT_EQ(r.exit_code, 0) << r;
  std::string home = r.out.substr(5, r.out.find('\n') - 5);
  EXPECT_THAT(home, HasSubstr("zarn-home-"));
  EXPECT_EQ(r.out, "HOME=" + home + "\n" + home + "\n");
  EXPECT_FALSE(std::filesystem::exists(home));

  // Each run gets its own.
  RunResult again = Helper({"env:HOME"});
  EXPECT_NE(again.out, r.out);
}

TEST(RunTest, GivenHomeIsKept) {
  testutil::TempDir home;
  home.WriteFile(".zarn/config.json", "{}");
  RunResult r = Helper({"env:HOME", "cwd"}, {.home = home.Path()});
  EXPECT_EQ(r.out, "HOME=" + home.Path() + "\n" + home.Path() + "\n") << r;
  EXPECT_EQ(home.ReadFile(".zarn/config.json"), "{}");

  testutil::TempDir work;
  RunResult in_work = Helper({"cwd"}, {.home = home.Path(), .cwd = work.Path()});
  EXPECT_EQ(in_work.out, work.Path() + "\n") << in_work;

  RunResult via_env = Helper({"env:HOME"}, {.env = {{"HOME", home.Path()}}});
  EXPECT_EQ(via_env.out, "HOME=" + home.Path() + "\n") << via_env;
}

TEST(RunTest, StdinBytesOrNothing) {
  std::string bytes("line one\n\0binary\xff", 17);
  RunResult r = Helper({"tty", "cat"}, {.stdin_data = bytes});
  EXPECT_EQ(r.out, "no tty\n" + bytes) << r;

  // A large input is written while the output is read.
  std::string big(1 << 20, 'z');
  RunResult large = Helper({"cat"}, {.stdin_data = big});
  EXPECT_EQ(large.out.size(), big.size());

  RunResult none = Helper({"cat", "out:end"});
  EXPECT_EQ(none.out, "end\n") << none;

  // A child that never reads its stdin is no problem.
  RunResult unread = Helper({"exit:0"}, {.stdin_data = big});
  EXPECT_EQ(unread.exit_code, 0) << unread;
}

TEST(RunTest, TimeLimitKillsTheProcess) {
  // The limit leaves a sanitized helper on a busy machine time to print
  // before it is killed; the sleep outlasts it by far.
  RunResult r = Helper({"out:started", "sleep:60000"}, {.time_limit = std::chrono::milliseconds(2000)});
  EXPECT_TRUE(r.timed_out) << r;
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.out, "started\n");
}

TEST(RunTest, ProcessGroupEndsWithTheRun) {
  // A child of the program keeps stdout open for a minute: neither the time
  // limit nor a normal exit waits for it.
  auto start = std::chrono::steady_clock::now();
  RunResult limited = Helper({"fork-sleep:60000", "sleep:60000"}, {.time_limit = std::chrono::milliseconds(200)});
  EXPECT_TRUE(limited.timed_out) << limited;
  RunResult exited = Helper({"fork-sleep:60000", "out:done"});
  EXPECT_EQ(exited.out, "done\n") << exited;
  EXPECT_EQ(exited.exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
}

TEST(RunTest, ProgramThatCannotStartIsAFailure) {
  EXPECT_NONFATAL_FAILURE(
      {
        RunResult r = RunProcess({.program = "/nonexistent/zarn-program"});
        EXPECT_THAT(r.error, HasSubstr("/nonexistent/zarn-program"));
      },
      "could not start");
}

TEST(RunTest, SanitizerReportOfTheChildIsAFailure) {
  EXPECT_NONFATAL_FAILURE(Helper({"err:==12==ERROR: AddressSanitizer: heap-use-after-free", "exit:1"}),
                          "reported a sanitizer finding");
}

TEST(RunTest, ZarncliPathComesFromTheEnvironment) {
  const char* saved = std::getenv("ZARNCLI_BIN");
  std::string keep = saved ? saved : "";
  ::setenv("ZARNCLI_BIN", "/x/zarncli", 1);
  EXPECT_EQ(ZarncliPath(), "/x/zarncli");
  ::unsetenv("ZARNCLI_BIN");
  // Without it: the build folder above the test executable's own.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(ZarncliPath(),
            (std::filesystem::path(self).parent_path().parent_path() / "zarncli").string());
  if (saved) ::setenv("ZARNCLI_BIN", keep.c_str(), 1);
}

}  // namespace
}  // namespace zarn::e2e
