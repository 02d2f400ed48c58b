/*
 * Drives the HTTP client against a local fake server and checks what goes over the wire, how
 * redirects differ between Do and RoundTrip, and what form failures take. The failure tests look
 * at two layers: the URL error outside, and the dial, read or write error within it.
 * TranslateError is also called directly with message texts, which needs no server.
 */
#include "sdk/internal/httpxclient/httpxclient.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/fake/fake_server.h"

namespace halvex::httpxclient {
namespace {

TEST(HttpxClientTest, SendsHostHeadersAndBody) {
  zarn::fake::FakeServer server;
  server.Expect().Method("POST").Path("/p").Query("A", "1").Header("X-Custom", "v").Body("hello")
      .Respond(201, "done", {{"X-Qvz-Logid", "log-1"}});
  auto req = *nethttp::NewRequest("POST", server.BaseURL() + "/p?A=1");
  req->Header.Set("X-Custom", "v");
  // Both entries are wrong on purpose: the Host field must win over the first, and the length of
  // "hello", 5, over the second.
  req->Header.Set("Host", "ignored-by-the-field");
  req->Header.Set("Content-Length", "999");
  req->Body = nethttp::NewBytesReader("hello");
  auto res = DefaultClient()->Do(*req);
  ASSERT_FALSE(res.error) << res.error.Text();
  EXPECT_EQ(res.response->StatusCode, 201);
  EXPECT_EQ(res.response->Status, "201 Created");
  EXPECT_EQ(res.response->Header.Get("x-qvz-logid"), "log-1");
  EXPECT_EQ(*nethttp::ReadAll(*res.response->Body), "done");
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Host"), server.HostPort());
  EXPECT_EQ(got[0].Header("Content-Length"), "5");
}

TEST(HttpxClientTest, NoBodyMeansContentLengthZeroForPost) {
  zarn::fake::FakeServer server;
  server.Expect().Method("POST").Path("/").Respond(200);
  // Body is left unset, so Send passes none on; the server must see an empty body without chunked
  // framing.
  auto req = *nethttp::NewRequest("POST", server.BaseURL() + "/");
  auto res = DefaultClient()->Do(*req);
  ASSERT_FALSE(res.error) << res.error.Text();
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_FALSE(got[0].HasHeader("Transfer-Encoding"));
}

TEST(HttpxClientTest, RedirectsFollowedOnlyByDo) {
  zarn::fake::FakeServer server;
  // Both calls ask for /from, hence twice; Do alone goes on to /to.
  server.Expect().Path("/from").Times(2).Respond(302, "", {{"Location", "/to"}});
  server.Expect().Path("/to").Respond(200, "there");
  auto req = *nethttp::NewRequest("GET", server.BaseURL() + "/from");
  auto followed = DefaultClient()->Do(*req);
  ASSERT_FALSE(followed.error);
  EXPECT_EQ(followed.response->StatusCode, 200);
  // The same request can be sent again because it has no body to use up.
  auto single = DefaultClient()->RoundTrip(*req);
  ASSERT_FALSE(single.error);
  EXPECT_EQ(single.response->StatusCode, 302);
}

TEST(HttpxClientTest, RefusedConnectionIsADialError) {
  int port;
  {
    // The server is destroyed at the end of this block, so its port should refuse the connection
    // below.
    zarn::fake::FakeServer gone;
    port = gone.Port();
  }
  auto req = *nethttp::NewRequest("POST", "http://127.0.0.1:" + std::to_string(port) + "/?Secret=s");
  auto res = DefaultClient()->Do(*req);
  ASSERT_TRUE(res.error);
  EXPECT_FALSE(res.response);
  // Payload looks at the outermost error, while AsError below searches inside it.
  const auto* ue = res.error.Payload<nethttp::URLError>();
  ASSERT_NE(ue, nullptr);
  EXPECT_EQ(ue->Op, "Post");
  EXPECT_EQ(res.error.Text().find("Secret"), std::string::npos);  // the query stays out of messages
  const auto* op = zarn::AsError<nethttp::NetOpError>(res.error);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Op, "dial");
}

TEST(HttpxClientTest, CancelledContextIsACanceledRequest) {
  zarn::fake::FakeServer server;
  // The server holds the request open, so it can end only through the cancel from the other
  // thread, as Do blocks this one.
  server.Expect().Path("/slow").Hang();
  auto req = *nethttp::NewRequest("GET", server.BaseURL() + "/slow");
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  req->Context = ctx;
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto res = DefaultClient()->Do(*req);
  ASSERT_TRUE(res.error);
  EXPECT_TRUE(zarn::IsError(res.error, nethttp::ErrRequestCanceled()));
  server.Stop();
}

TEST(TranslateErrorTest, CurlTexts) {
  struct Case {
    const char* cause;
    const char* op;
    const char* text;
  } cases[] = {
      {"Recv failure: Connection reset by peer", "read", "read: connection reset by peer"},
      {"Send failure: Broken pipe", "write", "write: broken pipe"},
      {"Send failure: Connection reset by peer", "write", "write: connection reset by peer"},
      {"Failed to connect to h port 1 after 0 ms: Couldn't connect to server", "dial",
       "Failed to connect to h port 1 after 0 ms: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    auto e = TranslateError(zarn::Error::New(c.cause), "GET", "http://h:1/x?q=1");
    const auto* op = zarn::AsError<nethttp::NetOpError>(e);
    ASSERT_NE(op, nullptr) << c.cause;
    EXPECT_EQ(op->Op, c.op);
    EXPECT_EQ(e.Text(), std::string("Get \"http://h:1/x\": ") + c.text);
  }
  // A text that matches no rule keeps its cause and gets the URL error alone, with no dial, read
  // or write layer.
  auto other = TranslateError(zarn::Error::New("SSL certificate problem"), "GET", "https://h/");
  EXPECT_EQ(zarn::AsError<nethttp::NetOpError>(other), nullptr);
  EXPECT_NE(other.Payload<nethttp::URLError>(), nullptr);
}

}  // namespace
}  // namespace halvex::httpxclient
