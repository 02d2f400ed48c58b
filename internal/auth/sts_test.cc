/*
 * These tests drive the STS credential code through real files in a temporary home and a fake
 * token endpoint. They follow credentials from an identity's own sts.json to the session in the
 * credential file and then to a refresh, and check which source wins and where new values are
 * written. Most cases write the stored state first, set the endpoint's answer next, then call one
 * entry point and read the files back. Session and identities share one environment, so a refresh
 * for one account can change whose session it is. Expiries are absolute milliseconds, while token
 * lifetimes are seconds.
 */
#include "internal/auth/sts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "base/core/json_library.h"
#include "base/files/files.h"
#include "base/files/write_guard.h"
#include "base/url/url.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/oauth.h"
#include "internal/auth/store_lock.h"
#include "internal/auth/testing_signin.h"
#include "tests/common/temp_home.h"
#include "tests/fake/fake_server.h"

namespace zarn::auth {
namespace {

using namespace std::chrono_literals;
namespace t = testing;
using store::files::FileMode;
using store::files::TempHome;

// The keys match the account ids used in the ID tokens: a token for sub "1001" belongs to kA and
// one for "2002" to kB. Changing one side alone breaks every check on ownership.
const IdentityKey kA("halv-1001");
const IdentityKey kB("halv-2002");

// Turns an offset from now into an absolute expiry in milliseconds. In(10) falls inside the
// sixty-second margin and so counts as stale, while In(3600) is fresh.
int64_t In(int64_t seconds) { return NowMs() + seconds * 1000; }

// A temporary home and a fake token endpoint.
struct Home : t::FakeSignInService {
  TempHome home;
  // The base class has already put the fake endpoint's URL into env, so only the home folder is
  // left to set here.
  Home() { env.home = home.path(); }
  // The credential file's session is account `sub`'s.
  void EnvSession(std::string_view sub, std::string_view refresh = "rt-env") {
    ASSERT_FALSE(SaveToken(t::IDToken(sub), env));
    // An empty `refresh` writes no refresh token at all, which gives a session that cannot be
    // renewed.
    if (!refresh.empty()) {
      ASSERT_FALSE(SaveRefreshToken(refresh, env));
    }
  }
  std::string IdentityFile(const IdentityKey& k, std::string_view f) { return IdentityDir(k, env) + "/" + std::string(f); }
};

// Refreshers that hand out `give` and count calls.
struct FakeRefreshers {
  int session_calls = 0;
  int identity_calls = 0;
  STSRefreshers refreshers;
  // Both lambdas keep a pointer to this object for their counters, so it must stay where it was
  // built; a copy would go on counting in the first one.
  explicit FakeRefreshers(HalvSTSCredentials give)
      : refreshers{[this, give]() -> Result<HalvSTSCredentials> {
                     ++session_calls;
                     return give;
                   },
                   [this, give](const IdentityKey&) -> Result<HalvSTSCredentials> {
                     ++identity_calls;
                     return give;
                   }} {}
  operator const STSRefreshers&() const { return refreshers; }
};

// With 60 000 ms left the credentials already count as expired, with 61 000 ms they do not. Zero
// and negative expiries are expired whatever the clock says.
TEST(STSExpiry, StaleFromSixtySecondsBeforeTheExpiry) {
  const int64_t now = 1'700'000'000'000;
  EXPECT_TRUE(IsHalvSTSExpiredAt(now + 60'000, now));
  EXPECT_FALSE(IsHalvSTSExpiredAt(now + 61'000, now));
  EXPECT_TRUE(IsHalvSTSExpiredAt(0, now));
  EXPECT_TRUE(IsHalvSTSExpiredAt(-5, now));
  EXPECT_FALSE(IsHalvSTSExpired(In(3600)));
}

TEST(STSStorage, CredentialFileRoundTripAndErrors) {
  TempHome home;
  auto none = LoadHalvSTS(home.env());
  ASSERT_FALSE(none);
  EXPECT_TRUE(store::files::IsNotExist(none.error()));

  // The expiry is stored as quoted decimal text in the credential file, so the test checks the raw
  // line as well as the loaded number.
  ASSERT_FALSE(SaveHalvSTS("AK", "SK", "TOK", 1234, home.env()));
  auto got = LoadHalvSTS(home.env());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->AccessKey, "AK");
  EXPECT_EQ(got->ExpiresAtMs, 1234);
  EXPECT_NE(store::files::ReadText(Path(home.env())).find("HALVEX_STS_EXPIRES_AT_MS=\"1234\""), std::string::npos);

  // Only the expiry is overwritten. The keys saved above stay in the file, so loading gets as far
  // as the expiry and reports that, not incomplete credentials.
  ASSERT_FALSE(saveEnvVars({{std::string(kEnvSTSExpiresAtMs), "soon"}}, home.env()));
  EXPECT_EQ(LoadHalvSTS(home.env()).error().Text(),
            "解析 HALVEX_STS_EXPIRES_AT_MS 失败: strconv.ParseInt: parsing \"soon\": invalid syntax");
  ASSERT_FALSE(saveEnvVars({{std::string(kEnvSTSExpiresAtMs), ""}}, home.env()));
  EXPECT_EQ(LoadHalvSTS(home.env()).error().Text(), "缺少 HALVEX_STS_EXPIRES_AT_MS");

  // An unrelated variable shows that clearing removes the STS lines alone and keeps the file with
  // the rest of its content.
  ASSERT_FALSE(saveEnvVars({{"OTHER", "x"}}, home.env()));
  ASSERT_FALSE(ClearHalvSTS(home.env()));
  EXPECT_EQ(LoadHalvSTS(home.env()).error().Text(), "未找到完整的Halvex STS 凭证");
  EXPECT_EQ(store::files::ReadText(Path(home.env())), "OTHER=\"x\"\n");
}

// All three sources hold fresh credentials with different access keys, so the key that comes back
// tells which one was used.
TEST(EnsureFreshSTS, TheIdentitysOwnFreshFileComesFirst) {
  Home e;
  FakeRefreshers refreshers({"R", "R", "R", In(3600)});
  ASSERT_FALSE(SaveHalvSTSToIdentity(kA, "AK-A", "SK-A", "T-A", In(3600), e.env));
  e.EnvSession("1001");
  ASSERT_FALSE(SaveHalvSTS("AK-ENV", "SK", "T", In(3600), e.env));
  auto got = EnsureFreshHalvSTSForIdentity(kA, refreshers, e.env);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->AccessKey, "AK-A");
  EXPECT_EQ(refreshers.identity_calls, 0);
}

TEST(EnsureFreshSTS, CredentialFileSTSServeOnlyTheirOwnIdentity) {
  Home e;
  FakeRefreshers refreshers({"AK-NEW", "SK", "T", In(3600)});
  e.EnvSession("1001");
  ASSERT_FALSE(SaveHalvSTS("AK-ENV", "SK", "T", In(3600), e.env));

  // The empty key: the session's STS, and no identity folder is touched.
  auto session = EnsureFreshHalvSTS(refreshers, e.env);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->AccessKey, "AK-ENV");
  EXPECT_FALSE(std::filesystem::exists(IdentitiesDir(e.env)));

  // The session's own identity: returned and copied into its sts.json.
  auto mine = EnsureFreshHalvSTSForIdentity(kA, refreshers, e.env);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->AccessKey, "AK-ENV");
  EXPECT_EQ(LoadIdentitySTS(kA, e.env)->AK, "AK-ENV");

  // Another identity: a refresh follows instead.
  EXPECT_EQ(refreshers.identity_calls, 0);
  // The fake refresher returns credentials but writes no file, so the session still belongs to
  // account 1001 when the identity is checked afterwards.
  auto other = EnsureFreshHalvSTSForIdentity(kB, refreshers, e.env);
  EXPECT_EQ(refreshers.identity_calls, 1);
  EXPECT_EQ(refreshers.session_calls, 0);
  // The refresh left the session on account 1001, so the identity check fails.
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(),
            "refresh 后身份校验失败: 请求 \"halv-2002\", .env 实际 \"halv-1001\" (请重新登录目标 identity)");
  // The refresher's AK-NEW must not be filed under kB, because nothing showed that it belongs to
  // that account.
  EXPECT_FALSE(LoadIdentitySTS(kB, e.env));
}

// With an empty home nothing stored can answer, so both calls reach the refresher. An empty
// function there has to come back as an error instead of being called.
TEST(EnsureFreshSTS, MissingRefreshersFail) {
  Home e;
  EXPECT_EQ(EnsureFreshHalvSTS(STSRefreshers{}, e.env).error().Text(), "STS refresher not initialized");
  EXPECT_EQ(EnsureFreshHalvSTSForIdentity(kA, STSRefreshers{}, e.env).error().Text(), "identity STS refresher not initialized");
}

TEST(EnsureFreshSTS, NoCredentialFileMeansNoRefreshToken) {
  Home e;
  auto got = EnsureFreshHalvSTS(DefaultSTSRefreshers(e.env), e.env);
  ASSERT_FALSE(got);
  // Only the start of the message is compared, since the path that follows differs with each
  // temporary home.
  EXPECT_TRUE(got.error().Text().starts_with("STS 续期失败: 无 refresh_token 可用: open ")) << got.error().Text();
}

// An identity whose STS are stale is refreshed once through the token
// endpoint; the new STS land in that identity (and the session), nowhere else.
TEST(EnsureFreshSTS, StaleIdentityIsRefreshedOnceAndOnlyItGetsTheNewSTS) {
  Home e;
  // The ID token is new, but the STS saved next have ten seconds left. It is the age of the STS
  // that has to set off the refresh here.
  ASSERT_FALSE(SaveIdentityTokenFull(kA, {t::IDToken("1001"), "rt-A", "cid-A", NowMs(), 3600}, e.env));
  ASSERT_FALSE(SaveHalvSTSToIdentity(kA, "OLD-A", "SK", "T", In(10), e.env));
  ASSERT_FALSE(SaveHalvSTSToIdentity(kB, "KEEP-B", "SK", "T", In(10), e.env));
  // kB's credentials are just as stale, so a refresh that reached too far would rewrite them.
  // Comparing the whole text also catches changes outside the access key.
  const std::string b_before = store::files::ReadText(e.IdentityFile(kB, kSTSFile));
  // The expectation asks for kA's own refresh token in the body. The answer carries the new STS as
  // JSON inside its access token.
  e.server.Expect().Method("POST").BodyContains("refresh_token=rt-A")
      .Respond(200, t::TokenAnswer(t::IDToken("1001"), "rt-A2", 3600, t::STSAccessToken("NEW-A", "SK2", t::SessionToken(9))));

  auto got = EnsureFreshHalvSTSForIdentity(kA, DefaultSTSRefreshers(e.env), e.env);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->AccessKey, "NEW-A");
  // The lifetime of 3600 seconds counts from the refresh, a little before this line runs; the
  // lower bound leaves 100 seconds for that.
  EXPECT_GE(got->ExpiresAtMs, In(3500));
  EXPECT_EQ(LoadIdentitySTS(kA, e.env)->AK, "NEW-A");
  EXPECT_EQ(FileMode(e.IdentityFile(kA, kSTSFile)), 0600u);
  EXPECT_EQ(store::files::ReadText(e.IdentityFile(kB, kSTSFile)), b_before);
  EXPECT_EQ(e.server.Requests().size(), 1u);
  EXPECT_EQ(e.Form(0).Get("client_id"), "cid-A");

