/*
 * Pins the model domain's wire behaviour with literal JSON: which keys its records read and write,
 * which level of a doubly shaped reply wins, and how account ids and supported-parameter text
 * parse. The first test goes through Call with a scripted invoker that replays a canned answer and
 * records what was sent. The others run the record codec or the parsers directly, with no invoker.
 */
#include "internal/apis/model/model.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/jsonx/json.h"
#include "internal/apis/call.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::model {
namespace {

// The ordered type keeps keys in the order the record wrote them, where plain nlohmann::json would
// sort them, so comparing the text checks key order and omitted keys too.
std::string Compact(const nlohmann::ordered_json& j) { return jsonx::Write(j, {.indent = 0, .trailing_newline = false}); }

TEST(ModelTableTest, ZarnModelsReadsTheLowerCaseDataKey) {
  ScriptedInvoker inv;
  inv.On("ZarnModels", nlohmann::json::parse(R"({"Result":{"data":[{"Id":"m-20250615120000","Name":"alpha","Version":"250615"}]}})"));
  auto r = Call(Ctx::Background(), inv, ZarnModels(), ZarnModelsRequest{.IsPrimaryVersionOnly = true});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->Result);
  ASSERT_EQ(r->Result->Data.size(), 1u);
  EXPECT_EQ(r->Result->Data[0].Version, "250615");
  ASSERT_EQ(inv.Calls().size(), 1u);
  // Only the field that was set is sent.
  EXPECT_EQ(inv.Calls()[0].body, nlohmann::json::parse(R"({"IsPrimaryVersionOnly":true})"));
  EXPECT_EQ(inv.Calls()[0].target, "ZarnModels");

  // Three ways to answer without a list: Result with no data key, no Result at all, and a null
  // Result. Each must be a success with no rows, whether Result ends up absent or empty.
  for (const char* answer : {R"({"Result":{}})", R"({"ResponseMetadata":{}})", R"({"Result":null})"}) {
    inv.On("ZarnModels", nlohmann::json::parse(answer));
    auto empty = Call(Ctx::Background(), inv, ZarnModels(), ZarnModelsRequest{});
    ASSERT_TRUE(empty) << answer;
    EXPECT_TRUE(!empty->Result || empty->Result->Data.empty()) << answer;
  }
}

TEST(ModelTableTest, CatalogRowsAndRequestsEncodeTheirKeys) {
  FoundationModelItem row;
  row.Name = "alpha";
  // Unset strings are written as "" and the unset image and tag as null, so a row keeps all its
  // keys.
  EXPECT_EQ(Compact(reflect::ToJSON(row)),
            R"({"AccessType":"","CreateTime":"","Description":"","DisplayDescription":"","DisplayName":"",)"
            R"("FeaturedImage":null,"FoundationModelTag":null,"Introduction":"","Name":"alpha","PrimaryVersion":"",)"
            R"("ProjectName":"","ResourceOrigin":"","ShortName":"","UpdateTime":"","VendorName":""})");
  ListFoundationModelsRequest req{.PageSize = 100, .PageNumber = 1, .SortOrder = "Desc", .SortBy = "UpdateTime"};
  EXPECT_EQ(Compact(reflect::ToJSON(req)), R"({"PageSize":100,"PageNumber":1,"SortOrder":"Desc","SortBy":"UpdateTime"})");
  EXPECT_EQ(Compact(reflect::ToJSON(ListTaskTypesRequest{})), "{}");
  // A zero AccountId is still written, unlike the fields a request leaves out when unset.
  EXPECT_EQ(Compact(reflect::ToJSON(ListZarnCodeLatestModelRequest{})), R"({"AccountId":0})");
}

