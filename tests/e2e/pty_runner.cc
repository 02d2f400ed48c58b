#include "tests/e2e/pty_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::e2e {
namespace {

// Strips ANSI escape sequences. With `ends`, ends[i] is the offset in `s`
// just past the byte that became out[i]. An unfinished sequence at the end
// is dropped (its rest has not arrived yet).
std::string StripAnsiMapped(std::string_view s, std::vector<size_t>* ends) {
  std::string out;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (s[i] != '\x1b') {
      out += s[i];
      if (ends != nullptr) ends->push_back(i + 1);
      ++i;
      continue;
    }
    if (i + 1 == n) break;
    const char kind = s[i + 1];
    size_t j = i + 2;
    if (kind == '[') {
      // CSI: parameter and intermediate bytes, then one final byte.
      while (j < n && (s[j] < 0x40 || s[j] > 0x7e)) ++j;
      i = j < n ? j + 1 : n;
    } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
      // OSC and the other string sequences: up to BEL or ESC backslash.
      i = n;
      for (; j < n; ++j) {
        if (s[j] == '\x07') {
          i = j + 1;
          break;
        }
        if (s[j] == '\x1b' && j + 1 < n && s[j + 1] == '\\') {
          i = j + 2;
          break;
        }
      }
    } else if (kind >= 0x20 && kind <= 0x2f) {
      // ESC, intermediate bytes, one final byte (character sets and the like).
      j = i + 1;
      while (j < n && s[j] >= 0x20 && s[j] <= 0x2f) ++j;
      i = j < n ? j + 1 : n;
    } else {
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::string StripAnsi(std::string_view text) { return StripAnsiMapped(text, nullptr); }

PtyRunner::PtyRunner(PtyOptions o)
    : spec_(internal::MakeChildSpec(o.program, o.args, o.env, o.home, o.cwd, {{"TERM", "xterm-256color"}})) {
  if (::access(spec_.program.c_str(), X_OK) != 0) {
    error_ = spec_.program + ": " + std::strerror(errno);
    ADD_FAILURE() << "cannot start " << error_;
    return;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ADD_FAILURE() << error_;
    return;
  }
  // Everything the child touches between fork and exec is made here: only
  // async-signal-safe calls may run there.
  std::vector<char*> argv = internal::CStrings(spec_.argv);
  std::vector<char*> envp = internal::CStrings(spec_.envp);
  const std::vector<int>& reset = internal::SignalsToReset();
  const char* program = spec_.program.c_str();
  const char* cwd = spec_.cwd.c_str();
  winsize ws{};
  ws.ws_row = o.rows;
  ws.ws_col = o.cols;

  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) {
    error_ = std::string("forkpty: ") + std::strerror(errno);
    ADD_FAILURE() << error_;
    return;
  }
  if (pid_ == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : reset) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::closefrom(3);
    static const char kChdirFailed[] = "pty runner: cannot enter the working folder\n";
    static const char kExecFailed[] = "pty runner: cannot execute the program\n";
    if (::chdir(cwd) != 0) {
      (void)!::write(2, kChdirFailed, sizeof kChdirFailed - 1);
      ::_exit(127);
    }
    ::execve(program, argv.data(), envp.data());
    (void)!::write(2, kExecFailed, sizeof kExecFailed - 1);
    ::_exit(127);
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  reader_ = std::jthread([this] { ReadLoop(); });
}

PtyRunner::~PtyRunner() {
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (reader_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    reader_.join();
  }
  for (int fd : {master_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void PtyRunner::ReadLoop() {
  char buf[4096];
  while (true) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard lock(mu_);
      screen_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // EIO: no one holds the terminal's other end any more
  }
  std::lock_guard lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

void PtyRunner::Type(std::string_view keys) {
  if (master_ < 0) return;
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "cannot type into the terminal: " << std::strerror(errno);
      return;
    }
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

bool PtyRunner::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  while (true) {
    std::vector<size_t> ends;
    std::string visible = StripAnsiMapped(std::string_view(screen_).substr(consumed_), &ends);
    if (size_t pos = visible.find(text); pos != std::string::npos) {
      if (!text.empty()) consumed_ += ends[pos + text.size() - 1];
      return true;
    }
    if (eof_ || std::chrono::steady_clock::now() >= deadline) return false;
    cv_.wait_until(lock, deadline);
  }
}

std::string PtyRunner::Output(bool strip_ansi) const {
  std::lock_guard lock(mu_);
  return strip_ansi ? StripAnsi(screen_) : screen_;
}

RunResult PtyRunner::Wait(std::chrono::milliseconds timeout) {
  if (pid_ < 0) {
    RunResult r;
    r.error = error_;
    return r;
  }
  if (!reaped_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= deadline) {
        exit_.timed_out = true;
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    internal::DecodeStatus(status, exit_);
    // Stragglers of its group would keep the terminal open.
    ::kill(-pid_, SIGKILL);
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return eof_; });
    }
    internal::CheckSanitizerReport(Output(false), spec_.program);
  }
  RunResult r = exit_;
  r.out = Output(false);
  return r;
}

}  // namespace zarn::e2e