  // Fresh now: a second call asks nobody.
  ASSERT_TRUE(EnsureFreshHalvSTSForIdentity(kA, DefaultSTSRefreshers(e.env), e.env));
  EXPECT_EQ(e.server.Requests().size(), 1u);
}

TEST(Refresh, ForAnIdentityItBecomesTheSessionAndIsFiledUnderItsAccount) {
  Home e;
  // A timestamp of 1 is one millisecond after the epoch, so with a lifetime of 3600 seconds the
  // stored token is long expired.
  ASSERT_FALSE(SaveIdentityTokenFull(kA, {t::IDToken("1001"), "rt-A", "cid-A", 1, 3600}, e.env));
  const std::string new_token = t::IDToken("1001", "alice", 77);
  // The empty refresh token makes TokenAnswer leave the field out. User id 77 is in both the ID
  // token and the session token, and is read back below as the identity's user id.
  e.server.Expect().Respond(200, t::TokenAnswer(new_token, "", 1800, t::STSAccessToken("AK", "SK", t::SessionToken(77))));
  auto got = TryRefreshHalvTokenForIdentity(kA, e.env);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->IDToken, new_token);
  EXPECT_EQ(got->RefreshToken, "rt-A");  // none came back: the one sent stays

  // The session starts out empty here, so everything read from the credential file in this block
  // was put there by the identity's refresh.
  auto tok = LoadToken(e.env);
  ASSERT_TRUE(tok);
  EXPECT_EQ(tok->token, new_token);
  EXPECT_GE(tok->timestamp_ms, NowMs() - 60'000);
  EXPECT_EQ(*LoadRefreshToken(e.env), "rt-A");
  EXPECT_EQ(LoadOAuthClientID(e.env), "cid-A");
  EXPECT_EQ(LoadHalvSTS(e.env)->AccessKey, "AK");

  // The identity's own file must agree with the session: the new ID token, the kept refresh token
  // and client id, and the lifetime from this answer in place of 3600.
  auto full = LoadIdentityTokenFull(kA, e.env);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->IDToken, new_token);
  EXPECT_EQ(full->RefreshToken, "rt-A");
  EXPECT_EQ(full->ClientID, "cid-A");
  EXPECT_EQ(full->ExpiresIn, 1800);
  EXPECT_EQ(*LoadIdentityUserID(kA, e.env), "77");
  EXPECT_EQ(FileMode(e.IdentityFile(kA, kTokenFile)), 0600u);
  EXPECT_EQ(FileMode(Path(e.env)), 0600u);
}

