// The batch road against a local fake data plane, with a fake clock that the
// injected sleeps move forward, so the pacing is read from the clock and no
// test waits for real.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "base/core/testing_fakes.h"
#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "tests/fake/fake_server.h"

namespace halvex::zarnruntime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zarn::fake::FakeServer;

// The least that a chat call needs here: an id to check and an empty list of choices. The
// embedding calls have answers of their own.
constexpr std::string_view kChatAnswer = R"({"id":"c1","object":"chat.completion","model":"m-a","choices":[]})";

// A clock that moves a microsecond at every reading, as a real one moves
// between two readings, and as far as the test sets it.
class TickingClock final : public zarn::Clock {
 public:
  explicit TickingClock(time_point t) : t_(t) {}
  // Reading the clock moves it, so two readings are never equal. That changes a member inside a
  // const method, hence the mutable fields, and the lock is needed because server handlers read
  // the clock as well as the client.
  time_point Now() const override {
    std::lock_guard lock(mu_);
    t_ += std::chrono::microseconds(1);
    return t_;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    // The clock's own tick may be coarser than a nanosecond, and such a conversion has to be
    // written out; it cuts off the remainder.
    t_ += std::chrono::duration_cast<time_point::duration>(d);
  }

 private:
  mutable std::mutex mu_;
  mutable time_point t_;
};

// Time that passes only in the client's sleeps (a little past each asked
// time, as a real sleep ends). Each sleep is recorded; the request handler
// reads the clock to time the attempts.
struct BatchFakeTime {
  // A fixed starting point, so that the times do not depend on when the test runs.
  std::shared_ptr<TickingClock> clock =
      std::make_shared<TickingClock>(std::chrono::system_clock::time_point(seconds(1'000'000)));
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> sleeps;
  // Called before each sleep with its number (from 1); may cancel a context.
  std::function<void(size_t)> on_sleep;

  // The returned function keeps a pointer to this object, so the object must outlive the client
  // that sleeps through it. The tests declare it before the client for that reason.
  Sleeper Sleep() {
    return [this](const zarn::Ctx& ctx, std::chrono::nanoseconds d) {
      size_t n;
      {
        // The lock covers only the record and its number. It is released before the hook runs, so
        // the hook may cancel a context or look at this object without blocking itself.
        std::lock_guard lock(mu);
        sleeps.push_back(d);
        n = sleeps.size();
      }
      if (on_sleep) on_sleep(n);
      // The context is checked after the hook, so a cancellation made there ends this very sleep.
      // The clock then stays where it is.
      if (ctx.Done()) return false;
      // A pause of 500 ms moves the clock by 501 ms, so whoever slept until a given moment finds
      // it already past at the next reading.
      clock->Advance(d + milliseconds(1));
      return true;
    };
  }
  zarn::Clock::time_point Now() const { return clock->Now(); }
};

// The random byte 0 is the lowest draw, so by default a retry pauses for exactly 500 ms. The
// client and the sleeps share one clock, which is what lets a fake pause shorten the breaker's
// remaining wait.
std::shared_ptr<Client> BatchClient(const FakeServer& server, BatchFakeTime& time, std::vector<uint8_t> random = {0}) {
  return NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL()), WithClock(time.clock),
                                       WithRandom(std::make_shared<zarn::FixedRandom>(std::move(random))),
                                       WithBatchSleep(time.Sleep())});
}

model::CreateChatCompletionRequest Chat(std::string model) {
  model::CreateChatCompletionRequest req;
  req.Model = std::move(model);
  return req;
}

