/*
 * Sends requests from DefaultTransport to local fake servers and checks both the answer and what
 * the server saw. Two cases go through a whole client, so that a bucket host name reaches the DNS
 * cache and an injected lookup decides which loopback addresses it gets. Refusals come from
 * loopback addresses and ports where the tests count on nothing listening. The DnsCache cases need
 * no server: they change a captured clock or flag instead.
 */
#include "obx/transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "obx/bucket.h"
#include "obx/dns_cache.h"
#include "obx/errors.h"
#include "obx/object_write.h"
#include "obx/readers.h"
#include "obx/testing_sink.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;

Request Get(const FakeServer& server, std::string path) {
  Request r;
  r.Scheme = "http";
  r.Method = "GET";
  r.Host = server.HostPort();
  r.Path = std::move(path);
  return r;
}

// RoundTrip numbers its requests from 1 and stops once that number reaches the limit, so the limit
// counts requests, not hops. With limit 2, request 1 gets the 302 of /a and goes on; request 2
// gets the 302 of /b and stops, and that 302 is the answer. Limits 0 and 1 both end at /a.
TEST(DefaultTransport, RedirectLimitCountsTheRequestsOfTheChain) {
  struct Case {
    int64_t limit;
    size_t requests;
    std::string answered_by;
  };
  const Case cases[] = {{0, 1, "/a"}, {1, 1, "/a"}, {2, 2, "/b"}};
  for (const auto& c : cases) {
    FakeServer server;
    // Both answers are a 302, so X-From is what tells them apart.
    server.Allow().Path("/a").Respond(302, "", {{"Location", "/b"}, {"X-From", "/a"}});
    server.Allow().Path("/b").Respond(302, "", {{"Location", "/c"}, {"X-From", "/b"}});
    TransportConfig tc;
    tc.FollowRedirectTimes = c.limit;
    DefaultTransport t(tc);
    Request r = Get(server, "/a");
    auto res = t.RoundTrip(Ctx::Background(), r);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->StatusCode, 302);
    EXPECT_EQ(res->Header.Get("X-From"), c.answered_by) << "limit " << c.limit;
    EXPECT_EQ(server.Requests().size(), c.requests) << "limit " << c.limit;
  }
}

// The two servers need differ only in their port: the transport compares the whole host:port of
// the target with the current one before it deletes the two credential headers.
TEST(DefaultTransport, RedirectToAnotherHostDropsCredentials) {
  FakeServer other;
  other.Expect().Path("/x").Respond(200, "moved");
  FakeServer server;
  server.Expect().Path("/a").Respond(307, "", {{"Location", other.BaseURL() + "/x"}});
  TransportConfig tc;
  tc.FollowRedirectTimes = 5;
  DefaultTransport t(tc);
  Request r = Get(server, "/a");
  r.Header["Authorization"] = {"OBX4-HMAC-SHA256 secret"};
  r.Header["X-Obx-Security-Token"] = {"tok"};
  r.Header["X-Keep"] = {"1"};
  auto res = t.RoundTrip(Ctx::Background(), r);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 200);
  auto seen = other.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  EXPECT_FALSE(seen[0].HasHeader("X-Obx-Security-Token"));
  EXPECT_EQ(seen[0].Header("X-Keep"), "1");
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "OBX4-HMAC-SHA256 secret");
}

TEST(DefaultTransport, ProxyVariablesOfTheEnvironmentAreIgnored) {
  FakeServer server;
  server.Expect().Path("/a").Respond(200, "direct");
  // Each variable points at a port expected to refuse, so a transport that heeded one would fail
  // instead of reaching the server.
  for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    ::setenv(v, "http://127.0.0.1:1", 1);
  }
  DefaultTransport t(TransportConfig{});
  Request r = Get(server, "/a");
  auto res = t.RoundTrip(Ctx::Background(), r);
  // Cleared before the first assertion: a failing ASSERT returns at once and would leave the
  // variables set for later tests in this process.
  for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY"}) ::unsetenv(v);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 200);
}

// RoundTrip wraps the failure in an ObxClientError with the request's URL and keeps the original
// error as its cause. The wrapping must still leave the error classified as one to retry.
TEST(DefaultTransport, RefusedFailureIsAClientErrorWithTheUrl) {
  TransportConfig tc;
  DefaultTransport t(tc);
  Request r;
  r.Scheme = "http";
  r.Host = "127.0.0.1:1";
  r.Path = "/k";
  auto res = t.RoundTrip(Ctx::Background(), r);
  ASSERT_FALSE(res);
  const auto* ce = AsError<ObxClientError>(res.error());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Base.RequestUrl, "http://127.0.0.1:1/k");
  EXPECT_EQ(StatusCodeClassifier().Classify(res.error()), RetryAction::kRetry);
}

