/*
 * Checks the request builder in two ways. The RequestBuilder tests build requests and URLs in
 * memory and compare headers, framed bytes and a signed URL with expected texts, with the request
 * date pinned where a whole signature is compared. The RequestControl and RequestVectors tests
 * send through RoundTripper to a FakeServer and look at what arrived there, or check that nothing
 * did. SignedClient supplies the clients with test credentials and a region, and ControlClient
 * adds a control endpoint that resolves to the local server.
 */
#include "obx/builder.h"

#include <gtest/gtest.h>

#include <chrono>

#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using namespace std::chrono_literals;
using fake::FakeServer;

// Credentials and then the region go in at the front, so the final list reads region, credentials,
// caller's options.
std::unique_ptr<ClientV2> SignedClient(const std::string& endpoint, std::vector<Option> more = {}) {
  more.insert(more.begin(), WithCredentials(std::make_shared<StaticCredentials>(testing::VectorCredential())));
  more.insert(more.begin(), WithRegion("cn-beijing"));
  auto c = NewClientV2(endpoint, more);
  EXPECT_TRUE(c) << c.error().Text();
  return std::move(*c);
}

// The option looks at the headers as it finds them, then changes them. What it saw proves that the
// defaults came first, and what is left in the builder afterwards proves what came later.
TEST(RequestBuilder, OptionsComeAfterTheDefaultsAndBeforeTheRetryer) {
  auto client = SignedClient("http://obx.local.test:8080");
  bool saw_defaults = false;
  auto b = NewBuilder(*client, "bkt-a", "a.txt",
                      {[&](RequestBuilder& rb) {
                         saw_defaults = rb.Header.count("User-Agent") && rb.Header["Content-Type"][0] == "text/plain";
                         rb.WithHeader("Content-Type", "application/x-mine").WithQuery("tagging", "");
                         // Cleared on purpose: if the retryer were attached before the options
                         // ran, it would still be null at the end and the last check would fail.
                         rb.Retry = nullptr;
                       }});
  EXPECT_TRUE(saw_defaults);
  EXPECT_EQ(b.Header["Content-Type"], std::vector<std::string>{"application/x-mine"});
  EXPECT_EQ(b.Query.Get("tagging"), "");
  EXPECT_TRUE(b.Query.Has("tagging"));
  EXPECT_EQ(b.Retry, client->retry) << "the client's retryer is attached last";
}

// The version id is given as a query parameter but belongs to the source, so Build has to move it
// into the copy header and leave the other parameters, here "keep", where they are.
TEST(RequestBuilder, CopySourceTakesTheVersionOutOfTheQuery) {
  struct Case {
    std::string version;
    std::string header;
  };
  // The slash and the space of "dir/my file.txt" are escaped to %2F and +, while the version "v 1"
  // keeps its raw space. Without a version there is no "?versionId=" at all.
  const Case cases[] = {{"", "/src/dir%2Fmy+file.txt"}, {"v 1", "/src/dir%2Fmy+file.txt?versionId=v 1"}};
  auto client = SignedClient("http://obx.local.test:8080");
  for (const auto& c : cases) {
    auto b = NewBuilder(*client, "bkt-a", "copy.txt");
    // WithQuery sets an empty value too, so the first case has to skip the call to have no
    // versionId in the query.
    if (!c.version.empty()) b.WithQuery("versionId", c.version);
    b.WithQuery("keep", "1").WithCopySource("src", "dir/my file.txt");
    Request req = b.Build("PUT", nullptr);
    EXPECT_EQ(req.Header["X-Obx-Copy-Source"], std::vector<std::string>{c.header});
    EXPECT_FALSE(req.Query.Has("versionId"));
    EXPECT_EQ(req.Query.Get("keep"), "1");
    // Authorization lists the signed header names in lower case, so finding the name there shows
    // that the header was added before signing.
    EXPECT_NE(req.Header["Authorization"][0].find("x-obx-copy-source"), std::string::npos)
        << "the copy source is signed";
  }
}

