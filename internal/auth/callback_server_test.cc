/*
 * Tests the callback server over real loopback HTTP. A test starts a server on port 0, reads the
 * chosen port back with Port(), sends GET requests through Fetch, then compares the page with what
 * Wait hands over. Requests run to completion before Wait is called, so the tests also rely on the
 * server keeping a result until somebody asks for it.
 */
#include "internal/auth/callback_server.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/httpx/httpx.h"

namespace zarn::auth {
namespace {

using namespace std::chrono_literals;

struct Got {
  int status = 0;
  std::string body;
  std::string content_type;
};

// A failed request is recorded as a test failure and gives status 0, so the caller's own checks
// still run. A body that cannot be read comes back as empty text with the status kept.
Got Fetch(const std::string& url) {
  httpx::Client client(httpx::ClientOptions{.timeout = 10s});
  auto resp = client.Do(Ctx::Background(), httpx::Request{.method = "GET", .url = url});
  if (!resp) {
    ADD_FAILURE() << resp.error().Text();
    return {};
  }
  auto body = resp->ReadBody();
  return {resp->status, body ? *body : "", resp->header.Get("Content-Type")};
}

TEST(CallbackServer, AnswersAndDeliversPerQuery) {
  struct Case {
    std::string query;
    std::string page_part;  // a piece of the page shown
    std::string code, state, err;
  };
  // The rows cover decoding and escaping: "+" becomes a space, "Error" works like "error", and
  // "%3Cb%3E" shows as "&lt;b&gt;" in the page but stays "<b>" in the error text.
  const std::vector<Case> cases = {
      {"?code=c1&state=s1", "<h1>认证成功</h1>", "c1", "s1", ""},
      {"?error=access_denied", "<p>描述: 未知错误</p>", "", "", "OAuth 错误: access_denied - 未知错误"},
      {"?Error=denied&error_description=no+way", "<p>错误: denied</p><p>描述: no way</p>", "", "",
       "OAuth 错误: denied - no way"},
      {"?error=%3Cb%3E&error_description=a%26%27%22", "<p>错误: &lt;b&gt;</p><p>描述: a&amp;&#39;&#34;</p>", "", "",
       "OAuth 错误: <b> - a&'\""},
      {"?code=c1", "缺少必要的认证参数", "", "", "缺少必要的 OAuth 参数"},
      {"", "缺少必要的认证参数", "", "", "缺少必要的 OAuth 参数"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Each row needs its own server, because a server delivers one result only.
    auto srv = StartCallbackServer({"127.0.0.1:0", "/oauth/callback"});
    ASSERT_TRUE(srv) << srv.error().Text();
    const std::string base = "http://127.0.0.1:" + std::to_string((*srv)->Port());
    Got got = Fetch(base + "/oauth/callback" + c.query);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type, "text/html; charset=utf-8");
    EXPECT_NE(got.body.find(c.page_part), std::string::npos) << got.body;
    auto r = (*srv)->Wait(1s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->state, c.state);
    EXPECT_EQ(r->err.Text(), c.err);
  }
}

TEST(CallbackServer, OnlyTheFirstRequestDeliversAndOtherPathsAre404) {
  auto srv = StartCallbackServer({"127.0.0.1:0", "/oauth/callback"});
  ASSERT_TRUE(srv);
  const std::string base = "http://127.0.0.1:" + std::to_string((*srv)->Port());
  EXPECT_EQ(Fetch(base + "/favicon.ico").status, 404);
  // The 404 before this must not use up the single delivery.
  EXPECT_FALSE((*srv)->Wait(50ms).has_value());
  EXPECT_EQ(Fetch(base + "/oauth/callback?code=first&state=s").status, 200);
  Got second = Fetch(base + "/oauth/callback?code=second&state=s");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "");
  auto r = (*srv)->Wait(1s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "first");
}

TEST(CallbackServer, AnAddressInUseIsReported) {
  auto first = StartCallbackServer({"127.0.0.1:0", "/cb"});
  ASSERT_TRUE(first);
  // `first` stays in scope to the end of the test, which keeps the port taken while the second
  // start is tried.
  const std::string addr = "127.0.0.1:" + std::to_string((*first)->Port());
  auto second = StartCallbackServer({addr, "/cb"});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Text().starts_with("无法启动回调服务器 (" + addr + "): listen tcp " + addr + ": "))
      << second.error().Text();
}

}  // namespace
}  // namespace zarn::auth
