/*
 * Drives a FakeServer with real HTTP exchanges and checks both ends: what the client got back and
 * what the server recorded. A test scripts its routes first, sends requests through Fetch, which
 * runs one blocking libcurl transfer and returns a Fetched, then compares the result with the
 * script. The server is a local of the test, so its destructor verifies the routes at the end of
 * the scope, and a required route left short fails the test without an explicit check. Tests about
 * those failures therefore build the server inside EXPECT_NONFATAL_FAILURE, which catches them.
 */
#include "tests/fake/fake_server.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace zarn::fake {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Before any thread makes an easy handle.
[[maybe_unused]] const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// One exchange through libcurl, the client the tool itself is built on.
struct Fetched {
  CURLcode code = CURLE_OK;
  // Stays 0 when the transfer ended before a status line came, as with a dropped connection.
  long status = 0;
  std::string body;
  std::string headers;  // the raw header block of the answer
  std::vector<std::string> pieces;  // the body as the client received it, call by call
};

// Tests fill this with designated initializers, which must follow the order of declaration; moving
// a field breaks the calls that name it together with its neighbours.
struct FetchOptions {
  std::string method = "GET";
  std::vector<std::string> headers;
  std::string body;
  long timeout_ms = 10'000;
  std::string ca_file;          // "" = the system's bundle
  bool accept_encoding = false;  // ask for compressed answers
  bool stop_after_first_piece = false;
};

// Blocks until the transfer ends. Each call makes and frees its own easy handle, so threads can
// call it at the same time and no connection is reused between calls.
Fetched Fetch(const std::string& url, const FetchOptions& o = {}) {
  Fetched f;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const std::string& h : o.headers) headers = curl_slist_append(headers, h.c_str());
  // The C callback gets a single user pointer, so the result and the stop flag travel together. It
  // lives on this stack frame, which outlasts the blocking transfer.
  struct Sink {
    Fetched* f;
    bool stop_after_first;
  } sink{&f, o.stop_after_first_piece};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Replaces just the method word of the request; whether a body is sent depends on POSTFIELDS
  // below.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  // Time-outs must not rely on signals, since some tests run transfers on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Bypasses a proxy named in the environment, which could not reach this machine's 127.0.0.1.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (!o.body.empty()) {
    // libcurl keeps this pointer without copying the data, so o.body has to stay alive until the
    // transfer is over. The explicit size lets a body contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, o.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
  }
  if (!o.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
  // libcurl then also decodes a compressed answer itself, so f.body would look the same either
  // way; tests check the Content-Encoding header instead.
  if (o.accept_encoding) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. The ignored size argument is always 1, so n is the byte count.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
    auto* s = static_cast<Sink*>(user);
    s->f->pieces.emplace_back(data, n);
    s->f->body.append(data, n);
    // A return value other than n makes libcurl abort with CURLE_WRITE_ERROR. The piece is stored
    // before that, so the caller still sees it.
    return s->stop_after_first ? 0 : n;
  });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f.headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
    static_cast<std::string*>(user)->append(data, n);
    return n;
  });
  f.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
  // The handle refers to this list during the transfer, so it is freed only afterwards.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return f;
}

TEST(FakeServerTest, RecordsTheRequestAndAnswersFromTheMatchingRoute) {
  FakeServer server;
  server.Expect()
      .Method("POST")
      .Path("/v1/items")
      .Query("Action", "List")
      .Header("X-Token", "t1")
      .BodyContains("\"name\"")
      .Respond(201, R"({"ok":true})", {{"Content-Type", "application/json"}, {"X-Reply", "r1"}});

  Fetched f = Fetch(server.BaseURL() + "/v1/items?Action=List&b=%20x",
                    {.method = "POST", .headers = {"X-Token: t1", "Content-Type: application/json"}, .body = R"({"name":"a"})"});

  ASSERT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
  EXPECT_EQ(f.status, 201);
  EXPECT_EQ(f.body, R"({"ok":true})");
  EXPECT_THAT(f.headers, HasSubstr("X-Reply: r1\r\n"));
  EXPECT_THAT(f.headers, HasSubstr("Content-Type: application/json\r\n"));

  std::vector<Request> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  const Request& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/items");
  EXPECT_EQ(r.query, "Action=List&b=%20x");
  EXPECT_EQ(r.target, "/v1/items?Action=List&b=%20x");
  EXPECT_EQ(r.Param("Action"), "List");
  EXPECT_EQ(r.Param("b"), " x");
  EXPECT_EQ(r.Header("x-token"), "t1");  // names without regard to case
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"name":"a"})");
  EXPECT_FALSE(r.unexpected);
  // Only what the client sent: no addresses of the socket.
  EXPECT_FALSE(r.HasHeader("REMOTE_ADDR"));
  EXPECT_FALSE(r.HasHeader("LOCAL_PORT"));
  EXPECT_EQ(r.Line(), "POST /v1/items?Action=List&b=%20x");
}

