/*
 * Builds one RealClock on first use and leaves it allocated, so code running at exit can still
 * read it.
 */
#include "base/core/clock.h"

namespace zarn {

const std::shared_ptr<const Clock>& SystemClock() {
  static const auto* const kClock = new std::shared_ptr<const Clock>(std::make_shared<RealClock>());
  return *kClock;
}

}  // namespace zarn
