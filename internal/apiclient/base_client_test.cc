/*
 * Drives the HTTP base client through a scripted transport, so that the tests can see which
 * requests leave it and when. An option puts the script in place of the real transport; a call
 * then passes through the interceptors, reaches the script, is recorded there and gets the next
 * listed status. The tests compare those records with the headers, resends and waits they expect.
 * The rest covers the pieces on their own: the backoff band, the order of a chain, the STS cache
 * over a counting source, and the choice of environment profile.
 */
#include "internal/apiclient/base_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>


namespace zarn::apiclient {
namespace {

using namespace std::chrono_literals;

// A transport that answers from a list and records what it was sent.
struct Scripted {
  // Held for a whole round trip. The tests read the records without it, after the call has
  // returned.
  std::mutex mu;
  std::vector<httpx::Request> sent;
  std::vector<std::string> bodies;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<int> answers;  // statuses taken in order, the last repeats; 0: a transport failure
  // Requests answered so far; it both picks the status and numbers the answer's body.
  size_t next = 0;

  std::shared_ptr<httpx::Transport> Transport() {
    // Captures this, so the Scripted must outlive the clients that use its transport.
    return httpx::TransportFunc([this](const Ctx&, const httpx::Request& req) -> Result<httpx::Response> {
      std::lock_guard<std::mutex> lock(mu);
      sent.push_back(req);
      std::string body;
      // The body is opened anew on every send, so a resend whose body had already been used up
      // would be recorded with different bytes.
      if (req.body) {
        auto r = req.body->Open();
        if (r) body = httpx::ReadAll(**r).value_or("");
      }
      bodies.push_back(body);
      times.push_back(std::chrono::steady_clock::now());
      // The index stops at the last entry: with {500, 200} the sends get 500, 200, 200 and so on.
      // The list must hold at least one status, because size() - 1 wraps round on an empty one.
      const int status = answers[std::min(next++, answers.size() - 1)];
      if (status == 0) return Fail(Error::New("connection refused"));
      // The counter has already moved on, so the first answer is "body-1" and the second "body-2".
      return httpx::MakeResponse(status, "body-" + std::to_string(next), {});
    });
  }
};

// The option keeps a reference to s, and the transport made from it points there too, so s has to
// be declared before the client.
BaseClient Base(Scripted& s, std::shared_ptr<core::CliConfig> cfg = nullptr) {
  return NewBaseClient(std::move(cfg), Env{}, {[&s](BaseClient& b) { b.transport = s.Transport(); }});
}

httpx::Request Post(std::string url = "https://zarn.cn-beijing.gw.example/?Action=X") {
  httpx::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = httpx::Body::FromString("{\"a\":1}");
  return req;
}

TEST(NewBaseClientTest, DefaultsAndOptions) {
  Scripted s;
  s.answers = {200};
  BaseClient b = Base(s);
  EXPECT_EQ(b.max_retries, 2);
  EXPECT_EQ(b.timeout, 10s);
  EXPECT_TRUE(b.lane.empty());
  ASSERT_TRUE(b.http_client);
  EXPECT_EQ(b.http_client->options().timeout, 10s);

  // Both options act on the same base, and the client is built afterwards: the 3s set by the
  // second one shows up in the finished client's options.
  BaseClient custom = NewBaseClient(nullptr, Env{}, {[&](BaseClient& c) {
                                                c.transport = s.Transport();
                                                c.lane = "lane-1";
                                              },
                                              [](BaseClient& c) { c.timeout = 3s; }});
  EXPECT_EQ(custom.http_client->options().timeout, 3s);
  ASSERT_TRUE(custom.http_client->Do(Ctx::Background(), Post()));
  EXPECT_EQ(s.sent.back().header.Get("X-Lane"), "lane-1");
}

TEST(InterceptorsTest, UserAgentReplacesAnyEarlierOneAndLeavesTheCallersRequest) {
  Scripted s;
  s.answers = {200};
  BaseClient b = Base(s);
  httpx::Request req = Post();
  req.header.Set("User-Agent", "sdk/1.0");
  // Passed as an lvalue and kept, so that the last checks can show the interceptor changed a copy.
  ASSERT_TRUE(b.http_client->Do(Ctx::Background(), req));
  EXPECT_EQ(s.sent.back().header.Get("User-Agent"), UserAgent());
  // rfind with position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(UserAgent().rfind("zarncli/", 0), 0u);
  EXPECT_EQ(req.header.Get("User-Agent"), "sdk/1.0");
  // Without a lane the header is left out altogether, not sent empty.
  EXPECT_FALSE(s.sent.back().header.Has("X-Lane"));
}

TEST(InterceptorsTest, PreReleaseHeaderOnlyForConsoleBackEndHosts) {
  auto cfg = std::make_shared<core::CliConfig>();
  cfg->ZarnBFFPPE = "jwttoken";
  struct Case {
    std::string url;
    bool want;
  } cases[] = {
      {"https://zarnbff.console.halvex.example/api/x", true},
      {"https://zarnbff-ppe.console.halvex.example/api/x", true},
      {"https://zarnbff.evil.example/api/x", false},
      {"https://zarnbff.console.halvex.example.evil.example/x", false},
      {"https://open.console.halvex.example/x", false},
      {"https://zarn.cn-beijing.gw.halvex.example/?Action=X", false},
  };
  // Only the two console hosts get the configured value. The others differ in one respect each,
  // such as a wrong parent domain or the right domain followed by a further suffix, so a plain
  // substring or prefix match on the host would fail here.
  for (const auto& c : cases) {
    Scripted s;
    s.answers = {200};
    BaseClient b = Base(s, cfg);
    ASSERT_TRUE(b.http_client->Do(Ctx::Background(), Post(c.url)));
    EXPECT_EQ(s.sent.back().header.Get("x-zarnbff-env"), c.want ? "jwttoken" : "") << c.url;
  }
}

TEST(RetryInterceptorTest, ServerErrorsAreTriedTwiceAfterTheBackoff) {
  Scripted s;
  // The default max_retries of 2 bounds the sends in all, not the resends: two 503 answers end the
  // call, and the second comes back as a response, not as an error.
  s.answers = {503, 503};
  BaseClient b = Base(s);
  auto resp = b.http_client->Do(Ctx::Background(), Post());
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 503);
  EXPECT_EQ(resp->ReadBody().value_or(""), "body-2") << "the last answer comes back readable";
  ASSERT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(s.bodies[0], "{\"a\":1}");
  EXPECT_EQ(s.bodies[1], "{\"a\":1}");
  // 100ms is the lower edge of backoff(0), the wait before the second send.
  EXPECT_GE(s.times[1] - s.times[0], 100ms);
}

TEST(RetryInterceptorTest, WhatIsAndIsNotRepeated) {
  struct Case {
    std::vector<int> answers;
    size_t want_sends;
    int want_status;  // 0: an error
  } cases[] = {
      {{404}, 1, 404},
      {{400}, 1, 400},
      {{200}, 1, 200},
      {{500, 200}, 2, 200},
      {{0, 200}, 2, 200},
      {{0}, 2, 0},
  };
  // A 4xx answer is final, while a 5xx or a transport failure is sent once more. For {0} the
  // single entry repeats, so both sends fail and the call ends in an error after 2 sends.
  for (auto& c : cases) {
    Scripted s;
    s.answers = c.answers;
    BaseClient b = Base(s);
    auto resp = b.http_client->Do(Ctx::Background(), Post());
    EXPECT_EQ(s.sent.size(), c.want_sends);
    if (c.want_status == 0) {
      EXPECT_FALSE(resp);
    } else {
      ASSERT_TRUE(resp);
      EXPECT_EQ(resp->status, c.want_status);
    }
  }
}

TEST(RetryInterceptorTest, OneShotBodyIsReadOnceAndSentTwice) {
  Scripted s;
  s.answers = {502, 200};
  BaseClient b = Base(s);
  httpx::Request req = Post();
  // A reader can be consumed once, so the bytes have to be kept before the first send for the 502
  // to be followed by an identical body.
  req.body = httpx::Body::FromReader(httpx::StringReader("stream-bytes"));
  auto resp = b.http_client->Do(Ctx::Background(), std::move(req));
  ASSERT_TRUE(resp);
  ASSERT_EQ(s.bodies.size(), 2u);
  EXPECT_EQ(s.bodies[0], "stream-bytes");
  EXPECT_EQ(s.bodies[1], "stream-bytes");
}

TEST(RetryInterceptorTest, CancelledDuringTheWait) {
  Scripted s;
  s.answers = {503};
  // The retry interceptor is put straight on the transport, without a client, so the error text
  // seen below is its own.
  auto transport = Chain(s.Transport(), {RetryInterceptor(2)});
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  // The cancel falls at about 20ms, inside the wait of at least 100ms that follows the 503. The
  // thread is declared after cancel and joins on destruction, so it cannot outlive what it
  // captures.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto resp = transport->RoundTrip(ctx, Post());
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), "request cancelled: context canceled");
  EXPECT_TRUE(IsError(resp.error(), ErrCanceled()));
  // A single send shows that the cancelled wait was cut short and not followed by the retry.
  EXPECT_EQ(s.sent.size(), 1u);
}

