/*
 * Runs one thread that writes a line to a stream at intervals while the caller is blocked
 * elsewhere. StartHeartbeat fills in the options, derives a child context and starts NoticeLoop;
 * the loop and whoever ends it meet in Heartbeat::State, whose mu guards the stop flag and the
 * wait in progress. Ending goes through the child context: its done callback sets the flag and
 * fires the current signal, and Stop then joins the thread. The writer is held as a bare pointer,
 * so it must live until Stop has returned.
 */
#include "internal/output/heartbeat.h"

#include <cmath>
#include <thread>

#include "base/gofmt/gofmt.h"

namespace zarn::output {

std::shared_ptr<TickSignal> TickSignal::After(std::chrono::nanoseconds d) {
  auto t = std::make_shared<TickSignal>();
  t->deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  return t;
}

std::shared_ptr<TickSignal> TickSignal::Manual() { return std::make_shared<TickSignal>(); }

void TickSignal::Fire() {
  {
    // Set under the lock, so a waiter that has just found fired_ false cannot miss the
    // notification.
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

void TickSignal::Wait() {
  std::unique_lock lock(mu_);
  if (deadline_) {
    cv_.wait_until(lock, *deadline_, [&] { return fired_; });
  } else {
    cv_.wait(lock, [&] { return fired_; });
  }
}

struct Heartbeat::State {
  std::mutex mu;
  bool stopped = false;
  std::shared_ptr<TickSignal> current;  // the wait in progress, fired to stop it
  std::function<void()> cancel;
  Error failure;  // set by the task (under mu) when a notice failed by an exception
  std::jthread task;
  std::once_flag stop_once;
  std::mutex stop_mu;  // concurrent Stop callers wait for the first one
};

namespace {

// Writes the notices until stopped, the context ends or a write fails.
void NoticeLoop(Heartbeat::State& st, const Ctx& child, std::ostream* writer, const HeartbeatOptions& o,
                std::chrono::system_clock::time_point start) {
  auto wait = o.Initial;
  for (;;) {
    auto tick = o.Tick(wait);
    {
      std::lock_guard lock(st.mu);
      // The check and the publishing share one lock: a stop comes either before it and is seen
      // here, or after it and finds the tick to fire. Split, a stop in between would sleep out the
      // whole wait.
      if (st.stopped) break;
      st.current = tick;
    }
    tick->Wait();
    {
      std::lock_guard lock(st.mu);
      st.current = nullptr;
      if (st.stopped) break;
    }
    if (child.Done()) break;
    double secs = std::chrono::duration<double>(o.Now() - start).count();
    // Rounds to the nearest second: 4.6 s prints as 5s, 65.4 s as 1m5s.
    auto elapsed = std::chrono::seconds(static_cast<int64_t>(std::llround(secs)));
    *writer << o.Prefix << ": still running\u2026 elapsed " << gofmt::Duration(elapsed) << "\n";
    writer->flush();
    if (!*writer) break;
    wait = o.Interval;
  }
}

}  // namespace

void Heartbeat::Stop() {
  if (!state_) return;
  std::lock_guard wait(state_->stop_mu);
  std::call_once(state_->stop_once, [&] {
    // Cancel before join: the join returns only when the loop has left, and a loop in a long wait
    // needs waking.
    if (state_->cancel) state_->cancel();
    if (state_->task.joinable()) state_->task.join();
  });
}

Error Heartbeat::Failure() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  return state_->failure;
}

Heartbeat StartHeartbeat(const Ctx& ctx, std::ostream* writer, HeartbeatOptions o) {
  Heartbeat hb;
  hb.state_ = std::make_shared<Heartbeat::State>();
  if (o.Disabled) return hb;
  if (o.Initial.count() <= 0) o.Initial = std::chrono::seconds(5);
  if (o.Interval.count() <= 0) o.Interval = std::chrono::seconds(10);
  if (o.Prefix.empty()) o.Prefix = "zarncli";
  if (!o.Now) o.Now = [] { return std::chrono::system_clock::now(); };
  if (!o.Tick) o.Tick = [](std::chrono::nanoseconds d) { return TickSignal::After(d); };

  auto [child, cancel] = ctx.WithCancel();
  auto st = hb.state_;
  st->cancel = cancel;
  // Weak, as the state holds cancel: a strong reference in the callback could keep the state alive
  // through its own context.
  std::weak_ptr<Heartbeat::State> weak = st;
  child.OnDone([weak] {
    auto s = weak.lock();
    if (!s) return;
    std::shared_ptr<TickSignal> cur;
    {
      std::lock_guard lock(s->mu);
      s->stopped = true;
      cur = s->current;
    }
    if (cur) cur->Fire();
  });
  auto start = o.Now();
  // A bare pointer is enough, since Stop joins the thread before the handle lets go of the state.
  Heartbeat::State* raw = st.get();
  st->task = std::jthread([raw, child = child, writer, o = std::move(o), start] {
    // An exception out of the writer, the clock or the tick ends the
    // notices and is kept for Failure; it never ends the process.
    try {
      NoticeLoop(*raw, child, writer, o, start);
    } catch (const std::exception& e) {
      std::lock_guard lock(raw->mu);
      raw->failure = Error::New(std::string("heartbeat: ") + e.what());
    } catch (...) {
      std::lock_guard lock(raw->mu);
      raw->failure = Error::New("heartbeat: notice failed");
    }
  });
  return hb;
}

}  // namespace zarn::output
