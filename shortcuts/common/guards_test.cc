/*
 * Checks the identity, tag and profile helpers directly, without running a command. Logins are
 * plain configurations with an empty environment, and their failures are compared by exit code,
 * type and message. The profile test works in a temporary home and moves from an empty store to
 * one with a saved profile.
 */
#include "shortcuts/common/guards.h"

#include <gtest/gtest.h>

#include "internal/output/exit.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_home.h"

namespace zarn::common {
namespace {

// The token text has no claims to decode, so the expected id and name can come only from the
// configuration's fields.
core::CliConfig sso(std::string user_id, std::string user_name, bool root) {
  core::CliConfig cfg;
  cfg.IDToken = "not-a-jwt";
  cfg.UserID = std::move(user_id);
  cfg.UserName = std::move(user_name);
  cfg.IsRoot = root;
  return cfg;
}

// The padded id " 42 " must reach the tag as "42". Root differs from the sub-user row in its flag,
// and still fails with code 2 rather than 3.
TEST(EnsureMineIdentity, ByLogin) {
  core::CliConfig aksk;
  aksk.AK = "ak";
  aksk.SK = "sk";
  struct Case {
    std::string what;
    core::CliConfig cfg;
    int want_code;  // 0: success
    std::string want_type, want_message, want_tag;
  } cases[] = {
      {"sub-user", sso(" 42 ", "dev-user", false), 0, "", "", "IAMUser/42/dev-user"},
      {"root", sso("42", "dev-user", true), 2, "validation", "--mine is not supported for root logins", ""},
      {"no user name", sso("42", "", false), 3, "auth", "current SSO token is missing UserID or UserName claims", ""},
      {"access keys", aksk, 3, "auth", "--mine requires an SSO sub-user login", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto id = EnsureMineIdentity(&c.cfg, Env{});
    if (c.want_code == 0) {
      ASSERT_TRUE(id) << id.error().Text();
      EXPECT_EQ(id->CreatedByTagValue(), c.want_tag);
      EXPECT_FALSE(id->Degraded);
      continue;
    }
    ASSERT_FALSE(id);
    const output::ExitError* e = output::AsExitError(id.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code, c.want_code);
    EXPECT_EQ(e->Detail->Type, c.want_type);
    EXPECT_EQ(e->Detail->Message, c.want_message);
  }
  // A null configuration with nothing in the environment is an error, not a crash.
  EXPECT_FALSE(EnsureMineIdentity(nullptr, Env{}));
}

// Leaves out one condition at a time; the last row has both parts and is empty through Degraded
// alone.
TEST(MineIdentity, CreatedByTagValueEmptyWhenIncomplete) {
  EXPECT_EQ((MineIdentity{"42", "", false, ""}).CreatedByTagValue(), "");
  EXPECT_EQ((MineIdentity{"", "dev", false, ""}).CreatedByTagValue(), "");
  EXPECT_EQ((MineIdentity{"42", "dev", true, "k"}).CreatedByTagValue(), "");
}

TEST(DegradedMineErrors, AreValidationErrors) {
  // Named variables keep the errors alive while `a` and `b` point into them.
  const Error list_err = DegradedMineEndpointListError();
  const Error by_err = DegradedMineByEndpointError();
  const output::ExitError* a = output::AsExitError(list_err);
  const output::ExitError* b = output::AsExitError(by_err);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Code, 2);
  EXPECT_EQ(a->Detail->Message, "--mine is not supported in this mode");
  EXPECT_EQ(b->Detail->Message, "--mine-by=endpoint is not supported in this mode");
}

// With null deps the step through the run's profile is skipped. The lookup that must fail has to
// come before the save, since it relies on the home holding no profile.
TEST(ResolveTargetProfile, NameThenDefaultThenValidationError) {
  store::files::TempHome home;
  auto given = ResolveTargetProfile(nullptr, "p1", home.env());
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, "p1");

  auto none = ResolveTargetProfile(nullptr, "", home.env());
  ASSERT_FALSE(none);
  const output::ExitError* e = output::AsExitError(none.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, 2);
  EXPECT_EQ(e->Detail->Type, "validation");
  EXPECT_EQ(e->Detail->Message, "no default profile; pass --profile or run `zarncli profile create`");

  core::ProfileConfig p;
  p.Type = "platform";
  // SaveProfile returns an error, so false means it was stored.
  ASSERT_FALSE(store::SaveProfile("stored", p, true, home.env()));
  auto fallback = ResolveTargetProfile(nullptr, "", home.env());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, "stored");
}

}  // namespace
}  // namespace zarn::common
