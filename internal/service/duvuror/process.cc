#include "internal/service/duvuror/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/core/errno_text.h"

namespace zarn::duvuror {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         access(path.c_str(), X_OK) == 0;
}

// What the context's end and the waiting caller share: the group may be
// killed only while its leader is not yet reaped, so that a pid reused by
// another process is never signalled.
struct Child {
  std::mutex mu;
  pid_t pid = -1;
  bool reaped = false;
  bool killed = false;
};

Error StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Error::New("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Error::New(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return Error::New("exit status unknown");
}

}  // namespace

Error NotFoundOnPath(std::string_view name) {
  return Error::New("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

std::optional<std::string> LookPath(const Env& env, std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const std::string path = env.Get("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

Error RunProgram(const Ctx& ctx, const Env& env, const std::string& path, const std::vector<std::string>& argv,
                 const std::function<void(std::string_view)>& sink) {
  return RunProgramWith(ctx, env, path, argv, sink, {});
}

Error RunProgramWith(const Ctx& ctx, const Env& env, const std::string& path, const std::vector<std::string>& argv,
                     const std::function<void(std::string_view)>& sink, const RunOptions& opts) {
  if (Error err = ctx.Err()) return err;
  std::map<std::string, std::string, std::less<>> vars = env.vars;
  if (!env.home.empty()) vars["HOME"] = env.home;
  std::vector<std::string> child_env;
  for (const auto& [k, v] : vars) child_env.push_back(k + "=" + v);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : child_env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Error::New("pipe: " + ErrnoText(errno));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!opts.terminal) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own group, so that an end of the context stops what it started too.
  // A child on the terminal stays in the terminal's group, or its reads
  // would stop it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, (opts.terminal ? 0 : POSIX_SPAWN_SETPGROUP) | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return Error::New("fork/exec " + path + ": " + ErrnoText(rc));
  }

  auto child = std::make_shared<Child>();
  child->pid = pid;
  const bool group = !opts.terminal;
  ctx.OnDone([child, group] {
    std::lock_guard lock(child->mu);
    if (child->reaped) return;
    if (group) {
      killpg(child->pid, SIGKILL);
    } else {
      kill(child->pid, SIGKILL);
    }
    child->killed = true;
  });
  // A deadline is only noticed when someone looks at the context; while the
  // child runs, look often enough that its time-out stops it.
  std::jthread watch;
  if (ctx.Deadline()) {
    watch = std::jthread([ctx](std::stop_token stop) {
      while (!stop.stop_requested() && ctx.SleepFor(std::chrono::milliseconds(50))) {
      }
    });
  }

  char buf[8192];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    if (sink) sink(std::string_view(buf, static_cast<size_t>(n)));
  }
  close(out[0]);

  // Wait without reaping, then mark the child reaped under the lock before
  // it is: until then its pid (and group id) cannot be taken by another.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  bool killed = false;
  {
    std::lock_guard lock(child->mu);
    child->reaped = true;
    killed = child->killed;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed) {
    if (Error err = ctx.Err()) return err;
  }
  return StatusError(status);
}

}  // namespace zarn::duvuror
