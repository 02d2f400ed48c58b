// What the telemetry header says about the machine.
#include <sys/utsname.h>

#include <cstring>

#include "internal/evtra/evtra.h"

namespace zarn::evtra::internal {

std::string OSName() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  if (std::strcmp(u.sysname, "Darwin") == 0) return "macOS";
  return u.sysname;
}

std::string KernelRelease() {
  utsname u{};
  if (uname(&u) != 0 || u.release[0] == '\0') return "unknown";
  return u.release;
}

}  // namespace zarn::evtra::internal
