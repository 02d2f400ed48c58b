// `profile project` over a scripted platform client.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>

#include "base/files/files.h"
#include "internal/output/exit.h"
#include "internal/store/config_file.h"
#include "shortcuts/common/testing_fakes.h"
#include "shortcuts/profile/profile.h"

namespace zarn::profilecmd {
namespace {

using nlohmann::json;

// Runs during static initialisation, so CI is in the environment before a test body starts. The
// last argument makes setenv replace a value that is already there, and the constant is just a
// place to hang the call.
const bool kTelemetryOff = setenv("CI", "1", 1) == 0;

// Matches the region and project that Store writes: type, then `cn-beijing`, then `default`. The
// expected names of new profiles have the same form, for example `platform_cn-beijing_p2`.
constexpr char kOld[] = "platform_cn-beijing_default";

common::RecordsRun ProjectRun() {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  cfg.UserID = "42";
  cfg.AccountID = "2100000001";
  return common::RecordsRun(Shortcuts(), cfg);
}

// Region and project are the same for each stored profile, so a later change of Project must come
// from the command. The first key becomes the one in use, and an empty list leaves APIKey unset.
// ASSERT_FALSE needs a void function and returns from this helper only, not from the calling test.
void Store(const std::string& name, std::string type, std::vector<std::string> keys, bool make_default) {
  core::ProfileConfig p;
  p.Type = std::move(type);
  p.Region = "cn-beijing";
  p.Project = "default";
  p.AvailableAPIKeys = keys;
  if (!keys.empty()) p.APIKey = keys.front();
  ASSERT_FALSE(store::SaveProfile(name, p, make_default));
}

// One listing page of active keys (ids from 1) and the clear text of each.
void ScriptKeys(apis::ScriptedInvoker& invoker, const std::vector<std::string>& keys) {
  // Starts as an array rather than a null value, so that an empty key list still gives a listing
  // with `"Items": []`.
  json items = json::array();
  for (size_t i = 0; i < keys.size(); ++i) {
    // The listing shows a key only in masked form, `sk-p2-aaaaaaaa` as `sk-***`, so a test that
    // finds the full key in a profile proves that it came from GetRawApiKey.
    items.push_back({{"Id", i + 1}, {"Key", keys[i].substr(0, 3) + "***"}, {"Status", "Active"}});
  }
  invoker.On("ListApiKeys", json{{"Result", {{"Items", items}}}});
  // One reply per key, in listing order. A command that lists the keys twice needs two calls of
  // ScriptKeys, since each call scripts one full round.
  for (const auto& k : keys) invoker.On("GetRawApiKey", json{{"Result", {{"ApiKey", k}}}});
}

std::string ConfigText() {
  // A failed read becomes a fixed marker instead of an error, so callers can compare the texts
  // from before and after a run directly.
  auto text = store::files::ReadFile(store::ConfigPath());
  return text ? *text : "<unreadable>";
}

// The JSON document that ends the run's output (notes come before it).
json LastDocument(const std::string& out) { return json::parse(out.substr(out.rfind("\n{\n") + 1)); }

// Answers each pick list with the next scripted index and keeps what it was shown.
struct PickList : tui::Prompter {
  std::deque<size_t> picks;
  // Grows in step with `initial`, one entry per question, so the same index in both describes the
  // same question.
  std::vector<std::vector<std::string>> shown;
  std::vector<size_t> initial;
  Result<size_t> Select(std::string_view, std::string_view, const std::vector<std::string>& labels, size_t init,
                        int) override {
    shown.push_back(labels);
    initial.push_back(init);
    // The question is recorded before this check, so an unexpected extra one still shows up in
    // `shown` although it gets an error as its answer.
    if (picks.empty()) return Fail(std::string("no answer"));
    size_t next = picks.front();
    picks.pop_front();
    return next;
  }
  Result<std::string> Input(std::string_view, std::string_view, std::string_view,
                            std::function<Error(const std::string&)>) override {
    // No text entry is scripted, so a command that asks for one gets an error instead of waiting.
    return Fail(std::string("no answer"));
  }
};

// Covers a complete switch: the platform profile is replaced, and the plan profiles are kept,
// removed or created according to the scripted subscription and seat replies.
TEST(ProfileProject, ReplacesThePlatformProfileAndAlignsThePlanProfiles) {
  auto run = ProjectRun();
  Store(kOld, "platform", {"sk-old-1234567"}, true);
  Store("cp", "coding-plan", {"sk-cp-1234567"}, false);
  Store("ap", "agent-plan", {"sk-ap-1234567"}, false);
  Store("cpt", "coding-plan-team", {"sk-cpt-123456"}, false);
  auto& inv = *run.invoker;
  ScriptKeys(inv, {"sk-p2-aaaaaaaa"});  // the project's keys
  ScriptKeys(inv, {"sk-p2-aaaaaaaa"});  // the new profile's key list
  // The running subscription goes with `cp` being refreshed and the seat with a team profile being
  // created. The empty seat and subscription replies further down go with `cpt` and `ap` being
  // removed.
  inv.On("ListSubscribeTrade", json::parse(R"({"Result":{"InfoList":[{"Status":"Running","BizInfo":"pro"}]}})"));
  inv.On("GetSeatInfo", json::parse(R"({"Result":{"SeatID":"s1","BillingStatus":2,"BizInfo":"large","ApiKey":"tk-1"}})"));
  inv.On("ListVevudIvivLatestModel", json::parse(R"({"Result":{"Data":[{"ModelId":"m1"}]}})"));
  inv.On("GetSeatInfo", json::object());
  inv.On("ListSubscribeTrade", json::parse(R"({"Result":{"InfoList":[]}})"));

  // The spaces around the project name check trimming: the profile name, the stored project and
  // the requests must all carry plain `p2`. With --yes no question has to be answered.
  Error err = run.root->Execute({"profile", "project", " p2 ", "--yes"});
  ASSERT_FALSE(err) << err.Text();
  // Both sides are parsed JSON, so member order and layout do not matter, while the order inside
  // `removed_plan_profiles` does.
  EXPECT_EQ(LastDocument(run.out.str()), json::parse(R"({
      "created_team_plans": ["agent-plan-team_cn-beijing_team"],
      "default_profile": "platform_cn-beijing_p2",
      "deleted_profile": "platform_cn-beijing_default",
      "new_profile": "platform_cn-beijing_p2",
      "project": "p2",
      "refreshed_coding_plans": ["cp"],
      "removed_plan_profiles": ["ap", "cpt"]})"))
      << run.out.str();

  auto file = store::LoadConfigFile();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->DefaultProfile, "platform_cn-beijing_p2");
  EXPECT_FALSE(file->Profiles.count(kOld));
  EXPECT_FALSE(file->Profiles.count("ap"));
  EXPECT_FALSE(file->Profiles.count("cpt"));
  const auto& fresh = *file->Profiles.at("platform_cn-beijing_p2");
  EXPECT_EQ(fresh.Project, "p2");
  EXPECT_EQ(fresh.APIKey, "sk-p2-aaaaaaaa");
  EXPECT_EQ(fresh.AvailableAPIKeys, std::vector<std::string>{"sk-p2-aaaaaaaa"});
  const auto& cp = *file->Profiles.at("cp");
  EXPECT_EQ(cp.Project, "p2");
  // The refreshed plan profile keeps its name, but its stored key list is replaced by that of the
  // new project.
  EXPECT_EQ(cp.AvailableAPIKeys, std::vector<std::string>{"sk-p2-aaaaaaaa"});
  const auto& team = *file->Profiles.at("agent-plan-team_cn-beijing_team");
  EXPECT_EQ(team.Project, "p2");
  // These values trace back to the script: tier and key come from the seat's `BizInfo` and
  // `ApiKey`, and the text default is the one model listed, `m1`.
  EXPECT_EQ(team.PlanTier, "large");
  EXPECT_EQ(team.APIKey, "tk-1");
  EXPECT_EQ(team.Resources.Text.Default, "m1");

