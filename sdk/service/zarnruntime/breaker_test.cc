#include "sdk/service/zarnruntime/breaker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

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

TEST(Breaker, ADelayPastTheClocksRangeHoldsUntilTheContextEnds) {
  for (auto reset : std::vector<std::function<void(Breaker&)>>{
           [](Breaker& b) { b.Reset(std::chrono::nanoseconds::max()); },
           [](Breaker& b) { b.ResetSeconds(std::numeric_limits<int64_t>::max()); },
           [](Breaker& b) { b.ResetSeconds(99'999'999'999); }}) {
    FakeTime time;
    auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
    Breaker b(time.clock, [&, cancel = cancel](const zarn::Ctx& c, std::chrono::nanoseconds d) {
      time.sleeps.push_back(d);
      if (time.sleeps.size() == 3) cancel();
      return !c.Done();
    });
    reset(b);
    zarn::Error err = b.Wait(ctx);
    EXPECT_TRUE(zarn::IsError(err, zarn::ErrCanceled())) << err.Text();
    ASSERT_EQ(time.sleeps.size(), 3u);
    for (auto d : time.sleeps) EXPECT_GT(d, std::chrono::hours(24 * 365 * 100));
  }
}

// Waiters that the test moves one look at a time: each waiter thread sleeps
// in the breaker until the test releases it, then either passes (its Wait
// returns) or is refused and sleeps again. The clock stands still unless the
// test sets it.
class SteppedWaiters {
 public:
  SteppedWaiters() : clock_(std::make_shared<zarn::FixedClock>(kStart)), breaker_(clock_, Sleep()) {}
  ~SteppedWaiters() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

  static constexpr zarn::Clock::time_point kStart{seconds(1'000'000)};
  Breaker& breaker() { return breaker_; }
  void SetTime(std::chrono::milliseconds since_start) { clock_->Set(kStart + since_start); }

  // Starts waiter `label` and returns once it sleeps at the breaker, so
  // waiters join the waiting set in the order they are started.
  void Start(int label) {
    threads_.emplace_back([this, label] {
      label_ = label;
      (void)breaker_.Wait(zarn::Ctx::Background());
      std::lock_guard lock(mu_);
      passed_[label] = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return asleep_[label]; });
  }

  // Lets waiter `label` look again: true when it passed, false when it was
  // refused (then `slept` is the time it asked to sleep).
  bool Look(int label, std::chrono::nanoseconds* slept = nullptr) {
    std::unique_lock lock(mu_);
    const size_t looks = asked_[label].size();
    asleep_[label] = false;
    release_[label] = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return passed_[label] || asked_[label].size() > looks; });
    if (slept && !passed_[label]) *slept = asked_[label].back();
    return passed_[label];
  }

  void JoinAll() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  Sleeper Sleep() {
    return [this](const zarn::Ctx&, std::chrono::nanoseconds d) {
      std::unique_lock lock(mu_);
      asked_[label_].push_back(d);
      asleep_[label_] = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return release_[label_] || stopping_; });
      release_[label_] = false;
      return !stopping_;
    };
  }

  static thread_local int label_;
  std::shared_ptr<zarn::FixedClock> clock_;
  Breaker breaker_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<int, bool> asleep_, release_, passed_;
  std::map<int, std::vector<std::chrono::nanoseconds>> asked_;
  std::vector<std::jthread> threads_;  // joined after the destructor's wake-up
};
thread_local int SteppedWaiters::label_ = -1;

TEST(Breaker, OpensByWaiterPositionInADoublingRamp) {
  SteppedWaiters w;
  w.breaker().Reset(seconds(30));
  for (int label = 0; label < 8; ++label) w.Start(label);  // positions 0 to 7

  struct Step {
    std::string what;
    milliseconds at;  // since the Reset
    int label;
    bool passes;
    milliseconds asks_to_sleep;  // when refused
  };
  const Step steps[] = {
      {"closed: even position 0 waits for the time left", milliseconds(20'000), 0, false, milliseconds(10'000)},
      {"closed: what is left under a second is waited as one", milliseconds(29'500), 0, false, milliseconds(1'000)},
      {"0.5 s into the ramp: position 3 is refused", milliseconds(30'500), 3, false, milliseconds(1'000)},
      {"0.5 s into the ramp: position 1 passes", milliseconds(30'500), 1, true, {}},
      {"the newest waiter (7) moved into position 1 and passes", milliseconds(30'500), 7, true, {}},
      {"1.5 s: 2^1.5 < 3, position 3 is still refused", milliseconds(31'500), 3, false, milliseconds(1'000)},
      {"1.5 s: position 2 passes", milliseconds(31'500), 2, true, {}},
      {"2.2 s: 2^2.2 > 4, position 4 passes", milliseconds(32'200), 4, true, {}},
      {"past ten seconds every waiter passes", milliseconds(40'001), 0, true, {}},
      {"", milliseconds(40'001), 3, true, {}},
      {"", milliseconds(40'001), 5, true, {}},
      {"", milliseconds(40'001), 6, true, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what + " (waiter " + std::to_string(s.label) + ")");
    w.SetTime(s.at);
    std::chrono::nanoseconds slept{0};
    ASSERT_EQ(w.Look(s.label, &slept), s.passes);
    if (!s.passes) {
      EXPECT_EQ(slept, s.asks_to_sleep);
    }
  }
  w.JoinAll();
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
