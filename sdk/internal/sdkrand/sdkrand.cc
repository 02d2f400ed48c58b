/*
 * Draws bounded random integers from one process-wide generator; drawing and reseeding take the
 * same mutex, because both change the engine's state.
 */
#include "sdk/internal/sdkrand/sdkrand.h"

#include <chrono>
#include <mutex>
#include <random>

namespace halvex::sdkrand {
namespace {

struct LockedSource {
  std::mutex lk;
  std::mt19937_64 src{static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count())};
};

LockedSource& Source() {
  // Never deleted, so a draw during static destruction still finds a live mutex and engine.
  static LockedSource* s = new LockedSource;
  return *s;
}

}  // namespace

int64_t Int63n(int64_t n) {
  if (n <= 0) return 0;
  auto& s = Source();
  std::lock_guard g(s.lk);
  // Both bounds are inclusive: n = 3 gives 0, 1 or 2.
  std::uniform_int_distribution<int64_t> dist(0, n - 1);
  return dist(s.src);
}

void Seed(int64_t seed) {
  auto& s = Source();
  std::lock_guard g(s.lk);
  s.src.seed(static_cast<uint64_t>(seed));
}

}  // namespace halvex::sdkrand
