/*
 * Exercises the building of a first profile set, the init variant that collects errors, and the
 * identity activation that saves such a set. Lookups are lambdas and the questions go to
 * ScriptedPrompter, so each test fixes the answers first and then checks both the result and which
 * questions came up. The activation tests go through SignIn, which wires one prompter and call
 * counters into an ActivateInput, and run against a TempHome whose config, token and identity
 * files are read back afterwards. The expected error and warning texts are compared in full, so
 * rewording a message in the service code breaks these tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/service/sso/activate.h"
#include "internal/service/sso/profileset.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_home.h"

namespace zarn::sso {
namespace {

namespace fs = std::filesystem;

// Answers every question with a scripted value (the default when none is
// scripted) and records what it was asked.
struct ScriptedPrompter : profile::Prompter {
  std::vector<std::string> asked;
  std::string type;  // empty: the default
  std::string project;
  int key_index = 0;
  std::vector<profile::TypeOption> type_options;
  std::vector<profile::ProjectOption> project_options;
  std::vector<profile::APIKeyOption> key_options;
  // Converts to true once set, and SelectProject then returns it instead of an answer; left empty,
  // the question succeeds.
  Error fail_project;

  Result<std::string> ConfirmName(const std::string& proposed) override {
    asked.push_back("name");
    return proposed;
  }
  // Returns key_index without checking it against the options, so a test that raises it must
  // supply enough distinct keys.
  Result<int> SelectAPIKey(const std::vector<profile::APIKeyOption>& options, int) override {
    asked.push_back("key");
    key_options = options;
    return key_index;
  }
  Result<std::string> SelectProject(const std::vector<profile::ProjectOption>& options,
                                    const std::string& def) override {
    asked.push_back("project");
    project_options = options;
    if (fail_project) return Fail(fail_project);
    return project.empty() ? def : project;
  }
  Result<std::string> SelectRegion(const std::vector<std::string>&, const std::string& def) override {
    asked.push_back("region");
    return def;
  }
  Result<std::string> SelectType(const std::vector<profile::TypeOption>& options, const std::string& def) override {
    asked.push_back("type");
    type_options = options;
    return type.empty() ? def : type;
  }
};

// Makes a fetcher that ignores both string arguments and returns the same keys on every call. The
// keys are captured by value, so the fetcher can outlive this call, while the counter behind calls
// is only pointed to and must outlive the fetcher; null means nothing is counted.
APIKeyFetcher Keys(std::vector<std::string> keys, int* calls = nullptr) {
  return [keys, calls](const Ctx&, std::string_view, std::string_view) -> Result<std::vector<std::string>> {
    if (calls) ++*calls;
    return keys;
  };
}

// A detected plan with its own key fetcher and a fixed model list. An empty tier is allowed here
// and is what the refusal test uses.
AvailablePlan Plan(std::string type, std::string tier, std::vector<std::string> keys = {"pk"}) {
  AvailablePlan p;
  p.Type = std::move(type);
  p.PlanTier = std::move(tier);
  p.FetchAPIKeys = Keys(std::move(keys));
  p.FetchTextModels = [](const Ctx&) -> Result<std::vector<std::string>> {
    // The blank first entry is deliberate: the profile's text default is expected to be text-1,
    // which shows that blank model names are passed over rather than taken as the first.
    return std::vector<std::string>{" ", "text-1", "text-2"};
  };
  return p;
}

TEST(BuildFirstProfileSet, WithoutPlansOnlyThePlatformProfileIsBuilt) {
  ScriptedPrompter ask;
  // Four raw keys shrink to two: " k1 " is trimmed to k1, the second k1 is a duplicate and "" is
  // dropped, leaving k1 and k2. Index 1 therefore picks k2, so the index counts in the cleaned
  // list and not in the fetched one.
  FirstProfileInput in{.prompter = &ask, .owner_qrn = "qrn:1", .api_key_fetcher = Keys({" k1 ", "k1", "", "k2"})};
  ask.key_index = 1;
  auto set = BuildFirstProfileSet(Ctx::Background(), in);
  ASSERT_TRUE(set) << set.error().Text();
  ASSERT_EQ(set->size(), 1u);
  EXPECT_EQ(set->at(0).name, "platform_cn-beijing_accountwide");
  EXPECT_EQ(set->at(0).profile.APIKey, "k2");
  EXPECT_EQ(set->at(0).profile.AvailableAPIKeys, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(set->at(0).profile.AnthropicBaseURL, "");
  // The name question is absent, so the derived name is taken without asking ConfirmName.
  EXPECT_EQ(ask.asked, (std::vector<std::string>{"region", "project", "type", "key"}));
  ASSERT_EQ(ask.type_options.size(), 1u);
  EXPECT_EQ(ask.type_options[0].Value, "platform");
  // The fallback project list, after the account-wide choice.
  ASSERT_EQ(ask.project_options.size(), 2u);
  EXPECT_EQ(ask.project_options[0].Name, "__zarn_account_all__");
  EXPECT_EQ(ask.project_options[1].Name, "default");
  // A two-character key such as k1 is masked completely, so the prompter gets no part of it to
  // display.
  EXPECT_EQ(ask.key_options.at(0).Masked, "**");
}

TEST(BuildFirstProfileSet, ChosenPlanThenBackfillsThenPlatform) {
  ScriptedPrompter ask;
  ask.type = "agent-plan";
  // The keys of the platform profile come from this fetcher, while each plan brings its own; the
  // distinct values plat, ak1 and ck1 show which source a profile drew on.
  FirstProfileInput in{.prompter = &ask, .owner_qrn = "qrn:1", .api_key_fetcher = Keys({"plat"})};
  in.plans = {Plan("agent-plan", "pro", {"ak1"}), Plan("coding-plan", "lite", {"ck1", "ck2"})};
  in.project_fetcher = [](const Ctx&) -> Result<std::vector<profile::ProjectOption>> {
    return std::vector<profile::ProjectOption>{{"__zarn_account_all__", "x"}, {"p1", "One"}};
  };
  auto set = BuildFirstProfileSet(Ctx::Background(), in);
  ASSERT_TRUE(set) << set.error().Text();
  ASSERT_EQ(set->size(), 3u);
  EXPECT_EQ(set->at(0).name, "agent-plan_cn-beijing_personal");
  EXPECT_EQ(set->at(1).name, "coding-plan_cn-beijing_personal");
  EXPECT_EQ(set->at(2).name, "platform_cn-beijing_accountwide");
  const auto& agent = set->at(0).profile;
  EXPECT_EQ(agent.PlanTier, "pro");
  EXPECT_EQ(agent.APIKey, "ak1");
  EXPECT_EQ(agent.Resources.Text.Default, "text-1");
  // The agent plan gets image and video defaults although the test supplies only text models,
  // whereas the coding plan below is expected to have no image default.
  EXPECT_EQ(agent.Resources.Image.Default, "orlim-olvista-5.0-lite");
  EXPECT_EQ(agent.Resources.Video.Default, "orlim-cindrel-2.0");
  const auto& coding = set->at(1).profile;
  // A backfilled profile takes the first key of its plan without a question; only the chosen
  // profile goes through SelectAPIKey.
  EXPECT_EQ(coding.APIKey, "ck1");
  EXPECT_EQ(coding.Resources.Image.Default, "");
  EXPECT_EQ(set->at(2).profile.APIKey, "plat");
  // The marker among the fetched projects is shown once, first.
  ASSERT_EQ(ask.project_options.size(), 2u);
  EXPECT_EQ(ask.project_options[1].Name, "p1");
  // Options: the detected plans annotated, platform kept, default the first.
  ASSERT_EQ(ask.type_options.size(), 3u);
  EXPECT_EQ(ask.type_options[0].Display, "agent-plan                Vevud Iviv 个人版 (pro) ✓ 已检测到订阅");
  EXPECT_EQ(ask.type_options[2].Display, "platform                  控制台按量");
}

// Each case trips one check and expects no set at all, not a partial one. The blank owner is a
// single space, so whitespace counts as empty. The type gold comes straight from the prompter,
// which shows that the answer is validated again after the question. In the last case the plan is
// detected but carries no tier, and that is refused as if there were no subscription.
TEST(BuildFirstProfileSet, RefusalsStopTheWholeSet) {
  struct Case {
    const char* what;
    std::string owner;
    bool prompter;
    std::string type;
    std::vector<AvailablePlan> plans;
    std::string want;
  };
  AvailablePlan no_tier = Plan("coding-plan", "");
  const Case cases[] = {
      {"blank owner", " ", true, "", {}, "BuildFirstProfile: empty owner_qrn (SSO claims.Qrn must be non-empty)"},
      {"no prompter", "q", false, "", {}, "BuildFirstProfile: prompter is nil"},
      {"unknown type", "q", true, "gold", {}, "Step 4: type \"gold\" 暂不可用 (当前支持 platform / agent-plan / coding-plan)"},
      {"no tier", "q", true, "coding-plan", {no_tier},
       "Step 5b: 未检测到 coding-plan 订阅 (PlanTier 为空); 请确保已购买后重试"},
  };
  for (const auto& c : cases) {
    ScriptedPrompter ask;
    ask.type = c.type;
    // Designated initializers must follow the declaration order of FirstProfileInput; members left
    // out keep their defaults, so these cases run without any key or project fetcher.
    FirstProfileInput in{.prompter = c.prompter ? &ask : nullptr, .owner_qrn = c.owner, .plans = c.plans};
    auto set = BuildFirstProfileSet(Ctx::Background(), in);
    ASSERT_FALSE(set) << c.what;
    EXPECT_EQ(set.error().Text(), c.want) << c.what;
  }
}

// Three lookups come back empty or failing and the sign-in still succeeds. A failed project list
// falls back to the built-in choices, an empty key list leaves the chosen profile without a key,
// and the failing agent plan is skipped, so two profiles remain: the chosen coding plan and the
// platform one.
TEST(BuildFirstProfileSet, FailedLookupsWarnAndGoOn) {
  ScriptedPrompter ask;
  ask.type = "coding-plan";
  std::ostringstream warn;
  AvailablePlan broken = Plan("agent-plan", "pro");
  broken.FetchTextModels = [](const Ctx&) -> Result<std::vector<std::string>> {
    return Fail(std::string("models down"));
  };
  FirstProfileInput in{.prompter = &ask, .owner_qrn = "q", .api_key_fetcher = Keys({})};
  in.plans = {broken, Plan("coding-plan", "lite", {})};
  in.project_fetcher = [](const Ctx&) -> Result<std::vector<profile::ProjectOption>> {
    return Fail(std::string("iam down"));
  };
  in.warn = &warn;
  auto set = BuildFirstProfileSet(Ctx::Background(), in);
  ASSERT_TRUE(set) << set.error().Text();
  ASSERT_EQ(set->size(), 2u);
  EXPECT_EQ(set->at(0).name, "coding-plan_cn-beijing_personal");
  EXPECT_EQ(set->at(0).profile.APIKey, "");
  EXPECT_TRUE(set->at(0).profile.AvailableAPIKeys.empty());
  // The scripted prompter answers with the default it was offered, so the default after a failed
  // project lookup is the account-wide marker.
  EXPECT_EQ(set->at(0).profile.Project, "__zarn_account_all__");
  EXPECT_EQ(set->at(1).name, "platform_cn-beijing_accountwide");
  // The exact match fixes the order of the warnings and their number: the hint about the missing
  // key appears once, although the platform profile beside the chosen one has no key either.
  EXPECT_EQ(warn.str(),
            "[zarncli] 警告: 拉取 project 列表失败, 回退默认 project: iam down\n"
            "[zarncli] ⚠ 当前账号下暂无可用 API Key,profile 已创建但数据面命令(+chat/+gen)暂不可用。\n"
            "[zarncli]   请到Zarn控制台创建 API Key:" + core::ZarnConsoleAPIKeyURL("cn-beijing", Env{}) + "\n"
            "[zarncli]   创建后重新登录,或运行 `zarncli auth apikey` 写入当前 profile。\n"
            "[zarncli] agent-plan profile backfill 失败, 跳过: text models: models down\n");
}

TEST(BuildProfileSetForInit, FailedBackfillsAreCollected) {
  core::ProfileConfig platform;
  platform.Type = "platform";
  platform.Region = "cn-beijing";
  // A named project ends up in the profile name, giving platform_cn-beijing_default, where the
  // account-wide marker gives the suffix accountwide in the tests above.
  platform.Project = "default";
  platform.OwnerQrn = "q";
  AvailablePlan broken = Plan("coding-plan", "pro");
  broken.FetchAPIKeys = [](const Ctx&, std::string_view, std::string_view) -> Result<std::vector<std::string>> {
    return Fail(std::string("denied"));
  };
  // The failing plan does not stop the others: its error lands in errors with the plan type in
  // front, and the agent plan next to it is still built.
  auto set = BuildProfileSetForInit(Ctx::Background(), platform, {Plan("agent-plan", "pro"), broken}, Env{});
  ASSERT_EQ(set.profiles.size(), 2u);
  EXPECT_EQ(set.profiles[0].name, "platform_cn-beijing_default");
  EXPECT_EQ(set.profiles[1].name, "agent-plan_cn-beijing_personal");
  ASSERT_EQ(set.errors.size(), 1u);
  EXPECT_EQ(set.errors[0].Text(), "coding-plan profile backfill 失败: api key: denied");
}

// One sign-in's input over a prompter and counting lookups.
struct SignIn {
  ScriptedPrompter ask;
  Env env;  // where the store is
  int key_calls = 0;
  int plan_calls = 0;
  // Set env before calling this, because it is copied into the input. The prompter pointer, the
  // key counter and the plan lambda all refer back to this object, so it must stay alive and in
  // place while the input is in use. No plan is ever detected, which leaves the platform profile
  // as the only one to build.
  ActivateInput Input(std::string account, std::string qrn = "qrn:user/1") {
    ActivateInput in;
    in.Tenant = "halv";
    in.Claims.AccountID = std::move(account);
    in.Claims.Qrn = std::move(qrn);
    in.Claims.UserID = "42";
    in.Credentials.IDToken = "id-token";
    in.Credentials.RefreshToken = "rt";
    in.Credentials.ExpiresIn = 3600;
    in.Prompter = &ask;
    in.Environment = env;
    in.APIKeyFetcher = Keys({"key-1"}, &key_calls);
    in.AvailablePlans = [this] {
      ++plan_calls;
      return std::vector<AvailablePlan>{};
    };
    return in;
  }
};

// Three sign-ins share one home. The first finds no identity and takes the fresh path, the second
// is the same account and only renews its login, and the third is another account, which takes the
// fresh path again and removes the previous identity's directory.
TEST(ActivateIdentity, FreshThenSameAccountThenAnotherAccount) {
  store::files::TempHome home;
  SignIn first;
  first.env = home.env();
  auto fresh = ActivateIdentity(Ctx::Background(), first.Input("1001"));
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->Path, "fresh");
  EXPECT_EQ(fresh->Key.String(), "halv-1001");
  EXPECT_TRUE(fresh->OldKey.empty());
  EXPECT_EQ(fresh->Names, (std::vector<std::string>{"platform_cn-beijing_accountwide"}));
  auto file = store::LoadConfigFile(home.env());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->DefaultProfile, "platform_cn-beijing_accountwide");
  EXPECT_EQ(file->Profiles.at("platform_cn-beijing_accountwide")->IdentityKey, "halv-1001");
  auto stored = auth::LoadZARNAPIKey(home.env());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->api_key, "key-1");
  EXPECT_EQ(stored->uid, "42");
  EXPECT_EQ(auth::LoadToken(home.env())->token, "id-token");
  EXPECT_EQ(store::files::FileMode(home.app() + "/identities/halv-1001"), 0700u);
  EXPECT_EQ(store::files::FileMode(home.app() + "/identities/halv-1001/token.json"), 0600u);
  EXPECT_FALSE(fs::exists(home.app() + "/identities/halv-1001/sts.json"));  // no STS in the result

  SignIn again;
  again.env = home.env();
  auto same = ActivateIdentity(Ctx::Background(), again.Input("1001"));
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_EQ(same->Path, "same");
  EXPECT_TRUE(again.ask.asked.empty());
  // Both counters only grow, so a sum of zero proves that neither the keys nor the plans were
  // looked up.
  EXPECT_EQ(again.key_calls + again.plan_calls, 0);
  EXPECT_EQ(store::LoadConfigFile(home.env())->Profiles.size(), 1u);
  EXPECT_EQ(auth::LoadZARNAPIKey(home.env())->api_key, "key-1");  // the same path keeps it

  SignIn other;
  other.env = home.env();
  auto switched = ActivateIdentity(Ctx::Background(), other.Input("2002"));
  ASSERT_TRUE(switched) << switched.error().Text();
  EXPECT_EQ(switched->Path, "fresh");
  EXPECT_EQ(switched->OldKey.String(), "halv-1001");
  EXPECT_FALSE(fs::exists(home.app() + "/identities/halv-1001"));
  EXPECT_TRUE(fs::exists(home.app() + "/identities/halv-2002/token.json"));
}

// All cases share one home, and the application directory must still be absent after each, so a
// refusal has to come before the first write.
TEST(ActivateIdentity, RefusedInputChangesNothing) {
  store::files::TempHome home;
  struct Case {
    std::string tenant, account, qrn, want;
  };
  const Case cases[] = {
      {"other", "1", "q", "sso.ActivateIdentity: 不支持的 tenant: \"other\""},
      {"halv", " ", "q", "sso.ActivateIdentity: halv claims.Sub 不能为空"},
      {"halv", "1", "", "sso.ActivateIdentity: halv claims.Qrn 不能为空 (BuildFirstProfileSet 需要 owner_qrn)"},
      {"halv", "../x", "q", ""},
  };
  for (const auto& c : cases) {
    SignIn s;
    s.env = home.env();
    ActivateInput in = s.Input(c.account, c.qrn);
    in.Tenant = c.tenant;
    auto out = ActivateIdentity(Ctx::Background(), in);
    ASSERT_FALSE(out) << c.account;
    if (!c.want.empty()) {
      EXPECT_EQ(out.error().Text(), c.want);
    }
    EXPECT_FALSE(fs::exists(home.app())) << c.account;
  }
}

// The token is saved before the questions start, so a cancelled project question keeps the login
// but leaves no profiles and no active identity.
TEST(ActivateIdentity, ACancelledQuestionLeavesTheSignInWithoutProfiles) {
  store::files::TempHome home;
  SignIn s;
  s.env = home.env();
  s.ask.fail_project = Error::New("no terminal");
  auto out = ActivateIdentity(Ctx::Background(), s.Input("1001"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(),
            "sso.ActivateIdentity (fresh, halv): BuildFirstProfileSet: Step 3 (project) cancelled: no terminal");
  EXPECT_TRUE(store::LoadConfigFile(home.env())->Profiles.empty());
  EXPECT_EQ(auth::LoadToken(home.env())->token, "id-token");
  EXPECT_TRUE(readActiveIdentity(home.env()).empty());
}

// No sign-in has run in this home, yet account 1001 takes the same path, because a saved profile
// already carries its identity key. That path keeps the profile mine as the default and removes
// both the profile and the identity directory of halv-9.
TEST(ActivateIdentity, SamePathPrunesOtherIdentitiesProfiles) {
  store::files::TempHome home;
  core::ProfileConfig mine;
  mine.IdentityKey = "halv-1001";
  core::ProfileConfig theirs;
  theirs.IdentityKey = "halv-9";
  // An Error converts to true when something failed, so ASSERT_FALSE here means that the save
  // succeeded.
  ASSERT_FALSE(store::SaveProfile("mine", mine, true, home.env()));
  ASSERT_FALSE(store::SaveProfile("theirs", theirs, false, home.env()));
  // Gives halv-9 stored identity data, so that the final check has something to find removed.
  ASSERT_FALSE(auth::SaveIdentityUserID(auth::IdentityKey("halv-9"), "9", home.env()));
  SignIn s;
  s.env = home.env();
  auto out = ActivateIdentity(Ctx::Background(), s.Input("1001"));
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Path, "same");
  auto file = store::LoadConfigFile(home.env());
  EXPECT_EQ(file->Profiles.size(), 1u);
  EXPECT_EQ(file->DefaultProfile, "mine");
  EXPECT_FALSE(fs::exists(home.app() + "/identities/halv-9"));
}

}  // namespace
}  // namespace zarn::sso
