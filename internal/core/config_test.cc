/*
 * Pins down the configuration rules with fixed inputs: environment names, tenants, regions,
 * derived URLs, JSON forms, type ranks and the order of sign-in methods. Many URL checks look only
 * at the start, the end or a part of the result, while one spells out a whole data-plane URL, so a
 * change of that host shows up there. The tests share no state and can run in any order.
 */
#include "internal/core/config.h"

#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"

namespace zarn::core {
namespace {

// A newline is not trimmed, so "prod\n" stays a different name and fails, while "  PROD\t" is
// reduced to "prod" and passes.
TEST(EnvName, TrimsBlanksAndTabsOnlyAndFoldsCase) {
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {"  PROD\t", true}, {"", true},       {" ", true},       {"stg", true},
      {"Stg", true},      {"production", false}, {"prod\n", false}, {"\nprod", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidEnvName(c.in), c.ok) << '"' << c.in << '"';
}

TEST(Tenant, OnlyEmptyOrExactHalv) {
  // An Error that tests true means failure, so EXPECT_FALSE says here that the tenant was
  // accepted.
  EXPECT_FALSE(ValidateTenant(""));
  EXPECT_FALSE(ValidateTenant("halv"));
  Error err = ValidateTenant("Halv");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "profile tenant \"Halv\" is not supported by this build (halv only); set tenant to \"halv\" or remove "
            "the field");
}

TEST(BaseURL, DerivedFromTypeAndRegion) {
  EXPECT_EQ(DeriveBaseURL("platform", "", Env{}), "");
  EXPECT_EQ(DeriveBaseURL("Platform", "cn-beijing", Env{}), "");
  std::string coding = DeriveBaseURL("coding-plan", "cn-shanghai", Env{});
  EXPECT_TRUE(coding.starts_with("https://")) << coding;
  EXPECT_NE(coding.find("cn-shanghai"), std::string::npos);
  EXPECT_TRUE(coding.ends_with("/api/coding/v3")) << coding;
  EXPECT_TRUE(DeriveBaseURL("agent-plan", "cn-beijing", Env{}).ends_with("/api/plan/v3"));
  EXPECT_TRUE(DeriveBaseURL("platform", "cn-beijing", Env{}).ends_with("/api/v3"));
  EXPECT_EQ(DefaultBaseURL(Env{}), DeriveBaseURL("platform", "cn-beijing", Env{}));

  EXPECT_EQ(DeriveAnthropicBaseURL("platform", "cn-beijing", Env{}), "");
  EXPECT_EQ(DeriveAnthropicBaseURL("agent-plan-team", "", Env{}), "");
  std::string team = DeriveAnthropicBaseURL("agent-plan-team", "cn-beijing", Env{});
  // Cutting the full URL to the length of the Anthropic one shows that nothing but a tail was
  // removed; the next check fixes where the cut falls.
  EXPECT_EQ(team, DeriveBaseURL("agent-plan-team", "cn-beijing", Env{}).substr(0, team.size()));
  EXPECT_TRUE(team.ends_with("/api/plan")) << team;
  EXPECT_TRUE(DeriveAnthropicBaseURL("coding-plan", "cn-beijing", Env{}).ends_with("/api/coding"));
}

TEST(BaseURL, RegionCannotMoveTheHost) {
  // Pasted into a host name, some of these would redirect the request: "a@b" turns the text before
  // the @ into user info, "x:1" starts a port, and "evil.example/#" ends the host and pushes the
  // rest into a fragment.
  for (std::string region : {"evil.example/#", "a@b", "x:1", "a b", "a?b", "a\\b", ".cn", "cn.", "a..b", "."}) {
    EXPECT_EQ(DeriveBaseURL("platform", region, Env{}), "") << region;
    EXPECT_EQ(DeriveAnthropicBaseURL("coding-plan", region, Env{}), "") << region;
  }
  EXPECT_NE(DeriveBaseURL("platform", "ap-southeast_1.x", Env{}), "");
  // The inner dot is kept, so a region may span two host labels.
  EXPECT_EQ(DeriveBaseURL("platform", "cn.north-1", Env{}), "https://zarn.cn.north-1.halvex.example/api/v3");
  EXPECT_TRUE(ZarnConsoleAPIKeyURL("a/b", Env{}).ends_with("region:zarn+cn-beijing/apiKey?apikey=%7B%7D"));
}

TEST(BaseURL, HostSafeRegionCharacters) {
  struct Case {
    std::string_view region;
    bool want;
  };
  // The two bytes after "caf" are one UTF-8 letter. They lie outside the ASCII ranges whether char
  // is signed or not, so the check by single bytes refuses them.
  const Case cases[] = {
      {"", true},
      {"cn-beijing", true},
      {"ap-southeast_1.x", true},
      {"AZaz09", true},
      {"evil.example/#", false},
      {"a@b", false},
      {"x:1", false},
      {"a b", false},
      {"a?b", false},
      {"a\\b", false},
      {"caf\xc3\xa9", false},
      {"a\nb", false},
      {"cn.beijing", true},
      {".cn-beijing", false},
      {"cn-beijing.", false},
      {"cn..beijing", false},
      {".", false},
      {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHostSafeRegion(c.region), c.want) << c.region;
}

TEST(Records, JSONForms) {
  ProfileConfig p;
  p.Type = "platform";
  p.AvailableAPIKeys = {"k"};
  // Keys come out in the order of the ZARN_RECORD list rather than sorted, which is why "type"
  // stands before "available_api_keys".
  EXPECT_EQ(jsonx::Write(reflect::ToJSON(p), {.indent = 0, .trailing_newline = false}),
            R"({"type":"platform","available_api_keys":["k"],"resources":{"text":{},"image":{},"video":{}}})");
  CliConfig c;
  c.ProfileName = "p";
  c.APIKey = "k";
  c.IDToken = "never written";
  c.Quenloft = true;
  c.Region = "cn-beijing";
  EXPECT_EQ(jsonx::Write(reflect::ToJSON(c), {.indent = 0, .trailing_newline = false}),
            R"({"profile":"p","api_key":"k","region":"cn-beijing"})");
  CliConfig back;
  // "Project_Name" fills the field named "project_name", so reading ignores the case of keys. The
  // key "id_token" belongs to no listed field and is skipped without an error.
  ASSERT_TRUE(reflect::FromJSON(nlohmann::json::parse(R"({"Project_Name":"x","ak":"a","id_token":"t"})"), back));
  EXPECT_EQ(back.ProjectName, "x");
  EXPECT_EQ(back.AK, "a");
  EXPECT_EQ(back.IDToken, "");
}

TEST(ProfileTypes, RankAndUsability) {
  EXPECT_EQ(ProfileTypeRank("agent-plan-team"), 0);
  EXPECT_EQ(ProfileTypeRank("platform"), 4);
  // An empty type and an unknown one share rank 99, which places them after platform at 4.
  EXPECT_EQ(ProfileTypeRank(""), 99);
  EXPECT_EQ(ProfileTypeRank("legacy"), 99);
  EXPECT_TRUE(IsProfileTypeUsableInV1("coding-plan-team"));
  EXPECT_FALSE(IsProfileTypeUsableInV1("Platform"));
  EXPECT_TRUE(IsAccountWideProject("__zarn_account_all__"));
  EXPECT_FALSE(IsAccountWideProject("default"));
}

// Fields are added from the weakest method to the strongest and never cleared, so each step that
// completes a method shows it winning over those already set.
TEST(AuthMethod, FirstThatAppliesInOrder) {
  EXPECT_EQ(AuthMethodOf(nullptr), "none");
  CliConfig c;
  EXPECT_EQ(c.AuthMethod(), "none");
  c.HalvControlPlaneSTS = true;
  EXPECT_EQ(c.AuthMethod(), "sts");
  c.APIKey = "k";
  EXPECT_EQ(c.AuthMethod(), "apikey");
  c.AK = "ak";
  EXPECT_EQ(c.AuthMethod(), "apikey") << "an access key without its secret does not count";
  c.SK = "sk";
  EXPECT_EQ(c.AuthMethod(), "aksk");
  c.IDToken = "t";
  EXPECT_EQ(c.AuthMethod(), "sso");
}

TEST(ConsoleURL, DefaultsToBeijing) {
  std::string url = ZarnConsoleAPIKeyURL("", Env{});
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_TRUE(url.ends_with("/zarn/region:zarn+cn-beijing/apiKey?apikey=%7B%7D")) << url;
  EXPECT_TRUE(ZarnConsoleAPIKeyURL("cn-shanghai", Env{}).ends_with("/zarn/region:zarn+cn-shanghai/apiKey?apikey=%7B%7D"));
}

TEST(ProfileConfig, NeverQuenloft) { EXPECT_FALSE(ProfileConfig{}.IsQuenloft()); }

}  // namespace
}  // namespace zarn::core