// While the home folder may not be written (a dry run), an expired sign-in
// is not renewed: the grant could rotate the refresh token, and an answer
// that cannot be saved would leave the stored one revoked. No grant goes
// out and the stored files stay as they were.
TEST(Refresh, NothingIsSentWhereTheAnswerCouldNotBeSaved) {
  Home e;
  e.EnvSession("1001");
  ASSERT_FALSE(SaveIdentityTokenFull(kA, {t::IDToken("1001"), "rt-A", "cid-A", 1, 3600}, e.env));
  ASSERT_FALSE(SaveHalvSTS("OLD", "SK", "T", 5, e.env));
  // The session's ID token long expired.
  std::string text = store::files::ReadText(Path(e.env));
  const size_t at = text.find("HALVEX_ID_TOKEN_TIMESTAMP=\"");
  ASSERT_NE(at, std::string::npos);
  // SaveToken takes no timestamp, so the test edits the file: it replaces the text between the
  // quotes with "1" and leaves the other lines alone.
  const size_t digits = at + std::string_view("HALVEX_ID_TOKEN_TIMESTAMP=\"").size();
  text.replace(digits, text.find('"', digits) - digits, "1");
  store::files::WriteText(Path(e.env), text);
  const std::string before = store::files::ReadText(Path(e.env));
  // The guard refuses writes under the home from here on, so all preparation, including the copy
  // in `before`, has to come first.
  store::files::HomeWriteGuard guard(e.home.path());
  // Reduces the different result types to a plain Error. A refresh that succeeds gives an empty
  // Error, which then fails the ASSERT_TRUE in the loop.
  auto failure = [](const auto& r) { return r ? Error() : r.error(); };
  const std::vector<std::pair<std::string, std::function<Error()>>> refreshes = {
      {"session", [&] { return failure(TryRefreshHalvToken(e.env)); }},
      {"identity", [&] { return failure(TryRefreshHalvTokenForIdentity(kA, e.env)); }},
      {"session STS", [&] { return failure(RefreshHalvSTS(e.env)); }},
      {"identity STS", [&] { return failure(RefreshHalvSTSForIdentity(kA, e.env)); }},
  };
  for (const auto& [name, refresh] : refreshes) {
    SCOPED_TRACE(name);
    Error err = refresh();
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("the sign-in has expired and cannot be renewed under --dry-run"), std::string::npos)
        << err.Text();
    EXPECT_TRUE(err.Text().ends_with("nothing was changed")) << err.Text();
    // The message is wrapped in more text, but callers must still be able to recognize the dry-run
    // error by its identity.
    EXPECT_TRUE(IsError(err, store::files::ErrDryRunWrite()));
  }
  EXPECT_TRUE(e.server.Requests().empty());
  EXPECT_EQ(store::files::ReadText(Path(e.env)), before);
}

