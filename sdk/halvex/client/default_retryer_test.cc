/*
 * Checks the waits and decisions of DefaultRetryer. Since the waits are random, the tests draw
 * many times and check a half-open window instead of one value. Failed builds the request they
 * start from, with a generic error and a chosen status, so that status, header or error code alone
 * steers the outcome.
 */
#include "sdk/halvex/client/default_retryer.h"

#include <gtest/gtest.h>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "tests/sdktest/sdktest.h"

namespace halvex::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The response and error are both set because the retryer reads the header from one and classifies
// the other.
std::shared_ptr<request::Request> Failed(int status, const std::string& retry_after = "") {
  auto r = std::make_shared<request::Request>();
  r->Error = halvexerr::New("UnknownError", "unknown error");
  r->HTTPResponse = std::make_shared<nethttp::Response>();
  r->HTTPResponse->StatusCode = status;
  if (!retry_after.empty()) r->HTTPResponse->Header.Set("Retry-After", retry_after);
  return r;
}

// Every draw lies in [lo, hi).
void ExpectWindow(const DefaultRetryer& d, request::Request& r, nanoseconds lo, nanoseconds hi) {
  for (int i = 0; i < 200; i++) {
    nanoseconds got = d.RetryRules(r);
    ASSERT_GE(got, lo) << "retry " << r.RetryCount;
    ASSERT_LT(got, hi) << "retry " << r.RetryCount;
  }
}

TEST(DefaultRetryerTest, OrdinaryAndThrottleWindows) {
  DefaultRetryer d(3);
  auto ordinary = Failed(500);
  auto throttled = Failed(429);
  for (int n = 0; n < 3; n++) {
    ordinary->RetryCount = n;
    throttled->RetryCount = n;
    // The window doubles with the count: 30 to 60 ms, 60 to 120 ms, then 120 to 240 ms.
    ExpectWindow(d, *ordinary, milliseconds(30) * (1 << n), milliseconds(60) * (1 << n));
    ExpectWindow(d, *throttled, milliseconds(500) * (1 << n), milliseconds(1000) * (1 << n));
  }
  ordinary->RetryCount = 20;  // beyond the cap: between half the cap and the cap
  ExpectWindow(d, *ordinary, std::chrono::seconds(150), std::chrono::seconds(300));
  // Here the shift itself would overflow, so the other branch of RetryRules is taken; the window
  // must stay the same.
  ordinary->RetryCount = 62;
  ExpectWindow(d, *ordinary, std::chrono::seconds(150), std::chrono::seconds(300));
}

TEST(DefaultRetryerTest, RetryAfter) {
  DefaultRetryer d(3);
  // Two seconds from the header plus the first throttle window of 500 to 1000 ms.
  ExpectWindow(d, *Failed(429, "2"), milliseconds(2500), milliseconds(3000));
  ExpectWindow(d, *Failed(503, "1"), milliseconds(1500), milliseconds(2000));
  ExpectWindow(d, *Failed(429, "soon"), milliseconds(500), milliseconds(1000));
  // A 500 is not throttling, so its Retry-After is ignored.
  ExpectWindow(d, *Failed(500, "2"), milliseconds(30), milliseconds(60));
  ExpectWindow(d, *Failed(502, "2"), milliseconds(500), milliseconds(1000));  // throttle, but no Retry-After
  // A value beyond any duration does not wrap around to a short wait.
  EXPECT_GT(d.RetryRules(*Failed(429, "99999999999999999")), std::chrono::hours(24 * 365));
}

TEST(DefaultRetryerTest, ThrottleCodeOnA400) {
  DefaultRetryer d(3);
  auto r = Failed(400);
  // The error code, not the status, makes this a throttle, hence the 500 ms base.
  r->Error = halvexerr::NewRequestFailure(halvexerr::New("ThrottlingException", "slow"), 400, "id");
  EXPECT_TRUE(d.ShouldRetry(*r));
  ExpectWindow(d, *r, milliseconds(500), milliseconds(1000));
}

TEST(DefaultRetryerTest, ZeroRetries) {
  DefaultRetryer d(0);
  // A 500 is retryable with a nonzero maximum, so the refusal below comes from the zero alone.
  auto r = Failed(500);
  auto logger = std::make_shared<sdktest::RecordingLogger>();
  r->Config.Logger = logger;
  EXPECT_FALSE(d.ShouldRetry(*r));
  EXPECT_EQ(d.RetryRules(*r), nanoseconds(0));
  EXPECT_EQ(logger->debug, (std::vector<std::string>{"[Retry] max retries is 0, not retrying"}));
}

TEST(DefaultRetryerTest, RetryableDecisionWins) {
  DefaultRetryer d(3);
  auto r = Failed(500);
  r->Retryable = false;
  EXPECT_FALSE(d.ShouldRetry(*r));
  // Without a stored decision the error is classified again, and a 500 qualifies.
  r->Retryable.reset();
  EXPECT_TRUE(d.ShouldRetry(*r));
  auto not_found = Failed(404);
  EXPECT_FALSE(d.ShouldRetry(*not_found));
}

TEST(DefaultRetryerTest, CustomDelays) {
  DefaultRetryer d(3);
  d.MinRetryDelay = milliseconds(1);
  d.MaxRetryDelay = milliseconds(4);
  auto r = Failed(500);
  r->RetryCount = 5;  // 32 ms would pass the cap of 4 ms
  // The capped wait is jittered over half of 4 ms, which gives 2 to 4 ms.
  ExpectWindow(d, *r, milliseconds(2), milliseconds(4));
}

}  // namespace
}  // namespace halvex::client