TEST(BackoffTest, WaitsWithinItsBand) {
  // The wait may fall anywhere in its band, so many draws are checked. The band runs from 100ms up
  // to but not including 125ms, and doubles for the next attempt.
  for (int n = 0; n < 200; ++n) {
    auto w0 = backoff(0);
    EXPECT_GE(w0, 100ms);
    EXPECT_LT(w0, 125ms);
    auto w1 = backoff(1);
    EXPECT_GE(w1, 200ms);
    EXPECT_LT(w1, 250ms);
  }
}

TEST(ChainTest, LastInterceptorIsOutermost) {
  std::vector<std::string> order;
  auto tag = [&order](std::string name) -> Interceptor {
    // The name is captured by value because the returned functions outlive the call to tag; the
    // order list is shared by reference.
    return [&order, name](httpx::RoundTripFunc next) -> httpx::RoundTripFunc {
      return [&order, name, next](const Ctx& ctx, const httpx::Request& req) {
        // Recorded before calling next, so the list shows the order of entry, outermost first.
        order.push_back(name);
        return next(ctx, req);
      };
    };
  };
  auto base = httpx::TransportFunc([&](const Ctx&, const httpx::Request&) -> Result<httpx::Response> {
    order.push_back("transport");
    return httpx::MakeResponse(200, "");
  });
  // Retry is listed last and so wraps the other two; they run again on each attempt it makes.
  ASSERT_TRUE(Chain(base, {tag("ua"), tag("lane"), tag("retry")})->RoundTrip(Ctx::Background(), Post()));
  EXPECT_EQ(order, (std::vector<std::string>{"retry", "lane", "ua", "transport"}));
}

