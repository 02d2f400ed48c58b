// The default retry policy: exponential back-off with jitter, a larger base
// for throttling, and the server's Retry-After on 429 and 503 answers.
#pragma once

#include <chrono>

#include "sdk/halvex/request/request.h"

namespace halvex::client {

class DefaultRetryer : public request::Retryer {
 public:
  DefaultRetryer() = default;
  explicit DefaultRetryer(int max_retries) : NumMaxRetries(max_retries) {}

  int NumMaxRetries = 0;
  std::chrono::nanoseconds MinRetryDelay{0};     // 0: 30 ms
  std::chrono::nanoseconds MinThrottleDelay{0};  // 0: 500 ms
  std::chrono::nanoseconds MaxRetryDelay{0};     // 0: 300 s
  std::chrono::nanoseconds MaxThrottleDelay{0};  // 0: 300 s

  int MaxRetries() const override { return NumMaxRetries; }
  std::chrono::nanoseconds RetryRules(request::Request& r) const override;
  bool ShouldRetry(request::Request& r) const override;
};

inline constexpr std::chrono::nanoseconds kDefaultMinRetryDelay = std::chrono::milliseconds(30);
inline constexpr std::chrono::nanoseconds kDefaultMinThrottleDelay = std::chrono::milliseconds(500);
inline constexpr std::chrono::nanoseconds kDefaultMaxRetryDelay = std::chrono::seconds(300);
inline constexpr std::chrono::nanoseconds kDefaultMaxThrottleDelay = std::chrono::seconds(300);

}  // namespace halvex::client
