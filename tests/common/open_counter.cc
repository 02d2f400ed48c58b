#include "tests/common/open_counter.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace zarn::testutil {

namespace {

// Waits until the paths and their folders last changed over a second ago,
// by their change times on the real-time clock the stamps are compared with.
void WaitUntilASecondOld(const std::vector<std::string>& paths) {
  using namespace std::chrono;
  nanoseconds newest{0};
  for (const auto& path : paths) {
    for (const std::string& p : {path, std::filesystem::path(path).parent_path().string()}) {
      struct stat st;
      if (stat(p.c_str(), &st) != 0) continue;
      newest = std::max(newest, seconds(st.st_ctim.tv_sec) + nanoseconds(st.st_ctim.tv_nsec));
    }
  }
  std::this_thread::sleep_until(system_clock::time_point(duration_cast<system_clock::duration>(newest + seconds(1))));
}

}  // namespace

OpenCounter::OpenCounter(const std::vector<std::string>& paths) {
  WaitUntilASecondOld(paths);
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
