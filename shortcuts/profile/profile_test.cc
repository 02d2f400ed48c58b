/*
 * Drives the profile commands from the command line down to the stored config file, with a
 * scripted invoker in place of the platform. A test builds a run, seeds profiles with Store,
 * scripts the platform's replies and then executes a command; seeding and scripting must come
 * first because the command reads both as it goes. The checks look at the error, the printed
 * output, the reloaded config file and the calls the invoker recorded. Notes and the JSON result
 * land in the same output text, so several tests cut the document out before parsing it.
 */
#include "shortcuts/profile/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>

#include "base/files/files.h"
#include "internal/output/exit.h"
#include "internal/store/config_file.h"
#include "shortcuts/common/testing_fakes.h"

namespace zarn::profilecmd {
namespace {

using nlohmann::json;

// The commands send usage events; the suite's runs send none.
Env TelemetryOff() { return Env{.vars = {{"CI", "1"}}}; }

// An API key is all the config holds; the tests of the stored profiles need no user or account id.
common::RecordsRun SignedInRun() {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  return common::RecordsRun(Shortcuts(), cfg, TelemetryOff());
}

// The first key becomes the profile's default; with no keys the default stays empty. The function
// returns void because a fatal assertion needs that, and a failed save leaves this helper without
// ending the test that called it.
void Store(const std::string& name, std::string type, std::vector<std::string> keys, bool make_default,
           const Env& env) {
  core::ProfileConfig p;
  p.Type = std::move(type);
  // Region and project are fixed, and kOld below is spelled from these two values.
  p.Region = "cn-beijing";
  p.Project = "default";
  p.AvailableAPIKeys = keys;
  if (!keys.empty()) p.APIKey = keys.front();
  ASSERT_FALSE(store::SaveProfile(name, p, make_default, env));
}

// The rows cover both plans' tiers, a tier of one plan tried on the other, a type without tiers,
// and a type in the wrong case, which fails although the tier's case is ignored.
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

// Blanks are removed outside and inside the quotes. A lone quote and a pair of different quotes
// come back unchanged, and an empty pair gives an empty string.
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
  // Both sides are parsed, so layout does not matter, but an empty array is still told apart from
  // null.
  EXPECT_EQ(nlohmann::json::parse(run.out.str()), nlohmann::json::parse(R"({"default_profile":"","profiles":[]})"));
}

// One stored key makes 1 the sole valid index; "2" tries the upper bound and "0" the lower one.
TEST(ProfileKeysUse, IndexOutOfRangeNamesTheValidRange) {
  auto run = SignedInRun();
  Store("p", "platform", {"sk-abcdefghij"}, true, run.factory->env);
  for (const char* index : {"2", "0"}) {
    Error err = run.root->Execute({"profile", "keys", "use", index});
    ASSERT_TRUE(err) << index;
    EXPECT_EQ(err.Text(), "keys use: 序号 " + std::string(index) +
                              " 越界 (有效 1..1); 跑 `zarncli profile keys list` 查看");
  }
  // The same run then accepts the valid index, so the two failures left the profile usable. The
  // expected text also pins the mask: the sk- prefix and the last four characters stay.
  Error ok = run.root->Execute({"profile", "keys", "use", "1"});
  ASSERT_FALSE(ok) << ok.Text();
  EXPECT_NE(run.out.str().find("\"new_default\": \"sk-******ghij\""), std::string::npos) << run.out.str();
}

// The upper-case modality and the quoted id must be cleaned in the note, in the JSON and in the
// stored profile alike.
TEST(ProfileSetDefault, SkipVerifyStoresTheCleanedIdUnderTheLowerCasedModality) {
  auto run = SignedInRun();
  Store("p", "platform", {}, true, run.factory->env);
  Error err = run.root->Execute({"profile", "set-default", "--profile", "p", "--modality", "VIDEO", "--skip-verify",
                                 "\"ep-1\""});
  ASSERT_FALSE(err) << err.Text();
  const std::string out = run.out.str();
  // Position 0 demands that the note opens the output, ahead of the document.
  EXPECT_EQ(out.find("[zarncli] profile \"p\" video default 已设为 \"ep-1\"\n"), 0u) << out;
  // The note contains no brace, so the first one starts the document.
  auto json = nlohmann::json::parse(out.substr(out.find('{')));
  EXPECT_EQ(json, nlohmann::json::parse(R"({"modality":"video","new_default":"ep-1","profile":"p","verified":false})"));
  auto file = store::LoadConfigFile(run.factory->env);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Profiles.at("p")->Resources.Video.Default, "ep-1");
  // Skipping the check must mean that the platform is not called at all.
  EXPECT_TRUE(run.invoker->Calls().empty());
}

