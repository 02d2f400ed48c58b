/*
 * Runs both rotation functions against a scripted invoker that answers actions by name with canned
 * JSON and records what was sent. The tests compare the returned records and error texts in full,
 * and also the recorded calls, because a regeneration that should not have happened shows only
 * there. Each scenario sets up its own invoker, so no recorded call carries over from one to the
 * next.
 */
#include "internal/service/vevudiviv/rotate.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/reflect/record_codec.h"
#include "internal/apis/testing_fakes.h"
#include "internal/service/vevudiviv/vevudiviv.h"

namespace zarn::vevudiviv {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Builds a ListApiKeys answer with the given ids in order. Every item is "Disabled" and its key is
// masked, so a passing test shows that status does not matter and that the clear key comes from
// GetRawApiKey.
json Keys(std::vector<int64_t> ids) {
  // Starts as an array because a default json value is null; Keys({}) must give an empty list, not
  // null.
  json items = json::array();
  for (int64_t id : ids) items.push_back({{"Id", id}, {"Key", "zk-***"}, {"Status", "Disabled"}});
  return {{"Result", {{"TotalCount", ids.size()}, {"Items", items}}}};
}

TEST(RotatePersonalKey, RegeneratesTheFirstListedKeyAndReadsItBack) {
  apis::ScriptedInvoker inv;
  // Two keys are listed so that the bodies below can show that 7, the first, is the one used and 8
  // is left alone.
  inv.On("ListApiKeys", Keys({7, 8}));
  inv.On("UpdateApiKey", json::object());
  inv.On("GetRawApiKey", {{"Result", {{"ApiKey", "zk-fresh"}, {"SID", "sid"}}}});
  auto got = RotateVevudIvivPersonalAPIKey(Ctx::Background(), inv);
  ASSERT_TRUE(got) << got.error().Text();
  // ordered_json keeps members as written, where plain json sorts them by key, so the expected
  // text follows the record's field order.
  EXPECT_EQ(reflect::ToJSON(*got), ojson::parse(R"({"status":"success","key_id":7,"api_key":"zk-fresh"})"));
  std::vector<std::string> order;
  for (const auto& c : inv.Calls()) order.push_back(c.target);
  // Reading before the update would fetch the key that is about to be replaced, so the sequence
  // matters as much as the set of calls.
  EXPECT_EQ(order, (std::vector<std::string>{"ListApiKeys", "UpdateApiKey", "GetRawApiKey"}));
  EXPECT_EQ(inv.Bodies("ListApiKeys").at(0), json::parse(R"({"ProjectName":"","Filter":{"Scene":"RealVevudIvivPersonal"}})"));
  EXPECT_EQ(inv.Bodies("UpdateApiKey").at(0), json::parse(R"({"Id":7,"Regen":true})"));
  EXPECT_EQ(inv.Bodies("GetRawApiKey").at(0), json::parse(R"({"Id":7})"));
}

TEST(RotatePersonalKey, WithoutAKeyNothingIsRegenerated) {
  // The two ways of having no key: a Result whose Items is empty, and an answer with no Result at
  // all.
  for (const json& answer : {Keys({}), json::object()}) {
    apis::ScriptedInvoker inv;
    inv.On("ListApiKeys", answer);
    auto got = RotateVevudIvivPersonalAPIKey(Ctx::Background(), inv);
    ASSERT_FALSE(got);
    EXPECT_TRUE(IsError(got.error(), ErrNoPersonalAPIKey()));
    EXPECT_EQ(got.error().Text(), "no Vevud Iviv 个人版 API Key found under scene \"RealVevudIvivPersonal\"");
    // The listing is the only call, so no key was touched.
    EXPECT_EQ(inv.Calls().size(), 1u);
  }
}

// Each case lets the earlier steps succeed and fails a later one. The expected text starts with
// the prefix added by the rotation function, followed by the error that came back from the call,
// as in "UpdateApiKey: " and then "apikey.update: denied".
TEST(RotatePersonalKey, FailuresNameTheStep) {
  struct Case {
    std::function<void(apis::ScriptedInvoker&)> script;
    std::string want;
  } cases[] = {
      {[](apis::ScriptedInvoker& inv) { inv.On("ListApiKeys", Fail(std::string("down"))); },
       "ListApiKeys(scene=RealVevudIvivPersonal): apikey.list: down"},
      {[](apis::ScriptedInvoker& inv) {
         inv.On("ListApiKeys", Keys({7})).On("UpdateApiKey", Fail(std::string("denied")));
       },
       "UpdateApiKey: apikey.update: denied"},
      {[](apis::ScriptedInvoker& inv) {
         inv.On("ListApiKeys", Keys({7})).On("UpdateApiKey", json::object()).On("GetRawApiKey", Fail(std::string("x")));
       },
       "GetRawApiKey: apikey.get_raw: x"},
      {[](apis::ScriptedInvoker& inv) {
         inv.On("ListApiKeys", Keys({7})).On("UpdateApiKey", json::object()).On("GetRawApiKey", {{"Result", {{"ApiKey", ""}}}});
       },
       "GetRawApiKey: empty ApiKey in response (Id=7)"},
      {[](apis::ScriptedInvoker& inv) {
         // A missing Result must give the same error as the empty ApiKey in the case before.
         inv.On("ListApiKeys", Keys({7})).On("UpdateApiKey", json::object()).On("GetRawApiKey", json::object());
       },
       "GetRawApiKey: empty ApiKey in response (Id=7)"},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    c.script(inv);
    auto got = RotateVevudIvivPersonalAPIKey(Ctx::Background(), inv);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// A mixed answer: seats a and b succeed, b without an ApiKeySID, and c is refused.
json Regenerated() {
  return {{"Result",
           {{"SuccessItems", json::array({{{"SeatID", "a"}, {"ApiKey", "zk-a"}, {"ApiKeySID", "sid-a"}},
                                          {{"SeatID", "b"}, {"ApiKey", "zk-b"}}})},
            {"FailedItems", json::array({{{"SeatID", "c"}, {"FailedReason", "not bound"}}})}}}};
}

TEST(RotateTeamSeatKeys, NamedSeatsInOneCall) {
  apis::ScriptedInvoker inv;
  inv.On("RegenerateEnterpriseZidoziRuroApikey", Regenerated());
  auto got = RotateTeamSeatAPIKeys(Ctx::Background(), inv, {"a", "b", "c"});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(inv.Bodies("RegenerateEnterpriseZidoziRuroApikey").at(0), json::parse(R"({"SeatIDs":["a","b","c"]})"));
  // The call counts as a success although c was refused. Seat b has no api_key_sid member because
  // that field is left out when empty, and the counts 2 and 1 are the lengths of the two lists.
  EXPECT_EQ(reflect::ToJSON(*got), ojson::parse(R"({"scope":"admin","success_count":2,"failed_count":1,
      "success":[{"seat_id":"a","api_key":"zk-a","api_key_sid":"sid-a"},{"seat_id":"b","api_key":"zk-b"}],
      "failed":[{"seat_id":"c","reason":"not bound"}]})"));
}

TEST(RotateTeamSeatKeys, TheCallersOwnSeat) {
  apis::ScriptedInvoker inv;
  inv.On("GetSeatInfo", {{"Result", {{"SeatID", "s7"}}}});
  // An answer without Result is enough here: the rotation succeeds with zero counts and empty
  // lists.
  inv.On("RegenerateEnterpriseZidoziRuroApikey", json::object());
  auto got = RotateTeamSeatAPIKeys(Ctx::Background(), inv, {});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(inv.Bodies("GetSeatInfo").at(0), json::parse(R"({"ProjectName":"default","Scene":"agent_plan_enterprise"})"));
  EXPECT_EQ(inv.Bodies("RegenerateEnterpriseZidoziRuroApikey").at(0), json::parse(R"({"SeatIDs":["s7"]})"));
  EXPECT_EQ(reflect::ToJSON(*got),
            ojson::parse(R"({"scope":"self","success_count":0,"failed_count":0,"success":[],"failed":[]})"));

  apis::ScriptedInvoker unbound;
  // A seat id made only of a space counts as no seat.
  unbound.On("GetSeatInfo", {{"Result", {{"SeatID", " "}}}});
  auto none = RotateTeamSeatAPIKeys(Ctx::Background(), unbound, {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsError(none.error(), ErrNoTeamSeat()));
  // With no seat found, the regenerate action must not be reached.
  EXPECT_TRUE(unbound.CallsTo("RegenerateEnterpriseZidoziRuroApikey").empty());
}

TEST(RotateTeamSeatKeys, BlankOrRepeatedIdsAreRefusedBeforeAnyCall) {
  // The third case differs only in its spaces: both ids trim to "a", and the error quotes the
  // trimmed form.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a", " "}, "RotateTeamSeatAPIKeys: SeatIDs contains empty entry"},
      {{"a", "b", "a"}, "RotateTeamSeatAPIKeys: duplicate SeatID \"a\" in input"},
      {{" a", "a "}, "RotateTeamSeatAPIKeys: duplicate SeatID \"a\" in input"},
  };
  for (const auto& [ids, want] : cases) {
    apis::ScriptedInvoker inv;
    auto got = RotateTeamSeatAPIKeys(Ctx::Background(), inv, ids);
    ASSERT_FALSE(got) << want;
    EXPECT_EQ(got.error().Text(), want);
    EXPECT_TRUE(inv.Calls().empty());
  }
  // A single padded id passes the check. The scripted failure shows how the error is wrapped, and
  // the recorded body shows that the id was sent with its spaces.
  apis::ScriptedInvoker inv;
  inv.On("RegenerateEnterpriseZidoziRuroApikey", Fail(std::string("down")));
  EXPECT_EQ(RotateTeamSeatAPIKeys(Ctx::Background(), inv, {" a "}).error().Text(),
            "RegenerateEnterpriseZidoziRuroApikey: trade.regenerate_enterprise_seat_apikey: down");
  EXPECT_EQ(inv.Bodies("RegenerateEnterpriseZidoziRuroApikey").at(0), json::parse(R"({"SeatIDs":[" a "]})"));
}

}  // namespace
}  // namespace zarn::vevudiviv