TEST(BatchRoad, OperationsUseTheirBatchPaths) {
  FakeServer server;
  server.Expect().Method("POST").Path("/batch/chat/completions").BodyContains(R"("model":"m-a")")
      .Respond(200, std::string(kChatAnswer));
  // The server sends the vector as base64 text, and the caller gets floats back, checked below as
  // 1.0 and, for the multimodal call, 2.0.
  server.Expect().Method("POST").Path("/batch/embeddings").BodyContains(R"("encoding_format":"base64")")
      .Respond(200, R"({"object":"list","model":"e","data":[{"object":"embedding","index":0,"embedding":"AACAPw=="}]})");
  server.Expect().Method("POST").Path("/batch/embeddings/multimodal").BodyContains(R"("encoding_format":"base64")")
      .Respond(200, R"({"id":"x","model":"mm","data":{"embedding":"AAAAQA==","object":"embedding"}})");
  BatchFakeTime time;
  auto client = BatchClient(server, time);

  auto chat = client->CreateBatchChatCompletion(zarn::Ctx::Background(), Chat("m-a"));
  ASSERT_TRUE(chat) << chat.error().Text();
  EXPECT_EQ(chat->ID, "c1");

  model::EmbeddingRequest emb;
  emb.Model = "e";
  emb.Input = "hi";
  emb.EncodingFormat = "base64";
  auto e = client->CreateBatchEmbeddings(zarn::Ctx::Background(), emb);
  ASSERT_TRUE(e) << e.error().Text();
  ASSERT_EQ(e->Data.size(), 1u);
  EXPECT_EQ(e->Data[0].Embedding, std::vector<float>{1.0f});

  model::MultiModalEmbeddingRequest mm;
  mm.Model = "mm";
  mm.Input = {{.Type = "text", .Text = "hi"}};
  mm.EncodingFormat = "base64";
  auto m = client->CreateBatchMultiModalEmbeddings(zarn::Ctx::Background(), mm);
  ASSERT_TRUE(m) << m.error().Text();
  // The multimodal answer has a single data object where the plain embedding answer has a list.
  EXPECT_EQ(m->Data.Embedding, std::vector<float>{2.0f});

  server.Verify();
  for (const auto& r : server.Requests()) EXPECT_EQ(r.Header("Authorization"), "Bearer key-1") << r.Line();
  // A call that succeeds at once must neither pause nor wait at its breaker.
  EXPECT_TRUE(time.sleeps.empty());
}

