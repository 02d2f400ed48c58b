/*
 * Runs the plan lookups against a scripted invoker, so the tests fix both how an answer is read
 * and what request is sent. A test first queues answers or failures under an action name with On,
 * then calls the function, then checks the result, the error text or the recorded request body.
 * Answers queued for one action are used up in order, so a script has to be in place before the
 * call that needs it. Lists of records are compared as dumped JSON, which also pins field order
 * and the leaving out of empty fields.
 */
#include "internal/service/vevudiviv/vevudiviv.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/apis/testing_fakes.h"
#include "base/reflect/record.h"

namespace zarn::vevudiviv {
namespace {

using nlohmann::json;

// Builds an answer with one entry. Its EndTime is one minute after the Unix epoch, so a correct
// parse to seconds gives 60.
json Subscription(std::string status, std::string biz) {
  return {{"Result", {{"InfoList", json::array({{{"Status", status}, {"BizInfo", biz}, {"ResourceName", "r"},
                                                 {"EndTime", "1970-01-01T00:01:00Z"}}})}}}};
}
// The billing number decides whether the seat counts: in the tests below 2 is reported as Running,
// while 1 and 3 give no seat. ExpiredTime is already a number and comes back unchanged as 99.
json Seat(std::string id, int billing, std::string biz, std::string key = "k") {
  return {{"Result", {{"SeatID", id}, {"BillingStatus", billing}, {"BizInfo", biz}, {"ApiKey", key},
                      {"ExpiredTime", 99}}}};
}

// Only the first InfoList entry is judged: a reclaimed entry followed by an active one still means
// no plan. The status is matched without regard to case, and the tier is trimmed, so " pro "
// becomes "pro".
TEST(Detect, FirstEntryDecides) {
  struct Case {
    std::string what;
    json answer;
    bool has, reclaimed;
    std::string tier;
  } cases[] = {
      {"reclaimed in any case", json{{"Result", {{"InfoList", json::array({{{"Status", "rEcLaImEd"}},
                                                                           {{"Status", "Active"}}})}}}},
       false, true, ""},
      {"expired still counts", Subscription("Expired", " pro "), true, false, "pro"},
      {"no entries", json{{"Result", {{"InfoList", json::array()}}}}, false, false, ""},
      {"no result", json::object(), false, false, ""},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    inv.On("ListSubscribeTrade", c.answer);
    auto got = Detect(Ctx::Background(), inv, {}, " p ", DetectSwitches{});
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->HasPlan, c.has) << c.what;
    EXPECT_EQ(got->IsReclaimed, c.reclaimed) << c.what;
    EXPECT_EQ(got->PlanTier, c.tier) << c.what;
    // The empty filter lists have been filled with the defaults and the project " p " has been
    // trimmed to "p".
    EXPECT_EQ(inv.Calls().at(0).body,
              (json{{"ResourceTypes", {"VevudIviv"}}, {"ResourceNames", {"RealVevudIvivPersonal"}},
                    {"BizInfos", {"small", "medium", "large", "max"}}, {"ProjectName", "p"}}));
  }
  // Lists that the caller does fill are sent in place of the defaults.
  apis::ScriptedInvoker inv;
  inv.On("ListSubscribeTrade", Subscription("Active", "lite"));
  auto info = Detect(Ctx::Background(), inv, PersonalZidoziRuroOptions(), "", DetectSwitches{});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->EndTime, 60);
  EXPECT_EQ(inv.Calls().at(0).body,
            (json{{"ResourceTypes", {"ZidoziRuro"}}, {"ResourceNames", {""}}, {"BizInfos", {"lite", "pro"}}}));
}

