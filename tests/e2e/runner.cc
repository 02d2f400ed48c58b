#include "tests/e2e/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace zarn::e2e {

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  os << "\n";
  if (!r.error.empty()) os << "could not start: " << r.error << "\n";
  if (r.timed_out) os << "timed out and killed\n";
  if (r.term_signal != 0) {
    os << "ended by signal " << r.term_signal << "\n";
  } else {
    os << "exit code " << r.exit_code << "\n";
  }
  os << "--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err << "\n--------------\n";
  return os;
}

std::string ZarncliPath() {
  if (const char* bin = std::getenv("ZARNCLI_BIN"); bin != nullptr && *bin != '\0') return bin;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "zarncli";
  return (self.parent_path().parent_path() / "zarncli").string();
}

namespace internal {

ChildSpec MakeChildSpec(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& home,
                        const std::string& cwd, const std::map<std::string, std::string>& defaults) {
  ChildSpec spec;
  spec.program = program.empty() ? ZarncliPath() : program;
  spec.argv.push_back(spec.program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());

  std::map<std::string, std::string> vars = defaults;
  const char* path = std::getenv("PATH");
  vars["PATH"] = (path != nullptr && *path != '\0') ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name); v != nullptr) vars[name] = v;
  }
  if (!home.empty()) {
    vars["HOME"] = home;
  } else if (!env.contains("HOME")) {
    spec.fresh_home.emplace("zarn-home-");
    vars["HOME"] = spec.fresh_home->Path();
  }
  for (const auto& [k, v] : env) vars[k] = v;
  for (const auto& [k, v] : vars) spec.envp.push_back(k + "=" + v);
  spec.cwd = cwd.empty() ? vars["HOME"] : cwd;
  return spec;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void DecodeStatus(int status, RunResult& r) {
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
  }
}

void CheckSanitizerReport(std::string_view text, std::string_view program) {
  for (std::string_view mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "SUMMARY: AddressSanitizer",
                                "SUMMARY: UndefinedBehaviorSanitizer", "SUMMARY: LeakSanitizer"}) {
    if (text.find(mark) != std::string_view::npos) {
      ADD_FAILURE() << program << " reported a sanitizer finding:\n" << text;
      return;
    }
  }
}

const std::vector<int>& SignalsToReset() {
  static const std::vector<int> signals = {SIGPIPE, SIGINT,  SIGQUIT, SIGHUP,  SIGTERM,  SIGCHLD,
                                           SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM};
  return signals;
}

}  // namespace internal

namespace {

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  return true;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there now; closes `fd` at end of file.
void ReadAvailable(Fd& fd, std::string& into) {
  char buf[8192];
  while (fd.get() >= 0) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.Close();
    } else if (errno == EAGAIN) {
      return;
    }
  }
}

// The high-water mark of a live child's resident size, from /proc; 0 once it
// has exited. Read while the child runs, because the peak its exit status
// reports (getrusage, wait4) also counts the pages of the process that
// spawned it, as a test program of many cases is large.
long HighWaterMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;  // in kB
  }
  return 0;
}

}  // namespace

RunResult RunProcess(const RunOptions& o) {
  // Writing stdin to a child that went away must be an error, not a signal.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  RunResult result;
  internal::ChildSpec spec = internal::MakeChildSpec(o.program, o.args, o.env, o.home, o.cwd);
  std::vector<char*> argv = internal::CStrings(spec.argv);
  std::vector<char*> envp = internal::CStrings(spec.envp);

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!MakePipe(out_r, out_w) || !MakePipe(err_r, err_w) || (o.stdin_data && !MakePipe(in_r, in_w))) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    ADD_FAILURE() << result;
    return result;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.stdin_data) {
    posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());
  // Sockets of fake servers and the like must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int sig : internal::SignalsToReset()) sigaddset(&defaults, sig);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, spec.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  in_r.Close();
  out_w.Close();
  err_w.Close();
  if (rc != 0) {
    result.error = spec.program + ": " + std::strerror(rc);
    ADD_FAILURE() << result;
    return result;
  }

  SetNonBlocking(out_r.get());
  SetNonBlocking(err_r.get());
  size_t stdin_pos = 0;
  if (in_w.get() >= 0) {
    SetNonBlocking(in_w.get());
    if (o.stdin_data->empty()) in_w.Close();
  }

  const auto deadline = std::chrono::steady_clock::now() + o.time_limit;
  int status = 0;
  bool reaped = false;
  while (true) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_r.get() >= 0) fds[n++] = {out_r.get(), POLLIN, 0};
    if (err_r.get() >= 0) fds[n++] = {err_r.get(), POLLIN, 0};
    if (in_w.get() >= 0) fds[n++] = {in_w.get(), POLLOUT, 0};
    // Short waits: the child's exit is noticed by polling waitpid.
    ::poll(fds, n, 20);

    ReadAvailable(out_r, result.out);
    ReadAvailable(err_r, result.err);
    if (in_w.get() >= 0) {
      ssize_t w = ::write(in_w.get(), o.stdin_data->data() + stdin_pos, o.stdin_data->size() - stdin_pos);
      if (w > 0) stdin_pos += static_cast<size_t>(w);
      if (stdin_pos == o.stdin_data->size() || (w < 0 && errno != EAGAIN && errno != EINTR)) in_w.Close();
    }

    result.peak_rss_mib = std::max(result.peak_rss_mib, HighWaterMiB(pid));
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      // All it wrote is in the pipes now; a straggler of its group may hold
      // them open, so take what is there and stop.
      ReadAvailable(out_r, result.out);
      ReadAvailable(err_r, result.err);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
  }
  if (!reaped) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ReadAvailable(out_r, result.out);
    ReadAvailable(err_r, result.err);
  }
  // Whatever the child left running in its group ends with it.
  ::kill(-pid, SIGKILL);
  internal::DecodeStatus(status, result);
  internal::CheckSanitizerReport(result.err, spec.program);
  return result;
}

}  // namespace zarn::e2e