// The first row has a good id and a bad modality. In the second, blanks around two quotes are
// trimmed and the pair removed, which leaves nothing.
TEST(ProfileSetDefault, BadInputFailsBeforeAnyListing) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--modality", "audio", "ep-1"}, "--modality must be one of text / image / video, got \"audio\""},
      {{"  \"\"  "}, "set-default: <id> must not be empty"},
  };
  for (const auto& c : cases) {
    // A new run for each row keeps the recorded calls of one case out of the next.
    auto run = SignedInRun();
    Store("p", "platform", {}, true, run.factory->env);
    std::vector<std::string> args = {"profile", "set-default"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = run.root->Execute(args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_TRUE(run.invoker->Calls().empty());
  }
}

// The dry run is refused as well, because the confirmation comes ahead of it; the test holds that
// order in place.
TEST(ProfileDelete, WithoutTerminalOrYesStopsBeforeDeleting) {
  auto run = SignedInRun();
  Store("p", "platform", {}, true, run.factory->env);
  Error err = run.root->Execute({"profile", "delete", "p", "--dry-run"});
  // The exit code and the error type belong to the exit error, so it is taken out of the general
  // error first.
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "requires_confirmation");
  // The refusal must leave the stored profile in place.
  EXPECT_TRUE(store::LoadConfigFile(run.factory->env)->Profiles.count("p"));
}

// --yes answers both questions for a last profile, yet the warning must still appear.
TEST(ProfileDelete, LastProfileWarnsAndIsRemovedWithYes) {
  auto run = SignedInRun();
  Store("p", "platform", {}, true, run.factory->env);
  Error err = run.root->Execute({"profile", "delete", "p", "--yes"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(run.out.str().find("[zarncli] ⚠ \"p\" 是最后一个 profile"), std::string::npos);
  EXPECT_FALSE(store::LoadConfigFile(run.factory->env)->Profiles.count("p"));
}

// The rename must change the label of b and leave its name, since the next command finds it as b.
TEST(ProfileRenameAndUse, ChangeTheLabelAndTheDefault) {
  auto run = SignedInRun();
  Store("a", "platform", {}, true, run.factory->env);
  Store("b", "coding-plan", {}, false, run.factory->env);
  ASSERT_FALSE(run.root->Execute({"profile", "rename", "b", "--to", "我的 plan"}));
  ASSERT_FALSE(run.root->Execute({"profile", "use", "b"}));
  auto file = store::LoadConfigFile(run.factory->env);
  EXPECT_EQ(file->DefaultProfile, "b");
  EXPECT_EQ(file->Profiles.at("b")->Label, "我的 plan");
  // Without an argument the command asks, and this run has no answer to give, which ends as a
  // cancelled choice.
  Error err = run.root->Execute({"profile", "use"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "cancelled");
}

// The tier is checked against the named plan: max is good for an agent plan but refused for a
// coding plan.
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
    // The load is expected to fail: no profile was stored, so there is no config file to read.
    EXPECT_FALSE(store::LoadConfigFile(run.factory->env));
  }
}

// The tier is repeated as typed, in capitals, and the key is reported as a yes or no value in
// place of its text.
TEST(ProfileCreate, DryRunEchoesTheFlagsWithoutTheKey) {
  auto run = SignedInRun();
  Error err = run.root->Execute({"profile", "create", "--type", "agent-plan", "--plan-tier", "MAX", "--dry-run"});
  ASSERT_FALSE(err) << err.Text();
  auto json = nlohmann::json::parse(run.out.str());
  EXPECT_EQ(json["would_create"]["plan_tier"], "MAX");
  EXPECT_EQ(json["would_create"]["default_api_key_set"], false);
  EXPECT_TRUE(run.invoker->Calls().empty());
}

// A given tier replaces the subscription lookup, and its blanks are gone in both the note and the
// stored profile. The new profile does not become the default by itself.
TEST(ProfileCreate, CodingPlanWithForcedTierIsStored) {
  auto run = SignedInRun();
  Error err = run.root->Execute(
      {"profile", "create", "--type", "coding-plan", "--plan-tier", " pro ", "--name", "cp1", "--no-interactive"});
  ASSERT_FALSE(err) << err.Text();
  const std::string out = run.out.str();
  EXPECT_NE(out.find("[zarncli] 已使用 --plan-tier=pro, 跳过 ListSubscribeTrade Detect\n"), std::string::npos) << out;
  // The last brace followed by a line break opens the document. This holds while the document has
  // no nested object, whose own brace would be found instead.
  auto json = nlohmann::json::parse(out.substr(out.rfind("{\n")));
  EXPECT_EQ(json["created"], "cp1");
  EXPECT_EQ(json["type"], "coding-plan");
  EXPECT_EQ(json["is_default"], false);
  auto file = store::LoadConfigFile(run.factory->env);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Profiles.at("cp1")->PlanTier, "pro");
}