TEST(FakeServerTest, PathIsMatchedAndRecordedAsSent) {
  FakeServer server;
  // Has to come before the prefix route, which matches this path too and would otherwise answer
  // the first request.
  server.Expect().Path("/bucket/a%2Fb").Respond(200, "raw");
  server.Expect().PathPrefix("/bucket/").Respond(200, "prefix");

  EXPECT_EQ(Fetch(server.BaseURL() + "/bucket/a%2Fb").body, "raw");
  EXPECT_EQ(Fetch(server.BaseURL() + "/bucket/other").body, "prefix");
  EXPECT_EQ(server.Requests()[0].path, "/bucket/a%2Fb");
}

TEST(FakeServerTest, RoutesAreTriedInOrderAndAnswerTheirCount) {
  FakeServer server;
  server.Expect().Header("X-A", "1").Respond(200, "one");
  server.Expect().Path("/n").Times(2).Respond(200, "first two");
  server.Expect().Path("/n").Respond(200, "third");
  server.Allow().Path("/any").Respond(204);
  server.Expect().Method("PUT").Match([](const Request& r) { return r.body.size() == 3; }, "3-byte body").Respond(200, "put");
  // Two of the cases below end in a 404 on purpose; without this the destructor would report them
  // as failures.
  server.AllowUnexpected();

  struct Case {
    std::string path;
    FetchOptions options;
    long status;
    std::string body;
  };
  // The cases share one server and use up its routes, so their order matters. For /n, the first
  // and third requests spend the two answers of "first two", the second takes "one", the fourth
  // takes "third", and the fifth finds nothing left.
  const std::vector<Case> cases = {
      {"/n", {.headers = {"X-A: 2"}}, 200, "first two"},  // a header that differs: next route
      {"/n", {.headers = {"X-A: 1"}}, 200, "one"},
      {"/n", {.headers = {"X-A: 1"}}, 200, "first two"},  // "one" answered its single request
      {"/n", {}, 200, "third"},
      {"/n", {}, 404, "fake server: no route for GET /n (unexpected request)\n"},
      {"/any", {}, 204, ""},
      {"/any", {}, 204, ""},
      {"/p", {.method = "PUT", .body = "abcd"}, 404, "fake server: no route for PUT /p (unexpected request)\n"},
      {"/p", {.method = "PUT", .body = "abc"}, 200, "put"},
  };
  for (const Case& c : cases) {
    Fetched f = Fetch(server.BaseURL() + c.path, c.options);
    EXPECT_EQ(f.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(f.body, c.body) << c.path;
  }
  // Unexpected requests are recorded too: seven answered plus two refused make nine.
  EXPECT_EQ(server.Requests().size(), cases.size());
  ASSERT_EQ(server.UnexpectedRequests().size(), 2u);
  EXPECT_EQ(server.UnexpectedRequests()[1].Line(), "PUT /p");
}

TEST(FakeServerTest, AnswersGoOutExactlyAsScripted) {
  FakeServer server;
  const std::string json = R"({"items":[")" + std::string(2000, 'a') + R"("]})";
  server.Expect().Path("/big").Times(2).Respond(200, json, {{"Content-Type", "application/json"}});

  // Neither compressed for a client that accepts compression...
  Fetched compressible = Fetch(server.BaseURL() + "/big", {.accept_encoding = true});
  EXPECT_EQ(compressible.body, json);
  EXPECT_THAT(compressible.headers, ::testing::Not(HasSubstr("Content-Encoding")));
  // The body is 11 + 2000 + 3 = 2014 bytes, so the header must say 2014.
  EXPECT_THAT(compressible.headers, HasSubstr("Content-Length: " + std::to_string(json.size()) + "\r\n"));
  // ...nor cut to a range the client asked for.
  Fetched ranged = Fetch(server.BaseURL() + "/big", {.headers = {"Range: bytes=0-1"}});
  // A server that honoured the range would answer 206 with two bytes.
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.body, json);
  EXPECT_EQ(server.Requests()[1].Header("Range"), "bytes=0-1");
  // Shows that the first request really offered compression; otherwise the check for a missing
  // Content-Encoding would prove nothing.
  EXPECT_THAT(server.Requests()[0].Header("Accept-Encoding"), ::testing::Not(::testing::IsEmpty()));
}

