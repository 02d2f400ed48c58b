/*
 * Runs CreateProfile against a temporary home and then checks both the returned profile and what
 * was stored in the profiles file. Key and model fetchers are small lambdas, and a scripted
 * prompter stands in for the terminal, so neither a network nor a user is needed. The tests cover
 * the defaults, replacement of an existing profile, refusals that must come before any write, the
 * choice of keys, the plan defaults and the order of the questions. Most set NoInteractive;
 * without it CreateProfile asks its questions.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/service/profile/profile.h"
#include "internal/store/config_file.h"
#include "base/files/files.h"
#include "tests/common/temp_home.h"
#include "internal/tui/tty.h"

namespace zarn::profile {
namespace {

using store::files::TempHome;

// Answers from a script and records what it was asked.
class ScriptedPrompter : public Prompter {
 public:
  std::string region = "cn-beijing", project = "default", type = "platform";
  // Empty by default, which tests as false, so SelectType answers normally unless a test sets an
  // error here.
  Error fail_at_type;
  std::vector<std::string> asked;
  std::string type_default_seen;

  // CreateProfile asks for neither a name nor a key, so these two fail and would expose a call
  // that should not happen.
  Result<std::string> ConfirmName(const std::string&) override { return Fail(std::string("not asked")); }
  Result<int> SelectAPIKey(const std::vector<APIKeyOption>&, int) override { return Fail(std::string("not asked")); }
  Result<std::string> SelectProject(const std::vector<ProjectOption>& options, const std::string& def) override {
    // Each record holds the question, the preselected value and the number of options, such as
    // "project:default:1".
    asked.push_back("project:" + def + ":" + std::to_string(options.size()));
    return project;
  }
  Result<std::string> SelectRegion(const std::vector<std::string>& regions, const std::string& def) override {
    asked.push_back("region:" + def + ":" + std::to_string(regions.size()));
    return region;
  }
  Result<std::string> SelectType(const std::vector<TypeOption>& options, const std::string& def) override {
    asked.push_back("type:" + def + ":" + std::to_string(options.size()));
    if (fail_at_type) return Fail(fail_at_type);
    return type;
  }
};

// The returned fetcher holds its own copy of the keys but only a pointer to `calls`, so that
// vector must outlive the fetcher. Each call is logged as "region/project"; a null `calls` turns
// logging off.
APIKeyFetcher Keys(std::vector<std::string> keys, std::vector<std::string>* calls = nullptr) {
  return [keys, calls](const Ctx&, const std::string& region, const std::string& project)
             -> Result<std::vector<std::string>> {
    if (calls) calls->push_back(region + "/" + project);
    return keys;
  };
}

// Stands for a key fetch that goes wrong, which CreateProfile must treat as having found no keys.
APIKeyFetcher FailingKeys() {
  return [](const Ctx&, const std::string&, const std::string&) -> Result<std::vector<std::string>> {
    return Fail(std::string("boom"));
  };
}

class CreateProfileTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so no test sees profiles stored by another. Calls
  // within one test share this home.
  TempHome home_;
};

TEST_F(CreateProfileTest, NonInteractiveDefaultsMakeOnePlatformProfile) {
  CreateOptions o;
  o.NoInteractive = true;
  auto made = CreateProfile(nullptr, o, home_.env());
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->Name, "platform_cn-beijing_default");
  EXPECT_EQ(made->Profile.Tenant, "halv");
  EXPECT_EQ(made->Profile.Type, "platform");
  EXPECT_EQ(made->Profile.Region, "cn-beijing");
  EXPECT_EQ(made->Profile.Project, "default");
  // The platform type has no Anthropic base URL, so an empty string is the expected result.
  EXPECT_EQ(made->Profile.AnthropicBaseURL, "");
  auto file = store::LoadConfigFile(home_.env());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->DefaultProfile, "platform_cn-beijing_default");  // the first profile becomes the default
  EXPECT_EQ(file->Profiles.at("platform_cn-beijing_default"), made->Profile);

  // The same options derive the same name, so the name check answers first. Giving the name
  // "second" gets past it and reaches the rule of one platform profile.
  EXPECT_EQ(CreateProfile(nullptr, o, home_.env()).error().Text(), "create: profile \"platform_cn-beijing_default\" already exists");
  o.Name = "second";
  EXPECT_EQ(CreateProfile(nullptr, o, home_.env()).error().Text(),
            "create: 已存在 platform profile \"platform_cn-beijing_default\", 不支持多 platform 并存; 一个身份同时只"
            "保留一个 platform profile (换 project 请用 `zarncli profile project`)");
}

TEST_F(CreateProfileTest, AReplacementTakesThePlatformProfilesPlaceInOneWrite) {
  CreateOptions first;
  first.NoInteractive = true;
  first.SetDefault = true;
  ASSERT_TRUE(CreateProfile(nullptr, first, home_.env()));
  // SaveProfile returns an Error, which is false on success, hence ASSERT_FALSE. This extra plan
  // profile shows that a replacement leaves its neighbours alone.
  ASSERT_FALSE(store::SaveProfile("cp", {.Type = "coding-plan"}, false, home_.env()));

  // Another project: the old platform profile goes, its default role passes on.
  CreateOptions next;
  next.NoInteractive = true;
  next.Project = "p2";
  // Naming the old platform profile here exempts it from the one-platform rule; without it this
  // call would be refused.
  next.Replaces = "platform_cn-beijing_default";
  auto made = CreateProfile(nullptr, next, home_.env());
  ASSERT_TRUE(made) << made.error().Text();
  auto file = store::LoadConfigFile(home_.env());
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->Profiles.contains("platform_cn-beijing_default"));
  EXPECT_TRUE(file->Profiles.contains("platform_cn-beijing_p2"));
  EXPECT_TRUE(file->Profiles.contains("cp"));
  // SetDefault is not set for the replacement, so the new name can only be the default because it
  // took over the old one's role.
  EXPECT_EQ(file->DefaultProfile, "platform_cn-beijing_p2");

  // The same project again: the name it takes is the one it replaces.
  next.Replaces = "platform_cn-beijing_p2";
  // A new key makes the rewrite visible, since the profile's name is the same before and after.
  next.APIKeyFetcher = Keys({"k-new"});
  made = CreateProfile(nullptr, next, home_.env());
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(store::LoadConfigFile(home_.env())->Profiles.at("platform_cn-beijing_p2")->APIKey, "k-new");

  // Replacing a profile other than the platform one is still refused.
  next.Project = "p3";
  // "cp" is exempt now, but the platform profile for p2 is still there and conflicts with the new
  // one for p3.
  next.Replaces = "cp";
  EXPECT_EQ(CreateProfile(nullptr, next, home_.env()).error().Text(),
            "create: 已存在 platform profile \"platform_cn-beijing_p2\", 不支持多 platform 并存; 一个身份同时只"
            "保留一个 platform profile (换 project 请用 `zarncli profile project`)");
  // The refusal must not have removed the profile that was to be replaced.
  EXPECT_TRUE(store::LoadConfigFile(home_.env())->Profiles.contains("cp"));
}

// Each case breaks one rule: an unsupported type, a path-like name, a dot in the name, and a plan
// type whose tier is only blanks. The last case gives no name, so a derived one passes the name
// check and the tier check is reached.
TEST_F(CreateProfileTest, RefusesBadTypesAndNamesBeforeWriting) {
  struct Case {
    CreateOptions o;
    std::string want;
  } cases[] = {
      {{.Name = "x", .Type = "legacy", .NoInteractive = true},
       "create: type \"legacy\" 暂不可用 (当前支持 platform / agent-plan / coding-plan / agent-plan-team / "
       "coding-plan-team)"},
      {{.Name = "../evil", .NoInteractive = true}, "create: \"../evil\" is not a valid profile name"},
      {{.Name = "a.b", .NoInteractive = true}, "create: \"a.b\" is not a valid profile name"},
      {{.Type = "coding-plan", .NoInteractive = true, .PlanTier = "  "},
       "create: coding-plan 需先购买订阅 (PlanTier 为空)"},
  };
  for (const auto& c : cases) {
    auto made = CreateProfile(nullptr, c.o, home_.env());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Text(), c.want);
  }
  // All cases share one home that starts without a profiles file, so its absence at the end proves
  // that none of them got as far as the save.
  EXPECT_FALSE(std::filesystem::exists(store::ConfigPath(home_.env())));
}

// The first case shows the clean-up: " k1 ", "k2", "k1" and "" become k1 and k2, and the first
// becomes the default. The others show that a given key wins over the first fetched one, is added
// when the list lacks it, and survives a failed fetch.
TEST_F(CreateProfileTest, KeysFromTheFetcherAndTheGivenDefault) {
  struct Case {
    std::string what;
    APIKeyFetcher fetcher;
    std::string default_key;
    std::vector<std::string> want_keys;
    std::string want_default;
  } cases[] = {
      {"fetched", Keys({" k1 ", "k2", "k1", ""}), "", {"k1", "k2"}, "k1"},
      {"given default in list", Keys({"k1", "k2"}), "k2", {"k1", "k2"}, "k2"},
      {"given default appended", Keys({"k1"}), "k9", {"k1", "k9"}, "k9"},
      {"failed fetch keeps the given key", FailingKeys(), "k9", {"k9"}, "k9"},
      {"no fetcher, no key", nullptr, "", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    CreateOptions o;
    // The cases share one home, so each needs its own name, p0 to p4. The type is a plan type
    // because a second platform profile would be refused.
    o.Name = "p" + std::to_string(n++);
    o.Type = "coding-plan";
    // A plan type without a tier would be refused, whatever the keys are.
    o.PlanTier = "lite";
    o.NoInteractive = true;
    o.APIKeyFetcher = c.fetcher;
    o.DefaultAPIKey = c.default_key;
    auto made = CreateProfile(nullptr, o, home_.env());
    ASSERT_TRUE(made) << c.what << ": " << made.error().Text();
    EXPECT_EQ(made->Profile.AvailableAPIKeys, c.want_keys) << c.what;
    EXPECT_EQ(made->Profile.APIKey, c.want_default) << c.what;
  }
}

TEST_F(CreateProfileTest, AgentPlanUsesItsOwnKeysAndPlanDefaults) {
  // Separate logs show which of the two fetchers was asked, not just which key came out.
  std::vector<std::string> general_calls, plan_calls;
  CreateOptions o;
  o.Type = "agent-plan";
  o.Region = "cn-shanghai";
  o.Project = "proj";
  o.PlanTier = " max ";
  o.NoInteractive = true;
  o.SetDefault = true;
  o.APIKeyFetcher = Keys({"general"}, &general_calls);
  o.VevudIvivKeyFetcher = Keys({"plan-key"}, &plan_calls);
  o.TextModelFetcher = [](const Ctx&) -> Result<std::vector<std::string>> {
    // The blank entry is dropped before the first one is taken, so the default must be "txt-1" and
    // not an empty string.
    return std::vector<std::string>{" ", "txt-1", "txt-2"};
  };
  auto made = CreateProfile(nullptr, o, home_.env());
  ASSERT_TRUE(made) << made.error().Text();
  // Names of plan profiles end in "personal" and leave out the project "proj", though the key
  // fetcher still receives it, as the log below shows.
  EXPECT_EQ(made->Name, "agent-plan_cn-shanghai_personal");
  EXPECT_TRUE(general_calls.empty());
  EXPECT_EQ(plan_calls, (std::vector<std::string>{"cn-shanghai/proj"}));
  const auto& p = made->Profile;
  EXPECT_EQ(p.APIKey, "plan-key");
  // The tier was given as " max " and is stored trimmed.
  EXPECT_EQ(p.PlanTier, "max");
  EXPECT_EQ(p.AnthropicBaseURL, core::DeriveAnthropicBaseURL("agent-plan", "cn-shanghai", Env{}));
  EXPECT_EQ(p.Resources.Text.Default, "txt-1");
  EXPECT_EQ(p.Resources.Image.Default, "orlim-olvista-5.0-lite");
  EXPECT_EQ(p.Resources.Video.Default, "orlim-cindrel-2.0");
}

// The text model list is a convenience: when it cannot be fetched, the profile is still saved with
// an empty text default. Image and video defaults come from built-in lists and are not affected.
TEST_F(CreateProfileTest, FailedTextModelFetchWarnsAndStillSaves) {
  CreateOptions o;
  o.Name = "ap";
  o.Type = "agent-plan-team";
  o.PlanTier = "pro";
  o.NoInteractive = true;
  o.TextModelFetcher = [](const Ctx&) -> Result<std::vector<std::string>> { return Fail(std::string("503")); };
  // Capture has to start before the call and be read straight after it, because the warning goes
  // directly to stderr and is not part of the result.
  testing::internal::CaptureStderr();
  auto made = CreateProfile(nullptr, o, home_.env());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(err,
            "[zarncli] 警告: 拉 agent-plan-team 生文模型清单失败 (503)\n        profile 已创建但 text default 未设置; "
            "可后续跑\n        zarncli profile set-default --modality text --profile ap <id>\n        手动设置.\n");
  // Read back from the file, so the test covers what was saved and not only the returned value.
  auto stored = store::LoadConfigFile(home_.env())->Profiles.at("ap");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Resources.Text.Default, "");
  EXPECT_EQ(stored->Resources.Image.Default, "orlim-olvista-5.0-lite");
  EXPECT_EQ(stored->Resources.Video.Default, "orlim-cindrel-2.0");
}

TEST_F(CreateProfileTest, AsksRegionProjectTypeInOrderWithCurrentValues) {
  ScriptedPrompter asker;
  // The answer differs from the type in the options, which shows that the answer decides both the
  // stored type and the derived name.
  asker.type = "coding-plan";
  CreateOptions o;
  o.Type = "agent-plan";
  o.PlanTier = "lite";
  auto made = CreateProfile(&asker, o, home_.env());
  ASSERT_TRUE(made) << made.error().Text();
  // The type question is preselected with the option's "agent-plan", while region and project show
  // the built-in defaults. The counts match one region, one project and five types.
  EXPECT_EQ(asker.asked, (std::vector<std::string>{"region:cn-beijing:1", "project:default:1", "type:agent-plan:5"}));
  EXPECT_EQ(made->Name, "coding-plan_cn-beijing_personal");
  EXPECT_EQ(made->Profile.Type, "coding-plan");

  ScriptedPrompter cancels;
  // Fails at the last question, after region and project were answered. The error must name the
  // step and keep the prompter's own text.
  cancels.fail_at_type = Error::New("user aborted");
  auto failed = CreateProfile(&cancels, CreateOptions{.Name = "x"}, home_.env());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "create: type prompt: user aborted");
}

TEST_F(CreateProfileTest, WithoutAPrompterOrTerminalTheQuestionFails) {
  // On a real terminal the prompt would wait for a user, so the test runs only where none is
  // attached.
  if (tui::IsInteractive()) GTEST_SKIP() << "runs on a terminal";
  auto failed = CreateProfile(nullptr, CreateOptions{.Name = "x"}, home_.env());
  ASSERT_FALSE(failed);
  // One region and one project are taken without a question; the type list
  // needs the terminal.
  EXPECT_EQ(failed.error().Text(), "create: type prompt: type select cancelled: " + tui::ErrNotInteractive().Text());
  // Wrapping adds text but must keep the cause recognisable, so callers can test for it without
  // comparing messages.
  EXPECT_TRUE(IsError(failed.error(), tui::ErrNotInteractive()));
}

}  // namespace
}  // namespace zarn::profile
