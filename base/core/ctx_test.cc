/*
 * Checks how contexts end, by cancel, by deadline and through a parent, and what SleepFor and
 * OnDone do then. The 10s sleeps are cut short after 20 or 30ms, so a missed wake-up shows as a
 * slow, failing test.
 */
#include "base/core/ctx.h"

#include <gtest/gtest.h>

#include <thread>

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(CtxTest, CancelReachesChildrenAndWakesSleepers) {
  auto [parent, cancel] = Ctx::Background().WithCancel();
  Ctx child = parent.WithTimeout(1h);
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // The sleeper waits on the child while the parent is cancelled, so the end must pass down and
  // wake it.
  EXPECT_FALSE(child.SleepFor(10s));
  EXPECT_TRUE(IsError(child.Err(), ErrCanceled()));
  EXPECT_TRUE(parent.Done());
}

TEST(CtxTest, DeadlineEndsSleepAndReportsExceeded) {
  Ctx c = Ctx::Background().WithTimeout(30ms);
  EXPECT_FALSE(c.SleepFor(10s));
  EXPECT_TRUE(IsError(c.Err(), ErrDeadlineExceeded()));
  Ctx b = Ctx::Background();
  // With no deadline the full delay passes, which is the case that returns true.
  EXPECT_TRUE(b.SleepFor(1ms));
  EXPECT_FALSE(b.Done());
}

// A delay past the clock's range (a server's Retry-After of centuries) is a
// wait without end, not an overflow into a time already past.
TEST(CtxTest, DelaysPastTheClocksRangeWaitForTheEnd) {
  Ctx forever = Ctx::Background().WithTimeout(std::chrono::nanoseconds::max());
  EXPECT_FALSE(forever.Done());
  EXPECT_EQ(forever.Deadline(), Ctx::Clock::time_point::max());

  auto [ctx, cancel] = Ctx::Background().WithCancel();
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_FALSE(ctx.SleepFor(std::chrono::nanoseconds::max()));
  EXPECT_TRUE(IsError(ctx.Err(), ErrCanceled()));
}

TEST(CtxTest, ChildOfDoneParentIsDoneAndOnDoneRuns) {
  auto [parent, cancel] = Ctx::Background().WithCancel();
  cancel();
  Ctx child = parent.WithTimeout(1h);
  EXPECT_TRUE(child.Done());
  bool ran = false;
  // The context has ended already, so the function runs inside OnDone and ran can be read right
  // after.
  child.OnDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zarn