TEST(Refresh, MissingRefreshTokenOfAnIdentity) {
  Home e;
  auto got = TryRefreshHalvTokenForIdentity(kA, e.env);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("identity halv-1001 无 refresh_token: open ")) << got.error().Text();
  EXPECT_TRUE(got.error().Text().ends_with(" (请重新登录该 identity)")) << got.error().Text();
}

TEST(Refresh, STSThatAreStaleAtOnceAreClearedFromTheSession) {
  Home e;
  e.EnvSession("1001");
  ASSERT_FALSE(SaveHalvSTS("OLD", "SK", "T", 5, e.env));
  // A lifetime of 0 seconds puts the new expiry at the moment of the answer, inside the
  // sixty-second margin, so the credentials are unusable on arrival.
  e.server.Expect().Respond(200, t::TokenAnswer(t::IDToken("1001"), "rt", 0, t::STSAccessToken("AK", "SK", "T")));
  auto got = RefreshHalvSTS(e.env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "refresh 未返回新 STS, 已清理过期凭证, 请重新登录 (zarncli auth login)");
  // Both the old and the new STS must be gone; the search for the common prefix covers every STS
  // line.
  EXPECT_EQ(store::files::ReadText(Path(e.env)).find("HALVEX_STS_"), std::string::npos);
}