// The trailer of a framed upload carries the CRC-64 of the bytes sent, and
// the request's headers do not depend on how the body digests itself: a
// body that is a CRC reader from its start lends the trailer its sum; one
// that starts from another CRC (an append), checks an expected value or has
// been read already does not.
TEST(RequestBuilder, TheTrailerCarriesTheCrcOfTheBytesSentWhateverTheBodyDigests) {
  const std::string data = "hello, framed world";
  const std::string sent_crc = Crc64Base64(Crc64(data));
  struct Case {
    std::string name;
    // A factory, so that the reader is made, and in the last case partly read, under that case's
    // trace.
    std::function<std::shared_ptr<httpx::Reader>()> body;
    std::string sent;  // the body bytes that go out
  };
  const Case cases[] = {
      {"plain bytes", [&] { return std::make_shared<BytesReader>(data); }, data},
      {"its own CRC reader", [&] { return std::make_shared<CrcReader>(std::make_shared<BytesReader>(data)); }, data},
      {"a CRC reader that goes on from another CRC",
       [&] { return std::make_shared<CrcReader>(std::make_shared<BytesReader>(data), 0, Crc64("before")); }, data},
      {"a CRC reader that checks a value",
       [&] { return std::make_shared<CrcReader>(std::make_shared<BytesReader>(data), Crc64(data)); }, data},
      {"a CRC reader read in part before",
       [&] {
         // Takes "hello," off the front. The reader's own sum then ends up covering 19 bytes while
         // only 13 go out, so the trailer needs a sum of those 13 alone.
         auto r = std::make_shared<CrcReader>(std::make_shared<BytesReader>(data));
         char skip[6];
         EXPECT_EQ(*r->Read(std::span<char>(skip, sizeof skip)), sizeof skip);
         return r;
       },
       data.substr(6)},
  };
  auto client = SignedClient("http://obx.local.test:8080");
  // A new builder for each call, with the date pinned so that two signatures can be equal. The
  // length passed in is that of the bare body; Build has to work out the framed one.
  auto build = [&](std::shared_ptr<httpx::Reader> body, int64_t length) {
    auto b = NewBuilder(*client, "bkt-a", "part.bin");
    b.RequestDate = testing::VectorTime();
    b.WithContentLength(length).WithEnableTrailer(true);
    return b.Build("PUT", std::move(body));
  };
  const Request plain = build(std::make_shared<BytesReader>(data), static_cast<int64_t>(data.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = c.body();
    // The chunk size is in hex: 19 bytes of data give "13", and the 13 left after the partial read
    // give "d". The zero chunk ends the data, and the trailer line and an empty line follow.
    const std::string expect = "13\r\n" + data + "\r\n0\r\nx-obx-hash-crc64ecma:" + sent_crc + "\r\n\r\n";
    const std::string want = c.sent.size() == data.size()
                                 ? expect
                                 : "d\r\n" + c.sent + "\r\n0\r\nx-obx-hash-crc64ecma:" + Crc64Base64(Crc64(c.sent)) +
                                       "\r\n\r\n";
    // Twice: a retry rewinds the body and frames it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      Request req = build(body, static_cast<int64_t>(c.sent.size()));
      // The shortened body has another length, so its headers are not compared with those of the
      // 19-byte request.
      if (c.sent.size() == data.size()) {
        EXPECT_EQ(req.Header, plain.Header);
      }
      EXPECT_EQ(req.ContentLength, static_cast<int64_t>(want.size()));
      auto framed = testing::Drain(*req.Content, 5);
      ASSERT_TRUE(framed.has_value()) << framed.error().Text();
      EXPECT_EQ(*framed, want);
      if (c.name == "its own CRC reader") {
        // Holds only if the framing reads the payload through the caller's own reader and keeps
        // the chunk lines out of its sum.
        EXPECT_EQ(dynamic_cast<CrcReader&>(*body).Sum64(), Crc64(data)) << "the part's CRC, checked against the answer";
      }
      // Seeking the partly read body to its start would bring back all 19 bytes instead of 13, so
      // that case runs once.
      if (auto* s = dynamic_cast<Seeker*>(body.get()); s && c.sent.size() == data.size()) {
        ASSERT_TRUE(s->Seek(0, Whence::kStart).has_value());
      } else {
        break;
      }
    }
  }
}

// The pinned date makes the signature repeatable. The 3600s lifetime appears as
// X-Obx-Expires=3600, the slashes of the credential scope as %2F, and host is the one signed
// header.
TEST(RequestBuilder, PreSignedURLMatchesTheKnownURL) {
  auto client = SignedClient("http://obx.local.test:8080");
  auto b = NewBuilder(*client, "bkt-a", "a.txt");
  b.RequestDate = testing::VectorTime();
  auto url = b.PreSignedURL("GET", 3600s);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "http://bkt-a.obx.local.test:8080/a.txt?X-Obx-Algorithm=OBX4-HMAC-SHA256&X-Obx-Credential="
            "AKTESTEXAMPLE%2F20250102%2Fcn-beijing%2Fobx%2Frequest&X-Obx-Date=20250102T030405Z&X-Obx-Expires=3600&"
            "X-Obx-Signature=7ecb26098f08e3db9450f7b3afc71d157917825df21489700b68882ac2806f1d&X-Obx-SignedHeaders=host");
  EXPECT_FALSE(b.Query.Has("X-Obx-Signature")) << "the builder's own query is left alone";

  // Without credentials the same call succeeds and returns the bare URL with no query.
  auto anonymous = NewClientV2("http://obx.local.test:8080", {WithRegion("cn-beijing")});
  ASSERT_TRUE(anonymous);
  auto plain = NewBuilder(**anonymous, "bkt-a", "a.txt").PreSignedURL("GET", 3600s);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "http://bkt-a.obx.local.test:8080/a.txt");
}

