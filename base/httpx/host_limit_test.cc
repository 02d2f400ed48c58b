#include "base/httpx/host_limit.h"
#include "base/httpx/testing_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace zarn::httpx {
namespace {

// An inner transport that answers every request and counts them; URLs under
// "http://down/" fail as a refused connection would.
std::shared_ptr<Transport> Counting(std::atomic<int>& calls) {
  return TransportFunc([&calls](const Ctx&, const Request& r) -> Result<Response> {
    ++calls;
    if (r.url.starts_with("http://down/")) return Fail(Error::New("connection refused"));
    return MakeResponse(200, "ok");
  });
}

// A context that has already ended: a request that would have to wait for a
// slot fails at once, one that gets a slot is sent.
Ctx Ended() {
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  cancel();
  return ctx;
}

TEST(HostLimitTransport, SlotsAreHeldUntilTheBodyCloses) {
  std::atomic<int> calls{0};
  HostLimitTransport t(Counting(calls), 2);
  auto a = t.RoundTrip(Ctx::Background(), Get("http://h1/a"));
  auto b = t.RoundTrip(Ctx::Background(), Get("http://h1:80/b"));  // the same scheme, host and port
  ASSERT_TRUE(a && b);

  auto c = t.RoundTrip(Ended(), Get("http://h1/c?sig=secret"));
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsError(c.error(), ErrCanceled())) << c.error().Text();
  EXPECT_EQ(c.error().Text(), "Get \"http://h1/c\": context canceled");
  EXPECT_EQ(calls, 2);

  // Another host, scheme or port has slots of its own.
  for (const char* other : {"http://h2/x", "https://h1/x", "http://h1:8080/x"}) {
    EXPECT_TRUE(t.RoundTrip(Ended(), Get(other))) << other;
  }
  EXPECT_EQ(calls, 5);

  a->body.reset();
  auto d = t.RoundTrip(Ended(), Get("http://h1/d"));
  EXPECT_TRUE(d);
  EXPECT_EQ(calls, 6);
  EXPECT_FALSE(t.RoundTrip(Ended(), Get("http://h1/e")));  // b and d hold both slots
}

TEST(HostLimitTransport, AFailedExchangeGivesItsSlotBack) {
  std::atomic<int> calls{0};
  HostLimitTransport t(Counting(calls), 1);
  for (int i = 0; i < 3; ++i) {
    auto r = t.RoundTrip(i == 0 ? Ctx::Background() : Ended(), Get("http://down/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "connection refused");
  }
  EXPECT_EQ(calls, 3);
}

TEST(HostLimitTransport, WaitersGoOnWhenASlotFreesOrTheBoundGrows) {
  std::atomic<int> calls{0};
  HostLimitTransport t(Counting(calls), 1);
  auto held = t.RoundTrip(Ctx::Background(), Get("http://h/held"));
  ASSERT_TRUE(held);

  auto first = std::async(std::launch::async, [&] { return t.RoundTrip(Ctx::Background(), Get("http://h/1")); });
  auto second = std::async(std::launch::async, [&] { return t.RoundTrip(Ctx::Background(), Get("http://h/2")); });
  t.SetMaxPerHost(2);  // one of the two goes
  EXPECT_EQ(t.MaxPerHost(), 2u);
  held->body.reset();  // and then the other
  auto r1 = first.get();
  auto r2 = second.get();
  EXPECT_TRUE(r1 && r2);
  EXPECT_EQ(calls, 3);

  t.SetMaxPerHost(0);  // no bound
  EXPECT_TRUE(t.RoundTrip(Ended(), Get("http://h/3")));
}

}  // namespace
}  // namespace zarn::httpx
