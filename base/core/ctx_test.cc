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
  EXPECT_FALSE(child.SleepFor(10s));
  EXPECT_TRUE(IsError(child.Err(), ErrCanceled()));
  EXPECT_TRUE(parent.Done());
}

TEST(CtxTest, DeadlineEndsSleepAndReportsExceeded) {
  Ctx c = Ctx::Background().WithTimeout(30ms);
  EXPECT_FALSE(c.SleepFor(10s));
  EXPECT_TRUE(IsError(c.Err(), ErrDeadlineExceeded()));
  Ctx b = Ctx::Background();
  EXPECT_TRUE(b.SleepFor(1ms));
  EXPECT_FALSE(b.Done());
}

TEST(CtxTest, ChildOfDoneParentIsDoneAndOnDoneRuns) {
  auto [parent, cancel] = Ctx::Background().WithCancel();
  cancel();
  Ctx child = parent.WithTimeout(1h);
  EXPECT_TRUE(child.Done());
  bool ran = false;
  child.OnDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zarn
