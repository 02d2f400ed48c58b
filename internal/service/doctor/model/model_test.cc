/*
 * Runs the diagnosis against scripted API responses and fake usage and metrics services, then
 * checks both the report and the requests that were sent. The endpoint and rate-limit services are
 * real ones over the scripted invoker, so filters, response parsing and error texts are exercised
 * along with the diagnosis. Each test scripts its responses first, calls Run, and then inspects
 * the result and what the fakes recorded.
 */
#include "internal/service/doctor/model/model.h"

#include <gtest/gtest.h>

#include "base/reflect/record_codec.h"
#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "internal/service/doctor/common/testing_fakes.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/model/model.h"

namespace zarn::doctor::model {
namespace {

using namespace std::chrono_literals;
using common::FakeMetrics;
using common::FakeUsage;
using common::Series;
using nlohmann::json;

// A fixed instant, passed in as the input's Now, so results do not depend on when the tests run.
const common::TimePoint kNow = common::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 7 / 1)) + 10h;

// One listing response whose TotalCount equals the items it holds. Ids restart at ep-0 in every
// call, which does no harm because the diagnosis counts states and not ids. Starting from
// json::array() keeps an empty page a list and not null.
json page(std::vector<std::string> statuses) {
  json items = json::array();
  for (size_t i = 0; i < statuses.size(); ++i) {
    items.push_back({{"Id", "ep-" + std::to_string(i)}, {"Status", statuses[i]}});
  }
  return {{"Result", {{"TotalCount", items.size()}, {"PageNumber", 1}, {"PageSize", 100}, {"Items", items}}}};
}

class ModelDiagnosis : public ::testing::Test {
 protected:
  // Builds a new service on each call, but over the fixture's shared fakes, so scripts and
  // recorded queries carry over between two runs in one test. With with_metrics false the metrics
  // service is null. No clock is supplied, since Now is set.
  Result<model::Diagnosis> Run(std::string name, bool with_metrics = true) {
    auto svc = New({.Endpoints = ::zarn::inferendpoint::NewService(inv),
                    .Usage = usage_svc,
                    .Models = ::zarn::model::NewService(inv),
                    .Metrics = with_metrics ? metrics : nullptr,
                    .LocalZone = common::FixedZone(std::chrono::seconds(0))});
    DiagnoseInput in{.ModelName = std::move(name), .Window = 1h, .Now = kNow};
    return svc->Diagnose(Ctx::Background(), &in);
  }

  std::shared_ptr<apis::ScriptedInvoker> inv = std::make_shared<apis::ScriptedInvoker>();
  std::shared_ptr<FakeUsage> usage_svc = std::make_shared<FakeUsage>();
  std::shared_ptr<FakeMetrics> metrics = std::make_shared<FakeMetrics>();
};

