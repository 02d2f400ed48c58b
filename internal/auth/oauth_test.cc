/*
 * Checks the authorize URL, both token grants and the whole browser sign-in against a fake sign-in
 * service on a local port. The grant tests queue answers, call the function and then compare the
 * result and the recorded request forms. The browser tests go through BrowserSignIn, whose fake
 * authorize page redirects a scripted browser to the tool's callback, so code and state travel the
 * real path. Recorded requests are read by position, which makes the order of calls part of what
 * is checked.
 */
#include "internal/auth/oauth.h"

#include <gtest/gtest.h>

#include "internal/auth/pkce.h"
#include "internal/auth/testing_signin.h"
#include "base/httpx/httpx.h"
#include "tests/common/temp_home.h"
#include "base/url/url.h"
#include "tests/fake/fake_server.h"

namespace zarn::auth {
namespace {

using namespace std::chrono_literals;
namespace t = testing;

// Spelled out rather than taken from kTokenPath, so a change of that constant makes the route
// expectations fail.
constexpr std::string_view kTokenRoute = "/authorize/oauth/token";

using SignIn = t::FakeSignInService;

TEST(AuthURL, ListsItsParametersInKeyOrderWithoutTheVerifier) {
  Env env;
  env.vars["ZARNCLI_SIGNIN_URL"] = "http://127.0.0.1:9";
  // The whole string is compared, which fixes the key order and the escaping: ":" is "%3A" and "/"
  // is "%2F", also inside the redirect URI.
  EXPECT_EQ(BuildAuthURL("http://127.0.0.1:5000/oauth/callback", "CHAL", "S256", "st", kSameDeviceClientID, env),
            "http://127.0.0.1:9/authorize/oauth/authorize?client_id=qrn%3Asignin%3A%3A%3Adevtools%2Fsame-device"
            "&code_challenge=CHAL&code_challenge_method=S256"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Foauth%2Fcallback&response_type=code"
            "&scope=Console%3AAll%3AAll&state=st");
  EXPECT_EQ(TokenEndpoint(env), "http://127.0.0.1:9/authorize/oauth/token");
}

TEST(TokenEndpoint, CodeGrantSendsTheFormAndReadsTheAnswer) {
  SignIn s;
  // A session token made for user 777; the code under test reads UserID back out of it.
  std::string session = t::SessionToken(777);
  s.server.Expect().Method("POST").Path(std::string(kTokenRoute))
      .Header("Content-Type", "application/x-www-form-urlencoded")
      .Respond(200, t::TokenAnswer(" idt ", "rt1", 3600, t::STSAccessToken("AK", "SK", session)));
  auto r = ExchangeCodeForToken("the code", "http://127.0.0.1:1/oauth/callback", "verif", kSameDeviceClientID, s.env);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->IDToken, " idt ");
  EXPECT_EQ(r->RefreshToken, "rt1");
  EXPECT_EQ(r->ExpiresIn, 3600);
  EXPECT_EQ(r->STSAccessKey, "AK");
  EXPECT_EQ(r->STSSecretKey, "SK");
  EXPECT_EQ(r->STSSessionToken, session);
  EXPECT_EQ(r->UserID, "777");
  EXPECT_EQ(r->ClientID, kSameDeviceClientID);
  // The exact body shows form encoding, with the space in "the code" sent as "+", and keys in
  // sorted order.
  EXPECT_EQ(s.server.Requests().at(0).body,
            "client_id=qrn%3Asignin%3A%3A%3Adevtools%2Fsame-device&code=the+code&code_verifier=verif"
            "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Foauth%2Fcallback"
            "&scope=Console%3AAll%3AAll");
}

TEST(TokenEndpoint, CodeGrantWithoutSTSTakesThemFromOneRefresh) {
  SignIn s;
  // The two expectations tell the grants apart by their body, since both go to the same path.
  s.server.Expect().Method("POST").BodyContains("grant_type=authorization_code")
      .Respond(200, t::TokenAnswer("idt1", "rt1", 100, "not json"));
  s.server.Expect().Method("POST").BodyContains("grant_type=refresh_token")
      .Respond(200, t::TokenAnswer("idt2", "rt2", 900, t::STSAccessToken("AK2", "SK2", t::SessionToken(5))));
  auto r = ExchangeCodeForToken("c", "r", "v", kCrossDeviceClientID, s.env);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->IDToken, "idt2");
  EXPECT_EQ(r->RefreshToken, "rt2");
  EXPECT_EQ(r->STSAccessKey, "AK2");
  // The lifetime comes from the refresh, 900 and not 100, because the STS credentials came from
  // there.
  EXPECT_EQ(r->ExpiresIn, 900);
  EXPECT_EQ(r->UserID, "5");
  EXPECT_EQ(r->ClientID, kCrossDeviceClientID);
  // Form 1 is the second request: the refresh must send the token just received and keep the
  // cross-device client.
  auto form = s.Form(1);
  EXPECT_EQ(form.Get("refresh_token"), "rt1");
  EXPECT_EQ(form.Get("client_id"), kCrossDeviceClientID);
  EXPECT_FALSE(form.Has("scope"));
}