TEST(BatchRoad, AStreamingChatIsRefusedAndNothingIsSent) {
  FakeServer server;
  BatchFakeTime time;
  auto req = Chat("m-a");
  // The refusal has to come before anything is sent: the server has no expectation and must see no
  // request.
  req.Stream = true;
  auto r = BatchClient(server, time)->CreateBatchChatCompletion(zarn::Ctx::Background(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "streaming is not supported with this method, please use CreateChatCompletionStream");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(BatchRoad, RetryableFailuresAreRetriedAfterAPauseOfHalfToOneAndAHalfSeconds) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // Feeds the draw that fixes the length of the pause, so each case has one exact expected
    // value.
    std::vector<uint8_t> random;
    milliseconds pause;
  };
  const std::string err_body = R"({"error":{"code":"ServerOverloaded","message":"busy","type":"x"}})";
  // A draw u from 0 to 1 adds floor(u * 1001) ms to 500, at most 1000. The highest draw gives 500
  // + 1000 = 1500. The middle one gives 500 + 502 = 1002, as u is just above a half, and the last
  // gives 500 + 251 = 751, just above a quarter. The bodies differ to show that a retry does not
  // need a readable error object.
  const std::vector<Case> cases = {
      {"503 without Retry-After, the lowest draw", 503, err_body, {0x00}, milliseconds(500)},
      {"503 without Retry-After, the highest draw", 503, err_body, {0xff}, milliseconds(1500)},
      {"a 502 that is not JSON, a middle draw", 502, "bad gateway", {0x80}, milliseconds(1002)},
      {"500 with an empty body", 500, "", {0x40}, milliseconds(751)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and clock, so the recorded sleeps are those of one call.
    FakeServer server;
    server.Expect().Path("/batch/chat/completions").Respond(c.status, c.body);
    server.Expect().Path("/batch/chat/completions").Respond(200, std::string(kChatAnswer));
    BatchFakeTime time;
    auto r = BatchClient(server, time, c.random)->CreateBatchChatCompletion(zarn::Ctx::Background(), Chat("m-a"));
    ASSERT_TRUE(r) << r.error().Text();
    // One pause and no wait at the breaker: a failure without Retry-After leaves it open.
    EXPECT_EQ(time.sleeps, std::vector<std::chrono::nanoseconds>{c.pause});
    server.Verify();
  }
}

TEST(BatchRoad, RetryAfterHoldsTheModelsCallsForItsDelay) {
  FakeServer server;
  BatchFakeTime time;
  std::vector<zarn::Clock::time_point> arrivals;
  // The handlers run on the server's side while the call waits, so the arrivals are guarded.
  std::mutex mu;
  auto stamp = [&] {
    std::lock_guard lock(mu);
    arrivals.push_back(time.Now());
  };
  server.Expect().Path("/batch/chat/completions").Handle([&](const zarn::fake::Request&) {
    stamp();
    zarn::fake::Reply reply;
    reply.status = 429;
    reply.body = R"({"error":{"code":"RateLimitExceeded","message":"slow down","type":"x"}})";
    // This header has to survive the failed attempt: DoBatch reads it from the last answer and
    // gives the 2 s to the breaker of the model.
    reply.headers.emplace("Retry-After", "2");
    return reply;
  });
  server.Expect().Path("/batch/chat/completions").Handle([&](const zarn::fake::Request&) {
    stamp();
    zarn::fake::Reply reply;
    reply.body = std::string(kChatAnswer);
    return reply;
  });
  auto client = BatchClient(server, time);
  auto r = client->CreateBatchChatCompletion(zarn::Ctx::Background(), Chat("m-a"));
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(arrivals.size(), 2u);
  // The pause (500 ms), then the breaker's wait for what is left of the 2 s.
  EXPECT_EQ(time.sleeps.size(), 2u);
  EXPECT_EQ(time.sleeps.at(0), milliseconds(500));
  const auto held = arrivals[1] - arrivals[0];
  EXPECT_GE(held, seconds(2));
  // The bound leaves room for the extra millisecond of each sleep and for the clock's own ticks.
  // It would not hold if the 500 ms pause were added on top of the 2 s, which would make about 2.5
  // s.
  EXPECT_LT(held, milliseconds(2100));
  server.Verify();
}

TEST(BatchRoad, ARetryAfterPastTheClocksRangeHoldsTheCallsUntilTheContextEnds) {
  FakeServer server;
  // The number fits a 64-bit count of seconds, but not once it is turned into nanoseconds. The
  // delay has to be cut to what the clock can hold instead of wrapping into the past, which would
  // let the next attempt through at once.
  server.Expect().Path("/batch/chat/completions").Respond(
      429, R"({"error":{"code":"RateLimitExceeded","message":"slow down","type":"x"}})",
      {{"Retry-After", "99999999999999999"}});
  BatchFakeTime time;
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  // Sleep 1 is the retry pause and sleep 2 the breaker's wait. Cancelling in the second makes it
  // return before the clock is moved, so the huge delay is recorded but never added to the time.
  time.on_sleep = [cancel = cancel](size_t n) {
    if (n == 2) cancel();
  };
  auto r = BatchClient(server, time)->CreateBatchChatCompletion(ctx, Chat("m-a"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(zarn::IsError(r.error(), zarn::ErrCanceled())) << r.error().Text();
  // The pause, then the breaker's wait, which is as long as the clock allows.
  ASSERT_EQ(time.sleeps.size(), 2u);
  // 24 * 365 * 100 hours is a hundred years, which still fits a 64-bit count of nanoseconds (about
  // 292 years).
  EXPECT_GT(time.sleeps[1], std::chrono::hours(24 * 365 * 100));
  EXPECT_EQ(server.Requests().size(), 1u);
  server.Verify();
}

TEST(BatchRoad, ErrorsThatAreNotRetriedReturnAtOnce) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // Only the beginning is compared, since in the second case the parser's own words follow.
    std::string text_start;
  };
  // The 200 that is not JSON differs from the 502 in the retry test: there the status alone calls
  // for a retry, while here the exchange succeeded and only the decoding failed. In the first case
  // the error text gains an empty request_id that the body did not have.
  const std::vector<Case> cases = {
      {"a 400 with an error object", 400, R"({"error":{"code":"BadRequest","message":"no","type":"x"}})",
       R"(Error code: 400 - {"code":"BadRequest","message":"no","type":"x","request_id":""})"},
      {"a 200 that is not JSON", 200, "not json", "RequestError code: 200, err: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    server.Expect().Path("/batch/chat/completions").Respond(c.status, c.body);
    BatchFakeTime time;
    auto r = BatchClient(server, time)->CreateBatchChatCompletion(zarn::Ctx::Background(), Chat("m-a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text().substr(0, c.text_start.size()), c.text_start);
    EXPECT_TRUE(time.sleeps.empty());
    server.Verify();
  }
}

TEST(BatchRoad, AnEndedContextEndsTheRetriesBeforeTheNextAttempt) {
  FakeServer server;
  // There is no Retry-After, so the breaker adds no wait and each recorded sleep is the pause
  // after one failed attempt.
  server.Expect().Path("/batch/chat/completions").Times(3).Respond(503, R"({"error":{"message":"busy"}})");
  BatchFakeTime time;
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  time.on_sleep = [cancel = cancel](size_t n) {
    // The third pause follows the third attempt. DoBatch ignores how the pause ended and sees the
    // cancelled context at the top of its loop, so no fourth request is sent.
    if (n == 3) cancel();
  };
  auto r = BatchClient(server, time)->CreateBatchChatCompletion(ctx, Chat("m-a"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(zarn::IsError(r.error(), zarn::ErrCanceled())) << r.error().Text();
  EXPECT_EQ(server.Requests().size(), 3u);
  server.Verify();
}

// A batch transport that holds every exchange until the test lets it go,
// counting how many are inside at once.
struct HeldTransport {
  std::mutex mu;
  std::condition_variable cv;
  // `inside` counts the exchanges held now and `most` their peak. `released` and `left` are
  // running totals, and `left` never passes `released`. All four are guarded by mu.
  int inside = 0, most = 0, released = 0, left = 0;

  std::shared_ptr<zarn::httpx::Transport> Transport() {
    // The function captures this object, which therefore has to outlive the client using the
    // transport.
    return zarn::httpx::TransportFunc([this](const zarn::Ctx&, const zarn::httpx::Request&)
                                          -> zarn::Result<zarn::httpx::Response> {
      std::unique_lock lock(mu);
      most = std::max(most, ++inside);
      cv.notify_all();
      // Release works like handing out permits: one given before an exchange arrives is still
      // there for it. The wait gives up the lock, so other exchanges can enter and be counted
      // meanwhile.
      cv.wait(lock, [&] { return released > left; });
      ++left;
      --inside;
      return zarn::httpx::MakeResponse(200, std::string(kChatAnswer));
    });
  }
  void WaitInside(int n) {
    std::unique_lock lock(mu);
    // Shares the condition variable with the held exchanges. Because the two kinds of waiter wait
    // for different things, every change wakes them all.
    cv.wait(lock, [&] { return inside >= n; });
  }
  void Release(int n) {
    std::lock_guard lock(mu);
    released += n;
    cv.notify_all();
  }
};

TEST(BatchRoad, StartBatchWorkerBoundsTheExchangesPerHost) {
  HeldTransport held;
  BatchFakeTime time;
  // The held transport answers in place of the network, so nothing has to listen at this address.
  auto client = NewClientWithApiKey("key-1", {WithBaseUrl("http://127.0.0.1:9/api/v3"), WithClock(time.clock),
                                              WithBatchTransport(held.Transport()), WithBatchSleep(time.Sleep())});
  // Set before the first call starts, so that no exchange gets in ahead of the limit.
  client->StartBatchWorker(2);
  // Declared after the client and the transport: futures from std::async wait for their task when
  // destroyed, so the calls end before what they use goes away.
  std::vector<std::future<zarn::Result<model::ChatCompletionResponse>>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [&client, i] {
      // Two models, so that each breaker lets its first two waiters through at once.
      return client->CreateBatchChatCompletion(zarn::Ctx::Background(), Chat(i % 2 ? "m-a" : "m-b"));
    }));
  }
  held.WaitInside(2);
  // Four permits for four calls: the two inside leave first, and the two held back by the limit
  // then enter and pass without another release.
  held.Release(4);
  for (auto& c : calls) EXPECT_TRUE(c.get());
  // WaitInside has already shown that two were inside together, so this checks that the limit was
  // reached and not passed.
  EXPECT_EQ(held.most, 2);
}

}  // namespace
}  // namespace halvex::zarnruntime
