// The per-model breaker of batch calls. A retryable failure that carries a
// Retry-After delay closes the model's breaker for that delay (Reset); then
// it opens gradually over ten seconds: t seconds after the delay, waiters
// at positions below 2^t in the waiting set may pass, so positions 0 and 1
// pass at once, all of 0..1023 at ten seconds, and every waiter after that.
// Refused waiters look again after the time left, at least one second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/core/clock.h"
#include "base/core/ctx.h"
#include "base/core/error.h"

namespace halvex::zarnruntime {

inline constexpr std::chrono::seconds kBreakerRamp{10};

// Sleeps `d` unless the context ends first; false when it ended.
using Sleeper = std::function<bool(const zarn::Ctx&, std::chrono::nanoseconds)>;

// An ordered set of waiter ids; removal moves the last id into the gap.
class QuerySet {
 public:
  // The id's position; 0 for an id that is not in the set.
  size_t Query(uint64_t id) const;
  void Add(uint64_t id);
  void Remove(uint64_t id);

 private:
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, size_t> index_;
  std::vector<uint64_t> items_;
};

class Breaker {
 public:
  explicit Breaker(std::shared_ptr<const zarn::Clock> clock = nullptr, Sleeper sleep = nullptr);

  // Waits until this caller may pass; the context's error when it ends first.
  zarn::Error Wait(const zarn::Ctx& ctx);
  // Closes the breaker for `d` from now (also when that is earlier than before).
  // A delay past the clock's range closes it until the waiters' contexts end.
  void Reset(std::chrono::nanoseconds d);
  // The same for a whole number of seconds (a server's Retry-After), which
  // may be too many to count in nanoseconds.
  void ResetSeconds(int64_t secs);

 private:
  bool Allow(uint64_t id);
  std::chrono::nanoseconds AllowedDuration();

  std::shared_ptr<const zarn::Clock> clock_;
  Sleeper sleep_;
  std::mutex mu_;
  zarn::Clock::time_point allow_time_;
  QuerySet waiters_;
  std::atomic<uint64_t> next_id_{1};
};

// One breaker per model, made on first use and kept for the client's life.
class ModelBreakerProvider {
 public:
  explicit ModelBreakerProvider(std::shared_ptr<const zarn::Clock> clock = nullptr, Sleeper sleep = nullptr)
      : clock_(std::move(clock)), sleep_(std::move(sleep)) {}
  std::shared_ptr<Breaker> GetOrCreateBreaker(const std::string& model);

 private:
  std::shared_ptr<const zarn::Clock> clock_;
  Sleeper sleep_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Breaker>> breakers_;
};

}  // namespace halvex::zarnruntime
