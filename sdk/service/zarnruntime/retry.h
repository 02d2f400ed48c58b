// Retries with exponential back-off, shared by the plain requests and the
// event streams of the data-plane client.
#pragma once

#include <chrono>
#include <functional>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/random.h"

namespace halvex::zarnruntime {

struct Backoff {
  std::chrono::milliseconds initial{500};
  std::chrono::milliseconds max{8000};
  // Waits `d` or until the context ends (false then); null: Ctx::SleepFor.
  std::function<bool(const zarn::Ctx&, std::chrono::nanoseconds)> sleep;
};

// The wait before attempt n (1 for the first retry): min(2^n x initial, max)
// seconds, times (1 - 0.25 r), cut to whole seconds.
std::chrono::seconds BackoffWait(int n, const Backoff& backoff, double r);

// A uniform number in [0, 1) from the source (0 when it cannot fill).
double UniformFloat(const zarn::RandomSource& random);

// Runs `attempt` (numbered from 0) until it succeeds, `retry_test` refuses
// its error, or attempt number `retry_times` has failed; the last error is
// returned as it is. Between attempts it waits BackoffWait; when the
// context ends first, its error is returned at once.
zarn::Error Retry(const zarn::Ctx& ctx, int retry_times, const Backoff& backoff, const zarn::RandomSource& random,
                  const std::function<zarn::Error()>& attempt,
                  const std::function<bool(const zarn::Error&)>& retry_test);

}  // namespace halvex::zarnruntime
