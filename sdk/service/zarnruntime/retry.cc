/*
 * Repeats a failing operation while its error may be retried, sleeping between attempts for a
 * doubling, capped wait that a random draw shortens by up to a quarter.
 */
#include "sdk/service/zarnruntime/retry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace halvex::zarnruntime {

std::chrono::seconds BackoffWait(int n, const Backoff& backoff, double r) {
  double initial = std::chrono::duration<double>(backoff.initial).count();
  double max = std::chrono::duration<double>(backoff.max).count();
  // The cap comes before the jitter, so even a capped wait varies, between 6 and 8 s by default.
  double wait = std::min(std::ldexp(initial, n), max) * (1 - 0.25 * r);
  return std::chrono::seconds(static_cast<int64_t>(wait));
}

double UniformFloat(const zarn::RandomSource& random) {
  std::array<uint8_t, 8> b{};
  if (!random.Fill(b)) return 0;
  uint64_t u = 0;
  std::memcpy(&u, b.data(), b.size());
  // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and rounding cannot
  // reach 1.
  return static_cast<double>(u >> 11) * 0x1.0p-53;
}

zarn::Error Retry(const zarn::Ctx& ctx, int retry_times, const Backoff& backoff, const zarn::RandomSource& random,
                  const std::function<zarn::Error()>& attempt,
                  const std::function<bool(const zarn::Error&)>& retry_test) {
  for (int n = 0;; ++n) {
    zarn::Error err = attempt();
    if (!err) return {};
    if (!retry_test(err) || n >= retry_times) return err;
    std::chrono::seconds wait = BackoffWait(n + 1, backoff, UniformFloat(random));
    bool slept = backoff.sleep ? backoff.sleep(ctx, wait) : ctx.SleepFor(wait);
    // A sleep that stops without a context error still ends the loop, as ErrCanceled.
    if (!slept || ctx.Done()) return ctx.Err() ? ctx.Err() : zarn::ErrCanceled();
  }
}

}  // namespace halvex::zarnruntime