  // Every listing and probe asks about the chosen project.
  for (const auto& call : inv.Calls()) {
    if (call.target == "GetRawApiKey" || call.target == "ListVevudIvivLatestModel") continue;
    // A request without a project name reads as an empty string and so fails here too, with its
    // target and body in the message.
    EXPECT_EQ(call.body.value("ProjectName", ""), "p2") << call.target << " " << call.body.dump();
  }
}

// Each case stops at a different point of the switch. Whatever the cause, the config text must be
// unchanged, the plan lookup must not have started and no JSON result may have been printed.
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
    if (c.platform) Store(kOld, "platform", {"sk-old-1234567"}, true);
    // Becomes the default only when no platform profile is stored, so each case begins with a
    // default profile in the file.
    Store("cp", "coding-plan", {"sk-cp-1234567"}, !c.platform);
    ScriptKeys(*run.invoker, c.keys);
    const std::string before = ConfigText();
    std::vector<std::string> args = {"profile", "project"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = run.root->Execute(args);
    ASSERT_TRUE(err) << c.what;
    std::string text = err.Text();
    const auto* ee = output::AsExitError(err);
    // An error that is no exit error counts as code 0, which lets one table hold both kinds.
    EXPECT_EQ(ee ? ee->Code : 0, c.exit_code) << c.what;
    // An exit error with a detail is compared by the detail's message, not by its full text.
    if (ee != nullptr && ee->Detail) text = ee->Detail->Message;
    if (c.want.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is measured rather than taken as
      // 1. What remains, such as the text up to `cancelled: `, must match the start of the error.
      const std::string head = c.want.substr(0, c.want.size() - std::string("…").size());
      EXPECT_EQ(text.substr(0, head.size()), head) << c.what << ": " << text;
    } else {
      EXPECT_EQ(text, c.want) << c.what;
    }
    EXPECT_EQ(ConfigText(), before) << c.what;
    EXPECT_TRUE(run.invoker->CallsTo("ListSubscribeTrade").empty()) << c.what;
    EXPECT_EQ(run.out.str().find("{"), std::string::npos) << c.what << ": " << run.out.str();
  }
}

