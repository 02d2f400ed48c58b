/*
 * Drives the notice thread with a clock moved by hand and signals fired by hand, next to two tests
 * in real time. FakeClock hands out manual signals and records the wait asked for with each; a
 * test waits for the n-th, moves the clock and fires it. The loop asks for its next signal after
 * writing, so the arrival of signal n+1 shows that line n is out. The stream is read after Stop,
 * which has joined the writing thread.
 */
#include "internal/output/heartbeat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarn::output {
namespace {

using namespace std::chrono_literals;

// A clock the test moves and ticks the test fires.
struct FakeClock {
  // Guards now, ticks and waits; the tests read the vectors without it once Stop has ended the
  // thread.
  std::mutex mu;
  std::chrono::system_clock::time_point now{std::chrono::seconds(1000)};
  std::vector<std::shared_ptr<TickSignal>> ticks;
  std::vector<std::chrono::nanoseconds> waits;
  std::condition_variable cv;

  HeartbeatOptions Options(std::string prefix) {
    HeartbeatOptions o;
    o.Prefix = std::move(prefix);
    // Both callbacks hold this, so the clock must outlive the heartbeat: declare it first in a
    // test.
    o.Now = [this] {
      std::lock_guard lock(mu);
      return now;
    };
    o.Tick = [this](std::chrono::nanoseconds d) {
      auto t = TickSignal::Manual();
      {
        std::lock_guard lock(mu);
        ticks.push_back(t);
        waits.push_back(d);
      }
      cv.notify_all();
      return t;
    };
    return o;
  }
  // Waits for the task's n-th wait to start, moves the clock to `at` after
  // the start, and fires that wait.
  void FireTick(size_t n, std::chrono::milliseconds at) {
    std::shared_ptr<TickSignal> t;
    {
      std::unique_lock lock(mu);
      // Counts ticks so far, so a wait that began before this call is found too. On a timeout the
      // assertion leaves this helper, not the test.
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return ticks.size() >= n; }));
      // Set before the tick is fired, so the woken loop reads the new time. The offset counts from
      // the start, not from the previous tick.
      now = std::chrono::system_clock::time_point(std::chrono::seconds(1000)) + at;
      t = ticks[n - 1];
    }
    t->Fire();
  }
  void AwaitWait(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return ticks.size() >= n; });
  }
};

TEST(Heartbeat, WritesElapsedTimeOnEveryTick) {
  FakeClock clock;
  std::ostringstream out;
  auto hb = StartHeartbeat(Ctx::Background(), &out, clock.Options("zarncli +chat"));
  clock.FireTick(1, 4600ms);
  clock.FireTick(2, 65400ms);
  clock.FireTick(3, 3610s);
  clock.AwaitWait(4);  // the third line is written before the fourth wait starts
  hb.Stop();
  EXPECT_EQ(out.str(),
            "zarncli +chat: still running\u2026 elapsed 5s\n"
            "zarncli +chat: still running\u2026 elapsed 1m5s\n"
            "zarncli +chat: still running\u2026 elapsed 1h0m10s\n");
  ASSERT_GE(clock.waits.size(), 2u);
  EXPECT_EQ(clock.waits[0], 5s);
  EXPECT_EQ(clock.waits[1], 10s);
}

TEST(Heartbeat, StopBeforeTheFirstTickWritesNothing) {
  FakeClock clock;
  std::ostringstream out;
  auto hb = StartHeartbeat(Ctx::Background(), &out, clock.Options(""));
  // Lets the thread publish or reach its wait first, so that Stop has to wake it.
  clock.AwaitWait(1);
  hb.Stop();
  hb.Stop();
  EXPECT_EQ(out.str(), "");
}

TEST(Heartbeat, DisabledWritesNothingAndStopsAtOnce) {
  std::ostringstream out;
  HeartbeatOptions o;
  o.Disabled = true;
  // An enabled heartbeat would have written its first line well within the 20 ms slept below.
  o.Initial = 1ms;
  auto hb = StartHeartbeat(Ctx::Background(), &out, o);
  std::this_thread::sleep_for(20ms);
  hb.Stop();
  EXPECT_EQ(out.str(), "");
}

TEST(Heartbeat, TheCallersContextEndsIt) {
  FakeClock clock;
  std::ostringstream out;
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  auto hb = StartHeartbeat(ctx, &out, clock.Options(""));
  clock.FireTick(1, 5s);
  clock.AwaitWait(2);
  cancel();
  hb.Stop();
  EXPECT_EQ(out.str(), "zarncli: still running\u2026 elapsed 5s\n");
}

TEST(Heartbeat, AFailingWriterEndsItQuietly) {
  FakeClock clock;
  std::ostringstream out;
  // The stream fails from the outset, so the loop ends after its first notice and asks for no
  // second tick.
  out.setstate(std::ios::badbit);
  auto hb = StartHeartbeat(Ctx::Background(), &out, clock.Options(""));
  clock.FireTick(1, 5s);
  hb.Stop();
  EXPECT_EQ(clock.ticks.size(), 1u) << "no wait after the failed write";
}

TEST(Heartbeat, AnExceptionOnTheNoticeTaskIsKeptNotFatal) {
  FakeClock clock;
  std::ostringstream out;
  auto o = clock.Options("");
  std::atomic<int> calls{0};  // the first call is the start, on this thread; the next ones on the task
  o.Now = [&calls]() -> std::chrono::system_clock::time_point {
    if (calls++ > 0) throw std::runtime_error("clock broke");
    return {};
  };
  auto hb = StartHeartbeat(Ctx::Background(), &out, o);
  EXPECT_FALSE(hb.Failure());
  clock.FireTick(1, 5s);
  // Waits up to about 10 s for the second clock call. Stopping earlier could end the loop before
  // it reads the clock, and Failure would be empty.
  for (int i = 0; i < 10'000 && calls < 2; ++i) std::this_thread::sleep_for(1ms);
  hb.Stop();
  EXPECT_EQ(hb.Failure().Text(), "heartbeat: clock broke");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(clock.ticks.size(), 1u);
}

TEST(Heartbeat, RealClockDefaults) {
  std::ostringstream out;
  HeartbeatOptions o;
  o.Initial = 10ms;
  o.Interval = 10ms;
  auto hb = StartHeartbeat(Ctx::Background(), &out, o);
  std::this_thread::sleep_for(100ms);
  hb.Stop();
  // Checks just the start of the text, as the number of lines depends on scheduling; 10 ms rounds
  // to 0s.
  EXPECT_EQ(out.str().rfind("zarncli: still running\u2026 elapsed 0s\n", 0), 0u) << out.str();
}

}  // namespace
}  // namespace zarn::output