TEST(TokenEndpoint, AFailedRefreshInsideTheCodeGrantOnlyMeansNoSTS) {
  SignIn s;
  // There is a refresh token but no STS, the two conditions for the extra refresh.
  s.server.Expect().BodyContains("grant_type=authorization_code").Respond(200, t::TokenAnswer("idt1", "rt1", 100));
  s.server.Expect().BodyContains("grant_type=refresh_token").Respond(500, "oops");
  auto r = ExchangeCodeForToken("c", "r", "v", kSameDeviceClientID, s.env);
  ASSERT_TRUE(r) << r.error().Text();
  // The ID token of the first answer stands, untouched by the failed refresh.
  EXPECT_EQ(r->IDToken, "idt1");
  EXPECT_EQ(r->STSAccessKey, "");
  EXPECT_EQ(r->UserID, "");
}

TEST(TokenEndpoint, RefreshDefaultsTheClientAndKeepsTheRefreshTokenSent) {
  SignIn s;
  // The empty refresh token in the answer is what makes the result fall back to the one sent.
  s.server.Expect().Respond(200, t::TokenAnswer("idt", "", 60));
  auto r = RefreshIDToken("rt-sent", "", s.env);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->RefreshToken, "rt-sent");
  EXPECT_EQ(r->ClientID, kSameDeviceClientID);
  EXPECT_EQ(s.Form(0).Get("client_id"), kSameDeviceClientID);
  EXPECT_EQ(s.Form(0).Get("grant_type"), "refresh_token");
}

