#include "obx/task_group.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "obx/errors.h"

namespace zarn::obx {

// CancelHook

struct CancelHook::State {
  mutable std::mutex mu;
  bool called = false;
  bool give_up = false;
  std::vector<std::function<void()>> waiters;
};

CancelHook::CancelHook() : state_(std::make_shared<State>()) {}

void CancelHook::Cancel(bool give_up) {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(state_->mu);
    if (state_->called) return;
    state_->called = true;
    state_->give_up = give_up;
    fns.swap(state_->waiters);
  }
  for (auto& fn : fns) fn();
}

bool CancelHook::Cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->called;
}

bool CancelHook::GivenUp() const {
  std::lock_guard lock(state_->mu);
  return state_->called && state_->give_up;
}

void CancelHook::OnCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->called) {
      state_->waiters.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

std::shared_ptr<CancelHook> NewCancelHook() { return std::make_shared<CancelHook>(); }

// The group

int PartErrorStatus(const Error& err) {
  if (const auto* s = AsError<ObxServerError>(err)) return s->Info.StatusCode;
  if (const auto* u = AsError<UnexpectedStatusCodeError>(err)) return u->StatusCode;
  return 0;
}

namespace {

struct Outcome {
  size_t index = 0;
  Error err;
};

// What the threads of one group share. It outlives the group when a cancel
// hook or a context still holds a waiter on it.
//
// Each kind of sleeper has a wait of its own: the scheduler for room in the
// queue, the workers for a task (or the queue's close), the caller for an
// outcome. A thread that changes what one of them waits on wakes it only
// when it sleeps, one at a time, so a hand-over costs a wake-up only where
// someone has to be woken. The scheduler fills the queue to its capacity;
// from then on a worker that takes a task queues the next one in its place
// under the same lock, so the scheduler sleeps until every task is queued
// instead of being woken once a task, which with one worker would put a
// thread switch between each answer and the next request. The caller is
// woken only when it has cause: a failure, the last outcome, a
// cancel, or any outcome while it waits with no record write due. A
// success that comes while a write is due waits for that write's time, so
// the parts of one spacing cost the caller one wake-up, not one each.
struct Shared {
  std::mutex mu;
  std::condition_variable room;           // the scheduler's wait
  std::condition_variable task_ready;     // the workers' wait
  std::condition_variable outcome_ready;  // the caller's wait
  std::deque<size_t> queue;
  size_t capacity = 1;
  size_t next_task = 0;     // the next task to queue
  bool scheduling = false;  // the scheduler has begun: tasks may be queued
  bool closed = false;      // every task has been queued
  bool stopping = false;  // the group ended: threads leave at once
  bool cancelled = false;
  bool scheduler_waits = false;
  size_t workers_waiting = 0;
  size_t workers_woken = 0;  // wake-ups sent to workers and not yet taken
  bool caller_waits = false;
  bool caller_waits_for_write = false;
  size_t tasks = 0;
  size_t reported = 0;  // outcomes handed over so far
  std::deque<Outcome> outcomes;

  // Who sleeps and is to be woken once the lock is let go.
  struct Wakes {
    bool scheduler = false;
    bool a_worker = false;
    bool every_worker = false;
    bool caller = false;
  };

  static void Add(Wakes& into, const Wakes& w) {
    into.scheduler |= w.scheduler;
    into.a_worker |= w.a_worker;
    into.every_worker |= w.every_worker;
    into.caller |= w.caller;
  }

  void Wake(const Wakes& w) {
    if (w.scheduler) room.notify_one();
    if (w.every_worker) {
      task_ready.notify_all();
    } else if (w.a_worker) {
      task_ready.notify_one();
    }
    if (w.caller) outcome_ready.notify_one();
  }

  // Under the lock: the sleepers that a cancel, a close or the group's end
  // must release.
  Wakes ReleaseLocked(bool with_caller) {
    Wakes w;
    w.scheduler = std::exchange(scheduler_waits, false);
    w.every_worker = workers_waiting > 0;
    workers_woken = workers_waiting;
    w.caller = with_caller && std::exchange(caller_waits, false);
    return w;
  }

  // Under the lock: a task went into the queue.
  Wakes QueuedLocked() {
    Wakes w;
    w.a_worker = workers_waiting > workers_woken;
    if (w.a_worker) ++workers_woken;
    return w;
  }

  // Under the lock: the next task goes into the queue; once it is the last,
  // the queue is closed and the sleepers waiting for more are released.
  Wakes QueueNextLocked() {
    queue.push_back(next_task++);
    Wakes w = QueuedLocked();
    if (next_task == tasks) {
      closed = true;
      Add(w, ReleaseLocked(false));
    }
    return w;
  }

  // Under the lock: a worker took a task from the queue, and queues the
  // next in its place once the scheduler has begun.
  size_t TakeLocked(Wakes& w) {
    size_t index = queue.front();
    queue.pop_front();
    if (scheduling && !stopping && !cancelled && next_task < tasks) Add(w, QueueNextLocked());
    return index;
  }

  void Cancel() {
    Wakes w;
    {
      std::lock_guard lock(mu);
      cancelled = true;
      w = ReleaseLocked(true);
    }
    Wake(w);
  }

  // The scheduler: the tasks in order, while there is room, until every
  // task is queued or the group ends or is cancelled.
  void Schedule() {
    for (;;) {
      Wakes w;
      {
        std::unique_lock lock(mu);
        scheduling = true;
        while (!stopping && !cancelled && next_task < tasks && queue.size() >= capacity) {
          scheduler_waits = true;
          room.wait(lock);
        }
        scheduler_waits = false;
        if (stopping || cancelled || next_task >= tasks) return;
        w = QueueNextLocked();
      }
      Wake(w);
    }
  }

  // A worker's next task, waiting for one; nullopt when the worker is to
  // leave.
  std::optional<size_t> NextTask() {
    Wakes w;
    size_t index;
    {
      std::unique_lock lock(mu);
      while (!stopping && !cancelled && queue.empty() && !closed) {
        ++workers_waiting;
        task_ready.wait(lock);
        --workers_waiting;
        if (workers_woken > 0) --workers_woken;
      }
      if (stopping || cancelled || queue.empty()) return std::nullopt;
      index = TakeLocked(w);
    }
    Wake(w);
    return index;
  }

  // Hands a task's outcome to the caller and gives the worker its next task
  // under the same lock when one is at hand; nullopt when the worker is to
  // leave.
  std::optional<size_t> Report(size_t index, Error err) {
    Wakes w;
    std::optional<size_t> next;
    {
      std::lock_guard lock(mu);
      if (stopping) return std::nullopt;
      const bool urgent = err || ++reported == tasks || !caller_waits_for_write;
      outcomes.push_back({index, std::move(err)});
      w.caller = caller_waits && urgent;
      if (w.caller) caller_waits = false;
      if (!cancelled && !queue.empty()) next = TakeLocked(w);
    }
    Wake(w);
    if (next) return next;
    return NextTask();
  }
};

bool Fatal(int status) { return status == 403 || status == 404 || status == 405; }

}  // namespace

TaskGroupEnd RunTaskGroup(const Ctx& ctx, CancelHook* hook, const TaskGroupPlan& plan) {
  TaskGroupEnd end;
  if (plan.tasks == 0) return end;
  auto shared = std::make_shared<Shared>();
  auto [group_ctx, stop_requests] = ctx.WithCancel();
  if (hook) hook->OnCancel([shared] { shared->Cancel(); });
  group_ctx.OnDone([shared] { shared->Cancel(); });

  const size_t workers =
      static_cast<size_t>(std::clamp<int64_t>(plan.workers, 1, static_cast<int64_t>(plan.tasks)));
  shared->capacity = std::min<size_t>(workers, 100);
  shared->tasks = plan.tasks;

  // The workers start before the transfer tells it has started, and get
  // their first task only after, from the scheduler started then.
  std::vector<std::jthread> threads;
  threads.reserve(workers + 1);
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&plan, shared, group_ctx] {
      auto index = shared->NextTask();
      while (index) index = shared->Report(*index, plan.run(group_ctx, *index));
    });
  }
  if (plan.started) plan.started();
  threads.emplace_back([shared] { shared->Schedule(); });

  int64_t failed = 0;
  const int64_t total = static_cast<int64_t>(plan.tasks);
  // Parts recorded since the last write, and when that write was.
  bool unwritten = false;
  std::optional<Ctx::Clock::time_point> last_write;
  auto write = [&] {
    unwritten = false;
    last_write = Ctx::Clock::now();
    if (plan.write_checkpoint) plan.write_checkpoint();
  };
  while (end.succeeded + failed < total && !end.fatal) {
    std::deque<Outcome> batch;
    {
      std::unique_lock lock(shared->mu);
      auto ready = [&] {
        if (!shared->outcomes.empty() || shared->cancelled) return true;
        shared->caller_waits = true;
        return false;
      };
      if (unwritten && last_write) {
        shared->caller_waits_for_write = true;
        shared->outcome_ready.wait_until(lock, *last_write + plan.write_spacing, ready);
      } else {
        shared->caller_waits_for_write = false;
        shared->outcome_ready.wait(lock, ready);
      }
      shared->caller_waits = false;
      if (shared->outcomes.empty() && shared->cancelled) break;
      batch.swap(shared->outcomes);
    }
    // Results that wait together are recorded together, and one write
    // covers them all.
    for (auto& o : batch) {
      if (!o.err) {
        plan.succeeded(o.index);
        ++end.succeeded;
        unwritten = true;
        continue;
      }
      if (!Fatal(PartErrorStatus(o.err))) {
        if (plan.failed) plan.failed(o.err);
        ++failed;
        continue;
      }
      if (plan.remove_checkpoint) plan.remove_checkpoint();
      if (plan.aborted) plan.aborted(o.err);
      end.fatal = NewClientError("status code not service error, err:" + o.err.Text() + ". ");
      unwritten = false;
      break;
    }
    if (unwritten && (!last_write || Ctx::Clock::now() - *last_write >= plan.write_spacing)) write();
  }
  // What the group recorded is on disk before the transfer goes on, also
  // after a cancel or failed parts (the next call resumes from it).
  if (unwritten && !end.fatal) {
    if (plan.last_write_to_caller && end.succeeded == total) {
      end.unwritten = true;
    } else {
      write();
    }
  }

  Shared::Wakes release;
  {
    std::lock_guard lock(shared->mu);
    shared->stopping = true;
    release = shared->ReleaseLocked(false);
  }
  shared->Wake(release);
  stop_requests();
  for (auto& t : threads) t.join();
  return end;
}

void WriteLeftRecord(TaskGroupEnd& end, const TaskGroupPlan& plan) {
  if (end.unwritten && plan.write_checkpoint) plan.write_checkpoint();
  end.unwritten = false;
}

}  // namespace zarn::obx
