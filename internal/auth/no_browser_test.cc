/*
 * Runs the two-step sign-in against a fake sign-in service and a temporary home directory. The
 * NoBrowser fixture starts a sign-in, hands back the pending record, and completes it with text
 * the test builds from that record's state, as the service's page would. The cases cover the
 * pending file's format and lifetime, the checks on pasted text, and which outcomes remove the
 * file. Age checks go through LoadPendingAt with a given time, so they need no waiting.
 */
#include "internal/auth/no_browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sstream>

#include "internal/auth/base64.h"
#include "internal/auth/env_file.h"
#include "internal/auth/pending_signin.h"
#include "internal/auth/pkce.h"
#include "internal/auth/testing_signin.h"
#include "base/jsonx/json.h"
#include "tests/common/temp_home.h"
#include "base/url/url.h"
#include "tests/fake/fake_server.h"

namespace zarn::auth {
namespace {

using namespace std::chrono_literals;
namespace t = testing;
using store::files::FileMode;
using store::files::ReadText;

// Points env at a fresh home, so each test begins without a pending file and leaves the real one
// alone.
struct NoBrowser : t::FakeSignInService {
  store::files::TempHome home;
  NoBrowser() { env.home = home.path(); }

  // Starts a sign-in (its instructions swallowed) and returns the pending record.
  NoBrowserPending Start() {
    ::testing::internal::CaptureStderr();
    auto url = StartNoBrowserAuth(env);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(url);
    // Dereferenced without a check: a failed start is only noted by the EXPECT above, so this
    // relies on the file having been written.
    return *LoadPending(env);
  }
  Result<AuthResult> Complete(std::string_view pasted) {
    ::testing::internal::CaptureStderr();
    auto r = CompleteNoBrowserAuth(pasted, env);
    // Standard error is captured both to keep the test output quiet and to let tests look for the
    // success line.
    last_stderr = ::testing::internal::GetCapturedStderr();
    return r;
  }
  bool Pending() const { return std::filesystem::exists(PendingPath(env)); }
  std::string last_stderr;
};

// Builds what the user would copy from the page: the query text in standard Base64.
std::string Pasted(std::string_view query) { return Base64Encode(query, Base64::kStd); }

TEST(NoBrowser, StartSavesThePendingSignInAndPrintsTheURL) {
  NoBrowser nb;
  ::testing::internal::CaptureStderr();
  auto url = StartNoBrowserAuth(nb.env);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(url) << url.error().Text();
  const std::string authorize = nb.server.BaseURL() + "/authorize/oauth/authorize";
  EXPECT_EQ(err, "请在任意设备的浏览器中打开以下 URL 完成Halvex SSO 认证：\n\n" + *url +
                     "\n\n完成登录后, 浏览器页面会显示一段授权码 (base64 字符串).\n");

  // Owner read and write only, because the file holds the PKCE verifier.
  EXPECT_EQ(FileMode(PendingPath(nb.env)), 0600u);
  const std::string text = ReadText(PendingPath(nb.env));
  EXPECT_NE(text.back(), '\n');
  // ordered_json keeps the keys as they stand in the file, so the comparison below checks their
  // order too.
  auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code_verifier", "state", "redirect_uri", "client_id", "created_at_ms"}));
  EXPECT_EQ(j["redirect_uri"], authorize);
  EXPECT_EQ(j["client_id"], kCrossDeviceClientID);
  // The time of writing is not known exactly, so one minute of difference is allowed.
  EXPECT_NEAR(j["created_at_ms"].get<double>(), double(NowMs()), 60'000.0);
  // These 20 characters also fix the layout: a brace, a newline, two spaces, the 15 characters of
  // the quoted key, and a colon.
  EXPECT_EQ(text.substr(0, 20), "{\n  \"code_verifier\":");

  auto q = zarn::url::ParseQuery(url->substr(url->find('?') + 1)).values;
  EXPECT_TRUE(url->starts_with(authorize + "?"));
  EXPECT_EQ(q.Get("client_id"), kCrossDeviceClientID);
  EXPECT_EQ(q.Get("redirect_uri"), authorize);
  EXPECT_EQ(q.Get("state"), j["state"]);
  // The URL carries only the challenge; recomputing it from the saved verifier proves that the two
  // belong together.
  EXPECT_EQ(q.Get("code_challenge"), PKCEChallenge(j["code_verifier"].get<std::string>()));
}

TEST(NoBrowser, CompletionExchangesTheCodeAndClearsTheSignIn) {
  NoBrowser nb;
  NoBrowserPending p = nb.Start();
  // The answer already holds STS credentials, so no refresh request follows the exchange.
  nb.server.Expect().Method("POST").Path("/authorize/oauth/token")
      .Respond(200, t::TokenAnswer(t::IDToken("1001"), "rt", 3600, t::STSAccessToken("AK", "SK", t::SessionToken(3))));
  // Blanks and the newline around the text stand for a careless paste and must be trimmed before
  // decoding.
  auto r = nb.Complete("  " + Pasted("code=the-code&state=" + p.State) + "\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->STSAccessKey, "AK");
  EXPECT_EQ(r->ClientID, kCrossDeviceClientID);
  EXPECT_NE(nb.last_stderr.find("Halvex SSO 认证成功!"), std::string::npos) << nb.last_stderr;
  EXPECT_FALSE(nb.Pending());
  auto form = nb.Form(0);
  EXPECT_EQ(form.Get("code"), "the-code");
  // The verifier and redirect URI sent must be the ones saved at the start, since the completion
  // has no other source for them.
  EXPECT_EQ(form.Get("code_verifier"), p.CodeVerifier);
  EXPECT_EQ(form.Get("redirect_uri"), p.RedirectURI);
  EXPECT_EQ(form.Get("client_id"), kCrossDeviceClientID);
}

TEST(NoBrowser, URLSafeTextDecodesThroughTheSecondAttempt) {
  NoBrowser nb;
  NoBrowserPending p = nb.Start();
  // A code whose standard encoding holds "+" or "/", so only the URL-safe
  // alphabet reads its URL-safe form.
  std::string query;
  // The run of "?" shifts the bytes until the encoding holds a character that differs between the
  // alphabets. With i = 0 the text starts "code=?0", and "?" (binary 00111111) is the third byte
  // of its group. Its low six bits are 63, which is "/" in the standard alphabet and "_" in the
  // URL-safe one, so the first pass is enough.
  for (int i = 0; query.empty() || Pasted(query).find_first_of("+/") == std::string::npos; ++i) {
    query = "code=" + std::string(i % 7 + 1, '?') + std::to_string(i) + "&state=" + p.State;
  }
  // No STS in this answer, so the exchange goes on to try a refresh; that one fails below and the
  // sign-in must still succeed.
  nb.server.Expect().Respond(200, t::TokenAnswer(t::IDToken("1001"), "rt", 3600));
  nb.server.Allow().Respond(500);  // the refresh try for STS
  auto r = nb.Complete(Base64Encode(query, Base64::kURL));
  ASSERT_TRUE(r) << r.error().Text();
}

TEST(NoBrowser, BadPastedTextsKeepTheSignInPending) {
  NoBrowser nb;
  NoBrowserPending p = nb.Start();
  struct Case {
    std::string pasted;
    std::string want;
  };
  // Listed with the exact message for each check. "@@@@" fails in both alphabets, and the double
  // quotes around the decoded text in the third case come from gofmt::Quote. None of these reaches
  // the token exchange.
  const std::vector<Case> cases = {
      {" \n", "授权码不能为空"},
      {"@@@@", "授权码 base64 解码失败: illegal base64 data at input byte 0"},
      {Pasted("state=" + p.State), "授权码缺少 code 参数 (解码后内容: \"state=" + p.State + "\")"},
      {Pasted("code=c&state=%zz"), "解析授权码内容失败: invalid URL escape \"%zz\""},
      {Pasted("code=c&state=other"), "state 参数不匹配,可能存在安全风险 (CSRF)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    auto r = nb.Complete(c.pasted);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(nb.Pending());
  }
  // A refused exchange too: the same text may be pasted again.
  nb.server.Expect().Respond(400, R"({"error":"invalid_grant","error_description":"used"})");
  auto r = nb.Complete(Pasted("code=c&state=" + p.State));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "token 交换失败: invalid_grant - used");
  EXPECT_TRUE(nb.Pending());
}

// A second start replaces the pending file, so the first state no longer matches anything.
TEST(NoBrowser, OnlyTheLatestStartCounts) {
  NoBrowser nb;
  NoBrowserPending first = nb.Start();
  NoBrowserPending second = nb.Start();
  ASSERT_NE(first.State, second.State);
  EXPECT_EQ(nb.Complete(Pasted("code=c&state=" + first.State)).error().Text(),
            "state 参数不匹配,可能存在安全风险 (CSRF)");
}

TEST(NoBrowser, PendingFileStates) {
  NoBrowser nb;
  EXPECT_EQ(LoadPending(nb.env).error().Text(),
            "没有待完成的无浏览器登录会话, 请先运行 `zarncli auth login --no-browser` 获取授权 URL");
  // The pending file is loaded before the pasted text is looked at, so a missing session is
  // reported rather than the bad text "x".
  EXPECT_EQ(nb.Complete("x").error().Text(), LoadPending(nb.env).error().Text());

  const std::string expired =
      "无浏览器登录会话已过期 (超过 10 分钟), 请重新运行 `zarncli auth login --no-browser`";
  const int64_t t0 = 1'700'000'000'000;
  // SavePending returns an Error, which is false on success.
  ASSERT_FALSE(SavePending({"v", "s", "r", "c", t0}, nb.env));
  EXPECT_TRUE(LoadPendingAt(t0 + 600'000, nb.env));  // exactly ten minutes: still valid
  // One second past the 600,000 ms limit. Loading an expired record also deletes its file, as the
  // check on Pending shows.
  auto late = LoadPendingAt(t0 + 601'000, nb.env);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), expired);
  EXPECT_FALSE(nb.Pending());

  // A creation time of 0 is simply very old and gets the ordinary expiry message.
  ASSERT_FALSE(SavePending({"v", "s", "r", "c", 0}, nb.env));
  EXPECT_EQ(LoadPendingAt(t0, nb.env).error().Text(), expired);
  EXPECT_FALSE(nb.Pending());

  // Corrupt and incomplete files are reported and left alone.
  store::files::WriteText(PendingPath(nb.env), "{not json");
  EXPECT_TRUE(LoadPendingAt(t0, nb.env).error().Text().starts_with(
      "解析登录会话失败 (文件可能损坏, 请重新运行 `zarncli auth login --no-browser`): "));
  EXPECT_TRUE(nb.Pending());
  // With a creation time of 1 this record is long expired too. The incomplete message and the
  // surviving file show that the contents are judged before the age.
  store::files::WriteText(PendingPath(nb.env), R"({"code_verifier":"v","state":"","created_at_ms":1})");
  EXPECT_EQ(LoadPendingAt(t0, nb.env).error().Text(), "登录会话内容不完整, 请重新运行 `zarncli auth login --no-browser`");
  EXPECT_TRUE(nb.Pending());
}

// Creation times from the file are outside values: ones near the ends of
// the 64-bit range are expired (or not) without overflowing the age.
TEST(NoBrowser, ExtremeCreationTimesDoNotOverflowTheAge) {
  NoBrowser nb;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t t0 = 1'700'000'000'000;
  struct Case {
    int64_t created, now;
    bool valid;
  };
  // A plain now - created would overflow in several rows: for created = -1 and now = kMax it would
  // be kMax + 1. The last row goes past the other end, where kMin - kMax lies far below kMin.
  const Case cases[] = {
      {kMin, t0, false},
      {kMin + 1, t0, false},
      {-1, kMax, false},
      {kMin, kMax, false},
      {kMax, t0, true},  // from the future: not yet past its ten minutes
      {kMax, kMin, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.created) + " at " + std::to_string(c.now));
    // Written anew for each row, because loading an expired record removes the file.
    ASSERT_FALSE(SavePending({"v", "s", "r", "c", c.created}, nb.env));
    EXPECT_EQ(static_cast<bool>(LoadPendingAt(c.now, nb.env)), c.valid);
  }
}

TEST(NoBrowser, InteractiveRunReadsOneLine) {
  NoBrowser nb;
  // The text is there but no newline ends it, which counts as input closed before the user pressed
  // Enter.
  std::istringstream closed("no newline at the end");
  ::testing::internal::CaptureStderr();
  auto r = AuthenticateNoBrowser(closed, nb.env);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "读取授权码失败: EOF");
  // The prompt is the last thing printed, so the instructions came out before the read.
  EXPECT_TRUE(err.ends_with("把那段授权码粘贴到此处后回车:\n授权码: ")) << err;

  // A full run: the test plays the user, reading the state from the file.
  nb.server.Expect().Respond(200, t::TokenAnswer(t::IDToken("1001"), "", 3600, t::STSAccessToken("AK", "S", "T")));
  // The state exists only once AuthenticateNoBrowser has saved it, so the input cannot be prepared
  // in advance. The first read calls underflow, which then loads the pending file and builds the
  // line; later calls find str() filled and do not build it again. If loading fails, a bare
  // newline is supplied, so the run ends with the empty-text error.
  struct PasteOnRead : std::stringbuf {
    const Env* env = nullptr;
    int_type underflow() override {
      if (str().empty()) {
        auto p = LoadPending(*env);
        str(p ? Pasted("code=c&state=" + p->State) + "\n" : std::string("\n"));
      }
      return std::stringbuf::underflow();
    }
  } buf;
  buf.env = &nb.env;
  std::istream in(&buf);
  ::testing::internal::CaptureStderr();
  auto ok = AuthenticateNoBrowser(in, nb.env);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->STSAccessKey, "AK");
  EXPECT_FALSE(nb.Pending());
}

}  // namespace
}  // namespace zarn::auth