TEST(Refresh, AnIdentitysTokenThatTurnsIntoAnotherAccount) {
  // Its own sts.json is missing, then stale: the two messages of the case.
  for (bool stale_file : {false, true}) {
    SCOPED_TRACE(stale_file);
    Home e;
    ASSERT_FALSE(SaveIdentityTokenFull(kA, {t::IDToken("1001"), "rt-A", "", 1, 0}, e.env));
    if (stale_file) {
      ASSERT_FALSE(SaveHalvSTSToIdentity(kA, "OLD", "SK", "T", 5, e.env));
    }
    // The refresh token filed under kA yields a token for account 2002, so the answer is filed
    // under kB and kA gets no new STS.
    e.server.Expect().Respond(200, t::TokenAnswer(t::IDToken("2002"), "rt-B", 3600, t::STSAccessToken("AK-B", "SK", "T")));
    auto got = RefreshHalvSTSForIdentity(kA, e.env);
    ASSERT_FALSE(got);
    if (stale_file) {
      EXPECT_EQ(got.error().Text(), "identity halv-1001 refresh 未返回新 STS, 已清理过期凭证, 请重新登录该 identity");
      // The expired file is removed, so a later run cannot pick it up again.
      EXPECT_FALSE(std::filesystem::exists(e.IdentityFile(kA, kSTSFile)));
    } else {
      EXPECT_TRUE(got.error().Text().starts_with("identity halv-1001 refresh 成功但 STS 未落地: open "))
          << got.error().Text();
    }
    // The other account received the session.
    EXPECT_EQ(LoadIdentitySTS(kB, e.env)->AK, "AK-B");
    EXPECT_EQ(*SessionIdentityKey(e.env), kB);
  }
}

