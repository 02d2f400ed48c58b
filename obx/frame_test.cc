// The frame every operation shares, seen through real operations against a
// scripted peer: retries and their waits, error answers, decoding, and the
// checks made before anything is sent.
#include "obx/frame.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/reflect/record_codec.h"
#include "obx/client.h"
#include "obx/errors.h"
#include "obx/object.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using testing::ClientMessage;

using namespace std::chrono_literals;
using fake::FakeServer;

// A client whose retryer notes each wait instead of sleeping it.
struct RecordingClient {
  std::vector<std::chrono::nanoseconds> waits;
  std::mutex mu;
  // Declared last so that it is destroyed first, before the mutex and list that its sleeper writes
  // to.
  std::unique_ptr<ClientV2> client;

  explicit RecordingClient(const FakeServer& server) {
    auto r = std::make_shared<Retryer>();
    // The sleeper holds `this`, so the object must stay in place while the client lives. Returning
    // true without waiting lets the retry go ahead at once, which keeps these tests fast.
    r->SetSleeper([this](const Ctx&, std::chrono::nanoseconds d) {
      std::lock_guard lock(mu);
      waits.push_back(d);
      return true;
    });
    auto c = NewClientV2(server.BaseURL(), {WithRegion("r1"), WithRetryer(r)});
    EXPECT_TRUE(c);
    client = std::move(*c);
  }
};

HeadObjectV2Input Head(std::string key = "a.txt") {
  HeadObjectV2Input in;
  in.Bucket = "bkt";
  in.Key = std::move(key);
  return in;
}

const ObxServerError* ServerError(const Error& err) { return AsError<ObxServerError>(err); }

// Three retries are the default limit, so the fourth attempt is the last that could succeed.
TEST(Frame, ThreeBusyAnswersThenSuccessOnTheFourthAttempt) {
  FakeServer server;
  server.Expect().Method("HEAD").Path("/bkt/a.txt").Times(3).Respond(503);
  server.Expect().Method("HEAD").Path("/bkt/a.txt").Respond(200, "", {{"ETag", "\"e\""}});
  RecordingClient rc(server);
  auto out = HeadObjectV2(*rc.client, Ctx::Background(), Head());
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Meta.ETag, "\"e\"");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  // The first attempt is not a retry and carries no count; the last one says 3 of 3.
  EXPECT_FALSE(seen[0].HasHeader("x-sdk-retry-count"));
  EXPECT_EQ(seen[3].Header("x-sdk-retry-count"), "attempt=3; max=3");
  // One wait before each retry, doubling from 100 ms: four attempts, three waits.
  EXPECT_EQ(rc.waits, (std::vector<std::chrono::nanoseconds>{100ms, 200ms, 400ms}));
}

TEST(Frame, RetryAfterSetsTheWaitUpToOneMinute) {
  struct Case {
    std::string retry_after;
    std::chrono::nanoseconds wait;
  };
  // The header replaces the first default step of 100 ms. "2" gives two seconds, and "120" is cut
  // to 60.
  for (const auto& c : {Case{"2", 2s}, Case{"120", 60s}}) {
    FakeServer server;
    server.Expect().Method("HEAD").Respond(503, "", {{"Retry-After", c.retry_after}});
    server.Expect().Method("HEAD").Respond(200);
    RecordingClient rc(server);
    auto out = HeadObjectV2(*rc.client, Ctx::Background(), Head());
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(rc.waits, std::vector<std::chrono::nanoseconds>{c.wait}) << c.retry_after;
  }
}

TEST(Frame, NoRetryWhenTheDeadlineComesFirst) {
  // Less time left than the wait: the default steps with 50 ms left, and
  // the same scaled up so that a slow first exchange cannot use up the
  // deadline before the answer comes.
  struct Case {
    std::vector<std::chrono::nanoseconds> steps;
    std::chrono::nanoseconds left;
  };
  for (const auto& c : {Case{{100ms, 200ms, 400ms}, 50ms}, Case{{20s}, 10s}}) {
    FakeServer server;
    // Optional because with 50 ms left the deadline may pass before the request reaches the
    // server.
    server.Expect().Method("HEAD").Respond(503).Optional();
    RecordingClient rc(server);
    rc.client->retry->SetBackoff(c.steps);
    auto out = HeadObjectV2(*rc.client, Ctx::Background().WithTimeout(c.left), Head());
    ASSERT_FALSE(out);
    EXPECT_LE(server.Requests().size(), 1u);
    // The wait is judged against the time left before it starts: 100 ms does not fit in 50, nor 20
    // s in 10, so the sleeper is never called.
    EXPECT_TRUE(rc.waits.empty());
    // Only the long deadline makes sure that the 503 arrived. The caller must then see that
    // answer, not a timeout.
    if (c.left == 10s) {
      ASSERT_NE(ServerError(out.error()), nullptr) << out.error().Text();
      EXPECT_EQ(ServerError(out.error())->Info.StatusCode, 503);
    }
  }
}

