/*
 * Checks header naming, seekable readers, wire dumps and error texts. Nothing is sent: the request
 * is only built and dumped, and the refused connection is a hand-made NetOpError. The dump tests
 * compare complete strings, so they pin the order of the fields as well as their content.
 */
#include "sdk/internal/nethttp/http.h"

#include <gtest/gtest.h>

namespace halvex::nethttp {
namespace {

TEST(HeaderTest, CanonicalKeys) {
  EXPECT_EQ(CanonicalHeaderKey("x-content-sha256"), "X-Content-Sha256");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-MD5"), "Content-Md5");
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
  Header h;
  h.Add("x-date", "1");
  h.Add("X-DATE", "2");
  EXPECT_EQ(h.Get("X-Date"), "1");
  EXPECT_EQ(h.Values("x-date").size(), 2u);
  // Set replaces both values added above, so one is left.
  h.Set("x-date", "3");
  EXPECT_EQ(h.Values("X-Date").size(), 1u);
  h.Del("x-Date");
  EXPECT_FALSE(h.Has("X-Date"));
}

TEST(HeaderTest, AnswerFieldsSeenSortedUnderCanonicalNames) {
  // This constructor keeps names as given; x-b and X-B merge only in map(), while Add below
  // canonicalises at once.
  Header h(zarn::httpx::Header{{"x-b", "1"}, {"content-type", "a/b"}, {"X-B", "2"}});
  Header::Map want{{"Content-Type", {"a/b"}}, {"X-B", {"1", "2"}}};
  EXPECT_EQ(h.map(), want);
  EXPECT_EQ(h.Size(), 2u);
  h.Add("x-new", "v");
  EXPECT_EQ(h.Fields().back(), (std::pair<std::string, std::string>{"X-New", "v"}));
}

TEST(ReaderTest, SDKReadersAreBodyReadersOfTheHTTPLayer) {
  auto r = NewBytesReader("abcdef");
  ASSERT_TRUE(r->Seek(2, kSeekStart));
  zarn::httpx::Reader& plain = *r;
  // The seek skips "ab" and the limit of 3 takes "cde", which leaves one byte for the last read.
  EXPECT_EQ(*zarn::httpx::ReadAll(plain, 3), "cde");
  EXPECT_EQ(r->Len(), 1);
  EXPECT_EQ(*ReadAll(*r), "f");
}

TEST(DumpTest, RequestMasksAndKeepsBody) {
  auto req = NewRequest("POST", "https://h.example/?A=1");
  ASSERT_TRUE(req);
  (*req)->Header.Set("Authorization", "HMAC-SHA256 Credential=AK/..., Signature=abc");
  (*req)->Header.Set("X-Security-Token", "tok");
  (*req)->Header.Set("Content-Type", "application/json");
  (*req)->Body = NewBytesReader("{\"a\":1}");
  (*req)->ContentLength = 7;
  auto dump = DumpRequestOut(**req, true, {"Authorization", "X-Security-Token"});
  ASSERT_TRUE(dump);
  EXPECT_EQ(*dump,
            "POST /?A=1 HTTP/1.1\r\nHost: h.example\r\nContent-Length: 7\r\nAuthorization: ****\r\n"
            "Content-Type: application/json\r\nX-Security-Token: ****\r\n\r\n{\"a\":1}");
  // The dump has already drained the first stream, so a second full read shows that a copy took
  // its place.
  auto again = ReadAll(*(*req)->Body);
  EXPECT_EQ(*again, "{\"a\":1}");
}

TEST(DumpTest, ResponseHead) {
  Response r;
  r.StatusCode = 404;
  r.Header.Set("X-Qvz-Logid", "id1");
  EXPECT_EQ(DumpResponseHead(r), "HTTP/1.1 404 Not Found\r\nX-Qvz-Logid: id1\r\n\r\n");
}

TEST(ErrorsTest, URLErrorText) {
  auto e = NewURLError("Post", "http://127.0.0.1:1/", NewNetOpError("dial", "dial tcp 127.0.0.1:1: connect: connection refused", false, false));
  EXPECT_EQ(e.Text(), "Post \"http://127.0.0.1:1/\": dial tcp 127.0.0.1:1: connect: connection refused");
  // URLError is the outer payload, while NetOpError is reached through the chain of causes.
  ASSERT_NE(zarn::AsError<URLError>(e), nullptr);
  EXPECT_EQ(zarn::AsError<NetOpError>(e)->Op, "dial");
}

}  // namespace
}  // namespace halvex::nethttp
