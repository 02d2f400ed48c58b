#include "internal/apis/mediaasset/mediaasset.h"

#include <gtest/gtest.h>

#include "internal/apis/call.h"

namespace zarn::apis::mediaasset {
namespace {

TEST(MediaAssetTableTest, RegistersTheQuotaOperation) {
  RegisterOperations();
  Descriptor d;
  ASSERT_TRUE(Lookup("mediaasset.get_asset_quota", &d));
  EXPECT_EQ(d.Protocol, "zarn_action");
  EXPECT_EQ(d.Target, "GetAssetQuota");
  EXPECT_EQ(GetAssetQuota().Name, "mediaasset.get_asset_quota");
}

// Answers every call with a fixed object and keeps the body it got.
struct Canned : RawInvoker {
  nlohmann::json answer;
  nlohmann::json got;
  Result<nlohmann::json> Invoke(const Ctx&, const Protocol&, const std::string&, const nlohmann::json& body) override {
    got = body;
    return answer;
  }
};

TEST(MediaAssetTableTest, RecordsRoundTrip) {
  Canned inv;
  inv.answer = nlohmann::json::parse(R"({"ResponseMetadata":{"RequestId":"r"},"Result":{"quota":{
      "tier":"pro","write_qpm":60,"max_assets":1000,"used_assets":12,"aigc_writable":true,
      "updated_at_ms":1735689600123,"projects":[{"project_name":"default","used":12,"allocated":true}]}}})");
  auto r = Call(Ctx::Background(), inv, GetAssetQuota(), GetAssetQuotaRequest{});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(inv.got, nlohmann::json::object()) << "an empty project is left out";
  const auto& q = r->Result.Quota;
  EXPECT_EQ(q.Tier, "pro");
  EXPECT_EQ(q.WriteQPM, 60);
  EXPECT_EQ(q.UsedAssets, 12);
  EXPECT_TRUE(q.AIGCWritable);
  EXPECT_FALSE(q.AIGCReadable);
  EXPECT_EQ(q.UpdatedAtMs, 1735689600123);
  ASSERT_EQ(q.Projects.size(), 1u);
  EXPECT_TRUE(q.Projects[0].Allocated);
  EXPECT_EQ(reflect::ToJSON(q.Projects[0]).dump(), R"({"project_name":"default","used":12,"allocated":true})");
  EXPECT_EQ(reflect::ToJSON(AssetQuotaStatus{}).dump(), R"({"tier":""})");
}

}  // namespace
}  // namespace zarn::apis::mediaasset
