/*
 * Implements cancellation as a tree of shared states: a parent points weakly at its children, and
 * Finish ends a state once, wakes its sleepers, runs its callbacks and goes on to the children. No
 * timer runs here. A passed deadline is noticed when Done, Err or SleepFor looks at the clock, and
 * it then ends the context through the same Finish. The mutex guards the error and both lists, and
 * Finish releases it before it calls out to callbacks or children.
 */
#include "base/core/ctx.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/clock.h"

namespace zarn {

struct Ctx::State {
  std::mutex mu;
  std::condition_variable cv;
  // Set once, under `mu`, with `err` written before it; readable without
  // the lock, since a stream's reads and libcurl's progress calls ask
  // Done() several times per received piece.
  std::atomic<bool> done = false;
  Error err;
  // Fixed before the context is handed out (MakeChild), so read freely.
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::vector<std::function<void()>> on_done;

  void Finish(const Error& e) {
    std::vector<std::weak_ptr<State>> kids;
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mu);
      // The first end wins: a cancel after the deadline was noticed leaves ErrDeadlineExceeded in
      // place.
      if (done) return;
      err = e;
      done = true;
      // Taken out under the lock and used after it, so that a callback may call Err or OnDone on
      // this context without deadlocking.
      kids.swap(children);
      fns.swap(on_done);
    }
    cv.notify_all();
    for (auto& fn : fns) fn();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->Finish(e);
    }
  }

  // Marks the deadline as passed when it has; the caller holds no lock.
  void CheckDeadline() {
    if (!done && deadline && Clock::now() >= *deadline) Finish(ErrDeadlineExceeded());
  }
};

const Error& ErrCanceled() {
  static const Error* e = new Error(Error::New("context canceled"));
  return *e;
}

const Error& ErrDeadlineExceeded() {
  static const Error* e = new Error(Error::New("context deadline exceeded"));
  return *e;
}

Ctx Ctx::Background() { return Ctx(std::make_shared<State>()); }

namespace {
std::shared_ptr<Ctx::State> MakeChild(const std::shared_ptr<Ctx::State>& parent,
                                      std::optional<Ctx::Clock::time_point> deadline) {
  auto child = std::make_shared<Ctx::State>();
  bool parent_done = false;
  Error parent_err;
  {
    // Checking done and joining the children is one step under the lock; a Finish in between would
    // otherwise miss this child.
    std::lock_guard lock(parent->mu);
    child->deadline = parent->deadline;
    if (parent->done) {
      parent_done = true;
      parent_err = parent->err;
    } else {
      parent->children.push_back(child);
    }
  }
  // The earlier deadline holds: under a parent with 1s left, asking for 10s still gives 1s.
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  if (parent_done) child->Finish(parent_err);
  return child;
}
}  // namespace

Ctx::WithCancelResult Ctx::WithCancel() const {
  auto child = MakeChild(state_, std::nullopt);
  // The cancel function holds the state weakly, so keeping it doesn't keep the context alive, and
  // calling it after the state is gone does nothing.
  std::weak_ptr<State> weak = child;
  return {Ctx(child), [weak] {
            if (auto s = weak.lock()) s->Finish(ErrCanceled());
          }};
}

Ctx Ctx::WithTimeout(std::chrono::nanoseconds d) const { return WithDeadline(AddSaturated(Clock::now(), d)); }

Ctx Ctx::WithDeadline(Clock::time_point t) const { return Ctx(MakeChild(state_, t)); }

bool Ctx::Done() const {
  state_->CheckDeadline();
  return state_->done;
}

Error Ctx::Err() const {
  state_->CheckDeadline();
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Ctx::Clock::time_point> Ctx::Deadline() const { return state_->deadline; }

bool Ctx::SleepFor(std::chrono::nanoseconds d) const {
  const auto wake = AddSaturated(Clock::now(), d);
  std::unique_lock lock(state_->mu);
  while (!state_->done) {
    auto until = wake;
    // With a deadline in 30ms and d of 10s, the wait ends at 30ms and the sleep returns false. A
    // deadline equal to wake doesn't come first, so that sleep counts as complete.
    bool deadline_first = state_->deadline && *state_->deadline < wake;
    if (deadline_first) until = *state_->deadline;
    if (state_->cv.wait_until(lock, until) == std::cv_status::timeout || Clock::now() >= until) {
      if (Clock::now() >= wake && !deadline_first) return true;
      if (deadline_first && Clock::now() >= *state_->deadline) {
        // Finish locks the same mutex, which isn't recursive.
        lock.unlock();
        state_->Finish(ErrDeadlineExceeded());
        return false;
      }
    }
  }
  return false;
}

void Ctx::OnDone(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      state_->on_done.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace zarn
