#include "tests/common/open_counter.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

namespace zarn::testutil {

OpenCounter::OpenCounter(const std::vector<std::string>& paths) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
  for (const auto& path : paths) {
    // Closes are watched too: the kernel folds two like events in a row into one.
    int wd = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
    if (wd < 0) {
      close(fd_);
      throw std::runtime_error("cannot watch " + path);
    }
    watched_[wd] = path;
  }
}

OpenCounter::~OpenCounter() { close(fd_); }

std::map<std::string, int> OpenCounter::Counts() {
  std::map<std::string, int> opens;
  for (const auto& [wd, path] : watched_) opens[path] = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(fd_, buf, sizeof(buf))) > 0;) {
    for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
      const auto* ev = reinterpret_cast<inotify_event*>(p);
      auto it = watched_.find(ev->wd);
      if (it != watched_.end() && (ev->mask & IN_OPEN)) ++opens[it->second];
    }
  }
  return opens;
}

}  // namespace zarn::testutil