TEST_F(ModelDiagnosis, CountsEndpointsByStateAndQueriesByModel) {
  inv->On("GetFoundationModel", json{{"Result", {{"Name", "m"}, {"VendorName", " Halvex "}, {"DisplayName", "M"},
                                                  {"PrimaryVersion", "250101"}}}});
  inv->On("ListEndpoints", page({"Running", "Stopped", "Running"}));
  inv->On("InnerDescribeModelEndpoints", page({}));
  inv->On("ListModelRateLimit", json{{"Result", {{"Items", {{{"FoundationModelName", "m"},
                                                             {"CurrentRateLimit", {{"Rpm", 100}, {"Tpm", 10}}}}}}}}});
  // Only the query with this prefix gets data, and its value 95 is the peak expected in the rpm
  // entry below. The other queries succeed with no series.
  metrics->answer = [](const mtw::QueryInput& in) -> Result<mtw::QueryOutput> {
    if (in.PromQL.starts_with("sum (increase_pure")) return mtw::QueryOutput{{Series({}, {{1, 95}})}};
    return mtw::QueryOutput{};
  };
  // The padding has to be gone from the report, the filters, the queries and the usage input, all
  // of which are checked against "m" below.
  auto d = Run(" m ");
  ASSERT_TRUE(d) << d.error().Text();
  const nlohmann::ordered_json out = reflect::ToJSON(*d);
  EXPECT_EQ(json::parse(out["exists"].dump()), json::parse(R"({"ok":true,"name":"m","modality":"text",
      "vendor":"Halvex","display_name":"M","primary_version":"250101"})"));
  EXPECT_EQ(json::parse(out["endpoint_total"].dump()), json::parse(R"({"total":3})"));
  // Two of three endpoints make 66.666…, rounded to 66.67, and the larger bucket comes first.
  EXPECT_EQ(json::parse(out["endpoint_state_distribution"].dump()), json::parse(R"({"total":3,"buckets":[
      {"status":"Running","count":2,"percent":66.67},{"status":"Stopped","count":1,"percent":33.33}]})"));
  // A peak of 95 against the scripted current limit of 100 is 95 percent, which reaches the
  // critical95 level.
  EXPECT_EQ(json::parse(out["account_quota_pressure"]["rpm"].dump()),
            json::parse(R"({"limit":100,"peak":95,"percent":95,"level":"critical95"})"));
  // ToJSON gives an ordered object, so this pins the order of the keys as well as their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"model_name", "window", "exists", "endpoint_total",
                                             "endpoint_state_distribution", "usage", "errors", "error_rate",
                                             "account_quota_pressure"}));
  EXPECT_EQ(d->ModelName, "m");
  ASSERT_EQ(metrics->queries.size(), 3u);
  // Every query selects by model and leaves the endpoint open with a match-all pattern.
  for (const auto& q : metrics->queries) {
    EXPECT_NE(q.PromQL.find("base_model=~\"m\""), std::string::npos) << q.PromQL;
    EXPECT_NE(q.PromQL.find("zarn_endpoint=~\".*\""), std::string::npos) << q.PromQL;
  }
  // The two listings take differently shaped filters: a single name for the first, a list of names
  // for the second.
  EXPECT_EQ(inv->Bodies("ListEndpoints").at(0)["Filter"], json({{"FoundationModelName", "m"}}));
  EXPECT_EQ(inv->Bodies("InnerDescribeModelEndpoints").at(0)["Filter"], json({{"FoundationModelNames", {"m"}}}));
  EXPECT_EQ(usage_svc->inputs.at(0).ModelName, "m");
  inv->Verify();
}

TEST_F(ModelDiagnosis, StatesWithoutANameAndTies) {
  inv->On("GetFoundationModel", json{{"Result", {{"Name", "m"}}}});
  // One endpoint in each state forces a three-way tie, so the order falls to the names. The blank
  // state takes part as "Unknown" and sorts last by that name.
  inv->On("ListEndpoints", page({"Stopped", " ", "Running"}));
  inv->On("InnerDescribeModelEndpoints", Fail(Error::New("down")));  // counts nothing
  inv->Allow("ListModelRateLimit", json::object());
  auto d = Run("m", /*with_metrics=*/false);
  ASSERT_TRUE(d) << d.error().Text();
  ASSERT_EQ(d->StateDistribution->Buckets.size(), 3u);
  EXPECT_EQ(d->StateDistribution->Buckets[0].Status, "Running");
  EXPECT_EQ(d->StateDistribution->Buckets[1].Status, "Stopped");
  EXPECT_EQ(d->StateDistribution->Buckets[2].Status, "Unknown");
  // One of three is 33.33 percent, which also shows that the failed listing added nothing to the
  // total.
  EXPECT_DOUBLE_EQ(d->StateDistribution->Buckets[2].Percent, 33.33);
  // Without a metrics service the metric keys read zero.
  EXPECT_EQ(d->ErrorRate->Overall->RatePercent, 0);
  EXPECT_TRUE(d->Errors->Overall->ByErrorCode.empty());
  EXPECT_EQ(d->AccountQuotaPressure->Rpm->Peak, 0);
}

