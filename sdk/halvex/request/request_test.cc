/*
 * Checks how a request is set up before it is sent: endpoint and host handling, body replay, user
 * agent, context, header copying and the info handed to interceptors. Most tests build a request
 * with NewTestRequest, change it through one method and read the result from HTTPRequest, the
 * object that would go out. Nothing here reaches a network, and the one Send call ends before its
 * Send handlers run.
 */
#include "sdk/halvex/request/request.h"

#include <gtest/gtest.h>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/request/test_util.h"
#include "sdk/halvex/types.h"
#include "tests/sdktest/sdktest.h"

namespace halvex::request {
namespace {

using testing::NewTestRequest;

using sdktest::StreamReader;

TEST(NewTest, MethodAndHost) {
  auto r = NewTestRequest("https://h.example:443", "");
  EXPECT_EQ(r->HTTPRequest->Method, "POST");
  EXPECT_EQ(r->HTTPRequest->Host, "h.example");
  EXPECT_EQ(r->HTTPRequest->Url.String(), "https://h.example:443/");
  EXPECT_FALSE(r->Error);

  EXPECT_EQ(NewTestRequest("https://h.example:8443")->HTTPRequest->Host, "h.example:8443");
  // Dropping port 80 also drops the IPv6 brackets, so [::1]:80 becomes ::1.
  EXPECT_EQ(NewTestRequest("http://[::1]:80")->HTTPRequest->Host, "::1");
  EXPECT_EQ(NewTestRequest("http://h.example:80", "GET")->HTTPRequest->Method, "GET");
}

// A port that is not a number is recorded in Error during construction instead of being thrown.
// Send then returns that same error object, and its Complete handlers still run once although no
// attempt was made.
TEST(NewTest, BadEndpointFailsAtOnceAndCompletesOnce) {
  Handlers h;
  int completes = 0, sends = 0;
  h.Complete.PushBack([&](Request&) { completes++; });
  h.Send.PushBack([&](Request&) { sends++; });
  auto r = NewTestRequest("http://h:abc", "", 3, h);
  ASSERT_TRUE(r->Error);
  EXPECT_EQ(halvexerr::Code(r->Error), "InvalidEndpointURL");
  EXPECT_EQ(halvexerr::Message(r->Error), "invalid endpoint uri");
  auto err = r->Send();
  EXPECT_TRUE(err.SameAs(r->Error));
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(sends, 0);
}

// A stream of unknown length is kept as the body for POST, but GET, HEAD and DELETE replace it
// with NoBody.
TEST(BodyTest, EmptyAndUnknownLengthBodies) {
  auto r = NewTestRequest("https://h.example");
  EXPECT_EQ(r->HTTPRequest->Body, nethttp::NoBody());

  auto post = NewTestRequest("https://h.example", "POST");
  post->SetReaderBody(std::make_shared<StreamReader>("abc"));
  EXPECT_NE(post->HTTPRequest->Body, nethttp::NoBody());
  EXPECT_FALSE(post->IsBodySeekable());
  EXPECT_EQ(*nethttp::ReadAll(*post->HTTPRequest->Body), "abc");

  for (const char* m : {"GET", "HEAD", "DELETE"}) {
    auto r2 = NewTestRequest("https://h.example", m);
    r2->SetReaderBody(std::make_shared<StreamReader>("abc"));
    EXPECT_EQ(r2->HTTPRequest->Body, nethttp::NoBody()) << m;
  }
}

TEST(BodyTest, ReplaysFromStartPositionAndClosesOldView) {
  auto r = NewTestRequest("https://h.example");
  auto stream = nethttp::NewBytesReader("0123456789abcdef");
  // Moving to offset 10 before handing the stream over makes 10 the replay start, so the body is
  // the last 6 of 16 bytes, "abcdef".
  ASSERT_TRUE(stream->Seek(10, nethttp::kSeekStart));
  r->SetReaderBody(stream);
  EXPECT_EQ(r->BodyStart, 10);
  // Holding the first view lets the test read it again after ResetBody has put a new one in its
  // place. Both views draw on one stream, so a late read through the old one must not move the
  // position of the new one.
  auto first = r->HTTPRequest->Body;
  char c;
  ASSERT_EQ(*first->Read(&c, 1), 1u);
  EXPECT_EQ(c, 'a');
  r->ResetBody();
  EXPECT_EQ(*first->Read(&c, 1), 0u);  // the old view reads as ended
  EXPECT_EQ(*nethttp::ReadAll(*r->HTTPRequest->Body), "abcdef");
  // GetBody gives a fresh view from the same start, even though the current body has just been
  // read to its end.
  auto again = r->HTTPRequest->GetBody();
  ASSERT_TRUE(again);
  EXPECT_EQ(*nethttp::ReadAll(**again), "abcdef");
}

TEST(UserAgentTest, AddAndHandler) {
  auto r = NewTestRequest("https://h.example");
  AddToUserAgent(*r, "tok");
  EXPECT_EQ(r->HTTPRequest->Header.Get("User-Agent"), "tok");
  // A second token is appended after a space and does not replace the first.
  AddToUserAgent(*r, "more");
  EXPECT_EQ(r->HTTPRequest->Header.Get("User-Agent"), "tok more");

  auto r2 = NewTestRequest("https://h.example");
  // Extra values are joined with "; " inside brackets after name and version; without extras that
  // part is left out, as r3 shows.
  MakeAddToUserAgentHandler("n", "1", {"x", "y"})(*r2);
  EXPECT_EQ(r2->HTTPRequest->Header.Get("User-Agent"), "n/1/(x; y)");
  auto r3 = NewTestRequest("https://h.example");
  MakeAddToUserAgentHandler("n", "1")(*r3);
  EXPECT_EQ(r3->HTTPRequest->Header.Get("User-Agent"), "n/1");
}

TEST(ContextTest, BindsAndExtends) {
  auto r = NewTestRequest("https://h.example");
  EXPECT_FALSE(r->HasContext());
  // Keeping the old pointer shows that SetContext swaps in a new HTTPRequest, so pointers taken
  // earlier do not see the context.
  auto old_http = r->HTTPRequest;
  std::string seen_action;
  r->Config.WithRegion("cn-beijing");
  // The hook receives the operation name and region, and the context it returns replaces the one
  // passed in. The background context has no deadline, so the deadline found below can come only
  // from the hook.
  r->Config.WithExtendContextWithMeta([&](const zarn::Ctx& ctx, const custom::RequestMetadata& m) {
    seen_action = m.Action + "@" + m.Region;
    return std::optional<zarn::Ctx>(ctx.WithTimeout(std::chrono::hours(1)));
  });
  r->SetContext(zarn::Ctx::Background());
  EXPECT_TRUE(r->HasContext());
  EXPECT_EQ(seen_action, "Op@cn-beijing");
  EXPECT_NE(r->HTTPRequest, old_http);  // a copy carries the context
  EXPECT_TRUE(r->Context().Deadline().has_value());
  EXPECT_TRUE(r->HTTPRequest->Context.Deadline().has_value());

  // A hook that returns an empty optional leaves no context to bind, and SetContext answers with
  // std::logic_error.
  r->Config.WithExtendContextWithMeta([](const zarn::Ctx&, const custom::RequestMetadata&) {
    return std::optional<zarn::Ctx>();
  });
  EXPECT_THROW(r->SetContext(zarn::Ctx::Background()), std::logic_error);
}

// A port is dropped only when it is the default of the URL's own scheme, compared without regard
// to case: https with port 80 keeps h:80. Brackets go only together with a dropped port, so [::1]
// without a port stays as it is.
TEST(HostTest, SanitizeRules) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://h:443/", "h"}, {"http://h:80/", "h"}, {"HTTP://h:80/", "h"}, {"https://h:80/", "h:80"},
      {"http://[::1]:80/", "::1"}, {"http://[::1]/", "[::1]"}, {"https://h/", "h"},
  };
  for (const auto& c : cases) {
    auto req = nethttp::NewRequest("GET", c.url);
    ASSERT_TRUE(req);
    SanitizeHostForHeader(**req);
    EXPECT_EQ((*req)->Host, c.host) << c.url;
  }
}

