// Ctx carries cancellation and a deadline to every blocking call, the way a
// context does in a request-scoped server. Copies share state; a child made
// from a parent is cancelled when the parent is.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/core/error.h"

namespace zarn {

class Ctx {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Ctx Background();

  // A child that is cancelled by the returned function, by the parent, or by
  // its own deadline.
  struct WithCancelResult;
  WithCancelResult WithCancel() const;
  Ctx WithTimeout(std::chrono::nanoseconds d) const;
  Ctx WithDeadline(Clock::time_point t) const;

  bool Done() const;
  // nil while running; ErrCanceled() or ErrDeadlineExceeded() once done.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for `d` or until the context ends; false when it ended first.
  bool SleepFor(std::chrono::nanoseconds d) const;

  // Registers `fn` to run once when this context ends (at once if it has).
  // Returns a token; dropping it does not unregister.
  void OnDone(std::function<void()> fn) const;

  struct State;

 private:
  explicit Ctx(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

struct Ctx::WithCancelResult {
  Ctx ctx;
  std::function<void()> cancel;
};

// The two ends of a context, compared with IsError.
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

}  // namespace zarn