// A run that needed a refresh waits for the store lock; when it gets it
// and finds the token another run already refreshed, it uses that one and
// sends no grant (a rotating service would refuse the spent refresh token).
TEST(Refresh, AWaitingRunUsesTheTokenAnotherRunRefreshed) {
  for (bool identity : {false, true}) {
    SCOPED_TRACE(identity);
    Home e;
    const std::string old_token = t::IDToken("1001");
    ASSERT_FALSE(SaveIdentityTokenFull(kA, {old_token, "rt-1", "", 1, 0}, e.env));
    e.EnvSession("1001", "rt-1");
    ASSERT_FALSE(store::files::EnsurePrivateDir(Dir(e.env)));
    // The other run: holds the lock through its own descriptor.
    int other = open(LockPath(e.env).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    // flock belongs to the open file description, so this descriptor blocks the store's own one
    // even within the same process.
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    // The files are written below without the store's savers: those would
    // wait for the lock this thread's refresh is queued on.
    std::string env_text = store::files::ReadText(Path(e.env));
    // Makes sure the name written by hand below is one the store itself uses; otherwise the
    // replaced timestamp would be ignored.
    ASSERT_NE(env_text.find("HALVEX_ID_TOKEN_TIMESTAMP"), std::string::npos);
    // Timestamp 1 makes the session's token expired, so the thread has a reason to refresh.
    store::files::WriteText(Path(e.env), "HALVEX_ID_TOKEN=\"" + old_token + "\"\nHALVEX_ID_TOKEN_TIMESTAMP=\"1\"\n"
                                    "HALVEX_REFRESH_TOKEN=\"rt-1\"\n");

    // Starts as an error, so the check after the join passes only if the thread stored a real
    // result. The main thread reads it only after that join.
    Result<RefreshedTokens> got = Fail(Error::New("not run"));
    std::thread waiting([&] { got = identity ? TryRefreshHalvTokenForIdentity(kA, e.env) : TryRefreshHalvToken(e.env); });
    // Gives the thread time to see the old token and queue at the lock before the files change.
    std::this_thread::sleep_for(100ms);
    // The user id 5 differs from the default 42, so this token's text differs from the old one and
    // the final comparison can tell them apart.
    const std::string fresh = t::IDToken("1001", "alice", 5);
    // Both the identity's file and the session get the new token, because the two rounds of the
    // loop read different ones.
    store::files::WriteText(IdentityDir(kA, e.env) + "/" + std::string(kTokenFile),
                            nlohmann::json{{"id_token", fresh}, {"refresh_token", "rt-2"}, {"timestamp_ms", NowMs()}}
                                    .dump() + "\n");
    store::files::WriteText(Path(e.env), "HALVEX_ID_TOKEN=\"" + fresh + "\"\nHALVEX_ID_TOKEN_TIMESTAMP=\"" +
                                        std::to_string(NowMs()) + "\"\nHALVEX_REFRESH_TOKEN=\"rt-2\"\n");
    close(other);  // drops the other run's lock
    waiting.join();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->IDToken, fresh);
    EXPECT_EQ(got->RefreshToken, "rt-2");
    EXPECT_TRUE(e.server.Requests().empty());
  }
}

// expires_in is the service's number: near the ends of the 64-bit range it
// saturates to a far-off (or long past) expiry instead of overflowing.
TEST(Refresh, ExtremeLifetimesSaturateTheSTSExpiry) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t expires_in;
    bool far_future;  // else: at or before now
  };
  // kMax / 1000 + 1 overflows when turned into milliseconds. kMax / 1000 still fits, as
  // 9223372036854775000, but leaves room for only 807 more, so adding the current time overflows.
  // kMin / 1000 - 1 overflows at the lower end, and -1 is an ordinary lifetime that ended a second
  // ago.
  const Case cases[] = {
      {kMax, true},
      {kMax / 1000 + 1, true},
      {kMax / 1000, true},
      {kMin, false},
      {kMin / 1000 - 1, false},
      {-1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    Home e;
    e.EnvSession("1001", "rt-1");
    e.server.Expect().Respond(200, t::TokenAnswer(t::IDToken("1001"), "rt-2", c.expires_in,
                                                  t::STSAccessToken("AK", "SK", t::SessionToken(7))));
    const int64_t before = NowMs();
    auto got = refreshAndPersist("rt-1", "", e.env);
    ASSERT_TRUE(got) << got.error().Text();
    auto sts = LoadHalvSTS(e.env);
    ASSERT_TRUE(sts) << sts.error().Text();
    auto own = LoadIdentitySTS(kA, e.env);
    ASSERT_TRUE(own) << own.error().Text();
    // Session and identity must hold the same expiry, so the limit has to apply to both copies.
    EXPECT_EQ(own->ExpiresAt, sts->ExpiresAtMs);
    if (c.far_future) {
      // The largest whole number of seconds in milliseconds is the lower bound, so a result
      // clamped to kMax passes and a wrapped, negative one does not.
      EXPECT_GE(sts->ExpiresAtMs, kMax / 1000 * 1000);
    } else {
      EXPECT_LE(sts->ExpiresAtMs, before);
      EXPECT_TRUE(IsHalvSTSExpired(sts->ExpiresAtMs));
    }
    // The token file keeps the service's number unchanged; only the expiry worked out from it is
    // limited.
    EXPECT_EQ(LoadIdentityTokenFull(kA, e.env)->ExpiresIn, c.expires_in);
  }
}

}  // namespace
}  // namespace zarn::auth