// A 404 is a final answer: one request, and the body's code reaches the caller through the typed
// error.
TEST(Frame, NotFoundWithAnErrorBodyIsReturnedAtOnce) {
  FakeServer server;
  server.Expect().Method("GET").Path("/bkt/a.txt").Respond(
      404, R"({"Code":"NoSuchKey","Message":"gone","RequestId":"r1","EC":"0017-00000003"})",
      {{"X-Obx-Ec", "0017-00000003"}});
  RecordingClient rc(server);
  GetObjectV2Input in;
  in.Bucket = "bkt";
  in.Key = "a.txt";
  auto out = GetObjectV2(*rc.client, Ctx::Background(), &in);
  ASSERT_FALSE(out);
  const auto* se = ServerError(out.error());
  ASSERT_NE(se, nullptr) << out.error().Text();
  EXPECT_EQ(se->Code, "NoSuchKey");
  EXPECT_EQ(se->Info.StatusCode, 404);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(Frame, BadRequestWithTheBusyCodeIsRetriedOnlyByTheStatusRule) {
  struct Case {
    std::shared_ptr<const Classifier> rule;
    // Also decides the outcome: two attempts end in the 200, one ends in the 400.
    size_t attempts;
  };
  for (const auto& c : {Case{StatusCodeRule(), 2}, Case{ServerErrorRule(), 1}}) {
    FakeServer server;
    server.Expect().Method("PUT").Respond(400, R"({"Code":"Busy","EC":"0005-00000044"})");
    // Allowed, not expected, since under ServerErrorRule the second request never comes.
    server.Allow().Method("PUT").Respond(200);
    RecordingClient rc(server);
    Operation op(*rc.client, "bkt", "k");
    // No hook is needed because there is no body to rewind; the rule alone decides on the retry.
    op.Retry(nullptr, c.rule);
    auto res = op.Send(Ctx::Background(), "PUT", 200);
    EXPECT_EQ(static_cast<bool>(res), c.attempts == 2);
    EXPECT_EQ(server.Requests().size(), c.attempts);
  }
}

// A small record with one text and one number, enough to show name matching and a type mismatch.
struct Tagged {
  std::string Name;
  int64_t Size = 0;
};
ZARN_RECORD(Tagged, ZARN_FIELD(Name), ZARN_FIELD(Size));
ZARN_RECORD_CODEC(Tagged);

TEST(Frame, AnswerDecodingFailures) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Bodies of nothing but white space count as empty. Names match without regard to case, so
  // "name" and "SIZE" fill Name and Size. A wrong type is reported with the record, the field and
  // both types.
  const Case cases[] = {
      {"", "server returns empty result"},
      {" \n ", "server returns empty result"},
      {R"({"name":"x","SIZE":7})", ""},
      {R"({"Size":"seven"})", "json: cannot unmarshal string into Go struct field Tagged.Size of type int64"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.Expect().Method("GET").Respond(200, c.body, {{"X-Obx-Request-Id", "rid"}, {"X-Obx-Ec", "ec"}});
    RecordingClient rc(server);
    Operation op(*rc.client, "bkt", "k");
    auto res = op.Send(Ctx::Background(), "GET", 200);
    // The status is 200, so sending succeeds for each body; the failure must come from the
    // decoding step.
    ASSERT_TRUE(res) << res.error().Text();
    Tagged out;
    Error err = DecodeInto(*res, out);
    if (c.message.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(out.Name, "x");
      EXPECT_EQ(out.Size, 7);
      continue;
    }
    const auto* se = ServerError(err);
    ASSERT_NE(se, nullptr) << c.body;
    EXPECT_EQ(se->Base.Message, c.message);
    // These come from the answer's headers, so even an empty body leaves an error that can be
    // traced to its request.
    EXPECT_EQ(se->Base.ReqID, "rid");
    EXPECT_EQ(se->Base.EcCode, "ec");
  }
}

// Each value is read both as signed and unsigned, so a row shows where the two ranges part: "-5"
// exists only as signed, and the largest 64-bit value only as unsigned.
TEST(Frame, NumericHeadersAreWholeNumbersInRange) {
  struct Case {
    std::string value;
    std::optional<int64_t> as_int;
    std::optional<uint64_t> as_uint;
  };
  const Case cases[] = {
      {"42", 42, 42},
      {"0", 0, 0},
      {"-5", -5, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"9223372036854775807", INT64_MAX, 9223372036854775807ULL},
      // Past the type's range: no value, not a zero.
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
      {" 12", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    httpx::Header h{{"X-Obx-Hash-Crc64ecma", c.value}};
    EXPECT_EQ(HeaderInt(h, "X-Obx-Hash-Crc64ecma"), c.as_int) << c.value;
    EXPECT_EQ(HeaderUint(h, "X-Obx-Hash-Crc64ecma"), c.as_uint) << c.value;
  }
  // An absent header gives no value, the same as an empty one.
  EXPECT_EQ(HeaderInt(httpx::Header{}, "Content-Length"), std::nullopt);
}

TEST(Frame, ChecksBeforeSendingAnything) {
  FakeServer server;
  auto client = testing::ClientFor(server);
  // A null input is turned into an error before any field is read.
  EXPECT_EQ(ClientMessage(HeadObjectV2(*client, Ctx::Background(), nullptr).error()), "input is nil. ");
  EXPECT_EQ(ClientMessage(GetObjectV2(*client, Ctx::Background(), nullptr).error()), "input is nil. ");
  for (const auto& c : testing::BucketNameCases()) {
    // Names with no expected error are valid and would go on to send a request, so they are
    // skipped.
    if (c.error.empty()) continue;
    auto in = Head();
    in.Bucket = c.name;
    auto out = HeadObjectV2(*client, Ctx::Background(), in);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(ClientMessage(out.error()), c.error) << c.name;
  }
  // Checked once at the end, this covers the null inputs and each refused name together.
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace zarn::obx
