// The wall clock as an object. Code that reads the time takes a Clock (as a
// member or an option, defaulting to SystemClock()), so a caller can hand it
// another one: a fixed instant for a known signature, a moved instant for an
// expiry.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace zarn {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point Now() const = 0;
};

// The system's real-time clock.
class RealClock final : public Clock {
 public:
  time_point Now() const override { return std::chrono::system_clock::now(); }
};

// The most whole seconds a nanosecond duration holds (some 292 years): a
// count of seconds from outside is checked against it before it becomes one.
inline constexpr int64_t kMostDurationSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count();

// t + d, or the clock's last time point when that is past its range, so that
// a delay of centuries (a server's Retry-After, a user's timeout) reads as
// "never" rather than overflowing into a time long gone.
template <class TimePoint>
TimePoint AddSaturated(TimePoint t, std::chrono::nanoseconds d) {
  const auto delay = std::chrono::duration_cast<typename TimePoint::duration>(d);
  return delay > TimePoint::duration::zero() && t > TimePoint::max() - delay ? TimePoint::max() : t + delay;
}

// One shared RealClock, never destroyed.
const std::shared_ptr<const Clock>& SystemClock();

// A clock that reads `clock`, or the system clock when it is null.
inline const Clock& ClockOr(const std::shared_ptr<const Clock>& clock) { return clock ? *clock : *SystemClock(); }

}  // namespace zarn
