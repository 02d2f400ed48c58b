/*
 * Decides whether a failed request is tried again and how long to wait first. ShouldRetry gives
 * the yes or no; RetryRules scales a jittered base by two to the power of RetryCount until a cap
 * takes over. For throttling it uses the larger base and adds the server's Retry-After. Both treat
 * a NumMaxRetries of 0 as retries switched off.
 */
#include "sdk/halvex/client/default_retryer.h"

#include <cmath>
#include <limits>

#include "base/core/clock.h"
#include "base/core/strings.h"
#include "sdk/internal/sdkrand/sdkrand.h"

namespace halvex::client {
namespace {

using std::chrono::nanoseconds;

// d + a uniform draw from [0, d).
nanoseconds JitterDelay(nanoseconds d) { return nanoseconds(sdkrand::Int63n(d.count()) + d.count()); }

// The seconds of a Retry-After header on a 429 or 503 answer.
std::optional<nanoseconds> RetryAfterDelay(const request::Request& r) {
  if (!r.HTTPResponse) return std::nullopt;
  int s = r.HTTPResponse->StatusCode;
  if (s != 429 && s != 503) return std::nullopt;
  const std::optional<int64_t> secs = zarn::ParseInt64(r.HTTPResponse->Header.Get("Retry-After"));
  if (!secs) return std::nullopt;
  // A value beyond the range of a duration waits as long as one can.
  if (*secs > zarn::kMostDurationSeconds) return nanoseconds(std::numeric_limits<int64_t>::max() / 2);
  // Together with the check above, this keeps the multiplication below from overflowing.
  if (*secs < -zarn::kMostDurationSeconds) return nanoseconds(0);
  return nanoseconds(*secs * 1000000000);
}

}  // namespace

bool DefaultRetryer::ShouldRetry(request::Request& r) const {
  if (NumMaxRetries == 0) {
    if (r.Config.Logger) r.Config.Logger->DebugByLevel(LogLevelDebugRetry, {"[Retry] max retries is 0, not retrying"});
    return false;
  }
  // A decision already stored on the request outranks the error's own classification, but not a
  // maximum of 0.
  if (r.Retryable) return *r.Retryable;
  return r.IsErrorRetryable() || r.IsErrorThrottle();
}

nanoseconds DefaultRetryer::RetryRules(request::Request& r) const {
  if (NumMaxRetries == 0) return nanoseconds(0);
  DefaultRetryer d = *this;
  if (d.MinRetryDelay.count() == 0) d.MinRetryDelay = kDefaultMinRetryDelay;
  if (d.MinThrottleDelay.count() == 0) d.MinThrottleDelay = kDefaultMinThrottleDelay;
  if (d.MaxRetryDelay.count() == 0) d.MaxRetryDelay = kDefaultMaxRetryDelay;
  if (d.MaxThrottleDelay.count() == 0) d.MaxThrottleDelay = kDefaultMaxThrottleDelay;

  nanoseconds extra{0}, base = d.MinRetryDelay, cap = d.MaxRetryDelay;
  if (r.IsErrorThrottle()) {
    extra = RetryAfterDelay(r).value_or(nanoseconds(0));
    base = d.MinThrottleDelay;
    cap = d.MaxThrottleDelay;
  }
  int n = r.RetryCount;
  nanoseconds delay;
  // The left side is the bit length of the base: 30 ms is 30,000,000 ns, 25 bits, so counts 0 to
  // 37 may shift without passing int64.
  if (static_cast<int>(std::log2(static_cast<double>(base.count()))) + 1 < 63 - n) {
    delay = nanoseconds(int64_t{1} << n) * JitterDelay(base).count();
    // Jitter over half the cap lands between half the cap and the cap, so capped clients still
    // spread out.
    if (delay > cap) delay = JitterDelay(cap / 2);
  } else {
    delay = JitterDelay(cap / 2);
  }
  // Retry-After is added after capping, so the total may exceed the cap. Comparing by subtraction
  // avoids overflowing the sum.
  if (extra > nanoseconds(std::numeric_limits<int64_t>::max()) - delay) return nanoseconds::max();
  return delay + extra;
}

}  // namespace halvex::client
