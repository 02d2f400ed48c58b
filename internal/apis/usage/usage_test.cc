/*
 * Tests the usage records alone and then through whole calls. The record test turns requests into
 * JSON and pins which empty members are dropped and which are still sent. The call test scripts
 * answers by action name, runs the typed handles against them and reads the decoded envelopes.
 */
#include "internal/apis/usage/usage.h"

#include <gtest/gtest.h>

#include "base/reflect/record_codec.h"
#include "internal/apis/call_raw.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::usage {
namespace {

using nlohmann::json;

TEST(UsageRecords, RequestsLeaveOutWhatIsEmpty) {
  EXPECT_EQ(*ToMap(GetAFPUsageRequest{}), json::object());
  EXPECT_EQ(*ToMap(GetZidoziRuroUsageRequest{}), json::object());
  EXPECT_EQ(*ToMap(GetInferenceUsageRequest{.QueryInterval = "Day", .StartTime = "a", .EndTime = "b"}),
            json::parse(R"({"QueryInterval":"Day","StartTime":"a","EndTime":"b"})"));
  // An explicit false is sent; only an absent choice is left out.
  EXPECT_EQ(ToMap(GetInferenceUsageRequest{.ShowWindowDetail = false})->at("ShowWindowDetail"), false);
  // Values lacks kOmitEmpty, so the empty list must appear as [].
  EXPECT_EQ(*ToMap(InferenceUsageFilter{.Key = "BillingStatus"}), json::parse(R"({"Key":"BillingStatus","Values":[]})"));
  // The empty lists inside the filter vanish, while the filter itself stays because it is set.
  EXPECT_EQ(*ToMap(GetUsageDetailsRequest{.Filter = UsageDetailsFilter{.StartTime = "s", .EndTime = "e"},
                                          .QueryInterval = "Hour"}),
            json::parse(R"({"Filter":{"StartTime":"s","EndTime":"e"},"QueryInterval":"Hour"})"));
}

TEST(UsageCalls, InferenceRowsArriveAsTextsAndAnAbsentResultStaysAbsent) {
  ScriptedInvoker inv;
  inv.On("GetInferenceUsage", json::parse(R"({"Result":{"Fields":[{"Name":"ReqCnt","Type":"BIGINT"}],
                                                         "Data":[["12"]],"DataCount":1}})"));
  // An answer without a Result member must decode without error and leave the optional unset.
  inv.On("GetAFPUsage", json::object());
  auto r = Call(Ctx::Background(), inv, GetInferenceUsage(), GetInferenceUsageRequest{});
  // The assertions end the test before the lines below look into a failed call or an absent
  // Result.
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->Result);
  // The number is compared as text, because rows are not converted by their BIGINT type.
  EXPECT_EQ(r->Result->Data.at(0).at(0), "12");
  EXPECT_EQ(r->Result->Fields.at(0).Type, "BIGINT");
  auto afp = Call(Ctx::Background(), inv, GetAFPUsage(), GetAFPUsageRequest{});
  ASSERT_TRUE(afp) << afp.error().Text();
  EXPECT_FALSE(afp->Result);
  inv.Verify();
}

}  // namespace
}  // namespace zarn::apis::usage
