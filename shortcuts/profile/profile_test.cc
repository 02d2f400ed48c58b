#include "shortcuts/profile/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/output/exit.h"
#include "internal/store/config_file.h"
#include "shortcuts/common/testing_fakes.h"

namespace zarn::profilecmd {
namespace {

// The commands send usage events; the suite sends none.
const bool kTelemetryOff = setenv("CI", "1", 1) == 0;

common::RecordsRun SignedInRun() {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  return common::RecordsRun(Shortcuts(), cfg);
}

void Store(const std::string& name, std::string type, std::vector<std::string> keys, bool make_default) {
  core::ProfileConfig p;
  p.Type = std::move(type);
  p.Region = "cn-beijing";
  p.Project = "default";
  p.AvailableAPIKeys = keys;
  if (!keys.empty()) p.APIKey = keys.front();
  ASSERT_FALSE(store::SaveProfile(name, p, make_default));
}

TEST(IsValidPlanTier, Table) {
  struct Case {
    std::string type, tier;
    bool want;
  } cases[] = {
      {"agent-plan", "small", true},   {"agent-plan", " MAX ", true}, {"agent-plan", "huge", false},
      {"agent-plan", "pro", false},    {"coding-plan", "lite", true}, {"coding-plan", "Pro", true},
      {"coding-plan", "max", false},   {"platform", "max", false},    {"Agent-Plan", "small", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidPlanTier(c.type, c.tier), c.want) << c.type << " " << c.tier;
}

TEST(SanitizeResourceID, StripsOneMatchingQuotePair) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\"ep-1\"", "ep-1"}, {" 'ep-1' ", "ep-1"}, {"`ep-1`", "ep-1"}, {"\" ep-1 \"", "ep-1"},
      {"'", "'"},           {"\"ep-1'", "\"ep-1'"}, {"ep-1", "ep-1"}, {"\"\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeResourceID(c.in), c.want) << c.in;
}

TEST(ProfileList, FreshHomePrintsAnEmptyDefaultAndNoProfiles) {
  auto run = SignedInRun();
  Error err = run.root->Execute({"profile", "list"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(nlohmann::json::parse(run.out.str()), nlohmann::json::parse(R"({"default_profile":"","profiles":[]})"));
}

TEST(ProfileKeysUse, IndexOutOfRangeNamesTheValidRange) {
  auto run = SignedInRun();
  Store("p", "platform", {"sk-abcdefghij"}, true);
  for (const char* index : {"2", "0"}) {
    Error err = run.root->Execute({"profile", "keys", "use", index});
    ASSERT_TRUE(err) << index;
    EXPECT_EQ(err.Text(), "keys use: 序号 " + std::string(index) +
                              " 越界 (有效 1..1); 跑 `zarncli profile keys list` 查看");
  }
  Error ok = run.root->Execute({"profile", "keys", "use", "1"});
  ASSERT_FALSE(ok) << ok.Text();
  EXPECT_NE(run.out.str().find("\"new_default\": \"sk-******ghij\""), std::string::npos) << run.out.str();
}

TEST(ProfileSetDefault, SkipVerifyStoresTheCleanedIdUnderTheLowerCasedModality) {
  auto run = SignedInRun();
  Store("p", "platform", {}, true);
  Error err = run.root->Execute({"profile", "set-default", "--profile", "p", "--modality", "VIDEO", "--skip-verify",
                                 "\"ep-1\""});
  ASSERT_FALSE(err) << err.Text();
  const std::string out = run.out.str();
  EXPECT_EQ(out.find("[zarncli] profile \"p\" video default 已设为 \"ep-1\"\n"), 0u) << out;
  auto json = nlohmann::json::parse(out.substr(out.find('{')));
  EXPECT_EQ(json, nlohmann::json::parse(R"({"modality":"video","new_default":"ep-1","profile":"p","verified":false})"));
  auto file = store::LoadConfigFile();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Profiles.at("p")->Resources.Video.Default, "ep-1");
  EXPECT_TRUE(run.invoker->Calls().empty());
}

TEST(ProfileSetDefault, BadInputFailsBeforeAnyListing) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--modality", "audio", "ep-1"}, "--modality must be one of text / image / video, got \"audio\""},
      {{"  \"\"  "}, "set-default: <id> must not be empty"},
  };
  for (const auto& c : cases) {
    auto run = SignedInRun();
    Store("p", "platform", {}, true);
    std::vector<std::string> args = {"profile", "set-default"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = run.root->Execute(args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_TRUE(run.invoker->Calls().empty());
  }
}

TEST(ProfileDelete, WithoutTerminalOrYesStopsBeforeDeleting) {
  auto run = SignedInRun();
  Store("p", "platform", {}, true);
  Error err = run.root->Execute({"profile", "delete", "p", "--dry-run"});
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "requires_confirmation");
  EXPECT_TRUE(store::LoadConfigFile()->Profiles.count("p"));
}

TEST(ProfileDelete, LastProfileWarnsAndIsRemovedWithYes) {
  auto run = SignedInRun();
  Store("p", "platform", {}, true);
  Error err = run.root->Execute({"profile", "delete", "p", "--yes"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(run.out.str().find("[zarncli] ⚠ \"p\" 是最后一个 profile"), std::string::npos);
  EXPECT_FALSE(store::LoadConfigFile()->Profiles.count("p"));
}

TEST(ProfileRenameAndUse, ChangeTheLabelAndTheDefault) {
  auto run = SignedInRun();
  Store("a", "platform", {}, true);
  Store("b", "coding-plan", {}, false);
  ASSERT_FALSE(run.root->Execute({"profile", "rename", "b", "--to", "我的 plan"}));
  ASSERT_FALSE(run.root->Execute({"profile", "use", "b"}));
  auto file = store::LoadConfigFile();
  EXPECT_EQ(file->DefaultProfile, "b");
  EXPECT_EQ(file->Profiles.at("b")->Label, "我的 plan");
  Error err = run.root->Execute({"profile", "use"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "cancelled");
}

TEST(ProfileCreate, BadPlanTierFailsBeforeAnyCall) {
  struct Case {
    std::string type, tier, want;
  } cases[] = {
      {"agent-plan", "huge", "--plan-tier 值 \"huge\" 非法; agent-plan 合法枚举: small / medium / large / max"},
      {"coding-plan", "max", "--plan-tier 值 \"max\" 非法; coding-plan 合法枚举: lite / pro"},
  };
  for (const auto& c : cases) {
    auto run = SignedInRun();
    Error err = run.root->Execute({"profile", "create", "--type", c.type, "--plan-tier", c.tier, "--no-interactive"});
    ASSERT_TRUE(err) << c.type;
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_TRUE(run.invoker->Calls().empty());
    EXPECT_FALSE(store::LoadConfigFile());
  }
}

TEST(ProfileCreate, DryRunEchoesTheFlagsWithoutTheKey) {
  auto run = SignedInRun();
  Error err = run.root->Execute({"profile", "create", "--type", "agent-plan", "--plan-tier", "MAX", "--dry-run"});
  ASSERT_FALSE(err) << err.Text();
  auto json = nlohmann::json::parse(run.out.str());
  EXPECT_EQ(json["would_create"]["plan_tier"], "MAX");
  EXPECT_EQ(json["would_create"]["default_api_key_set"], false);
  EXPECT_TRUE(run.invoker->Calls().empty());
}

TEST(ProfileCreate, CodingPlanWithForcedTierIsStored) {
  auto run = SignedInRun();
  Error err = run.root->Execute(
      {"profile", "create", "--type", "coding-plan", "--plan-tier", " pro ", "--name", "cp1", "--no-interactive"});
  ASSERT_FALSE(err) << err.Text();
  const std::string out = run.out.str();
  EXPECT_NE(out.find("[zarncli] 已使用 --plan-tier=pro, 跳过 ListSubscribeTrade Detect\n"), std::string::npos) << out;
  auto json = nlohmann::json::parse(out.substr(out.rfind("{\n")));
  EXPECT_EQ(json["created"], "cp1");
  EXPECT_EQ(json["type"], "coding-plan");
  EXPECT_EQ(json["is_default"], false);
  auto file = store::LoadConfigFile();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Profiles.at("cp1")->PlanTier, "pro");
}

}  // namespace
}  // namespace zarn::profilecmd
