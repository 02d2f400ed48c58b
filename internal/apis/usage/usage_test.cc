#include "internal/apis/usage/usage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/reflect/record_codec.h"
#include "internal/apis/call_raw.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::usage {
namespace {

using nlohmann::json;

TEST(UsageOperations, ElevenNamesWithTheirActions) {
  RegisterOperations();
  const std::pair<const char*, const char*> want[] = {
      {"usage.get_afp_usage", "GetAFPUsage"},
      {"usage.get_coding_plan_usage", "GetZidoziRuroUsage"},
      {"usage.get_inference_usage", "GetInferenceUsage"},
      {"usage.get_seat_afp_usage", "GetSeatAFPUsage"},
      {"usage.get_seat_info", "GetSeatInfo"},
      {"usage.get_seat_info_usage", "GetSeatInfoUsage"},
      {"usage.get_seat_usage_details", "GetSeatUsageDetails"},
      {"usage.get_usage_details", "GetUsageDetails"},
      {"usage.list_seat_afp_usage", "ListSeatAFPUsage"},
      {"usage.list_seat_info_usages", "ListSeatInfoUsages"},
      {"usage.list_seat_infos", "ListSeatInfos"},
  };
  for (const auto& [name, target] : want) {
    Descriptor d;
    ASSERT_TRUE(Lookup(name, &d)) << name;
    EXPECT_EQ(d.Protocol, "zarn_action") << name;
    EXPECT_EQ(d.Target, target) << name;
  }
  auto all = ListRegistered();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Descriptor& d) { return d.Name.starts_with("usage."); }),
            11);
}

TEST(UsageRecords, RequestsLeaveOutWhatIsEmpty) {
  EXPECT_EQ(*ToMap(GetAFPUsageRequest{}), json::object());
  EXPECT_EQ(*ToMap(GetZidoziRuroUsageRequest{}), json::object());
  EXPECT_EQ(*ToMap(GetInferenceUsageRequest{.QueryInterval = "Day", .StartTime = "a", .EndTime = "b"}),
            json::parse(R"({"QueryInterval":"Day","StartTime":"a","EndTime":"b"})"));
  // An explicit false is sent; only an absent choice is left out.
  EXPECT_EQ(ToMap(GetInferenceUsageRequest{.ShowWindowDetail = false})->at("ShowWindowDetail"), false);
  EXPECT_EQ(*ToMap(InferenceUsageFilter{.Key = "BillingStatus"}), json::parse(R"({"Key":"BillingStatus","Values":[]})"));
  EXPECT_EQ(*ToMap(GetUsageDetailsRequest{.Filter = UsageDetailsFilter{.StartTime = "s", .EndTime = "e"},
                                          .QueryInterval = "Hour"}),
            json::parse(R"({"Filter":{"StartTime":"s","EndTime":"e"},"QueryInterval":"Hour"})"));
}

TEST(UsageCalls, InferenceRowsArriveAsTextsAndAnAbsentResultStaysAbsent) {
  ScriptedInvoker inv;
  inv.On("GetInferenceUsage", json::parse(R"({"Result":{"Fields":[{"Name":"ReqCnt","Type":"BIGINT"}],
                                                         "Data":[["12"]],"DataCount":1}})"));
  inv.On("GetAFPUsage", json::object());
  auto r = Call(Ctx::Background(), inv, GetInferenceUsage(), GetInferenceUsageRequest{});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->Result);
  EXPECT_EQ(r->Result->Data.at(0).at(0), "12");
  EXPECT_EQ(r->Result->Fields.at(0).Type, "BIGINT");
  auto afp = Call(Ctx::Background(), inv, GetAFPUsage(), GetAFPUsageRequest{});
  ASSERT_TRUE(afp) << afp.error().Text();
  EXPECT_FALSE(afp->Result);
  inv.Verify();
}

}  // namespace
}  // namespace zarn::apis::usage