// Counts the source's calls per identity and answers with credentials that
// expire `expires_in_ms` from now (0: an expiry of 0), or with an error.
struct CountingSTS {
  // Needed because the concurrent test may call the source from several threads.
  std::mutex mu;
  std::map<std::string, int> calls;
  int64_t expires_in_ms = 3'600'000;
  bool fail = false;

  STSSource Source() {
    return [this](const auth::IdentityKey& key) -> Result<auth::HalvSTSCredentials> {
      std::lock_guard<std::mutex> lock(mu);
      // Counted before the failure check, so failed calls count too. The number ends up in the
      // access key: the second call for "a" gives "AKa2", which tells which call an answer came
      // from.
      const int n = ++calls[key.String()];
      if (fail) return Fail(Error::New("no session"));
      // The expiry is a point in wall-clock time, in milliseconds since the epoch.
      const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
      return auth::HalvSTSCredentials{"AK" + key.String() + std::to_string(n), "SK", "ST",
                                      expires_in_ms == 0 ? 0 : now + expires_in_ms};
    };
  }
};

TEST(CachingSTSSourceTest, AsksTheSourceAgainOnlyForStaleOrFailedCredentials) {
  struct Case {
    const char* name;
    int64_t expires_in_ms;
    bool fail;
    int want_calls;        // of the source, for three lookups of one identity
    const char* want_key;  // the access key the third lookup hands out ("": a failure)
  } cases[] = {
      {"fresh for an hour: kept", 3'600'000, false, 1, "AKa1"},
      {"inside the last minute: stale at once", 30'000, false, 3, "AKa3"},
      {"no expiry: stale", 0, false, 3, "AKa3"},
      {"a failure is not kept", 3'600'000, true, 3, ""},
  };
  for (const auto& c : cases) {
    CountingSTS counting;
    counting.expires_in_ms = c.expires_in_ms;
    counting.fail = c.fail;
    STSSource cached = CachingSTSSource(counting.Source());
    // Starts as an error and is overwritten by each lookup, so the checks see the third one.
    Result<auth::HalvSTSCredentials> got = Fail(Error::New("not asked"));
    // With 30 seconds left the credentials already count as stale, so each of the three lookups
    // asks the source and the last gets "AKa3"; with an hour left the first answer serves all
    // three.
    for (int i = 0; i < 3; ++i) got = cached(auth::IdentityKey("a"));
    EXPECT_EQ(counting.calls["a"], c.want_calls) << c.name;
    if (*c.want_key == 0) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->AccessKey, c.want_key) << c.name;
    }
  }
}