TEST(CopyHTTPRequestTest, OwnHeadersAndGivenBody) {
  auto req = *nethttp::NewRequest("POST", "https://h/");
  req->Header.Add("X-A", "1");
  req->Header.Add("X-A", "2");
  req->Body = nethttp::NewBytesReader("x");
  auto c = CopyHTTPRequest(*req, nullptr);
  EXPECT_FALSE(c->Body);
  // Changing the copy must leave the original's two X-A values alone, which proves the header map
  // is not shared.
  c->Header.Set("X-A", "3");
  EXPECT_EQ(req->Header.Values("X-A").size(), 2u);
  EXPECT_EQ(c->Url.String(), "https://h/");
}

TEST(MergeRequestInfoTest, Snapshot) {
  auto r = NewTestRequest("https://h.example");
  nlohmann::json in = {{"a", 1}};
  r->Params = Value::JSON(&in);
  r->Error = zarn::Error::New("e");
  auto info = r->MergeRequestInfo();
  EXPECT_FALSE(info.Context);
  EXPECT_EQ(info.Name, "Op");
  EXPECT_EQ(info.Method, "");
  EXPECT_EQ(info.URI, "");
  // Header and Input point at the live objects and are not copies, so the info must not outlive
  // the request's HTTPRequest or the caller's input.
  EXPECT_EQ(info.Header, &r->HTTPRequest->Header);
  EXPECT_EQ(info.Input->JSONObject(), &in);
  EXPECT_TRUE(info.Error.SameAs(r->Error));
}

}  // namespace
}  // namespace halvex::request
