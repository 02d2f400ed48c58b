/*
 * Pins down both paths of `iam userid`: the configured identity's own id, refused or printed, and
 * the refusal of a prefix list with nothing in it. The first two tests go through the command tree
 * and the last calls runIAMUserID directly. The fake invoker's call list shows that a refusal
 * comes before any platform call.
 */
#include "shortcuts/iam/iam.h"

#include <gtest/gtest.h>

#include "internal/output/exit.h"
#include "shortcuts/common/testing_fakes.h"

namespace zarn::iamcmd {
namespace {

common::RecordsRun UserIDRun(core::CliConfig cfg) {
  cfg.APIKey = "k";
  return common::RecordsRun(Shortcuts(), cfg);
}

TEST(IAMUserID, SelfPathWithoutAUserIDIsRefused) {
  core::CliConfig cfg;
  // Blanks rather than an empty string, so the test fails if the check looks only at the length.
  cfg.UserID = "  ";
  cfg.UserName = "alice";
  auto run = UserIDRun(cfg);
  Error err = run.root->Execute({"iam", "userid"});
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "validation");
  EXPECT_EQ(ee->Detail->Message, "current identity has no UserID resolved");
  EXPECT_EQ(ee->Detail->Hint,
            "run `zarncli auth login halv-sso` first; quenloft paas JWT does not expose IAM UserID, that path is "
            "not supported.");
  EXPECT_TRUE(run.invoker->Calls().empty());
}

TEST(IAMUserID, SelfPathPrintsTheStoredIdentityAsItIs) {
  core::CliConfig cfg;
  // The blanks around the id must come out unchanged in the expected text below.
  cfg.UserID = " 42 ";
  cfg.UserName = "alice";
  auto run = UserIDRun(cfg);
  ASSERT_FALSE(run.root->Execute({"iam", "userid"}));
  EXPECT_EQ(run.out.str(),
            "{\n  \"queries\": [\n    {\n      \"query\": \"\",\n      \"matches\": [\n        {\n"
            "          \"user_id\": \" 42 \",\n          \"user_name\": \"alice\"\n        }\n      ]\n    }\n  ]\n}\n");
}

// The run works from its options record alone: a test hands the record
// instead of flags, and a --username of blanks and commas is refused before
// anything is asked.
TEST(IAMUserID, RunFromOptionsRefusesAnEmptyPrefixList) {
  common::FakeDeps deps(core::CliConfig{});
  Error err = runIAMUserID(Ctx::Background(), {.username = " , ,"}, deps);
  ASSERT_TRUE(err);
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  // The message quotes the trimmed value, so the leading blank of the input is gone.
  EXPECT_EQ(ee->Detail->Message, "--username must contain at least one non-empty prefix, got \", ,\"");
  EXPECT_TRUE(deps.invoker->Calls().empty());
}

}  // namespace
}  // namespace zarn::iamcmd
