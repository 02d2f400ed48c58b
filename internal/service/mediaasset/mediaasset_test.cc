/*
 * Runs the quota service over a scripted invoker that supplies canned answers to the GetAssetQuota
 * call and records the request bodies. The first test varies the answer and compares the whole
 * summary; the second varies the project, checks the body sent, and then makes the call fail. A
 * fresh invoker per call keeps the first recorded body the one under test.
 */
#include "internal/service/mediaasset/mediaasset.h"

#include <gtest/gtest.h>

#include "base/reflect/record_codec.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::mediaasset {
namespace {

using nlohmann::json;

// Reparsing yields a plain JSON value, so key order and spacing do not count in a comparison,
// while a field wrongly left out or written does.
json quotaJSON(const GetAssetQuotaOutput& out) { return json::parse(reflect::ToJSON(out).dump()); }

TEST(GetAssetQuota, SummarisesTheQuota) {
  // In the first case 50 of 200 assets leaves 150 and gives 50 / 200 × 100 = 25 percent. The pool
  // with total 0 and 7 used expects remaining 0 − 7 = −7 and percent 0, so remaining is not
  // clamped.
  struct Case {
    std::string name;
    std::string answer;
    std::string want;
  } cases[] = {
      {"everything set",
       R"({"Result":{"quota":{"tier":"pro","write_qpm":60,"max_assets":200,"used_assets":50,"shared_pool_max":0,
           "shared_pool_used":7,"max_asset_groups":0,"used_asset_groups":0,"liveness_writable":true,
           "aigc_readable":true,"updated_at_ms":1735689600000,
           "projects":[{"project_name":"a","used":3,"allocated":true,"allocation":10},{"project_name":"b"}]}}})",
       R"({"tier":"pro","assets":{"total":200,"used":50,"remaining":150,"percent":25},
           "asset_groups":{"total":0,"used":0,"remaining":0,"percent":0},
           "shared_pool":{"total":0,"used":7,"remaining":-7,"percent":0},"write_qpm":60,
           "capabilities":{"aigc_readable":true,"liveness_writable":true},
           "projects":[{"project_name":"a","used":3,"allocated":true,"allocation":10},
                       {"project_name":"b","allocated":false}],
           "updated_at_ms":1735689600000})"},
      {"no pool and no capability",
       R"({"Result":{"quota":{"tier":"free","max_assets":10,"used_assets":0}}})",
       R"({"tier":"free","assets":{"total":10,"used":0,"remaining":10,"percent":0},
           "asset_groups":{"total":0,"used":0,"remaining":0,"percent":0}})"},
      {"no result",
       R"({})",
       R"({"tier":"","assets":{"total":0,"used":0,"remaining":0,"percent":0},
           "asset_groups":{"total":0,"used":0,"remaining":0,"percent":0}})"},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("GetAssetQuota", json::parse(c.answer));
    auto out = NewService(inv)->GetAssetQuota(Ctx::Background(), nullptr);
    // Stops the test before the result is dereferenced; later cases do not run.
    ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
    EXPECT_EQ(quotaJSON(*out), json::parse(c.want)) << c.name;
    EXPECT_EQ(inv->Bodies("GetAssetQuota").at(0), json::object()) << c.name;
  }
}

TEST(GetAssetQuota, ProjectsAndFailures) {
  // The account-wide marker must send the same empty body as no input at all; a real project name
  // is sent as project_name.
  const std::pair<std::string, json> projects[] = {{"__zarn_account_all__", json::object()},
                                                   {"p1", {{"project_name", "p1"}}}};
  for (const auto& [project, body] : projects) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("GetAssetQuota", json::object());
    GetAssetQuotaInput in{.ProjectName = project};
    ASSERT_TRUE(NewService(inv)->GetAssetQuota(Ctx::Background(), &in));
    EXPECT_EQ(inv->Bodies("GetAssetQuota").at(0), body) << project;
  }
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("GetAssetQuota", Result<json>(Fail(std::string("denied"))));
  auto out = NewService(inv)->GetAssetQuota(Ctx::Background(), nullptr);
  ASSERT_FALSE(out);
  // The error keeps its cause last, behind both prefixes.
  EXPECT_EQ(out.error().Text(), "GetAssetQuota: mediaasset.get_asset_quota: denied");
}

}  // namespace
}  // namespace zarn::mediaasset