TEST(ModelTableTest, TwoShapedRepliesPreferTheOuterLevel) {
  ListTaskTypesResponse t;
  // The outer TaskTypes is there but empty, so Types() falls back to the two entries under Result.
  ASSERT_TRUE(reflect::FromJSON(nlohmann::json::parse(R"({"TaskTypes":{},"Result":{"TaskTypes":{"A":"a","B":"b"}}})"), t));
  EXPECT_EQ(t.Types().size(), 2u);
  // The levels are not merged: with X outside, the inner A does not show.
  ASSERT_TRUE(reflect::FromJSON(nlohmann::json::parse(R"({"TaskTypes":{"X":"x"},"Result":{"TaskTypes":{"A":"a"}}})"), t));
  EXPECT_EQ(t.Types(), (std::map<std::string, std::string>{{"X", "x"}}));

  ListModelMetaDatasResponse m;
  ASSERT_TRUE(reflect::FromJSON(nlohmann::json::parse(R"({"Result":{"ModelMetaDatas":[{"Key":"k","Data":["1"]}]}})"), m));
  ASSERT_EQ(m.Metas().size(), 1u);
  EXPECT_EQ(m.Metas()[0].Key, "k");

  ListFoundationModelVersionJSONBaseConfigsResponse c;
  EXPECT_TRUE(c.Configs().empty());
  // One outer row against two inner ones, so the size alone tells which level was taken.
  ASSERT_TRUE(reflect::FromJSON(
      nlohmann::json::parse(R"({"ListBaseConfigs":[{"FoundationModelName":"outer"}],"Result":{"ListBaseConfigs":[{},{}]}})"), c));
  ASSERT_EQ(c.Configs().size(), 1u);
  EXPECT_EQ(c.Configs()[0].FoundationModelName, "outer");
}

TEST(ModelTableTest, ParseAccountID) {
  // The last two long numbers sit on either side of the int64 limit: 9223372036854775807 is kept,
  // one more gives 0. Zero and negatives are refused like bad text, and "12a" gives 0, not 12.
  const std::pair<const char*, int64_t> cases[] = {
      {"42", 42}, {"0", 0}, {"-7", 0}, {"12a", 0}, {"", 0}, {"9223372036854775808", 0}, {"9223372036854775807", INT64_MAX},
      {"+42", 42}, {"+-42", 0}, {" 42", 0}, {"42 ", 0}};
  for (const auto& [text, want] : cases) {
    auto [v, ok] = ParseAccountID(text);
    EXPECT_EQ(v, want) << text;
    EXPECT_EQ(ok, want > 0) << text;
  }
}

TEST(ModelTableTest, SupportedParamsKeepOtherKeysAsExtraAndNeverWriteThem) {
  std::ostringstream warn;
  // The default is 2^53 + 1, which no double holds, so finding it unchanged below shows that it
  // never passed through one.
  auto params = ParseSupportedParams(
      R"([{"name":"size","support":true,"type":"string","required":false,"default":9007199254740993,"x_ui":{"w":1},
          "properties":[{"name":"inner","nested_only":[1]}]},
         {"name":"plain","support":false,"type":"int","required":true}])",
      &warn);
  EXPECT_EQ(warn.str(), "");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].Extra.size(), 1u);
  EXPECT_EQ(params[0].Extra.at("x_ui"), nlohmann::json::parse(R"({"w":1})"));
  ASSERT_EQ(params[0].Properties.size(), 1u);
  EXPECT_EQ(params[0].Properties[0].Extra.count("nested_only"), 1u);
  EXPECT_TRUE(params[1].Extra.empty());
  // Neither x_ui nor nested_only is written. The inner property gains its missing support, type
  // and required as false or "", but no default, since it had none.
  EXPECT_EQ(Compact(reflect::ToJSON(params[0])),
            R"({"name":"size","support":true,"type":"string","required":false,"default":9007199254740993,)"
            R"("properties":[{"name":"inner","support":false,"type":"","required":false}]})");
}

TEST(ModelTableTest, SupportedParamsBlankOrBrokenText) {
  std::ostringstream warn;
  EXPECT_TRUE(ParseSupportedParams("  \n", &warn).empty());
  EXPECT_EQ(warn.str(), "");
  EXPECT_TRUE(ParseSupportedParams("[{", &warn).empty());
  // Searching backwards from position 0 can match only there, so this is a starts-with check.
  EXPECT_EQ(warn.str().rfind("warn: zarnmodels supported_params decode failed: ", 0), 0u) << warn.str();
  const std::string once = warn.str();
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 1);
  warn.str("");
  // Valid JSON that is an object instead of a list warns as well.
  EXPECT_TRUE(ParseSupportedParams(R"({"name":"x"})", &warn).empty());
  EXPECT_NE(warn.str(), "");
}

}  // namespace
}  // namespace zarn::apis::model