// The probe switch wins over the default filters: names and tiers stay out of the body and only
// the resource type is left. The returned error has the action name in front, while the debug line
// logs the inner error under its own label.
TEST(Detect, ProbeAndDebugSwitches) {
  apis::ScriptedInvoker inv;
  inv.On("ListSubscribeTrade", Fail(std::string("down")));
  std::ostringstream err;
  auto got = Detect(Ctx::Background(), inv, {}, "", DetectSwitches{true, true, &err});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "ListSubscribeTrade: trade.list_subscribe: down");
  EXPECT_EQ(inv.Calls().at(0).body, (json{{"ResourceTypes", {"VevudIviv"}}}));
  EXPECT_EQ(err.str(),
            "[vevudiviv-debug] PROBE 模式: 已丢掉 ResourceNames + BizInfos Filter\n"
            "[vevudiviv-debug] request body: {\"ResourceTypes\":[\"VevudIviv\"]}\n"
            "[vevudiviv-debug] ListSubscribeTrade error: trade.list_subscribe: down\n");

  // The first script was used up by the failing call, so the same invoker can take a new one. With
  // debug alone the answer is dumped indented, followed by one line per entry; ResourceType prints
  // as empty quotes because Subscription sets none.
  std::ostringstream dump;
  inv.On("ListSubscribeTrade", Subscription("Active", "max"));
  ASSERT_TRUE(Detect(Ctx::Background(), inv, {}, "", DetectSwitches{false, true, &dump}));
  EXPECT_NE(dump.str().find("[vevudiviv-debug] full response:\n{\n  \"Result\": {\n"), std::string::npos) << dump.str();
  EXPECT_NE(dump.str().find("[vevudiviv-debug] InfoList length: 1\n"
                            "[vevudiviv-debug]   InfoList[0]: Status=\"Active\" BizInfo=\"max\" ResourceType=\"\" "
                            "ResourceName=\"r\"\n"),
            std::string::npos)
      << dump.str();
}

TEST(GetAllPlans, SlotOrderPresentFailedAndAbsent) {
  apis::ScriptedInvoker inv;
  // Personal probes: the Vevud Iviv fails, the Zidozi Ruro is reclaimed.
  // Answers to one target are taken in arrival order, so both personal
  // probes get the same script here.
  inv.On("ListSubscribeTrade", Fail(std::string("boom")));
  // Queued twice because two personal probes run at once and either may ask first; with identical
  // answers the outcome doesn't depend on timing. The seat answers are doubled for the same
  // reason.
  inv.On("ListSubscribeTrade", Fail(std::string("boom")));
  inv.On("GetSeatInfo", Seat("seat-1", 2, " large "));
  inv.On("GetSeatInfo", Seat("seat-1", 2, " large "));
  // The entries come out in a fixed order, whichever task ends first. A failed probe keeps its
  // slot with key, name, scope and error, but the error lacks the action name that Detect puts in
  // front.
  auto got = GetAllPlans(Ctx::Background(), inv);
  EXPECT_EQ(reflect::ToJSON(got).dump(),
            R"([{"key":"agent-plan","name":"Vevud Iviv","scope":"personal","error":"trade.list_subscribe: boom"},)"
            R"({"key":"agent-plan-team","name":"Vevud Iviv Team","scope":"team","tier":"large","status":"Running","seat_id":"seat-1"},)"
            R"({"key":"coding-plan","name":"Zidozi Ruro","scope":"personal","error":"trade.list_subscribe: boom"},)"
            R"({"key":"coding-plan-team","name":"Zidozi Ruro Team","scope":"team","tier":"large","status":"Running","seat_id":"seat-1"}])");
  // The order of the two seat requests isn't fixed, so the test adds up how many carry a Scene
  // instead of checking which one does.
  auto seats = inv.CallsTo("GetSeatInfo");
  ASSERT_EQ(seats.size(), 2u);
  int scenes = 0;
  for (const auto& c : seats) {
    EXPECT_EQ(c.body["ProjectName"], "default");
    scenes += c.body.contains("Scene");
  }
  EXPECT_EQ(scenes, 1);

  // A reclaimed subscription and a seat with billing status 3 both count as absent, not as failed,
  // so the list is empty even though the seat has an id and a key.
  apis::ScriptedInvoker none;
  for (int i = 0; i < 2; ++i) {
    none.On("ListSubscribeTrade", Subscription("Reclaimed", "pro"));
    none.On("GetSeatInfo", Seat("s", 3, "pro"));
  }
  EXPECT_EQ(reflect::ToJSON(GetAllPlans(Ctx::Background(), none)).dump(), "[]");
}