TEST(TokenEndpoint, FailuresGiveTheirMessages) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // The first row has status 200, so its blank id_token alone makes it fail. The third decodes but
  // has no error code, and the last is not JSON; both fall back to the status.
  const std::vector<Case> cases = {
      {200, R"({"id_token":"  ","access_token":"x"})",
       "token 交换返回空 id_token (HTTP 200 但响应缺 id_token 字段, 可能是 scope/配置变更)"},
      {400, R"({"error":"invalid_grant","error_description":"code expired"})",
       "token 交换失败: invalid_grant - code expired"},
      {400, R"({"error_description":"no error field"})", "token 交换失败: HTTP 400"},
      {500, "<html>busy</html>", "token 交换失败: HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A new service for each row, so no expectation or request carries over to the next.
    SignIn s;
    s.server.Expect().Respond(c.status, c.body);
    auto r = RefreshIDToken("rt", "cid", s.env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  SignIn s;
  s.server.Expect().Respond(200, "{not json");
  auto r = RefreshIDToken("rt", "cid", s.env);
  ASSERT_FALSE(r);
  // Only the prefix is compared, because the rest is the JSON parser's own text.
  EXPECT_TRUE(r.error().Text().starts_with("解析 token 响应失败: ")) << r.error().Text();
}

TEST(TokenEndpoint, ASignInHostThatNeverAnswersFailsAfterTheBound) {
  SignIn s;
  s.server.Expect().Hang();
  // 300 ms instead of the default 30 s keeps the test short.
  auto r = RefreshIDToken("rt", "", s.env, 300ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("token 交换请求失败: ")) << r.error().Text();
  // The cause must still be recognisable as a time-out after Wrap has put its own text in front.
  EXPECT_TRUE(httpx::IsTimeout(r.error())) << r.error().Text();
  s.server.Stop();
}

// The browser sign-in against a fake service whose authorize page sends the
// browser back to the callback with `code` and the state it was given (or
// `state_override`).
struct BrowserSignIn : SignIn {
  testutil::TempDir dir;
  store::files::TempHome home;
  BrowserSignIn(std::string code, std::string state_override = "") {
    // The path of a script in dir that stands in for the browser and follows the redirect to the
    // callback.
    env.vars["BROWSER"] = t::WriteFollowingBrowser(dir);
    // Captures by copy, since the handler runs after the constructor's parameters are gone.
    server.Expect().Method("GET").Path("/authorize/oauth/authorize").Handle([=](const fake::Request& r) {
      std::string state = state_override.empty() ? r.Param("state") : state_override;
      fake::Reply reply;
      reply.status = 302;
      // The code is appended without escaping, so tests must pass one made of plain URL
      // characters.
      reply.headers.emplace("Location", r.Param("redirect_uri") + "?code=" + code + "&state=" + state);
      return reply;
    });
  }
};

TEST(Authenticate, FullBrowserSignIn) {
  BrowserSignIn s("code-123");
  const std::string id_token = t::IDToken("2100000001", "alice", 42);
  // STS credentials are in this answer, so the sign-in makes just two requests: the authorize page
  // and this exchange.
  s.server.Expect().Method("POST").Path(std::string(kTokenRoute)).BodyContains("code=code-123")
      .Respond(200, t::TokenAnswer(id_token, "rt", 3600, t::STSAccessToken("AK", "SK", t::SessionToken(42))));
  ::testing::internal::CaptureStderr();
  auto r = Authenticate(s.env);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().Text() << "\n" << err;
  EXPECT_EQ(r->IDToken, id_token);
  EXPECT_EQ(r->STSAccessKey, "AK");
  EXPECT_EQ(r->UserID, "42");
  EXPECT_EQ(r->ClientID, kSameDeviceClientID);
  EXPECT_NE(err.find("正在打开浏览器进行Halvex SSO 认证..."), std::string::npos) << err;
  EXPECT_NE(err.find("Halvex SSO 认证成功！"), std::string::npos) << err;

  // The authorize request carried a valid challenge of the verifier that the
  // code exchange then proved.
  const fake::Request authz = s.server.Requests().at(0);
  // Request 0 is the authorize page and request 1 the code exchange; the checks below compare one
  // with the other.
  auto form = s.Form(1);
  EXPECT_EQ(authz.Param("code_challenge"), PKCEChallenge(form.Get("code_verifier")));
  EXPECT_EQ(authz.Param("code_challenge_method"), "S256");
  EXPECT_EQ(authz.Param("redirect_uri"), form.Get("redirect_uri"));
  EXPECT_TRUE(form.Get("redirect_uri").starts_with("http://127.0.0.1:"));
  // The verifier must not show up in the browser's URL, or the challenge would prove nothing.
  EXPECT_EQ(authz.query.find("code_verifier"), std::string::npos);
}

TEST(Authenticate, AWrongStateIsRefusedBeforeAnyTokenRequest) {
  // The page sends "forged" in place of the state it was given, while the code itself looks
  // normal.
  BrowserSignIn s("code-123", "forged");
  ::testing::internal::CaptureStderr();
  auto r = Authenticate(s.env);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "state 参数不匹配，可能存在安全风险");
  EXPECT_EQ(s.server.Requests().size(), 1u);  // only the authorize page
}

TEST(Authenticate, NoCallbackInTimeIsATimeOut) {
  SignIn s;
  store::files::TempHome home;
  // Starts and exits successfully without visiting the URL, so no callback ever comes and the wait
  // runs out.
  s.env.vars["BROWSER"] = "/bin/true";
  ::testing::internal::CaptureStderr();
  auto r = AuthenticateWith({.callback_wait = 200ms, .env = s.env});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "OAuth 认证超时（5分钟），请重试");
}

TEST(Authenticate, ABrowserThatCannotStartIsOnlyANote) {
  SignIn s;
  s.env.vars["BROWSER"] = "/nonexistent/browser";
  ::testing::internal::CaptureStderr();
  // The launch failure is printed and the wait still takes place, so the final error is the
  // time-out and not the failed launch.
  auto r = AuthenticateWith({.callback_wait = 100ms, .env = s.env});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_NE(err.find("无法自动打开浏览器: "), std::string::npos) << err;
  EXPECT_EQ(r.error().Text(), "OAuth 认证超时（5分钟），请重试");
}

}  // namespace
}  // namespace zarn::auth