TEST(DefaultTransport, RefusingCachedAddressIsDroppedAndTheNextUsed) {
  FakeServer server;
  server.Allow().Method("HEAD").Respond(200, "", {{"X-Obx-Bucket-Type", "hns"}});
  int lookups = 0;
  auto lookup = [&](const Ctx&, const std::string& host) -> Result<std::vector<std::string>> {
    ++lookups;
    EXPECT_EQ(host, "bkt.obx.test");
    return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
  };
  auto c = NewClientV2("http://obx.test:" + std::to_string(server.Port()), {WithLookup(lookup)});
  ASSERT_TRUE(c);
  auto* t = dynamic_cast<DefaultTransport*>((*c)->transport.get());
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->resolver(), nullptr);
  // The refusing address goes first: a kept-alive connection to the other
  // one would otherwise be reused under its name and hide the refusal.
  t->order_addresses = [](std::vector<std::string>&) {};
  for (int i = 0; i < 2; ++i) {
    auto out = HeadBucket(**c, Ctx::Background(), HeadBucketInput{"bkt"});
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->BucketType, "hns");
  }
  EXPECT_EQ(*t->resolver()->cache().Get("bkt.obx.test"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(server.Requests().back().Header("Host"), "bkt.obx.test:" + std::to_string(server.Port()));
}

// The cached address went dead and the name now resolves elsewhere: the
// upload's one attempt (no retries here) reaches the new address, and the
// dead one is dialled only once.
TEST(DefaultTransport, WhenEveryCachedAddressRefusesTheNameIsResolvedAfresh) {
  testing::UploadSink sink;
  const std::string port = sink.HostPort().substr(sink.HostPort().rfind(':') + 1);
  std::vector<std::string> answers[] = {{"127.0.0.2"}, {"127.0.0.1"}};
  int lookups = 0;
  auto lookup = [&](const Ctx&, const std::string& host) -> Result<std::vector<std::string>> {
    EXPECT_EQ(host, "bkt.obx.test");
    return answers[std::min(lookups++, 1)];
  };
  auto no_retries = std::make_shared<Retryer>(std::vector<std::chrono::nanoseconds>{}, 0);
  auto c = NewClientV2("http://obx.test:" + port, {WithRegion("r1"), WithLookup(lookup), WithRetryer(no_retries)});
  ASSERT_TRUE(c);
  for (int i = 0; i < 2; ++i) {
    PutObjectV2Input in;
    in.Basic.Bucket = "bkt";
    in.Basic.Key = "data/train.jsonl";
    in.Content = std::make_shared<BytesReader>("{\"a\":1}\n");
    auto out = PutObjectV2(**c, Ctx::Background(), in);
    ASSERT_TRUE(out) << "upload " << i << ": " << out.error().Text();
  }
  EXPECT_EQ(sink.Requests().size(), 2u);
  EXPECT_EQ(sink.Requests()[0].Header("Host"), "bkt.obx.test:" + port);
  EXPECT_EQ(lookups, 3) << "cached, afresh after the refusal, and again for the emptied cache";
  auto* t = dynamic_cast<DefaultTransport*>((*c)->transport.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(*t->resolver()->cache().Get("bkt.obx.test"), std::vector<std::string>{"127.0.0.1"});
}

// The costs of the first access-log line: dns, dial, tls handshake, send
// headers and body, wait response.
std::vector<int64_t> Costs(const std::string& log) {
  std::vector<int64_t> out;
  for (const char* label :
       {"dns cost: ", "dial cost: ", "tls handshake cost: ", "send headers and body cost: ", "wait response cost: "}) {
    auto at = log.find(label);
    if (at == std::string::npos) return {};
    // stoll stops at the first character that is no digit, so text after the number does no harm.
    out.push_back(std::stoll(log.substr(at + std::string_view(label).size())));
  }
  return out;
}

// A connection made and then dropped leaves its timings in the TransportError, and RoundTrip logs
// them although no answer exists. A refused one has no stage to show; -1 marks a stage that did
// not happen.
TEST(DefaultTransport, FailedExchangeLogsWhatItsConnectionCost) {
  FakeServer server;
  server.Expect().Path("/dropped").Drop();
  struct Case {
    std::string host;
    bool connected;
  };
  const Case cases[] = {{server.HostPort(), true}, {"127.0.0.1:1", false}};
  for (const auto& c : cases) {
    std::ostringstream lines;
    DefaultTransport t(TransportConfig{});
    t.WithDefaultTransportLogger(std::make_shared<StdLogger>(&lines));
    Request r;
    r.Scheme = "http";
    r.Method = "GET";
    r.Host = c.host;
    r.Path = "/dropped";
    ASSERT_FALSE(t.RoundTrip(Ctx::Background(), r)) << c.host;
    EXPECT_NE(lines.str().find("[obx]  http error:"), std::string::npos) << lines.str();
    auto costs = Costs(lines.str());
    ASSERT_EQ(costs.size(), 5u) << lines.str();
    if (c.connected) {
      EXPECT_GE(costs[1], 0) << "dial: " << lines.str();
      EXPECT_EQ(costs[2], -1) << "no TLS on plain http";
      EXPECT_GE(costs[3], 0) << "send: " << lines.str();
      EXPECT_EQ(costs[4], -1) << "no answer came";
    } else {
      EXPECT_EQ(costs, (std::vector<int64_t>{-1, -1, -1, -1, -1})) << lines.str();
    }
  }
}

TEST(DefaultTransport, AnswerThatNeverComesEndsAtTheHeaderDeadline) {
  FakeServer server;
  server.Expect().Path("/slow").Hang();
  TransportConfig tc;
  tc.ResponseHeaderTimeout = std::chrono::milliseconds(300);
  DefaultTransport t(tc);
  Request r = Get(server, "/slow");
  auto start = std::chrono::steady_clock::now();
  auto res = t.RoundTrip(Ctx::Background(), r);
  // Measured before the server is stopped, so the time Stop takes does not count against the limit
  // below.
  auto elapsed = std::chrono::steady_clock::now() - start;
  server.Stop();
  ASSERT_FALSE(res);
  // The timeout sits one level down, as the cause of the client error RoundTrip wraps around it.
  EXPECT_TRUE(httpx::IsTimeout(res.error().Cause())) << res.error().Text();
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

// An answer still open holds its connection, so with a limit of 1 the second request waits until
// its own 300 ms context deadline and never reaches the server. Closing the first answer lets the
// third through, which makes two requests seen, not three.
TEST(DefaultTransport, ConnectionsPerHostAreLimitedByTheConfiguration) {
  FakeServer server;
  server.Allow().Path("/a").Respond(200, "a");
  TransportConfig tc;
  tc.MaxConnsPerHost = 1;
  DefaultTransport t(tc);
  Request r = Get(server, "/a");
  auto first = t.RoundTrip(Ctx::Background(), r);
  ASSERT_TRUE(first) << first.error().Text();
  // The first answer is still open, so the host has no connection to spare.
  auto second = t.RoundTrip(Ctx::Background().WithTimeout(std::chrono::milliseconds(300)), r);
  ASSERT_FALSE(second);
  EXPECT_TRUE(IsError(second.error(), ErrDeadlineExceeded())) << second.error().Text();
  first->Close();
  auto third = t.RoundTrip(Ctx::Background(), r);
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_EQ(server.Requests().size(), 2u);
}

// The transport tests for at least one minute, so 59 s gives no resolver and 60 s does.
TEST(DefaultTransport, DnsCacheNeedsAMinuteOfLifetime) {
  TransportConfig tc;
  tc.DNSCacheTime = std::chrono::seconds(59);
  EXPECT_EQ(DefaultTransport(tc).resolver(), nullptr);
  tc.DNSCacheTime = std::chrono::seconds(60);
  EXPECT_NE(DefaultTransport(tc).resolver(), nullptr);
}

TEST(DnsCache, LifetimeKeepAliveRemovalAndBound) {
  auto now = std::chrono::system_clock::now();
  // The clock reads the local variable by reference, so moving it forward ages the entries without
  // sleeping.
  DnsCache cache(std::chrono::minutes(1), [&] { return now; });
  cache.Put("h", {"10.0.0.1", "10.0.0.2"});
  EXPECT_TRUE(cache.Get("h"));
  now += std::chrono::minutes(2);
  EXPECT_FALSE(cache.Get("h")) << "expired";
  // Works on an entry whose time has run out already: expiry hides it from Get but has not erased
  // it.
  cache.SetKeepAlive("h");
  EXPECT_TRUE(cache.Get("h")) << "kept alive past its lifetime";
  cache.Remove("h", "10.0.0.1");
  EXPECT_EQ(*cache.Get("h"), std::vector<std::string>{"10.0.0.2"});
  cache.Remove("h", "10.0.0.2");
  EXPECT_TRUE(cache.Keys().empty());

  for (int i = 0; i < 101; ++i) cache.Put("host" + std::to_string(i), {"10.0.0.1"});
  EXPECT_LE(cache.HeapSize(), DnsCache::kMaxItems);
}

TEST(DnsCache, ResolverRefreshKeepsAddressesWhenTheLookUpFails) {
  bool fail = false;
  Resolver r(std::chrono::minutes(1), [&](const Ctx&, const std::string&) -> Result<std::vector<std::string>> {
    if (fail) return Fail("lookup failed");
    return std::vector<std::string>{"10.1.1.1"};
  });
  ASSERT_TRUE(r.GetIpList(Ctx::Background(), "h"));
  fail = true;
  r.Refresh();
  EXPECT_EQ(*r.cache().Get("h"), std::vector<std::string>{"10.1.1.1"});
  // Closing twice must be harmless: DefaultTransport closes its resolver in Close and again from
  // its destructor.
  r.Close();
  r.Close();
}

}  // namespace
}  // namespace zarn::obx