TEST(ProfileProject, DryRunNamesTheSwitchAndChangesNothing) {
  auto run = ProjectRun();
  Store(kOld, "platform", {"sk-old-1234567"}, true);
  ScriptKeys(*run.invoker, {"sk-aaaaaaaaaa"});
  const std::string before = ConfigText();
  // Runs with neither --yes nor a terminal and must still succeed, so a dry run may not stop at
  // the confirmation that fails the same command above.
  Error err = run.root->Execute({"profile", "project", "p2", "--dry-run"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(LastDocument(run.out.str()),
            json::parse(R"({"dry_run":true,"would_delete_profile":"platform_cn-beijing_default",
                            "would_select_project":"p2"})"));
  EXPECT_EQ(ConfigText(), before);
}

TEST(ProfileProject, AccountWideWithoutKeysWarnsAndListsInDefault) {
  auto run = ProjectRun();
  Store(kOld, "platform", {"sk-old-1234567"}, true);
  // Two empty rounds, for the project's keys and for the new profile's key list, matching the two
  // listings counted below.
  ScriptKeys(*run.invoker, {});
  ScriptKeys(*run.invoker, {});
  Error err = run.root->Execute({"profile", "project", "__zarn_account_all__", "--yes"});
  ASSERT_FALSE(err) << err.Text();
  const std::string out = run.out.str();
  // Position 0 is required, not mere presence: the warning has to open the output, ahead of the
  // JSON document.
  EXPECT_EQ(out.find("[zarncli] ⚠ project=\"__zarn_account_all__\" 下暂无可用 API Key，profile 创建后数据面命令暂不可用。\n"
                     "[zarncli]   请到Zarn控制台创建 API Key 后运行 `zarncli auth apikey` 写入。\n"),
            0u)
      << out;
  EXPECT_EQ(LastDocument(out), json::parse(R"({"default_profile":"platform_cn-beijing_accountwide",
      "deleted_profile":"platform_cn-beijing_default","new_profile":"platform_cn-beijing_accountwide",
      "project":"账号全部资源"})"));
  auto file = store::LoadConfigFile();
  const auto& fresh = *file->Profiles.at("platform_cn-beijing_accountwide");
  // The file keeps the raw project value, while the printed document shows a readable label and
  // the profile name uses `accountwide`.
  EXPECT_EQ(fresh.Project, "__zarn_account_all__");
  EXPECT_EQ(fresh.APIKey, "");
  auto listings = run.invoker->CallsTo("ListApiKeys");
  ASSERT_EQ(listings.size(), 2u);
  // The account-wide value must not reach the key listing as a project name; both requests ask
  // about `default`.
  for (const auto& call : listings) EXPECT_EQ(call.body.value("ProjectName", ""), "default") << call.body.dump();
}

TEST(ProfileProject, OnATerminalTheKeyAndTheDefaultProfileAreAsked) {
  auto run = ProjectRun();
  Store(kOld, "platform", {"sk-old-1234567"}, true);
  Store("cp", "coding-plan", {"sk-cp-1234567"}, false);
  auto picks = std::make_shared<PickList>();
  picks->picks = {1, 0};  // the second key, then "cp" as the default
  // Answers the yes/no confirmation, which is asked because --yes is left out; the two pick lists
  // take their answers from `picks`.
  run.factory->io = tui::IOStreams::FromStrings("y\n");
  run.factory->io->SetTTY(true, true, true);
  run.factory->prompter = picks;
  ScriptKeys(*run.invoker, {"sk-aaaaaaaaaa", "sk-bbbbbbbbbb"});
  ScriptKeys(*run.invoker, {"sk-aaaaaaaaaa", "sk-bbbbbbbbbb"});

  Error err = run.root->Execute({"profile", "project", "p2"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(run.factory->io->ErrText().find("将删除 platform profile \"platform_cn-beijing_default\"，并为 "
                                             "project=\"p2\" 从零创建新 platform profile，继续?"),
            std::string::npos)
      << run.factory->io->ErrText();
  ASSERT_EQ(picks->shown.size(), 2u);
  EXPECT_EQ(picks->shown[0], (std::vector<std::string>{"sk-******aaaa  (project: p2)", "sk-******bbbb  (project: p2)"}));
  // Names are padded to 50 columns, followed by two spaces and the type: 2 + 48 for `cp` and 22 +
  // 28 for `platform_cn-beijing_p2`.
  EXPECT_EQ(picks->shown[1], (std::vector<std::string>{"cp" + std::string(48, ' ') + "  coding-plan",
                                                       "platform_cn-beijing_p2" + std::string(28, ' ') + "  platform"}));
  EXPECT_EQ(picks->initial[1], 1u);  // the new profile took over the default
  EXPECT_EQ(LastDocument(run.out.str())["default_profile"], "cp");
  auto file = store::LoadConfigFile();
  EXPECT_EQ(file->DefaultProfile, "cp");
  // The picked key is stored, although it comes second in the listing.
  EXPECT_EQ(file->Profiles.at("platform_cn-beijing_p2")->APIKey, "sk-bbbbbbbbbb");
}

}  // namespace
}  // namespace zarn::profilecmd
