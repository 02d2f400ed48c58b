// The sign-in flows as a user runs them: separate processes, a fresh home,
// a fake sign-in service on 127.0.0.1 and a stand-in browser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "base/core/json_library.h"
#include "internal/auth/base64.h"
#include "internal/auth/testing_signin.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn::e2e {
namespace {

namespace t = auth::testing;

// One fake service and one home shared by every helper run of a test, so a second process can pick
// up the pending file the first one left.
struct SignInRuns {
  fake::FakeServer signin;
  testutil::TempDir home{"zarn-signin-home-"};
  // Initialised from home, so it has to stay declared after it.
  std::string pending = home.Join(".zarncli/.sso-pending.json");

  // The service address is set last and replaces any the caller passed, so a run talks to the fake
  // service.
  RunResult Helper(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env["ZARNCLI_SIGNIN_URL"] = signin.BaseURL();
    return RunProcess({.args = std::move(args),
                       .env = std::move(env),
                       .time_limit = std::chrono::seconds(60),
                       .program = ZARN_SIGNIN_HELPER,
                       .home = home.Path()});
  }
  // Set this up before the run that trades its code for tokens. The helper prints three of these
  // values: the ID token for 1001, then AK-1, then the 5 from the session token as the user id.
  void ExpectTokenExchange() {
    signin.Expect().Method("POST").Path("/authorize/oauth/token")
        .Respond(200, t::TokenAnswer(t::IDToken("1001"), "rt", 3600, t::STSAccessToken("AK-1", "SK", t::SessionToken(5))));
  }
};

// Skips the six characters of "state=" and takes at most 32 more. A missing or shorter state gives
// a shorter string, which the caller's size check catches.
std::string StateOf(const std::string& url) {
  auto pos = url.find("state=");
  return pos == std::string::npos ? "" : url.substr(pos + 6, 32);
}

TEST(SignInProcesses, NoBrowserSignInSpansTwoRuns) {
  SignInRuns s;
  RunResult start = s.Helper({"start"});
  ASSERT_EQ(start.exit_code, 0) << start;
  EXPECT_NE(start.err.find("请在任意设备的浏览器中打开以下 URL"), std::string::npos) << start;
  const std::string state = StateOf(start.out);
  ASSERT_EQ(state.size(), 32u) << start;
  struct stat st {};
  ASSERT_EQ(::stat(s.pending.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  s.ExpectTokenExchange();
  // The pasted text carries the state printed by the first run, because the second process shares
  // nothing with it but the home folder. The newline added below stands for what a paste often
  // brings along.
  const std::string pasted = auth::Base64Encode("code=c-77&state=" + state, auth::Base64::kStd);
  RunResult done = s.Helper({"complete", pasted + "\n"});
  ASSERT_EQ(done.exit_code, 0) << done;
  EXPECT_EQ(done.out, t::IDToken("1001") + "\nAK-1\n5\n");
  EXPECT_NE(done.err.find("Halvex SSO 认证成功!"), std::string::npos) << done;
  EXPECT_FALSE(std::filesystem::exists(s.pending));
  // The token exchange is the first request the service sees, so the start run must not have
  // called it.
  auto form = zarn::url::ParseQuery(s.signin.Requests().at(0).body).values;
  EXPECT_EQ(form.Get("code"), "c-77");
  EXPECT_EQ(form.Get("client_id"), auth::kCrossDeviceClientID);
}

TEST(SignInProcesses, AStaleSignInIsRemovedWithTheExpiryMessage) {
  SignInRuns s;
  // Milliseconds since the epoch, the unit of created_at_ms. Going back 601,000 ms makes the
  // session 10 minutes and 1 second old, just past the 10 minutes named in the message.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  s.home.WriteFile(".zarncli/.sso-pending.json",
                   nlohmann::json{{"code_verifier", "v"},
                                  {"state", "s"},
                                  {"redirect_uri", "r"},
                                  {"client_id", "c"},
                                  {"created_at_ms", now - 601'000}}
                       .dump(2));
  // No token exchange is set up here: the run has to stop at the expired session, before it needs
  // the service.
  RunResult r = s.Helper({"complete", "Y29kZT1j"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.err, "无浏览器登录会话已过期 (超过 10 分钟), 请重新运行 `zarncli auth login --no-browser`\n");
  EXPECT_FALSE(std::filesystem::exists(s.pending));
}

TEST(SignInProcesses, BrowserSignInThroughTheLoopbackCallback) {
  SignInRuns s;
  testutil::TempDir bin;
  // Plays the user's approval: redirects at once to the redirect_uri the program sent, with a code
  // and the same state. The browser has to follow that redirect for the loopback callback to be
  // reached.
  s.signin.Expect().Method("GET").Path("/authorize/oauth/authorize").Handle([](const fake::Request& r) {
    fake::Reply reply;
    reply.status = 302;
    reply.headers.emplace("Location", r.Param("redirect_uri") + "?code=c-1&state=" + r.Param("state"));
    return reply;
  });
  s.ExpectTokenExchange();
  RunResult r = s.Helper({"browser"}, {{"BROWSER", t::WriteFollowingBrowser(bin)}});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, t::IDToken("1001") + "\nAK-1\n5\n");
  EXPECT_NE(r.err.find("Halvex SSO 认证成功！"), std::string::npos) << r;
}

}  // namespace
}  // namespace zarn::e2e
