#include "obx/task_group.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "obx/errors.h"
#include "obx/testing_obx.h"

namespace zarn::obx {
namespace {

using testing::ClientMessage;

Error StatusError(int status) {
  ObxServerError e;
  e.Base.Message = "status " + std::to_string(status);
  e.Info.StatusCode = status;
  return NewServerError(e);
}

size_t ThreadCount() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  while (struct dirent* e = d ? readdir(d) : nullptr) n += e->d_name[0] != '.';
  if (d) closedir(d);
  return n;
}

// The threads listed once the group's threads are joined. A join returns
// as soon as the thread has cleared its id, and the kernel may list it a
// moment longer; a thread left running stays listed, so a bounded wait for
// the count to come back still catches it.
size_t ThreadCountAfterJoin(size_t want) {
  size_t n = ThreadCount();
  for (int i = 0; i < 200 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadCount();
  }
  return n;
}

// What the caller's side of a group saw.
struct Seen {
  std::vector<size_t> succeeded;
  std::vector<std::string> failed;
  std::vector<std::string> aborted;
  int writes = 0;
  int removes = 0;
};

TaskGroupPlan PlanFor(size_t tasks, int64_t workers, Seen& seen, std::function<Error(const Ctx&, size_t)> run) {
  TaskGroupPlan plan;
  plan.tasks = tasks;
  plan.workers = workers;
  plan.run = std::move(run);
  plan.succeeded = [&seen](size_t i) { seen.succeeded.push_back(i); };
  plan.failed = [&seen](const Error& e) { seen.failed.push_back(e.Text()); };
  plan.aborted = [&seen](const Error& e) { seen.aborted.push_back(e.Text()); };
  plan.write_checkpoint = [&seen] { ++seen.writes; };
  plan.remove_checkpoint = [&seen] { ++seen.removes; };
  return plan;
}

TEST(TaskGroup, RunsEveryTaskWithNoMoreWorkersThanTasks) {
  Seen seen;
  std::atomic<int> running{0}, most{0};
  auto plan = PlanFor(3, 8, seen, [&](const Ctx&, size_t) {
    int now = ++running;
    int prev = most.load();
    while (now > prev && !most.compare_exchange_weak(prev, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
    return Error{};
  });
  auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
  EXPECT_FALSE(end.fatal);
  EXPECT_EQ(end.succeeded, 3);
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(seen.succeeded.size(), 3u);
  EXPECT_GE(seen.writes, 1);
  EXPECT_LE(seen.writes, 3);
}

// The scheduler fills the queue, then each worker queues the next task as
// it takes one: with one worker or many (past the hundred the queue's
// capacity stops at), every task runs once, and one worker runs them in
// order.
TEST(TaskGroup, EveryTaskRunsOnceWhetherTheSchedulerOrAWorkerQueuedIt) {
  struct Case {
    size_t tasks;
    int64_t workers;
  };
  for (const Case& c : {Case{1, 1}, Case{16, 1}, Case{17, 1}, Case{18, 1}, Case{40, 1}, Case{40, 3},
                        Case{120, 8}, Case{3, 8}, Case{300, 120}}) {
    Seen seen;
    std::mutex mu;
    std::vector<size_t> ran;
    auto plan = PlanFor(c.tasks, c.workers, seen, [&](const Ctx&, size_t i) {
      std::lock_guard lock(mu);
      ran.push_back(i);
      return Error{};
    });
    auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
    EXPECT_EQ(end.succeeded, static_cast<int64_t>(c.tasks)) << c.tasks << " tasks, " << c.workers << " workers";
    std::vector<size_t> sorted = ran;
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> each(c.tasks);
    for (size_t i = 0; i < c.tasks; ++i) each[i] = i;
    EXPECT_EQ(sorted, each) << c.tasks << " tasks, " << c.workers << " workers";
    if (c.workers == 1) {
      EXPECT_EQ(ran, each) << c.tasks << " tasks";
    }
  }
}

TEST(TaskGroup, AFailingPartLetsTheOthersFinish) {
  Seen seen;
  auto plan = PlanFor(5, 2, seen, [](const Ctx&, size_t i) { return i == 2 ? StatusError(500) : Error{}; });
  auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
  EXPECT_FALSE(end.fatal);
  EXPECT_EQ(end.succeeded, 4);
  EXPECT_EQ(seen.failed.size(), 1u);
  EXPECT_TRUE(seen.aborted.empty());
  EXPECT_EQ(seen.removes, 0);
}

TEST(TaskGroup, NotFoundAbortsOnceAndRemovesTheCheckpoint) {
  for (int status : {403, 404, 405}) {
    Seen seen;
    size_t before = ThreadCount();
    auto plan = PlanFor(50, 4, seen, [status](const Ctx&, size_t i) { return i == 1 ? StatusError(status) : Error{}; });
    auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
    ASSERT_TRUE(end.fatal);
    EXPECT_EQ(ClientMessage(end.fatal),
              "status code not service error, err:" + StatusError(status).Text() + ". ");
    EXPECT_EQ(seen.aborted.size(), 1u);
    EXPECT_EQ(seen.removes, 1);
    EXPECT_LT(end.succeeded, 50);
    EXPECT_EQ(ThreadCountAfterJoin(before), before);
  }
}

TEST(TaskGroup, ACancelEndsTheRequestsInFlightAndLeavesNoThread) {
  Seen seen;
  auto hook = NewCancelHook();
  size_t before = ThreadCount();
  std::atomic<int> done{0};
  auto plan = PlanFor(100, 4, seen, [&](const Ctx& ctx, size_t i) -> Error {
    if (i < 3) {
      ++done;
      return {};
    }
    if (i == 3) {
      while (done.load() < 3) std::this_thread::yield();
      hook->Cancel(false);
    }
    while (!ctx.Done()) ctx.SleepFor(std::chrono::milliseconds(50));
    return ctx.Err();
  });
  auto end = RunTaskGroup(Ctx::Background(), hook.get(), plan);
  EXPECT_FALSE(end.fatal);
  EXPECT_LE(end.succeeded, 3);
  EXPECT_LT(end.succeeded + static_cast<int64_t>(seen.failed.size()), 100);
  EXPECT_EQ(ThreadCountAfterJoin(before), before);
  EXPECT_TRUE(hook->Cancelled());
  EXPECT_FALSE(hook->GivenUp());
}

TEST(TaskGroup, WritesAreSpacedAndWhatIsLeftIsWrittenAtTheEnd) {
  struct Case {
    const char* name;
    bool cancel;  // the last task cancels instead of finishing
    size_t want_last;
  };
  for (const Case& c : {Case{"all finish", false, 20}, Case{"a cancel", true, 19}}) {
    SCOPED_TRACE(c.name);
    Seen seen;
    auto hook = NewCancelHook();
    std::vector<size_t> writes;
    auto plan = PlanFor(20, 1, seen, [&](const Ctx&, size_t i) -> Error {
      if (c.cancel && i == 19) {
        hook->Cancel(false);
        return Error::New("cancelled");
      }
      return {};
    });
    plan.write_spacing = std::chrono::hours(1);
    plan.write_checkpoint = [&] { writes.push_back(seen.succeeded.size()); };
    auto end = RunTaskGroup(Ctx::Background(), hook.get(), plan);
    EXPECT_FALSE(end.fatal);
    // The first batch at once, everything after it once, at the end.
    ASSERT_GE(writes.size(), 1u);
    EXPECT_LE(writes.size(), 2u);
    EXPECT_EQ(writes.back(), c.want_last);
    EXPECT_EQ(seen.succeeded.size(), c.want_last);
  }
}

TEST(TaskGroup, AFatalPartStopsTheGroupWhileAWriteIsDue) {
  Seen seen;
  std::atomic<bool> stopped_in_time{false};
  auto plan = PlanFor(20, 1, seen, [&](const Ctx& ctx, size_t i) -> Error {
    if (i < 5) return {};
    if (i <= 6) {
      // Most likely after the caller has written the first parts (5) and
      // then recorded one more, so that it sleeps until its next write (6).
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return i == 5 ? Error{} : StatusError(404);
    }
    // The next part runs until the group stops it (the caller has taken the
    // fatal outcome), or gives up long after.
    for (int k = 0; k < 30000 && !ctx.Done(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped_in_time = ctx.Done();
    return Error::New("part " + std::to_string(i));
  });
  plan.write_spacing = std::chrono::hours(1);
  auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
  EXPECT_TRUE(end.fatal);
  EXPECT_TRUE(stopped_in_time);
  EXPECT_EQ(seen.succeeded.size(), 6u);
  EXPECT_EQ(seen.aborted.size(), 1u);
  EXPECT_EQ(seen.removes, 1);
}

TEST(TaskGroup, TheLastWriteOfAGroupThatFinishedIsLeftToTheCallerOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool to_caller;
    std::vector<size_t> group_writes;  // what the group itself wrote
  };
  for (const Case& c : {Case{"the group writes it", false, {1, 3}}, Case{"the caller writes it", true, {1}}}) {
    SCOPED_TRACE(c.name);
    Seen seen;
    std::mutex mu;
    std::condition_variable changed;
    std::vector<size_t> writes;
    auto plan = PlanFor(3, 1, seen, [&](const Ctx&, size_t i) -> Error {
      if (i == 0) return {};
      // The later parts end only once the first is on record, so that they
      // are what is left unwritten at the end.
      std::unique_lock lock(mu);
      if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return !writes.empty(); })) {
        return Error::New("never written");
      }
      return {};
    });
    plan.write_spacing = std::chrono::hours(1);
    plan.last_write_to_caller = c.to_caller;
    plan.write_checkpoint = [&] {
      std::lock_guard lock(mu);
      writes.push_back(seen.succeeded.size());
      changed.notify_all();
    };
    auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
    EXPECT_EQ(end.succeeded, 3);
    EXPECT_EQ(writes, c.group_writes);
    EXPECT_EQ(end.unwritten, c.to_caller);
    // The caller's write covers every part, once.
    WriteLeftRecord(end, plan);
    WriteLeftRecord(end, plan);
    EXPECT_EQ(writes, (std::vector<size_t>{1, 3}));
    EXPECT_FALSE(end.unwritten);
  }
}

TEST(TaskGroup, AGroupThatStopsShortLeavesNothingToTheCaller) {
  struct Case {
    const char* name;
    Error last;                      // the outcome of the last of 4 tasks
    std::optional<size_t> last_write;  // the parts the group's last write covered
    int removes;
  };
  for (const Case& c : {Case{"a failed part: the group writes the others", StatusError(500), 3, 0},
                        Case{"a fatal part: the record goes", StatusError(404), std::nullopt, 1}}) {
    SCOPED_TRACE(c.name);
    Seen seen;
    std::vector<size_t> writes;
    auto plan = PlanFor(4, 1, seen, [&](const Ctx&, size_t i) { return i == 3 ? c.last : Error{}; });
    plan.last_write_to_caller = true;
    plan.write_checkpoint = [&] { writes.push_back(seen.succeeded.size()); };
    auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
    EXPECT_FALSE(end.unwritten);
    EXPECT_EQ(seen.removes, c.removes);
    if (c.last_write) {
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.back(), *c.last_write);
    }
  }
}