// The account-wide project marker and a blank project both turn into "default", but " p " is sent
// with its spaces, unlike in Detect. A seat that isn't running is a normal result with HasSeat
// false, whereas a running seat with a blank key is an error, since there is no key to bind.
TEST(FetchTeamProvision, Table) {
  struct Case {
    std::string what, plan, project;
    std::optional<json> answer;
    std::string want_project;
    bool has_seat;
    std::string want_err;
  } cases[] = {
      {"running seat", "agent-plan-team", "__zarn_account_all__", Seat(" s1 ", 2, " pro ", " key "), "default", true,
       ""},
      {"blank project", "coding-plan-team", "  ", Seat("s1", 1, "pro"), "default", false, ""},
      {"untrimmed project", "coding-plan-team", " p ", Seat("s1", 3, "pro"), " p ", false, ""},
      {"running without key", "coding-plan-team", "default", Seat("s1", 2, "pro", " "), "default", false,
       "GetSeatInfo(coding-plan-team): 席位 s1 为 Running 但服务端未返回明文 ApiKey (无法绑定团队版 key)"},
      {"personal plan", "agent-plan", "default", std::nullopt, "", false,
       "FetchTeamProvision: plan \"agent-plan\" is not a team plan"},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    // The personal plan row queues no answer, because its wanted error is about the plan key and
    // not about a call.
    if (c.answer) inv.On("GetSeatInfo", *c.answer);
    auto got = FetchTeamProvisionForProject(Ctx::Background(), inv, c.plan, c.project);
    if (!c.want_err.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Text(), c.want_err) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(got->HasSeat, c.has_seat) << c.what;
    EXPECT_EQ(inv.Calls().at(0).body["ProjectName"], c.want_project) << c.what;
    // Id, tier and key are padded in the script, so these checks also cover trimming. The Scene
    // check fits because the one row with a seat is agent-plan-team; a running coding-plan-team
    // row would need another expectation, as its request carries no Scene.
    if (c.has_seat) {
      EXPECT_EQ(got->APIKey, "key");
      EXPECT_EQ(got->Tier, "pro");
      EXPECT_EQ(got->ExpiresAt, 99);
      EXPECT_EQ(inv.Calls().at(0).body["Scene"], "agent_plan_enterprise");
    }
  }
  apis::ScriptedInvoker failing;
  failing.On("GetSeatInfo", Fail(std::string("down")));
  EXPECT_EQ(FetchTeamProvision(Ctx::Background(), failing, "agent-plan-team").error().Text(),
            "GetSeatInfo(agent-plan-team, project=default): trade.get_seat_info: down");
}

// The billing status plays no part here: status 1 still yields "s7", though FetchTeamProvision
// would report no seat for it. An id that is blank after trimming counts as no seat, even with
// status 2.
TEST(LookupSelfVevudIvivTeamSeatID, SeatBlankAndFailure) {
  apis::ScriptedInvoker inv;
  inv.On("GetSeatInfo", Seat(" s7 ", 1, "pro")).On("GetSeatInfo", Seat("  ", 2, "pro"));
  auto got = LookupSelfVevudIvivTeamSeatID(Ctx::Background(), inv);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "s7");
  EXPECT_EQ(inv.Calls().at(0).body, (json{{"ProjectName", "default"}, {"Scene", "agent_plan_enterprise"}}));
  EXPECT_EQ(LookupSelfVevudIvivTeamSeatID(Ctx::Background(), inv).error().Text(),
            "no Vevud Iviv 企业版 seat bound to current identity");
  apis::ScriptedInvoker failing;
  failing.On("GetSeatInfo", Fail(std::string("down")));
  EXPECT_EQ(LookupSelfVevudIvivTeamSeatID(Ctx::Background(), failing).error().Text(),
            "GetSeatInfo(agent_plan_enterprise): trade.get_seat_info: down");
}

json Models(json items) { return {{"Result", {{"Data", items}}}}; }

