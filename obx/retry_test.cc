#include "obx/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/httpx/httpx.h"
#include "obx/errors.h"

namespace zarn::obx {
namespace {

using namespace std::chrono_literals;

Error ServerError(int status, std::string ec = "") {
  ObxServerError e;
  e.Info.StatusCode = status;
  e.EC = std::move(ec);
  return NewServerError(std::move(e));
}

Error ExchangeFailure() {
  httpx::TransportError t{"GET", "https://h/k", false, false};
  return NewClientError("connection refused", Error::WithPayload("GET \"https://h/k\": connection refused", t));
}

struct ClassifyCase {
  std::string name;
  Error err;
  RetryAction status_code, server_error, part_server_error;
};

TEST(Classifiers, DecideWhichFailuresAreRetried) {
  const auto R = RetryAction::kRetry;
  const auto N = RetryAction::kNoRetry;
  const ClassifyCase cases[] = {
      {"no error", Error{}, N, N, N},
      {"500", ServerError(500), R, R, R},
      {"503", ServerError(503), R, R, R},
      {"429", ServerError(429), R, R, R},
      {"408", ServerError(408), R, R, R},
      {"400 with the retryable EC", ServerError(400, "0005-00000044"), R, N, R},
      {"400 with another EC", ServerError(400, "0005-00000001"), N, N, R},
      {"404", ServerError(404), N, N, N},
      {"connection refused", ExchangeFailure(), R, N, R},
      {"wrapped connection refused", Wrap("put", ExchangeFailure()), R, N, R},
      {"input check", errs::InvalidACL(), N, N, N},
      {"plain error", Error::New("x"), N, N, N},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusCodeClassifier().Classify(c.err), c.status_code);
    EXPECT_EQ(ServerErrorClassifier().Classify(c.err), c.server_error);
    EXPECT_EQ(PartServerErrorClassifier().Classify(c.err), c.part_server_error);
    EXPECT_EQ(NoRetryClassifier().Classify(c.err), RetryAction::kNoRetry);
  }
}

struct RunResult {
  int attempts = 0;
  std::vector<std::chrono::nanoseconds> waits;
  Error err;
};

// Runs with attempts that answer from `script` (retry-after, status; status 0
// = success) and records the waits instead of sleeping.
RunResult RunScript(const Ctx& ctx, const std::vector<std::pair<int64_t, int>>& script) {
  RunResult out;
  Retryer r;
  r.SetSleeper([&](const Ctx&, std::chrono::nanoseconds d) {
    out.waits.push_back(d);
    return true;
  });
  out.err = r.Run(
      ctx,
      [&](int i) -> std::pair<int64_t, Error> {
        ++out.attempts;
        auto [after, status] = script[static_cast<size_t>(i)];
        return {after, status == 0 ? Error{} : ServerError(status)};
      },
      StatusCodeClassifier());
  return out;
}

TEST(Retryer, WaitsTheBackOffOrTheServersRetryAfter) {
  struct Case {
    std::string name;
    std::vector<std::pair<int64_t, int>> script;
    int attempts;
    std::vector<std::chrono::nanoseconds> waits;
    int final_status;  // 0: success
  };
  const Case cases[] = {
      {"four 503s", {{-1, 503}, {-1, 503}, {-1, 503}, {-1, 503}}, 4, {100ms, 200ms, 400ms}, 503},
      {"success after one retry", {{-1, 500}, {-1, 0}}, 2, {100ms}, 0},
      {"not retried", {{-1, 404}}, 1, {}, 404},
      {"retry-after 5", {{5, 503}, {-1, 0}}, 2, {5s}, 0},
      {"retry-after capped at 60", {{120, 503}, {100, 503}, {-1, 0}}, 3, {60s, 60s}, 0},
      {"retry-after shorter than the step", {{-1, 503}, {0, 503}, {-1, 0}}, 3, {100ms, 200ms}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunScript(Ctx::Background(), c.script);
    EXPECT_EQ(r.attempts, c.attempts);
    EXPECT_EQ(r.waits, c.waits);
    if (c.final_status == 0) {
      EXPECT_FALSE(r.err);
    } else {
      ASSERT_NE(AsError<ObxServerError>(r.err), nullptr);
      EXPECT_EQ(AsError<ObxServerError>(r.err)->Info.StatusCode, c.final_status);
    }
  }
}

TEST(Retryer, ADeadlineShorterThanTheWaitEndsTheRetries) {
  Ctx ctx = Ctx::Background().WithTimeout(10s);
  RunResult r = RunScript(ctx, {{120, 503}, {-1, 0}});
  EXPECT_EQ(r.attempts, 1);
  EXPECT_TRUE(r.waits.empty());
  EXPECT_EQ(AsError<ObxServerError>(r.err)->Info.StatusCode, 503);
}

TEST(Retryer, ACancelledContextEndsTheRetries) {
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  cancel();
  RunResult r = RunScript(ctx, {{-1, 503}, {-1, 0}});
  EXPECT_EQ(r.attempts, 1);
}

TEST(Retryer, SettersKeepOnlyValidValues) {
  Retryer r;
  EXPECT_EQ(r.backoff(), (std::vector<std::chrono::nanoseconds>{100ms, 200ms, 400ms}));
  EXPECT_EQ(r.jitter(), 0.25);
  r.SetJitter(1.5);
  EXPECT_EQ(r.jitter(), 0.25);
  r.SetJitter(0);
  EXPECT_EQ(r.jitter(), 0.0);
  r.SetBackoff({1ms});
  EXPECT_EQ(r.backoff().size(), 1u);
}

TEST(WorthToRetry, FollowsTheContext) {
  EXPECT_TRUE(WorthToRetry(nullptr, 1h));
  Ctx bg = Ctx::Background();
  EXPECT_TRUE(WorthToRetry(&bg, 1h));
  Ctx soon = bg.WithTimeout(10s);
  EXPECT_TRUE(WorthToRetry(&soon, 1s));
  EXPECT_FALSE(WorthToRetry(&soon, 60s));
}

}  // namespace
}  // namespace zarn::obx
