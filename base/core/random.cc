/*
 * Fills buffers from the kernel's generator and hands out one shared source for the process.
 */
#include "base/core/random.h"

#include <sys/random.h>

#include <cerrno>

namespace zarn {

bool KernelRandom::Fill(std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked for, so each round continues at `done`; a call
    // interrupted by a signal is simply repeated.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

const std::shared_ptr<const RandomSource>& SystemRandom() {
  // The pointer is never deleted, so the returned reference stays valid even during static
  // destruction.
  static const auto* const kRandom = new std::shared_ptr<const RandomSource>(std::make_shared<KernelRandom>());
  return *kRandom;
}

}  // namespace zarn