// A plan profile works as the signed-in identity: the bridge to the
// database tool signs in through the profile's identity_key.
TEST(ProfileCreate, APlanProfileGetsTheSignedInIdentity) {
  // An identity key in the config is taken as it is. Without one, the account id is trimmed and
  // prefixed, so " 2100000002 " becomes halv-2100000002; with neither, the profile's key stays
  // empty.
  struct Case {
    std::string identity_key, account_id, want;
  } cases[] = {
      {"halv-2100000001", "", "halv-2100000001"},
      {"", " 2100000002 ", "halv-2100000002"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    core::CliConfig cfg;
    cfg.APIKey = "k";
    cfg.IdentityKey = c.identity_key;
    cfg.AccountID = c.account_id;
    // The run is built here and not by SignedInRun because each row needs its own identity in the
    // config.
    common::RecordsRun run(Shortcuts(), cfg, TelemetryOff());
    Error err = run.root->Execute(
        {"profile", "create", "--type", "coding-plan", "--plan-tier", "pro", "--name", "p1", "--no-interactive"});
    ASSERT_FALSE(err) << err.Text();
    auto file = store::LoadConfigFile(run.factory->env);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Profiles.at("p1")->IdentityKey, c.want) << c.identity_key << c.account_id;
  }
}

// --- profile project ---

common::RecordsRun ProjectRun() {
  // Adds the user and account ids to what SignedInRun sets, for the commands that look up keys and
  // plans of the signed-in user.
  core::CliConfig cfg;
  cfg.APIKey = "k";
  cfg.UserID = "42";
  cfg.AccountID = "2100000001";
  return common::RecordsRun(Shortcuts(), cfg, TelemetryOff());
}

// Type, region and project joined by underscores; region and project match what Store writes, so
// the profile looks as if it had been created for the default project.
constexpr char kOld[] = "platform_cn-beijing_default";

// The plan checks that follow a switch, when a test is not about them: the
// platform cannot be reached and they are skipped.
void PlanChecksOffline(apis::ScriptedInvoker& invoker) {
  invoker.Allow("ListSubscribeTrade", Fail(std::string("offline")));
  invoker.Allow("GetSeatInfo", Fail(std::string("offline")));
}

