/*
 * Checks the wait arithmetic, the random draw and the retry loop, with fixed random bytes for
 * repeatable results. Most loop cases go through RunRetry, which plays back a list of results and
 * records the waits instead of sleeping; the last test uses the context's own wait to show that
 * cancelling ends it.
 */
#include "sdk/service/zarnruntime/retry.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/core/testing_fakes.h"

namespace halvex::zarnruntime {
namespace {

using std::chrono::seconds;

TEST(BackoffWait, DoublesUpToTheMaximumAndCutsToWholeSeconds) {
  Backoff b;  // 0.5 s, at most 8 s
  struct Case {
    int n;
    double r;
    seconds want;
  };
  // For n = 3 and r = 0.999 the wait is 4 x 0.75025 = 3.001 s, cut to 3; for n = 5 the 16 s are
  // capped first, and 8 x 0.925 = 7.4 s gives 7.
  const Case cases[] = {
      {1, 0.0, seconds(1)},     {1, 0.01, seconds(0)},   {1, 0.999, seconds(0)}, {2, 0.0, seconds(2)},
      {2, 0.5, seconds(1)},     {3, 0.0, seconds(4)},    {3, 0.999, seconds(3)}, {4, 0.0, seconds(8)},
      {4, 0.999, seconds(6)},   {5, 0.3, seconds(7)},    {30, 0.0, seconds(8)},
  };
  for (const auto& c : cases) EXPECT_EQ(BackoffWait(c.n, b, c.r), c.want) << "n=" << c.n << " r=" << c.r;
}

TEST(UniformFloat, StaysBelowOne) {
  EXPECT_EQ(UniformFloat(zarn::FixedRandom({0})), 0.0);
  double r = UniformFloat(zarn::FixedRandom({0xff}));
  EXPECT_LT(r, 1.0);
  EXPECT_GT(r, 0.999);
  EXPECT_EQ(UniformFloat(zarn::FixedRandom({})), 0.0);  // a source that cannot fill
}

struct RetryRun {
  int attempts = 0;
  std::vector<seconds> waits;
};

zarn::Error RunRetry(RetryRun& run, int retry_times, const std::vector<zarn::Error>& results, bool retryable) {
  Backoff b;
  b.sleep = [&](const zarn::Ctx&, std::chrono::nanoseconds d) {
    run.waits.push_back(std::chrono::duration_cast<seconds>(d));
    return true;
  };
  // An empty Error in `results` is a success; at() throws when an attempt goes past the list, so
  // an unexpected retry fails the test.
  return Retry(
      zarn::Ctx::Background(), retry_times, b, zarn::FixedRandom({0}),
      [&]() -> zarn::Error { return results.at(run.attempts++); }, [&](const zarn::Error&) { return retryable; });
}

TEST(Retry, StopsAtSuccessRefusalOrTheLastAttempt) {
  zarn::Error e1 = zarn::Error::New("one"), e2 = zarn::Error::New("two"), e3 = zarn::Error::New("three");
  {
    RetryRun run;
    zarn::Error err = RunRetry(run, 2, {e1, e2, e3}, true);
    EXPECT_TRUE(err.SameAs(e3));  // the last attempt's error, as it is
    EXPECT_EQ(run.attempts, 3);
    // With r = 0 the waits are the full 2 x 0.5 s and 4 x 0.5 s, and none follows the third
    // failure.
    EXPECT_EQ(run.waits, (std::vector<seconds>{seconds(1), seconds(2)}));
  }
  {
    RetryRun run;
    EXPECT_TRUE(RunRetry(run, 2, {e1, {}}, true).ok());
    EXPECT_EQ(run.attempts, 2);
  }
  {
    RetryRun run;
    EXPECT_TRUE(RunRetry(run, 2, {e1}, false).SameAs(e1));
    EXPECT_EQ(run.attempts, 1);
    EXPECT_TRUE(run.waits.empty());
  }
  {
    RetryRun run;
    // Zero retries still means one attempt.
    EXPECT_TRUE(RunRetry(run, 0, {e1}, true).SameAs(e1));
    EXPECT_EQ(run.attempts, 1);
  }
}

TEST(Retry, AnEndedContextEndsTheWaitWithItsError) {
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  Backoff b;
  b.initial = std::chrono::milliseconds(100000);  // a wait that only the context can end
  b.max = b.initial;
  int attempts = 0;
  zarn::Error err = Retry(
      ctx, 5, b, zarn::FixedRandom({0}),
      [&]() -> zarn::Error {
        ++attempts;
        // Cancelling inside the attempt means the context has already ended when Retry begins its
        // 100 s wait.
        cancel();
        return zarn::Error::New("failed");
      },
      [](const zarn::Error&) { return true; });
  EXPECT_TRUE(zarn::IsError(err, zarn::ErrCanceled())) << err.Text();
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace halvex::zarnruntime