TEST(FakeServerTest, HandlerAnswersPerRequest) {
  FakeServer server;
  server.Expect().Path("/echo").Always().Handle([](const Request& r) {
    Reply reply;
    reply.status = 202;
    reply.body = "echo:" + r.body;
    reply.headers = {{"Content-Type", "text/plain"}};
    return reply;
  });
  EXPECT_EQ(Fetch(server.BaseURL() + "/echo", {.method = "POST", .body = "a"}).body, "echo:a");
  Fetched f = Fetch(server.BaseURL() + "/echo", {.method = "POST", .body = "b"});
  EXPECT_EQ(f.status, 202);
  EXPECT_EQ(f.body, "echo:b");
}

TEST(FakeServerTest, MissingRequiredRouteFailsVerify) {
  // The macro wants exactly one non-fatal failure containing the text. The server is destroyed
  // inside the block, so a second report from its destructor would break the test.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeServer server;
        server.Expect().Method("GET").Path("/never").Query("a", "b");
        server.Verify();
      },
      "expected request never came: GET /never query a=b (got 0, wanted 1)");
}

TEST(FakeServerTest, DestructorReportsMissingRoutesOnce) {
  // One of two wanted requests is sent and Verify is not called, so the failure can come only from
  // the destructor.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeServer server;
        server.Expect().Path("/twice").Times(2).Respond(200);
        Fetch(server.BaseURL() + "/twice");
      },
      "expected request never came: any method /twice (got 1, wanted 2)");
  // Verify and then the destructor: still a single failure.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeServer server;
        server.Expect().Path("/x");
        server.Verify();
      },
      "/x");
}

TEST(FakeServerTest, UnexpectedRequestFailsVerify) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeServer server;
        Fetch(server.BaseURL() + "/nope?x=1");
      },
      "unexpected request: GET /nope?x=1");
}

TEST(FakeServerTest, OptionalRoutesMayStayUnused) {
  // Passes by adding no failure, both in the explicit Verify and in the destructor.
  FakeServer server;
  server.Allow().Path("/telemetry");
  server.Expect().Path("/maybe").Optional();
  server.Verify();
}

TEST(FakeServerTest, EventStreamArrivesInPieces) {
  FakeServer server;
  server.Expect().Path("/events").Stream({{SseEvent("one"), 20ms}, {SseEvent("{\"a\":1}\nsecond line", "update"), 20ms},
                                          {SseEvent("[DONE]")}});
  // Asking for compression must not change what the stream sends.
  Fetched f = Fetch(server.BaseURL() + "/events", {.accept_encoding = true});
  ASSERT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
  EXPECT_EQ(f.status, 200);
  // Compared as a whole, after libcurl has removed the chunk framing. The line break in the second
  // event's data gives it two data lines.
  EXPECT_EQ(f.body,
            "data: one\n\n"
            "event: update\ndata: {\"a\":1}\ndata: second line\n\n"
            "data: [DONE]\n\n");
  EXPECT_THAT(f.headers, HasSubstr("Content-Type: text/event-stream\r\n"));
  EXPECT_THAT(f.headers, HasSubstr("Transfer-Encoding: chunked\r\n"));
  EXPECT_THAT(f.headers, ::testing::Not(HasSubstr("Content-Encoding")));
}