TEST_F(ModelDiagnosis, ImageByTagAndNoEndpoints) {
  // Only one of the three tag lists is filled, and the modality must still come out as image.
  inv->On("GetFoundationModel",
          json{{"Result", {{"Name", "orlim-pix"}, {"FoundationModelTag", {{"FilterTaskTypes", {"ImageGeneration"}}}}}}});
  inv->On("ListEndpoints", page({}));
  inv->On("InnerDescribeModelEndpoints", page({}));
  // The first test sets CurrentRateLimit; here only DefaultRateLimit exists, and its 20 must be
  // the limit reported.
  inv->On("ListModelRateLimit", json{{"Result", {{"Items", {{{"FoundationModelName", "orlim-pix"},
                                                             {"DefaultRateLimit", {{"Ipm", 20}}}}}}}}});
  auto d = Run("orlim-pix");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Exists.Modality, "image");
  EXPECT_EQ(json::parse(reflect::ToJSON(*d->StateDistribution).dump()), json::parse(R"({"total":0,"buckets":[]})"));
  // An image model reports ipm alone, without rpm or tpm. Its peak is always 0, so 0 of 20 is 0
  // percent and the level is pass.
  EXPECT_EQ(json::parse(reflect::ToJSON(*d->AccountQuotaPressure).dump()),
            json::parse(R"({"modality":"image","ipm":{"limit":20,"peak":0,"percent":0,"level":"pass"}})"));
  // Two queries (failed share and breakdown), both with the model's labels.
  ASSERT_EQ(metrics->queries.size(), 2u);
  EXPECT_NE(metrics->queries[1].PromQL.find("sum by(http_status_code,halv_error_code)"), std::string::npos);
  inv->Verify();
}

TEST_F(ModelDiagnosis, MetricsRunEvenWhenEveryEndpointIsStopped) {
  inv->On("GetFoundationModel", json{{"Result", {{"Name", "m"}}}});
  inv->On("ListEndpoints", page({"Stopped"}));
  inv->On("InnerDescribeModelEndpoints", page({}));
  inv->On("ListModelRateLimit", json::object());
  auto d = Run("m");
  ASSERT_TRUE(d) << d.error().Text();
  // The state of the endpoints does not gate the metrics: the same three queries go out as for a
  // model with running endpoints.
  EXPECT_EQ(metrics->queries.size(), 3u);
}

TEST_F(ModelDiagnosis, NotFoundAndFailures) {
  // This error code is recognised as not-found, so the run succeeds and reports the absence.
  inv->On("GetFoundationModel", Fail(apis::MakeError({.Transport = "zarn", .Code = "ModelNotFound", .Message = "gone"})));
  auto d = Run("ghost");
  ASSERT_TRUE(d) << d.error().Text();
  const json out = json::parse(reflect::ToJSON(*d).dump());
  // The three keys are model_name, window and exists; the unset sections must not appear, not even
  // as null.
  EXPECT_EQ(out.size(), 3u) << out;
  EXPECT_EQ(out["exists"]["ok"], false);
  EXPECT_EQ(out["exists"]["not_found"], true);
  EXPECT_EQ(out["exists"]["reason"], "failed to call GetFoundationModel API: infer_endpoint.get_foundation_model: zarn: API error: gone");

  // A plain error carries no not-found code, so the same read now fails the call, with the
  // diagnosis's own prefix in front of the message.
  inv->On("GetFoundationModel", Fail(Error::New("connection refused")));
  auto failed = Run("m");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "get foundation model: failed to call GetFoundationModel API: infer_endpoint.get_foundation_model: "
            "connection refused");

  // The name is checked before any service is called, so no response needs to be scripted here.
  auto blank = Run(" ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "model name is required");
}

}  // namespace
}  // namespace zarn::doctor::model
