// PtyRunner: runs a program on a pseudo-terminal, as a person at a terminal
// would: the test types keys and reads what the screen got.
//
//   zarn::e2e::PtyRunner pty({.args = {"login"}});
//   ASSERT_TRUE(pty.WaitFor("Continue? [y/N]")) << pty.Output(true);
//   pty.Type("y" + std::string(zarn::e2e::keys::kEnter));
//   auto r = pty.Wait();
//   EXPECT_EQ(r.exit_code, 0) << r;
//
// The child is the session leader with the pty as its controlling terminal
// and as stdin, stdout and stderr (so the screen holds both streams, with the
// terminal's "\r\n" line ends). Its environment is that of RunProcess (runner.h)
// plus TERM=xterm-256color unless the test sets TERM. There is no terminal
// emulation: the screen is every byte written so far, in order.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/runner.h"

namespace zarn::e2e {

namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kCtrlD = "\x04";  // end of input at the start of a line
}  // namespace keys

// `text` without its ANSI escape sequences (CSI, OSC, and the short ESC forms).
std::string StripAnsi(std::string_view text);

struct PtyOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string program;  // "" = the zarncli binary
  std::string home;     // "" = a fresh temporary HOME, removed with the runner
  std::string cwd;      // "" = HOME
  unsigned short rows = 24;
  unsigned short cols = 80;
};

class PtyRunner {
 public:
  // Starts the program at once; a start failure is a test failure and Error() says why.
  explicit PtyRunner(PtyOptions options);
  // Kills the process group when the child still runs.
  ~PtyRunner();
  PtyRunner(const PtyRunner&) = delete;
  PtyRunner& operator=(const PtyRunner&) = delete;

  const std::string& Error() const { return error_; }
  pid_t Pid() const { return pid_; }

  // Sends keys as typed (see keys:: for the special ones).
  void Type(std::string_view keys);

  // Waits until `text` shows on the screen after the previous match (ANSI
  // sequences ignored), and moves past it, like expect(1). False on time-out
  // or when the program ended without showing it.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Everything the screen got so far.
  std::string Output(bool strip_ansi = false) const;

  // Waits for the program to end; kills its group after `timeout`. `out` is
  // the whole screen output, `err` stays empty. A sanitizer report on the
  // screen is a test failure.
  RunResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void ReadLoop();

  internal::ChildSpec spec_;
  std::string error_;
  pid_t pid_ = -1;
  int master_ = -1;
  int wake_[2] = {-1, -1};  // wakes the reader at destruction
  bool reaped_ = false;
  RunResult exit_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string screen_;
  size_t consumed_ = 0;  // raw bytes of screen_ already matched by WaitFor
  bool eof_ = false;
  std::jthread reader_;
};

}  // namespace zarn::e2e
