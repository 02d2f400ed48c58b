/*
 * Tests the identity report and the stored user id against a temporary home, so token and
 * credential files written by one test stay out of the real ones. Tokens come from the testing
 * helper or are saved with a chosen timestamp, which lets the expiry check run without waiting.
 */
#include "internal/auth/active_identity.h"

#include <gtest/gtest.h>

#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/testing_tokens.h"
#include "tests/common/temp_home.h"

namespace zarn::auth {
namespace {

using store::files::TempHome;

TEST(ActiveIdentityTest, AbsentConfigIsNone) {
  IdentityStatus st = ActiveIdentity(nullptr, Env{});
  EXPECT_EQ(st.Method, "none");
  EXPECT_EQ(st.Name, "");
  EXPECT_FALSE(st.IsRoot || st.SSOExpired || st.SSOTokenFound);
}

TEST(ActiveIdentityTest, MethodOrder) {
  TempHome home;
  core::CliConfig c;
  c.IDToken = testing::IDToken("1");
  c.AK = "ak";
  c.SK = "sk";
  // The configuration holds both an ID token and a key pair; the token decides the method.
  EXPECT_EQ(ActiveIdentity(&c, home.env()).Method, "sso");
  core::CliConfig sts;
  sts.HalvControlPlaneSTS = true;
  EXPECT_EQ(ActiveIdentity(&sts, home.env()).Method, "sts");
}

TEST(ActiveIdentityTest, ConfigValuesWinOverClaims) {
  TempHome home;
  core::CliConfig c;
  c.IDToken = testing::IDToken("2001", "claim-name", 55, "qrn:iam::2001:user/x");
  // The padding shows that the name is trimmed before it beats the claim; UserID and AccountID are
  // left blank so that the claims fill them.
  c.UserName = "  configured  ";
  c.IsRoot = true;
  IdentityStatus st = ActiveIdentity(&c, home.env());
  EXPECT_EQ(st.Name, "configured");
  EXPECT_EQ(st.UserID, "55");
  EXPECT_EQ(st.AccountID, "2001");
  EXPECT_EQ(st.Qrn, "qrn:iam::2001:user/x");
  EXPECT_TRUE(st.IsRoot) << "the root flag is the configuration's";
  EXPECT_TRUE(st.SSOTokenFound);
  EXPECT_FALSE(st.SSOExpired);
}

TEST(ActiveIdentityTest, StoredTokenAgeOfTheIdentity) {
  TempHome home;
  ASSERT_FALSE(SaveToken(testing::IDToken("1"), home.env()));  // the credential file has a fresh token
  core::CliConfig c;
  // Padded on purpose: it must be trimmed to find the token saved under halv-1 below.
  c.IdentityKey = " halv-1 ";
  IdentityStatus none = ActiveIdentity(&c, home.env());
  EXPECT_FALSE(none.SSOTokenFound) << "the identity key takes precedence over the credential file";
  EXPECT_FALSE(none.SSOExpired);

  // Backdated by 49 hours, or 176,400,000 ms, which is old enough to count as expired.
  int64_t old = NowMs() - 49LL * 3600 * 1000;
  ASSERT_FALSE(SaveIdentityTokenFull(IdentityKey("halv-1"), IdentityToken{"t", "", "", old, 0}, home.env()));
  IdentityStatus st = ActiveIdentity(&c, home.env());
  EXPECT_TRUE(st.SSOTokenFound);
  EXPECT_TRUE(st.SSOExpired);

  // With no identity key the lookup goes to the credential file, whose token was saved moments ago
  // and is still fresh.
  core::CliConfig no_key;
  IdentityStatus env = ActiveIdentity(&no_key, home.env());
  EXPECT_TRUE(env.SSOTokenFound);
  EXPECT_FALSE(env.SSOExpired);
}

TEST(HalvUserID, SavedTrimmedAndLoadedWithoutFile) {
  TempHome home;
  auto none = LoadHalvUserID(home.env());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  ASSERT_FALSE(SaveHalvUserID("  42 ", home.env()));
  EXPECT_EQ(*LoadHalvUserID(home.env()), "42");
  // Saving blanks clears the earlier 42, and loading then gives an empty id and not an error.
  ASSERT_FALSE(SaveHalvUserID("   ", home.env()));
  EXPECT_EQ(*LoadHalvUserID(home.env()), "");
}

}  // namespace
}  // namespace zarn::auth