// One listing page of active keys (ids from 1) and the clear text of each.
void ScriptKeys(apis::ScriptedInvoker& invoker, const std::vector<std::string>& keys) {
  // Started as an array, because a default JSON value is null and a run without keys needs an
  // empty list.
  json items = json::array();
  for (size_t i = 0; i < keys.size(); ++i) {
    // The listing carries a shortened key: sk-p2-aaaaaaaa is listed as sk-***, so a test that sees
    // the full text knows it came from the second call.
    items.push_back({{"Id", i + 1}, {"Key", keys[i].substr(0, 3) + "***"}, {"Status", "Active"}});
  }
  invoker.On("ListApiKeys", json{{"Result", {{"Items", items}}}});
  // One clear-text reply for each key, queued in listing order so that the replies match the ids.
  for (const auto& k : keys) invoker.On("GetRawApiKey", json{{"Result", {{"ApiKey", k}}}});
}

// The raw text lets a test show that a command changed nothing in the file, whatever the field. A
// file that cannot be read gives a fixed text, so a file lost during the run would differ from its
// earlier content.
std::string ConfigText(const Env& env) {
  auto text = store::files::ReadFile(store::ConfigPath(env));
  return text ? *text : "<unreadable>";
}

// The JSON document that ends the run's output (notes come before it).
json LastDocument(const std::string& out) { return json::parse(out.substr(out.rfind("\n{\n") + 1)); }

// Answers each pick list with the next scripted index and keeps what it was shown.
struct PickList : tui::Prompter {
  // The next answers, used from the front; an empty queue makes the prompt fail like a cancelled
  // one.
  std::deque<size_t> picks;
  std::vector<std::vector<std::string>> shown;
  // The row each list started on, in the same order as the recorded labels.
  std::vector<size_t> initial;
  Result<size_t> Select(std::string_view, std::string_view, const std::vector<std::string>& labels, size_t init,
                        int) override {
    // Recorded before the queue is checked, so a prompt that gets no answer still leaves its
    // labels for the test to read.
    shown.push_back(labels);
    initial.push_back(init);
    if (picks.empty()) return Fail(std::string("no answer"));
    size_t next = picks.front();
    picks.pop_front();
    return next;
  }
  // Typed input is not scripted; a command that asks for it gets a failure.
  Result<std::string> Input(std::string_view, std::string_view, std::string_view,
                            std::function<Error(const std::string&)>) override {
    return Fail(std::string("no answer"));
  }
};

