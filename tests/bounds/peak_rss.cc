#include "tests/bounds/peak_rss.h"

#include <sys/resource.h>

namespace zarn::testutil {

int64_t ChildrenPeakRSSMiB() {
  rusage ru{};
  if (::getrusage(RUSAGE_CHILDREN, &ru) != 0) return -1;
  return ru.ru_maxrss / 1024;  // reported in KiB
}

}  // namespace zarn::testutil