TEST(TaskGroup, APartFinishedDuringTheSpacingIsWrittenWithoutWaitingForTheNext) {
  Seen seen;
  std::mutex mu;
  std::condition_variable changed;
  size_t written = 0;
  auto plan = PlanFor(3, 1, seen, [&](const Ctx&, size_t i) -> Error {
    if (i < 2) return {};
    // The third part ends only once the second is on record.
    std::unique_lock lock(mu);
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return written >= 2; })) return Error::New("never written");
    return {};
  });
  plan.write_spacing = std::chrono::milliseconds(20);
  plan.write_checkpoint = [&] {
    std::lock_guard lock(mu);
    written = seen.succeeded.size();
    changed.notify_all();
  };
  auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
  EXPECT_EQ(end.succeeded, 3);
  EXPECT_TRUE(seen.failed.empty());
  EXPECT_EQ(written, 3u);
}

TEST(TaskGroup, NoTaskRunsBeforeTheGroupHasToldItStarted) {
  struct Case {
    const char* name;
    size_t tasks;
    int64_t workers;
    bool cancel_on_start;  // the caller cancels from its started action
    int64_t want_succeeded;
  };
  for (const Case& c : {Case{"one worker", 3, 1, false, 3}, Case{"several workers", 20, 4, false, 20},
                        Case{"a cancel as it starts runs nothing", 20, 4, true, 0}}) {
    SCOPED_TRACE(c.name);
    Seen seen;
    auto hook = NewCancelHook();
    size_t before = ThreadCount();
    std::atomic<bool> told{false};
    std::atomic<int> early{0}, ran{0};
    auto plan = PlanFor(c.tasks, c.workers, seen, [&](const Ctx&, size_t) {
      ++ran;
      if (!told) ++early;
      return Error{};
    });
    plan.started = [&] {
      // Time for a worker that already holds a task to run it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.cancel_on_start) hook->Cancel(false);
      told = true;
    };
    auto end = RunTaskGroup(Ctx::Background(), hook.get(), plan);
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(end.succeeded, c.want_succeeded);
    EXPECT_EQ(ran.load(), c.want_succeeded);
    EXPECT_EQ(ThreadCountAfterJoin(before), before);
  }
}

TEST(TaskGroup, NoPendingTaskStartsNothing) {
  Seen seen;
  auto plan = PlanFor(0, 4, seen, [](const Ctx&, size_t) { return Error::New("never"); });
  bool started = false;
  plan.started = [&] { started = true; };
  auto end = RunTaskGroup(Ctx::Background(), nullptr, plan);
  EXPECT_EQ(end.succeeded, 0);
  EXPECT_FALSE(started);
}

TEST(TaskGroup, OnlyTheFirstCancelCounts) {
  auto hook = NewCancelHook();
  int woken = 0;
  hook->OnCancel([&] { ++woken; });
  hook->Cancel(true);
  hook->Cancel(false);
  EXPECT_TRUE(hook->GivenUp());
  EXPECT_EQ(woken, 1);
  hook->OnCancel([&] { ++woken; });
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace zarn::obx
