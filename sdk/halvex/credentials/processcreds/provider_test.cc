/*
 * Runs real shell commands through the process provider and checks the decoded values, the error
 * codes and what becomes of the processes afterwards. Some commands leave files in a temporary
 * directory, from which a test learns how often a command ran or which process ids to look for.
 * The timing tests rely on short sleeps and wide limits, and need a system with sh and /proc.
 */
#include "sdk/halvex/credentials/processcreds/provider.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "tests/common/temp_dir.h"

namespace halvex::credentials::processcreds {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A process that is gone or only a zombie waiting for its reaper.
bool Gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists; a zombie still passes,
  // hence the look at its state below.
  if (kill(pid, 0) != 0) return true;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may contain some itself, so the last one is the
  // safe mark: in "12 (a) b) Z 1" the state Z sits two characters after it.
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

std::string Code(const zarn::Error& e) { return halvexerr::Code(e); }

TEST(ProcessTest, ValidOutputWithoutExpirationNeverExpires) {
  auto c = NewCredentials(R"(printf '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"T"}')");
  auto v = c->Get();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->AccessKeyID, "AK");
  EXPECT_EQ(v->SecretAccessKey, "SK");
  EXPECT_EQ(v->SessionToken, "T");
  EXPECT_EQ(v->ProviderName, "ProcessProvider");
  // Without an Expiration the provider treats the pair as static.
  EXPECT_FALSE(c->IsExpired());
}

TEST(ProcessTest, KeysMatchWithoutCase) {
  // None of these spellings matches exactly, so each goes through the case-blind fallback.
  auto c = NewCredentials(R"(echo '{"version":1,"accesskeyid":"AK","SECRETACCESSKEY":"SK"}')");
  auto v = c->Get();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->AccessKeyID, "AK");
}

TEST(ProcessTest, PastExpirationRetrievesAgain) {
  zarn::testutil::TempDir tmp("zarn-processcreds-");
  const std::string dir = tmp.Path();
  // Each run appends one line to the count file, so the file's length tells how often the command
  // ran.
  std::string cmd = "echo x >> " + dir +
                    "/count; echo '{\"Version\":1,\"AccessKeyId\":\"AK\",\"SecretAccessKey\":\"SK\","
                    "\"Expiration\":\"2000-01-01T00:00:00Z\"}'";
  auto c = NewCredentials(cmd);
  ASSERT_TRUE(c->Get());
  EXPECT_TRUE(c->IsExpired());
  // The expiration lies in the past, so a second Get runs the command again, although the first
  // one succeeded.
  ASSERT_TRUE(c->Get());
  EXPECT_EQ(ReadFile(dir + "/count"), "x\nx\n");
  auto at = c->ExpiresAt();
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, std::chrono::system_clock::from_time_t(946684800));
}

TEST(ProcessTest, ExpiryWindowMovesExpirationEarlier) {
  auto c = NewCredentials(
      "echo '{\"Version\":1,\"AccessKeyId\":\"AK\",\"SecretAccessKey\":\"SK\",\"Expiration\":\"2100-01-01T00:00:00Z\"}'",
      {[](ProcessProvider& p) { p.ExpiryWindow = std::chrono::hours(1); }});
  ASSERT_TRUE(c->Get());
  // One hour off 4102444800 leaves 4102441200 as the stored time.
  EXPECT_EQ(*c->ExpiresAt(), std::chrono::system_clock::from_time_t(4102444800) - std::chrono::hours(1));
}

TEST(ProcessTest, OutputFailures) {
  struct Case {
    const char* command;
    const char* code;
    const char* message;
  } cases[] = {
      {R"(echo '{"Version":2,"AccessKeyId":"AK","SecretAccessKey":"SK"}')", "ProcessProviderVersionError",
       "wrong version in process output (not 1)"},
      {R"(echo '{"Version":1,"SecretAccessKey":"SK"}')", "ProcessProviderRequiredError",
       "missing AccessKeyId in process output"},
      {R"(echo '{"Version":1,"AccessKeyId":"AK"}')", "ProcessProviderRequiredError",
       "missing SecretAccessKey in process output"},
      {R"(echo '{"Version":1,"AccessKeyId":"AK", secret')", "ProcessProviderParseError",
       "parse failed of credential_process output"},
      {R"(echo '{"Version":"1"}')", "ProcessProviderParseError", "parse failed of credential_process output"},
      {"exit 3", "ProcessProviderExecutionError", "error in credential_process"},
  };
  // Checks run in a fixed order: exit status, parsing, version, AccessKeyId, SecretAccessKey. A
  // case therefore has to be valid up to the step it means to fail.
  for (const auto& c : cases) {
    ProcessProvider p(c.command);
    auto v = p.Retrieve();
    ASSERT_FALSE(v) << c.command;
    EXPECT_EQ(Code(v.error()), c.code) << c.command;
    EXPECT_EQ(halvexerr::Message(v.error()), c.message) << c.command;
    // The output itself never reaches the message.
    EXPECT_EQ(v.error().Text().find("secret"), std::string::npos);
  }
  ProcessProvider failing("exit 3");
  // Message gives the headline alone, while Text adds the cause, here the exit status.
  EXPECT_EQ(failing.Retrieve().error().Text(),
            "ProcessProviderExecutionError: error in credential_process\ncaused by: exit status 3");
}