TEST(FakeServerTest, FirstChunkArrivesBeforeTheLastIsWritten) {
  FakeServer server;
  // The second chunk is written only after a minute (or when the server
  // stops): a client that has the first one got it on its own.
  server.Expect().Path("/events").Stream({{SseEvent("first"), 60s}, {SseEvent("last")}});
  // The client's limit is longer than the 60 s pause, so a time-out cannot be mistaken for the
  // hang-up. The test need not sit through the pause, because destroying the server cuts it short.
  Fetched f = Fetch(server.BaseURL() + "/events", {.timeout_ms = 120'000, .stop_after_first_piece = true});
  EXPECT_EQ(f.code, CURLE_WRITE_ERROR);  // the client hung up after the first piece
  ASSERT_EQ(f.pieces.size(), 1u);
  EXPECT_EQ(f.pieces[0], "data: first\n\n");
}

TEST(FakeServerTest, HangingAnswerMakesTheClientTimeOut) {
  FakeServer server;
  server.Expect().Path("/slow").Hang();
  Fetched f = Fetch(server.BaseURL() + "/slow", {.timeout_ms = 200});
  EXPECT_EQ(f.code, CURLE_OPERATION_TIMEDOUT);
  // A request counts as arrived even though it is never answered.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(FakeServerTest, HangingAnswerEndsWithoutAnswerWhenTheServerStops) {
  FakeServer server;
  server.Expect().Path("/slow").Hang();
  // Declared before the thread, so it is destroyed after the jthread has joined, even if the
  // ASSERT below returns early.
  Fetched f;
  std::jthread client([&] { f = Fetch(server.BaseURL() + "/slow", {.timeout_ms = 60'000}); });
  // Stopping before the request has arrived could give the client a different error, such as a
  // refused connection.
  ASSERT_TRUE(server.WaitForRequests(1));
  server.Stop();
  // The thread writes f, so it may be read only after the join.
  client.join();
  EXPECT_EQ(f.code, CURLE_GOT_NOTHING);
}

TEST(FakeServerTest, DroppedConnectionGetsNothing) {
  FakeServer server;
  server.Expect().Path("/drop").Drop();
  Fetched f = Fetch(server.BaseURL() + "/drop");
  EXPECT_EQ(f.code, CURLE_GOT_NOTHING);
}

TEST(FakeServerTest, WaitForRequestsSeesConcurrentClients) {
  FakeServer server;
  server.Allow().Path("/c").Respond(200, "ok");
  std::vector<std::jthread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      for (int j = 0; j < 5; ++j) EXPECT_EQ(Fetch(server.BaseURL() + "/c").body, "ok");
    });
  }
  // 4 clients times 5 requests make 20. This waits for arrival, not for the answers, so the
  // clients are still joined before the final count.
  EXPECT_TRUE(server.WaitForRequests(20));
  for (auto& t : clients) t.join();
  EXPECT_EQ(server.Requests().size(), 20u);
  // No client is left to send a 21st request, so the short wait must run out.
  EXPECT_FALSE(server.WaitForRequests(21, 10ms));
}

TEST(FakeServerTest, HttpsVerifiesAgainstTheTestCertificateOnly) {
  FakeServer server(Scheme::kHttps);
  server.Expect().Path("/secure").Respond(200, "secret");
  EXPECT_THAT(server.BaseURL(), StartsWith("https://127.0.0.1:"));
  // Read while the server is alive, since the path is valid only that long.
  std::ifstream pem(server.CACertPath());
  std::stringstream text;
  text << pem.rdbuf();
  EXPECT_THAT(text.str(), StartsWith("-----BEGIN CERTIFICATE-----"));

  // Without the test's certificate the client refuses the server.
  Fetched refused = Fetch(server.BaseURL() + "/secure");
  // The TLS handshake fails before any HTTP is sent, so the route keeps its single answer for the
  // next fetch.
  EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(refused.code);

  Fetched f = Fetch(server.BaseURL() + "/secure", {.ca_file = server.CACertPath()});
  ASSERT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
  EXPECT_EQ(f.body, "secret");
  // Only the second fetch got as far as sending a request.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(FakeServerTest, HttpsStreamsToo) {
  FakeServer server(Scheme::kHttps);
  // Same script as the plain HTTP test: over TLS too, the first event must reach the client as a
  // piece of its own.
  server.Expect().Path("/events").Stream({{SseEvent("first"), 60s}, {SseEvent("last")}});
  Fetched f = Fetch(server.BaseURL() + "/events",
                    {.timeout_ms = 120'000, .ca_file = server.CACertPath(), .stop_after_first_piece = true});
  ASSERT_EQ(f.pieces.size(), 1u);
  EXPECT_EQ(f.pieces[0], "data: first\n\n");
}

TEST(SseEventTest, Forms) {
  EXPECT_EQ(SseEvent("x"), "data: x\n\n");
  EXPECT_EQ(SseEvent("a\nb", "msg"), "event: msg\ndata: a\ndata: b\n\n");
  // Empty data still yields one data line, so the event is not lost.
  EXPECT_EQ(SseEvent(""), "data: \n\n");
}

}  // namespace
}  // namespace zarn::fake
