// RunProcess: starts the built zarncli (or another program) as a subprocess the way a
// user would, and hands back what it printed and how it ended.
//
//   auto r = zarn::e2e::RunProcess({.args = {"--version"}, .env = {{"ZARNCLI_X", "y"}}});
//   EXPECT_EQ(r.exit_code, 0) << r;   // printing `r` shows exit status, stdout and stderr
//
// The child gets an environment built from scratch: PATH (the test's own),
// HOME, the sanitizer options of the test process (ASAN_OPTIONS,
// UBSAN_OPTIONS, LSAN_OPTIONS), then whatever the test sets, which wins. HOME
// is a fresh temporary folder removed after the run, unless the test names
// one (RunOptions::home, or HOME in env). The child runs in its own process
// group in HOME (or cwd); when the time limit passes the whole group is
// killed and the result says timed_out. A sanitizer report on the child's
// standard error is a test failure. No shell is involved anywhere. The test
// process ignores SIGPIPE from the first run on (stdin written to a child
// that already left); the child gets the default back.
//
// The binary is $ZARNCLI_BIN (zarn_test sets it), else ../zarncli next to
// the folder of the test executable.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/temp_dir.h"

namespace zarn::e2e {

struct RunOptions {
  std::vector<std::string> args;           // argv[1..]
  std::map<std::string, std::string> env;  // on top of PATH, HOME and the sanitizer options
  std::optional<std::string> stdin_data;   // nullopt: stdin is /dev/null
  std::chrono::milliseconds time_limit{60'000};
  std::string program;  // "" = the zarncli binary
  std::string home;     // "" = a fresh temporary HOME, removed after the run
  std::string cwd;      // "" = HOME
};

struct RunResult {
  std::string out;         // standard output (for a pty: everything the screen got)
  std::string err;         // standard error
  int exit_code = -1;      // -1 when it did not exit by itself
  int term_signal = 0;     // the signal that ended it, 0 when it exited
  bool timed_out = false;  // killed at the time limit
  long peak_rss_mib = 0;   // the child's own peak resident size, read while it runs (RunProcess only)
  std::string error;       // why it could not be started; "" when it was
};
std::ostream& operator<<(std::ostream& os, const RunResult& r);

RunResult RunProcess(const RunOptions& options);

// The zarncli binary under test.
std::string ZarncliPath();

namespace internal {

// A child ready to start: shared by RunProcess and PtyRunner.
struct ChildSpec {
  std::string program;
  std::vector<std::string> argv;  // argv[0] is the program
  std::vector<std::string> envp;  // "NAME=value"
  std::string cwd;
  std::optional<testutil::TempDir> fresh_home;
};
ChildSpec MakeChildSpec(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& home,
                        const std::string& cwd, const std::map<std::string, std::string>& defaults = {});

// NULL-terminated char* view of strings that outlive it.
std::vector<char*> CStrings(std::vector<std::string>& strings);

// Fills exit_code / term_signal from a waitpid status.
void DecodeStatus(int status, RunResult& r);

// Adds a test failure when `text` (a child's output) holds a sanitizer report.
void CheckSanitizerReport(std::string_view text, std::string_view program);

// The signals a test process may ignore (SIGPIPE at least) that a child must
// get back at their default.
const std::vector<int>& SignalsToReset();

}  // namespace internal
}  // namespace zarn::e2e
