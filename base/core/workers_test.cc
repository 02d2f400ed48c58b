#include "base/core/workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn {
namespace {

// Counts the calls in flight, and can hold every call until `release_at`
// of them are in flight together.
struct flightLog {
  std::mutex mu;
  std::condition_variable cv;
  size_t in_flight = 0;
  size_t most = 0;
  size_t arrived = 0;
  size_t release_at = 0;  // 0: hold nobody

  // False when the calls never came together (a worker missing).
  bool Enter() {
    std::unique_lock lock(mu);
    ++arrived;
    most = std::max(most, ++in_flight);
    cv.notify_all();
    bool together = true;
    if (release_at > 0) {
      together = cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= release_at; });
    }
    --in_flight;
    return together;
  }
};

TEST(ForEachInTurn, EveryIndexOnceAndNeverMoreThanTheWorkersInFlight) {
  struct Case {
    size_t count, workers, most_at_most;
  };
  const Case cases[] = {
      {0, 8, 0},    // nothing to do: no call, no thread
      {1, 8, 1},    //
      {5, 0, 1},    // no workers asked: one, never none
      {5, 1, 1},    //
      {200, 8, 8},  //
      {3, 8, 3},    // fewer tasks than workers
  };
  for (const auto& c : cases) {
    flightLog log;
    std::vector<int> calls(c.count, 0);
    ForEachInTurn(c.count, c.workers, [&](size_t i) {
      log.Enter();
      ++calls[i];
    });
    EXPECT_EQ(calls, std::vector<int>(c.count, 1)) << c.count << " tasks on " << c.workers;
    EXPECT_LE(log.most, c.most_at_most) << c.count << " tasks on " << c.workers;
    EXPECT_EQ(log.arrived, c.count);
  }
}

TEST(ForEachInTurn, AsManyWorkersAsTasksHaveEveryTaskInFlightTogether) {
  constexpr size_t kTasks = 24;
  flightLog log;
  log.release_at = kTasks;
  std::vector<char> together(kTasks, 0);
  ForEachInTurn(kTasks, kTasks, [&](size_t i) { together[i] = log.Enter(); });
  EXPECT_EQ(together, std::vector<char>(kTasks, 1));
  EXPECT_EQ(log.most, kTasks);
}

TEST(ForEachInTurn, NestedFanOutsRunTogetherRoundAfterRound) {
  // The shape of a listing over resources and, under each, months: every
  // inner task of every outer one in flight at once, also in a second round
  // that finds the first round's helpers parked or still parking.
  constexpr size_t kOuter = 4, kInner = 12;
  for (int round = 0; round < 2; ++round) {
    flightLog log;
    log.release_at = kOuter * kInner;
    std::vector<char> together(kOuter * kInner, 0);
    ForEachInTurn(kOuter, kOuter, [&](size_t o) {
      ForEachInTurn(kInner, kInner, [&](size_t i) { together[o * kInner + i] = log.Enter(); });
    });
    EXPECT_EQ(together, std::vector<char>(kOuter * kInner, 1)) << "round " << round;
    EXPECT_EQ(log.most, kOuter * kInner) << "round " << round;
  }
}

// Takes `frames` frames of 16 KiB, one inside the other, of the calling
// thread's stack, and returns how many it took.
constexpr size_t kFrameBytes = 16 << 10;

size_t UseStack(size_t frames) {
  volatile char frame[kFrameBytes];
  frame[0] = 1;
  frame[kFrameBytes - 1] = 1;
  if (frames <= 1) return frame[0];
  return UseStack(frames - 1) + frame[kFrameBytes - 1];
}

TEST(ForEachInTurn, AJobOnAHelperHasRoomForARequest) {
  // A helper's stack is small, so that it starts sooner. A request's job
  // (signing, the exchange, the answer decoded and, under --debug, traced)
  // took under 48 KiB of it, however deep the answer's JSON nests: every
  // walk over it keeps its place on the heap. A job may take 128 KiB.
  constexpr size_t kJobs = 4;
  constexpr size_t kFrames = (128 << 10) / kFrameBytes;
  std::latch all(kJobs);
  std::vector<size_t> taken(kJobs, 0);
  ForEachInTurn(kJobs, kJobs, [&](size_t i) {
    all.arrive_and_wait();  // every job in flight at once: all but one on helpers
    taken[i] = UseStack(kFrames);
  });
  EXPECT_EQ(taken, std::vector<size_t>(kJobs, kFrames));
}

}  // namespace
}  // namespace zarn
