#include "internal/sysopen/sysopen.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/core/strings.h"

namespace zarn::sysopen {

namespace {
bool IsWebURL(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep + 3 >= url.size()) return false;
  if (!EqualFoldASCII(url.substr(0, sep), "http") && !EqualFoldASCII(url.substr(0, sep), "https")) return false;
  // No control characters or blanks: the opener gets exactly one argument.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Starts the desktop's opener ($BROWSER of `env`, else xdg-open) with
// `target` as its only argument and `env`'s variables as its environment.
Error Spawn(std::string_view target, const Env& env) {
  std::string opener = env.Get("BROWSER");
  if (opener.empty()) opener = "xdg-open";
  std::string arg(target);
  char* argv[] = {opener.data(), arg.data(), nullptr};
  std::vector<std::string> vars;
  vars.reserve(env.vars.size());
  for (const auto& [name, value] : env.vars) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(vars.size() + 1);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, opener.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Error::New("exec: \"" + opener + "\": " + std::strerror(rc));
  // Reaped in the background so that no zombie is left; nobody waits for it.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace

Error Open(std::string_view url, const Env& env) {
  if (!IsWebURL(url)) return Error::New("open: only http and https URLs can be opened");
  return Spawn(url, env);
}

Error OpenFile(std::string_view path, const Env& env) {
  if (path.empty() || path[0] != '/') return Error::New("open: only absolute file paths can be opened");
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return Error::New("open: only absolute file paths can be opened");
  }
  struct stat st{};
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error::New("open: " + std::string(path) + ": not a regular file");
  }
  return Spawn(path, env);
}

}  // namespace zarn::sysopen