TEST(CachingSTSSourceTest, EachIdentityHasItsOwnCredentialsAndConcurrentCallersShareOneAnswer) {
  CountingSTS counting;
  STSSource cached = CachingSTSSource(counting.Source());
  std::vector<std::thread> callers;
  // Sized before the threads start: each one writes its own element and nothing is reallocated
  // meanwhile.
  std::vector<std::string> keys(16);
  for (size_t i = 0; i < keys.size(); ++i) {
    callers.emplace_back([&, i] {
      auto got = cached(auth::IdentityKey(i % 2 == 0 ? "a" : "b"));
      keys[i] = got ? got->AccessKey : "failed";
    });
  }
  // After the joins the keys and the counts can be read without a lock.
  for (auto& t : callers) t.join();
  // Eight callers per identity, yet one source call each: callers that find no credentials must
  // wait for the running call and not start their own.
  EXPECT_EQ(counting.calls, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], i % 2 == 0 ? "AKa1" : "AKb1") << i;
}

TEST(ResolveEnvProfileTest, OnlyStagingSelectsStaging) {
  struct Case {
    const char* env;
    EnvProfile want;
  } cases[] = {
      {"", {"prod", "zarn"}},   {"prod", {"prod", "zarn"}},    {"stg", {"stg", "zarn_stg"}},
      {" STG ", {"stg", "zarn_stg"}}, {"staging", {"prod", "zarn"}}, {"dev", {"prod", "zarn"}},
  };
  // The value is trimmed and compared without regard to case, so " STG " selects staging;
  // "staging" is not an accepted spelling and falls back to production, as does a missing
  // configuration.
  for (const auto& c : cases) {
    core::CliConfig cfg;
    cfg.Env = c.env;
    EXPECT_EQ(ResolveEnvProfile(&cfg), c.want) << c.env;
  }
  EXPECT_EQ(ResolveEnvProfile(nullptr), (EnvProfile{"prod", "zarn"}));
}

}  // namespace
}  // namespace zarn::apiclient