TEST(ProcessTest, OutputIsCutAtMaxBufSize) {
  std::string padding(2000, ' ');
  // The object closes well inside the default 1024 bytes. The cut falls in the blanks after it and
  // drops the x, which would have made the document invalid.
  ProcessProvider ends_inside(R"(printf '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})" + padding + "x'");
  EXPECT_TRUE(ends_inside.Retrieve());

  // Here the blanks push SecretAccessKey past the limit, so the kept part is an unclosed object.
  ProcessProvider cut(R"(printf '{"Version":1,"AccessKeyId":"AK",)" + padding + R"("SecretAccessKey":"SK"}')");
  auto v = cut.Retrieve();
  ASSERT_FALSE(v);
  EXPECT_EQ(Code(v.error()), "ProcessProviderParseError");
}

TEST(ProcessTest, BlankCommandNeverRuns) {
  ProcessProvider p("   ");
  // The second round uses the command remembered by the first and has to fail in the same way.
  for (int i = 0; i < 2; i++) {
    auto v = p.Retrieve();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), "ProcessProviderExecutionError: failed to prepare command: command must not be empty");
  }
}

TEST(ProcessTest, TimeoutKillsTheWholeGroup) {
  zarn::testutil::TempDir tmp("zarn-processcreds-");
  const std::string dir = tmp.Path();
  // The shell starts a sleep in the background and waits for it. Both belong to the group that the
  // provider created, and both hold the output open.
  std::string cmd = "sleep 30 & echo $! > " + dir + "/child; echo $$ > " + dir + "/shell; wait";
  ProcessProvider p(cmd);
  p.Timeout = std::chrono::seconds(1);
  auto v = p.Retrieve();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "ProcessProviderExecutionError: credential process timed out");
  pid_t shell = std::atoi(ReadFile(dir + "/shell").c_str());
  pid_t child = std::atoi(ReadFile(dir + "/child").c_str());
  ASSERT_GT(shell, 0);
  ASSERT_GT(child, 0);
  // No waiting is needed for the shell, since Retrieve joins the thread that reaps it.
  EXPECT_TRUE(Gone(shell));
  // The sleep is not a child of this process, so its end is polled for, up to 100 times 10 ms, or
  // about one second.
  for (int i = 0; i < 100 && !Gone(child); i++) usleep(10000);
  EXPECT_TRUE(Gone(child));
}

TEST(ProcessTest, FreshWaitForOutputAfterTheCommandEnds) {
  // The shell ends at once, a background job keeps the output open and
  // finishes writing it later.
  ProcessProvider p(
      R"((sleep 0.3; echo '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"}') & exit 0)");
  p.Timeout = std::chrono::seconds(5);
  auto v = p.Retrieve();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->AccessKeyID, "AK");
}

TEST(ProcessTest, CommandThatRunsOnAfterItsOutputIsNotWaitedFor) {
  zarn::testutil::TempDir tmp("zarn-processcreds-");
  const std::string dir = tmp.Path();
  // The exec closes the shell's standard output, so the provider sees the end of the output while
  // the shell sleeps on.
  ProcessProvider p(R"(echo '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"}'; exec >&-; echo $$ > )" + dir +
                    "/shell; sleep 30");
  p.Timeout = std::chrono::seconds(20);
  auto start = std::chrono::steady_clock::now();
  auto v = p.Retrieve();
  ASSERT_TRUE(v) << v.error().Text();
  // The provider should give up waiting after its grace of 2 s, far below both the 20 s Timeout
  // and the 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  pid_t shell = std::atoi(ReadFile(dir + "/shell").c_str());
  // The shell leads its group, so its pid also names the group and the sleep ends with it. The
  // check matters: with a missing file the pid would be 0, and killpg would hit the test's own
  // group.
  if (shell > 0) killpg(shell, SIGKILL);  // the test's own leftovers
}

}  // namespace
}  // namespace halvex::credentials::processcreds
