// Whether a process still exists, for cleaning up what a run that was killed
// left behind (temporary files and folders named with the owning pid).
#pragma once

#include <cstdint>

namespace zarn {

// True only when no process with this pid exists (kill(pid, 0) reports
// ESRCH). A live process, one of another user (EPERM), our own pid and
// values that are no pid (<= 0, beyond pid_t) all count as not gone, so a
// caller that removes the files of gone processes never touches a live one.
bool ProcessGone(int64_t pid);

}  // namespace zarn
