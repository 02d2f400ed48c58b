/*
 * Pins down the naming helpers as tables of input and expected output: derived profile names, the
 * two name checks, display names, expiry times and list clean-up. The helpers are called directly,
 * without a home or a profiles file.
 */
#include <gtest/gtest.h>

#include "internal/service/profile/profile.h"

namespace zarn::profile {
namespace {

// Plan types end in "personal" or "team" and ignore the project. Other types, even the unknown
// "legacy", end in the project, with the whole-account marker turned into "accountwide".
TEST(DefaultProfileName, ByTypeFamily) {
  struct Case {
    std::string type, region, project, want;
  } cases[] = {
      {"coding-plan", "cn-beijing", "default", "coding-plan_cn-beijing_personal"},
      {"agent-plan", "cn-shanghai", "p", "agent-plan_cn-shanghai_personal"},
      {"agent-plan-team", "cn-beijing", "p", "agent-plan-team_cn-beijing_team"},
      {"coding-plan-team", "cn-beijing", "p", "coding-plan-team_cn-beijing_team"},
      {"platform", "cn-beijing", "default", "platform_cn-beijing_default"},
      {"platform", "cn-beijing", "__zarn_account_all__", "platform_cn-beijing_accountwide"},
      {"legacy", "r", "p", "legacy_r_p"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultProfileName(c.type, c.region, c.project), c.want) << c.type;
}

// The two checks differ on purpose in this table: `valid` is the strict rule for new names, `safe`
// the looser one. A 65-letter name, "a.b" and "工作" fail only the first.
TEST(ProfileNames, ValidAndSafe) {
  struct Case {
    std::string name;
    bool valid, safe;
  } cases[] = {
      {"platform_cn-beijing_default", true, true},
      {"", false, false},
      {std::string(64, 'a'), true, true},
      {std::string(65, 'a'), false, true},
      {"a.b", false, true},
      {"工作", false, true},
      {".hidden", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"a..b", false, false},
      {"a:b", false, false},
      {"a\tb", false, false},
      {"a\x7f", false, false},
      {"\xff\xfe", false, true},  // bytes that are not UTF-8 pass
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidProfileName(c.name), c.valid) << c.name;
    EXPECT_EQ(IsSafeProfileName(c.name), c.safe) << c.name;
  }
}

// Only a leading lower-case ASCII letter of the tier is raised, so "max" shows as "Max" and "9x"
// stays. The platform label ignores the tier, and an unknown type falls back to the profile's
// name.
TEST(ProfileDisplayName, LabelThenTypeLabelThenName) {
  auto display = [](std::string label, std::string type, std::string tier) {
    core::ProfileConfig p;
    p.Label = std::move(label);
    p.Type = std::move(type);
    p.PlanTier = std::move(tier);
    return profileDisplayName(p, "name-x");
  };
  EXPECT_EQ(display("Work", "agent-plan", "max"), "Work");
  EXPECT_EQ(display("", "agent-plan", "max"), "Vevud Iviv Max");
  EXPECT_EQ(display("", "agent-plan", "Max"), "Vevud Iviv Max");
  EXPECT_EQ(display("", "agent-plan", ""), "Vevud Iviv");
  EXPECT_EQ(display("", "coding-plan", "lite"), "Zidozi Ruro Lite");
  EXPECT_EQ(display("", "agent-plan-team", "pro"), "Vevud Iviv 企业版 Pro");
  EXPECT_EQ(display("", "coding-plan-team", "9x"), "Zidozi Ruro 企业版 9x");
  EXPECT_EQ(display("", "platform", "max"), "控制台按量");
  EXPECT_EQ(display("", "legacy", ""), "name-x");
}

TEST(FormatExpiresAt, ShanghaiTime) {
  // Zero means that no expiry is set and gives an empty string, not the date of the epoch.
  EXPECT_EQ(formatExpiresAt(0), "");
  EXPECT_EQ(formatExpiresAt(1782903553), "2026-07-01T18:59:13+08:00");
  // Summer time of the late 1980s comes from the zone database.
  EXPECT_EQ(formatExpiresAt(583718400), "1988-07-01T09:00:00+09:00");
  // Far beyond what the clock holds: the number itself, never a wrapped date.
  EXPECT_EQ(formatExpiresAt(INT64_MAX), std::to_string(INT64_MAX));
}

TEST(ProjectDisplay, MarksTheWholeAccount) {
  EXPECT_EQ(ProjectDisplay("__zarn_account_all__"), "账号全部资源");
  EXPECT_EQ(ProjectDisplay("default"), "default");
  EXPECT_EQ(ProjectDisplay(""), "");
}

TEST(DedupNonEmpty, TrimsDropsAndKeepsFirstOrder) {
  EXPECT_EQ(dedupNonEmpty({}), std::vector<std::string>{});
  // Entries are compared after trimming, so "b" repeats " b " and "a\t" repeats "a". The first of
  // each keeps its place, giving b, a, c rather than a sorted list.
  EXPECT_EQ(dedupNonEmpty({" b ", "", "a", "b", "  ", "a\t", "c"}), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
}  // namespace zarn::profile
