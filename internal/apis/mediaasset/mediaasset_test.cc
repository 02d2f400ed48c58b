/*
 * Sends a canned GetAssetQuota reply through apis::Call with a scripted invoker, then checks the
 * request body, the decoded fields and the JSON that records encode back to.
 */
#include "internal/apis/mediaasset/mediaasset.h"

#include <gtest/gtest.h>

#include "internal/apis/call.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::mediaasset {
namespace {

TEST(MediaAssetTableTest, RecordsRoundTrip) {
  ScriptedInvoker inv;
  inv.On("GetAssetQuota", nlohmann::json::parse(R"({"ResponseMetadata":{"RequestId":"r"},"Result":{"quota":{
      "tier":"pro","write_qpm":60,"max_assets":1000,"used_assets":12,"aigc_writable":true,
      "updated_at_ms":1735689600123,"projects":[{"project_name":"default","used":12,"allocated":true}]}}})"));
  auto r = Call(Ctx::Background(), inv, GetAssetQuota(), GetAssetQuotaRequest{});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(inv.Bodies("GetAssetQuota").at(0), nlohmann::json::object()) << "an empty project is left out";
  const auto& q = r->Result.Quota;
  EXPECT_EQ(q.Tier, "pro");
  EXPECT_EQ(q.WriteQPM, 60);
  EXPECT_EQ(q.UsedAssets, 12);
  EXPECT_TRUE(q.AIGCWritable);
  // The reply has no aigc_readable, so the field must keep its default.
  EXPECT_FALSE(q.AIGCReadable);
  EXPECT_EQ(q.UpdatedAtMs, 1735689600123);
  ASSERT_EQ(q.Projects.size(), 1u);
  EXPECT_TRUE(q.Projects[0].Allocated);
  // The keys follow the order of the ZARN_RECORD list, and allocation is dropped because it is 0.
  EXPECT_EQ(reflect::ToJSON(q.Projects[0]).dump(), R"({"project_name":"default","used":12,"allocated":true})");
  EXPECT_EQ(reflect::ToJSON(AssetQuotaStatus{}).dump(), R"({"tier":""})");
}

}  // namespace
}  // namespace zarn::apis::mediaasset
