#include "sdk/service/zarnruntime/breaker.h"

#include <gtest/gtest.h>

#include "base/core/testing_fakes.h"

namespace halvex::zarnruntime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A clock that the sleeper moves forward (a little past each asked time, as
// a real sleep ends), recording every sleep.
struct FakeTime {
  std::shared_ptr<zarn::FixedClock> clock =
      std::make_shared<zarn::FixedClock>(std::chrono::system_clock::time_point(seconds(1'000'000)));
  std::vector<std::chrono::nanoseconds> sleeps;
  Sleeper Sleep() {
    return [this](const zarn::Ctx& ctx, std::chrono::nanoseconds d) {
      if (ctx.Done()) return false;
      sleeps.push_back(d);
      clock->Set(clock->Now() + d + milliseconds(1));
      return true;
    };
  }
  std::chrono::nanoseconds Slept() const {
    std::chrono::nanoseconds total{0};
    for (auto d : sleeps) total += d;
    return total;
  }
};

TEST(Breaker, RetryAfterHoldsWaitersForItsDelay) {
  FakeTime time;
  Breaker b(time.clock, time.Sleep());
  b.Reset(seconds(2));
  ASSERT_FALSE(b.Wait(zarn::Ctx::Background()));
  EXPECT_EQ(time.sleeps, std::vector<std::chrono::nanoseconds>{seconds(2)});
}

TEST(Breaker, ShortRemainingDelaysAreWaitedAsOneSecond) {
  FakeTime time;
  Breaker b(time.clock, time.Sleep());
  b.Reset(milliseconds(200));
  ASSERT_FALSE(b.Wait(zarn::Ctx::Background()));
  EXPECT_EQ(time.Slept(), seconds(1));
}

TEST(Breaker, AResetMayMoveTheOpeningEarlier) {
  FakeTime time;
  Breaker b(time.clock, time.Sleep());
  b.Reset(seconds(30));
  b.Reset(seconds(3));
  ASSERT_FALSE(b.Wait(zarn::Ctx::Background()));
  EXPECT_EQ(time.Slept(), seconds(3));
}

TEST(Breaker, AnEndedContextEndsTheWait) {
  FakeTime time;
  Breaker b(time.clock, time.Sleep());
  b.Reset(seconds(30));
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  cancel();
  zarn::Error err = b.Wait(ctx);
  EXPECT_TRUE(zarn::IsError(err, zarn::ErrCanceled())) << err.Text();
}

TEST(QuerySet, RemovalMovesTheNewestIntoTheGap) {
  QuerySet s;
  for (uint64_t id : {10, 11, 12, 13}) s.Add(id);
  s.Add(11);  // already there: no change
  EXPECT_EQ(s.Query(12), 2u);
  s.Remove(10);
  EXPECT_EQ(s.Query(13), 0u);  // the newest waiter is now at the front
  EXPECT_EQ(s.Query(11), 1u);
  EXPECT_EQ(s.Query(12), 2u);
  s.Remove(99);  // absent: nothing
  EXPECT_EQ(s.Query(99), 0u);
}

TEST(ModelBreakerProvider, OneBreakerPerModel) {
  FakeTime time;
  ModelBreakerProvider p(time.clock, time.Sleep());
  auto a = p.GetOrCreateBreaker("m-a");
  EXPECT_EQ(p.GetOrCreateBreaker("m-a"), a);
  auto b = p.GetOrCreateBreaker("m-b");
  EXPECT_NE(b, a);
  a->Reset(seconds(30));
  ASSERT_FALSE(b->Wait(zarn::Ctx::Background()));  // another model is not held
  EXPECT_LE(time.Slept(), seconds(1));
}

}  // namespace
}  // namespace halvex::zarnruntime
