#include "obx/task_group.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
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
// hook or a context still holds a waiter on it. The tasks go out in order:
// a worker free to take one takes the next index itself, so a hand-over
// costs no thread of its own. Only the caller's thread ever waits here, and
// a worker wakes it only when it sleeps and has cause to wake: a failure,
// the last outcome, or any outcome while it waits with no record write due.
// A success that comes while a write is due waits for that write's time,
// so the parts of one spacing cost the caller one wake-up, not one each.
struct Shared {
  std::mutex mu;
  std::condition_variable outcome_ready;
  size_t next = 0;        // the next task to hand out
  size_t reported = 0;    // outcomes handed over so far
  bool stopping = false;  // the group ended: threads leave at once
  bool cancelled = false;
  bool caller_waits = false;
  bool caller_waits_for_write = false;
  std::deque<Outcome> outcomes;

  void Cancel() {
    bool wake;
    {
      std::lock_guard lock(mu);
      cancelled = true;
      wake = caller_waits;
    }
    if (wake) outcome_ready.notify_one();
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
  const size_t tasks = plan.tasks;

  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&plan, shared, group_ctx, tasks] {
      size_t index;
      {
        std::lock_guard lock(shared->mu);
        if (shared->stopping || shared->cancelled || shared->next == tasks) return;
        index = shared->next++;
      }
      while (true) {
        Error err = plan.run(group_ctx, index);
        bool wake;
        bool more;
        {
          std::lock_guard lock(shared->mu);
          if (shared->stopping) return;
          const bool urgent = err || ++shared->reported == tasks || !shared->caller_waits_for_write;
          shared->outcomes.push_back({index, std::move(err)});
          wake = shared->caller_waits && urgent;
          if (wake) shared->caller_waits = false;
          more = !shared->cancelled && shared->next < tasks;
          if (more) index = shared->next++;
        }
        if (wake) shared->outcome_ready.notify_one();
        if (!more) return;
      }
    });
  }
  if (plan.started) plan.started();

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

  {
    std::lock_guard lock(shared->mu);
    shared->stopping = true;
  }
  stop_requests();
  for (auto& t : threads) t.join();
  return end;
}

void WriteLeftRecord(TaskGroupEnd& end, const TaskGroupPlan& plan) {
  if (end.unwritten && plan.write_checkpoint) plan.write_checkpoint();
  end.unwritten = false;
}

}  // namespace zarn::obx