// Four profiles meet a switch to p2. The platform profile is replaced, the coding plan with a
// running subscription moves along, the agent plan and the coding team plan without one are
// removed, and a team profile is created for the seat that was found.
TEST(ProfileProject, ReplacesThePlatformProfileAndAlignsThePlanProfiles) {
  auto run = ProjectRun();
  Store(kOld, "platform", {"sk-old-1234567"}, true, run.factory->env);
  Store("cp", "coding-plan", {"sk-cp-1234567"}, false, run.factory->env);
  Store("ap", "agent-plan", {"sk-ap-1234567"}, false, run.factory->env);
  Store("cpt", "coding-plan-team", {"sk-cpt-123456"}, false, run.factory->env);
  auto& inv = *run.invoker;
  ScriptKeys(inv, {"sk-p2-aaaaaaaa"});  // the project's keys
  ScriptKeys(inv, {"sk-p2-aaaaaaaa"});  // the new profile's key list
  // Replies to the same call are queued in turn, so their order matters. The running "pro"
  // subscription keeps cp and the "large" seat gives the new team profile; the later empty replies
  // leave cpt without a seat and ap without a subscription.
  inv.On("ListSubscribeTrade", json::parse(R"({"Result":{"InfoList":[{"Status":"Running","BizInfo":"pro"}]}})"));
  inv.On("GetSeatInfo", json::parse(R"({"Result":{"SeatID":"s1","BillingStatus":2,"BizInfo":"large","ApiKey":"tk-1"}})"));
  inv.On("ListVevudIvivLatestModel", json::parse(R"({"Result":{"Data":[{"ModelId":"m1"}]}})"));
  inv.On("GetSeatInfo", json::object());
  inv.On("ListSubscribeTrade", json::parse(R"({"Result":{"InfoList":[]}})"));

  // The blanks around the project must be gone in the names, in the stored project and in the
  // requests. A single key needs no pick list, and --yes answers the confirmation.
  Error err = run.root->Execute({"profile", "project", " p2 ", "--yes"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(LastDocument(run.out.str()), json::parse(R"({
      "created_team_plans": ["agent-plan-team_cn-beijing_team"],
      "default_profile": "platform_cn-beijing_p2",
      "deleted_profile": "platform_cn-beijing_default",
      "new_profile": "platform_cn-beijing_p2",
      "project": "p2",
      "refreshed_coding_plans": ["cp"],
      "removed_plan_profiles": ["ap", "cpt"]})"))
      << run.out.str();

  auto file = store::LoadConfigFile(run.factory->env);
  ASSERT_TRUE(file);
  // The old default was deleted, so the default must have moved to its replacement.
  EXPECT_EQ(file->DefaultProfile, "platform_cn-beijing_p2");
  EXPECT_FALSE(file->Profiles.count(kOld));
  EXPECT_FALSE(file->Profiles.count("ap"));
  EXPECT_FALSE(file->Profiles.count("cpt"));
  const auto& fresh = *file->Profiles.at("platform_cn-beijing_p2");
  EXPECT_EQ(fresh.Project, "p2");
  EXPECT_EQ(fresh.APIKey, "sk-p2-aaaaaaaa");
  EXPECT_EQ(fresh.AvailableAPIKeys, std::vector<std::string>{"sk-p2-aaaaaaaa"});
  // The coding plan keeps its name but takes over the project and its key list, in place of the
  // key it was stored with.
  const auto& cp = *file->Profiles.at("cp");
  EXPECT_EQ(cp.Project, "p2");
  EXPECT_EQ(cp.AvailableAPIKeys, std::vector<std::string>{"sk-p2-aaaaaaaa"});
  // Tier and key come from the seat reply, and the text default from the model reply.
  const auto& team = *file->Profiles.at("agent-plan-team_cn-beijing_team");
  EXPECT_EQ(team.Project, "p2");
  EXPECT_EQ(team.PlanTier, "large");
  EXPECT_EQ(team.APIKey, "tk-1");
  EXPECT_EQ(team.Resources.Text.Default, "m1");

  // Every listing and probe asks about the chosen project.
  for (const auto& call : inv.Calls()) {
    // The clear-text key and model calls are left out of the project check. For the rest, a
    // missing field reads as an empty string and fails the comparison.
    if (call.target == "GetRawApiKey" || call.target == "ListVevudIvivLatestModel") continue;
    EXPECT_EQ(call.body.value("ProjectName", ""), "p2") << call.target << " " << call.body.dump();
  }
}

// Each row stops the switch at another point: an invalid new profile name, a missing confirmation,
// an unanswered key choice, and no platform profile to replace. In every case the config file must
// stay identical.
TEST(ProfileProject, FailuresLeaveTheProfilesAsTheyWere) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> keys;
    bool platform;
    std::string want;  // the error text, or its beginning when it ends in "…"
    int exit_code = 0;  // of an exit error; 0 for a plain error
  } cases[] = {
      {"new profile name not valid", {"team.alpha", "--yes"}, {"sk-aaaaaaaaaa"}, true,
       "创建新 platform profile 失败: create: \"platform_cn-beijing_team.alpha\" is not a valid profile name"},
      {"no confirmation without a terminal", {"p2"}, {"sk-aaaaaaaaaa"}, true, "this operation requires confirmation", 2},
      {"several keys without a terminal", {"p2", "--yes"}, {"sk-aaaaaaaaaa", "sk-bbbbbbbbbb"}, true,
       "API Key 选择已取消: api key select cancelled: …"},
      {"no platform profile", {"p2", "--yes"}, {}, false,
       "未找到 platform profile，请先运行 `zarncli profile create`"},
  };
  for (const auto& c : cases) {
    auto run = ProjectRun();
    if (c.platform) Store(kOld, "platform", {"sk-old-1234567"}, true, run.factory->env);
    // Without a platform profile the coding plan is the default, so the store is not empty and the
    // failure is about the missing type.
    Store("cp", "coding-plan", {"sk-cp-1234567"}, !c.platform, run.factory->env);
    // The row without a platform profile scripts no keys, as the command is expected to end before
    // it lists them.
    if (c.platform) ScriptKeys(*run.invoker, c.keys);
    const std::string before = ConfigText(run.factory->env);
    std::vector<std::string> args = {"profile", "project"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = run.root->Execute(args);
    ASSERT_TRUE(err) << c.what;
    std::string text = err.Text();
    const auto* ee = output::AsExitError(err);
    EXPECT_EQ(ee ? ee->Code : 0, c.exit_code) << c.what;
    // An exit error keeps its message in the detail; a plain error gives it as its text.
    if (ee != nullptr && ee->Detail) text = ee->Detail->Message;
    if (c.want.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its encoded length is cut off and not one
      // character. What remains must match the start of the error.
      const std::string head = c.want.substr(0, c.want.size() - std::string("…").size());
      EXPECT_EQ(text.substr(0, head.size()), head) << c.what << ": " << text;
    } else {
      EXPECT_EQ(text, c.want) << c.what;
    }
    EXPECT_EQ(ConfigText(run.factory->env), before) << c.what;
    // The plan checks belong after a completed switch, so a failed one must not have started them.
    EXPECT_TRUE(run.invoker->CallsTo("ListSubscribeTrade").empty()) << c.what;
    // No brace in the output means that no result document was printed beside the error.
    EXPECT_EQ(run.out.str().find("{"), std::string::npos) << c.what << ": " << run.out.str();
  }
}

// Unlike `profile delete`, this dry run passes without --yes or a terminal. One round of keys is
// scripted, since no new profile is created that would list them again.
TEST(ProfileProject, DryRunNamesTheSwitchAndChangesNothing) {
  auto run = ProjectRun();
  Store(kOld, "platform", {"sk-old-1234567"}, true, run.factory->env);
  ScriptKeys(*run.invoker, {"sk-aaaaaaaaaa"});
  const std::string before = ConfigText(run.factory->env);
  Error err = run.root->Execute({"profile", "project", "p2", "--dry-run"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(LastDocument(run.out.str()),
            json::parse(R"({"dry_run":true,"would_delete_profile":"platform_cn-beijing_default",
                            "would_select_project":"p2"})"));
  EXPECT_EQ(ConfigText(run.factory->env), before);
}

// The special project value is stored as given, while the profile name ends in accountwide and the
// output shows the display text. Having no keys gives a warning, not a failure.
TEST(ProfileProject, AccountWideWithoutKeysWarnsAndListsInDefault) {
  auto run = ProjectRun();
  Store(kOld, "platform", {"sk-old-1234567"}, true, run.factory->env);
  // Two empty rounds: one for choosing the key, one for the new profile's key list.
  ScriptKeys(*run.invoker, {});
  ScriptKeys(*run.invoker, {});
  PlanChecksOffline(*run.invoker);
  Error err = run.root->Execute({"profile", "project", "__zarn_account_all__", "--yes"});
  ASSERT_FALSE(err) << err.Text();
  const std::string out = run.out.str();
  EXPECT_EQ(out.find("[zarncli] ⚠ project=\"__zarn_account_all__\" 下暂无可用 API Key，profile 创建后数据面命令暂不可用。\n"
                     "[zarncli]   请到Zarn控制台创建 API Key 后运行 `zarncli auth apikey` 写入。\n"),
            0u)
      << out;
  // The document has no plan fields, as no plan profile was refreshed, created or removed.
  EXPECT_EQ(LastDocument(out), json::parse(R"({"default_profile":"platform_cn-beijing_accountwide",
      "deleted_profile":"platform_cn-beijing_default","new_profile":"platform_cn-beijing_accountwide",
      "project":"账号全部资源"})"));
  auto file = store::LoadConfigFile(run.factory->env);
  const auto& fresh = *file->Profiles.at("platform_cn-beijing_accountwide");
  EXPECT_EQ(fresh.Project, "__zarn_account_all__");
  // The profile is created with an empty key, which is what the warning announced.
  EXPECT_EQ(fresh.APIKey, "");
  auto listings = run.invoker->CallsTo("ListApiKeys");
  // Both listings must ask for the default project, because the account-wide value is not sent as
  // a project name.
  ASSERT_EQ(listings.size(), 2u);
  for (const auto& call : listings) EXPECT_EQ(call.body.value("ProjectName", ""), "default") << call.body.dump();
}

// Without --yes the user confirms, picks one of two keys and then picks the default from the
// profiles that exist after the switch.
TEST(ProfileProject, OnATerminalTheKeyAndTheDefaultProfileAreAsked) {
  auto run = ProjectRun();
  Store(kOld, "platform", {"sk-old-1234567"}, true, run.factory->env);
  Store("cp", "coding-plan", {"sk-cp-1234567"}, false, run.factory->env);
  auto picks = std::make_shared<PickList>();
  picks->picks = {1, 0};  // the second key, then "cp" as the default
  // The typed "y" answers the confirmation; the pick lists are answered by the prompter instead.
  run.factory->io = tui::IOStreams::FromStrings("y\n");
  // The streams have to count as a terminal, or the command would stop at the confirmation as in
  // the failure table.
  run.factory->io->SetTTY(true, true, true);
  run.factory->prompter = picks;
  ScriptKeys(*run.invoker, {"sk-aaaaaaaaaa", "sk-bbbbbbbbbb"});
  ScriptKeys(*run.invoker, {"sk-aaaaaaaaaa", "sk-bbbbbbbbbb"});
  PlanChecksOffline(*run.invoker);

  Error err = run.root->Execute({"profile", "project", "p2"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(run.factory->io->ErrText().find("将删除 platform profile \"platform_cn-beijing_default\"，并为 "
                                             "project=\"p2\" 从零创建新 platform profile，继续?"),
            std::string::npos)
      << run.factory->io->ErrText();
  ASSERT_EQ(picks->shown.size(), 2u);
  EXPECT_EQ(picks->shown[0], (std::vector<std::string>{"sk-******aaaa  (project: p2)", "sk-******bbbb  (project: p2)"}));
  // Names are padded to 50 columns before the two-space gap: cp has 2 characters and gets 48
  // blanks, platform_cn-beijing_p2 has 22 and gets 28.
  EXPECT_EQ(picks->shown[1], (std::vector<std::string>{"cp" + std::string(48, ' ') + "  coding-plan",
                                                       "platform_cn-beijing_p2" + std::string(28, ' ') + "  platform"}));
  EXPECT_EQ(picks->initial[1], 1u);  // the new profile took over the default
  EXPECT_EQ(LastDocument(run.out.str())["default_profile"], "cp");
  auto file = store::LoadConfigFile(run.factory->env);
  EXPECT_EQ(file->DefaultProfile, "cp");
  // Index 1 is the second key. It must be the default of the new platform profile even though cp
  // was then chosen as the default profile.
  EXPECT_EQ(file->Profiles.at("platform_cn-beijing_p2")->APIKey, "sk-bbbbbbbbbb");
}

}  // namespace
}  // namespace zarn::profilecmd