// The item with a blank ModelId is dropped although it has an output name; FetchTextModels would
// keep such an item.
TEST(GetPlanModels, SelectionRules) {
  const json items = json::array({{{"ModelId", " m1 "}, {"OutputName", "o1"}, {"Enabled", true}},
                                  {{"ModelId", "  "}, {"OutputName", "skipped"}},
                                  {{"ModelId", "m2"}, {"Enabled", true}, {"EnabledThinking", true}}});
  {
    // For the personal plan the Enabled flags decide. Both m1 and m2 are marked as selected, and
    // the first of them, m1, becomes the selected id.
    apis::ScriptedInvoker inv;
    inv.On("ListVevudIvivLatestModel", Models(items));
    auto got = GetPlanModels(Ctx::Background(), inv, "agent-plan", "");
    ASSERT_TRUE(got);
    EXPECT_EQ(reflect::ToJSON(*got).dump(),
              R"({"plan":"agent-plan","selected_model_id":"m1","models":[{"model_id":"m1","output_name":"o1","selected":true},)"
              R"({"model_id":"m2","enabled_thinking":true,"selected":true}]})");
  }
  {
    // For a team plan the selection comes from the seat's ExtraConfig, and Enabled is ignored. The
    // trimmed "m9" is reported although no listed model has that id, so no entry is marked.
    apis::ScriptedInvoker inv;
    inv.On("GetSeatInfo", json{{"Result", {{"SeatID", "s"}, {"ExtraConfig", {{"ZarnCodeLatestMappingModelID", " m9 "}}}}}});
    inv.On("ListVevudIvivLatestModel", Models(items));
    auto got = GetPlanModels(Ctx::Background(), inv, "agent-plan-team", "");
    ASSERT_TRUE(got);
    EXPECT_EQ(reflect::ToJSON(*got).dump(),
              R"({"plan":"agent-plan-team","selected_model_id":"m9","models":[{"model_id":"m1","output_name":"o1"},)"
              R"({"model_id":"m2","enabled_thinking":true}]})");
  }
  {
    // A seat answer without a Result is no error; it just leaves nothing selected, even for an
    // enabled model. The account id text is sent as a JSON number.
    apis::ScriptedInvoker inv;
    inv.On("GetSeatInfo", json::object());
    inv.On("ListZarnCodeLatestModel", Models(json::array({{{"ModelId", "m2"}, {"Enabled", true}}})));
    auto got = GetPlanModels(Ctx::Background(), inv, "coding-plan-team", "2100000001");
    ASSERT_TRUE(got);
    EXPECT_EQ(reflect::ToJSON(*got).dump(), R"({"plan":"coding-plan-team","models":[{"model_id":"m2"}]})");
    EXPECT_EQ(inv.CallsTo("ListZarnCodeLatestModel").at(0).body, (json{{"AccountId", 2100000001}}));
  }
  // The account id is not trimmed, so " 21" is refused. In the last row the id "0" isn't positive
  // either, but the seat lookup comes first and its failure is what the caller sees.
  struct Err {
    std::string plan, account;
    std::string want;
  } errs[] = {
      {"bogus", "", "unsupported plan \"bogus\""},
      {"coding-plan", " 21", "coding-plan: 无效 AccountID \" 21\" (需正整数, 来自 JWT sub claim; 请先 zarncli auth login)"},
      {"coding-plan-team", "0", "GetSeatInfo (model-list lookup): trade.get_seat_info: down"},
  };
  for (const auto& e : errs) {
    apis::ScriptedInvoker inv;
    if (e.plan == "coding-plan-team") inv.On("GetSeatInfo", Fail(std::string("down")));
    auto got = GetPlanModels(Ctx::Background(), inv, e.plan, e.account);
    ASSERT_FALSE(got);
    // Searching backwards from position 0 can match only at the start, so the wanted text is a
    // prefix and the message may go on after it.
    EXPECT_EQ(got.error().Text().rfind(e.want, 0), 0u) << got.error().Text();
  }
}

// The trimmed output name is preferred, then the trimmed model id; an entry with neither is
// skipped. Duplicates stay, so the four entries give "out", "id2", "id2".
TEST(FetchTextModels, NamesInOrder) {
  apis::ScriptedInvoker inv;
  inv.On("ListVevudIvivLatestModel",
         Models(json::array({{{"ModelId", " "}, {"OutputName", " out "}}, {{"ModelId", " id2 "}}, {{"ModelId", " "}},
                             {{"ModelId", "id2"}}})));
  EXPECT_EQ(FetchTextModels(Ctx::Background(), inv).value(), (std::vector<std::string>{"out", "id2", "id2"}));
  // An answer without a Result gives an empty list, not an error.
  inv.On("ListVevudIvivLatestModel", json::object());
  EXPECT_TRUE(FetchTextModels(Ctx::Background(), inv).value().empty());
  // A malformed account id gives the same complaint as in GetPlanModels, but without the hint to
  // log in.
  EXPECT_EQ(FetchZidoziRuroTextModels(Ctx::Background(), inv, "x").error().Text(),
            "coding-plan: 无效 AccountID \"x\" (需正整数, 来自 JWT sub claim)");
}

}  // namespace
}  // namespace zarn::vevudiviv
