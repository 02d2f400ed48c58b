/*
 * Probes a pid with signal 0, which checks that the process exists without delivering anything to
 * it.
 */
#include "base/core/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace zarn {

bool ProcessGone(int64_t pid) {
  // This must come before the cast below, which could narrow a large value to some other pid; kill
  // also reads 0 and negative numbers as process groups.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace zarn