// A client whose control endpoint is "ctl.test:<port>" on the fake server,
// reached through the DNS cache's injected look-up.
std::unique_ptr<ClientV2> ControlClient(const FakeServer& server) {
  auto client = SignedClient(server.BaseURL(), {WithLookup([](const Ctx&, const std::string&) {
                                                   return Result<std::vector<std::string>>(
                                                       std::vector<std::string>{"127.0.0.1"});
                                                 })});
  client->controlEndpoint = "ctl.test:" + std::to_string(server.Port());
  client->controlScheme = "http";
  return client;
}

// The 503 forces one retry, and both attempts must arrive complete: the same 7-byte body, its
// length, the account's host and a signature.
TEST(RequestControl, SendsThePathAsGivenWithTheAccountAndAKnownLength) {
  FakeServer server;
  server.Expect().Method("POST").Path("/v1/accounts/acct1").Header("X-Obx-Account-Id", "acct1").Respond(503);
  server.Expect().Method("POST").Path("/v1/accounts/acct1").Respond(200, "{}");
  auto client = ControlClient(server);
  auto b = NewControlBuilder(*client, "acct1");
  EXPECT_EQ(b.Host, "acct1.ctl.test:" + std::to_string(server.Port()));
  // RequestControl does not rewind the body by itself. Without this hook the second attempt would
  // start where the first stopped reading.
  b.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto res = b.RequestControl(Ctx::Background(), "POST", std::make_shared<BytesReader>(R"({"a":1})"),
                              "/v1/accounts/acct1", RoundTripper(*client, 200));
  ASSERT_TRUE(res) << res.error().Text();
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.body, R"({"a":1})");
    EXPECT_EQ(r.Header("Content-Length"), "7");
    EXPECT_EQ(r.Header("Host"), "acct1.ctl.test:" + std::to_string(server.Port()));
    EXPECT_TRUE(r.Header("Authorization").starts_with("OBX4-HMAC-SHA256 "));
  }
  EXPECT_EQ(seen[1].Header("X-Sdk-Retry-Count"), "attempt=1; max=3");
}

// The account header must be absent altogether, not merely empty.
TEST(RequestVectors, SendsThePathWithoutAnAccount) {
  FakeServer server;
  server.Expect().Method("PUT").Path("/vectors/idx").Body("v").Respond(200);
  auto client = ControlClient(server);
  auto b = NewBuilder(*client, "", "");
  auto res = b.RequestVectors(Ctx::Background(), "PUT", std::make_shared<BytesReader>("v"), "/vectors/idx",
                              RoundTripper(*client, 200));
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_FALSE(server.Requests()[0].HasHeader("X-Obx-Account-Id"));
}

// The three cases fail on an empty account id or host with a client error of their own, and the
// server must have seen no request by the end.
TEST(RequestControl, MissingAccountOrHostFailsBeforeSending) {
  FakeServer server;
  auto client = ControlClient(server);
  auto no_control = SignedClient(server.BaseURL());
  // With no control endpoint NewControlBuilder leaves the host empty, which is the state this case
  // needs.
  no_control->controlEndpoint.clear();
  struct Case {
    std::string what;
    std::function<Result<Response>()> call;
    std::string message;
  };
  auto send = RoundTripper(*client, 200);
  const Case cases[] = {
      {"no account",
       [&] { return NewControlBuilder(*client, "").RequestControl(Ctx::Background(), "GET", nullptr, "/", send); },
       "Control endpoint account id is empty."},
      {"no control endpoint",
       [&] { return NewControlBuilder(*no_control, "a").RequestControl(Ctx::Background(), "GET", nullptr, "/", send); },
       "Control endpoint host is empty."},
      {"no vectors host",
       [&] {
         auto b = NewBuilder(*client, "", "");
         b.Host.clear();
         return b.RequestVectors(Ctx::Background(), "GET", nullptr, "/", send);
       },
       "vectors endpoint host is empty."},
  };
  for (const auto& c : cases) {
    auto res = c.call();
    ASSERT_FALSE(res) << c.what;
    const auto* ce = AsError<ObxClientError>(res.error());
    ASSERT_NE(ce, nullptr) << c.what;
    EXPECT_EQ(ce->Base.Message, c.message);
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace zarn::obx
