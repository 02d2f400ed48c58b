// A notice on the command's error stream that a long blocking call is still
// running, so that whoever watches knows the tool has not hung.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"

namespace zarn::output {

// A one-shot signal: fires once, by itself at a deadline or when told.
class TickSignal {
 public:
  // Fires by itself after `d`.
  static std::shared_ptr<TickSignal> After(std::chrono::nanoseconds d);
  // Fires only when Fire is called (fake clocks).
  static std::shared_ptr<TickSignal> Manual();

  void Fire();
  // Blocks until fired (or the deadline passed).
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

struct HeartbeatOptions {
  std::chrono::nanoseconds Initial{0};   // zero or negative: 5 s
  std::chrono::nanoseconds Interval{0};  // zero or negative: 10 s
  std::string Prefix;                    // empty: "zarncli"
  bool Disabled = false;
  std::function<std::chrono::system_clock::time_point()> Now;                    // unset: the system clock
  std::function<std::shared_ptr<TickSignal>(std::chrono::nanoseconds)> Tick;  // unset: TickSignal::After
};

class Heartbeat {
 public:
  Heartbeat() = default;
  Heartbeat(Heartbeat&&) = default;
  Heartbeat& operator=(Heartbeat&& other) noexcept {
    if (this != &other) {
      Stop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;
  // A heartbeat that goes out of scope is stopped.
  ~Heartbeat() { Stop(); }

  // Stops the notices; returns once the notice task has ended. Safe from any
  // task and more than once.
  void Stop();

  // Why the notices ended early: an exception out of the writer or a clock
  // or tick given in the options, caught on the notice task. None otherwise.
  Error Failure() const;

  struct State;

 private:
  friend Heartbeat StartHeartbeat(const Ctx& ctx, std::ostream* writer, HeartbeatOptions options);
  std::shared_ptr<State> state_;
};

// Writes "<prefix>: still running… elapsed <d>\n" to `writer` after Initial
// and then every Interval, until `ctx` ends, a write fails, or Stop.
Heartbeat StartHeartbeat(const Ctx& ctx, std::ostream* writer, HeartbeatOptions options);

}  // namespace zarn::output
