/*
 * Runs the endpoint diagnosis against scripted API answers and fake usage and metrics services.
 * The fixture holds the fakes, a test scripts them first, and Run then builds a new service over
 * them with a fixed time and a UTC zone, so the window and its timestamps are predictable. The
 * tests follow the report from the complete case through the early end for a missing endpoint, the
 * errors that fail the call and the zero-filled metrics, to the choice of limits per modality.
 */
#include "internal/service/doctor/inferendpoint/inferendpoint.h"

#include <gtest/gtest.h>

#include "base/reflect/record_codec.h"
#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "internal/service/doctor/common/testing_fakes.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/model/model.h"

namespace zarn::doctor::inferendpoint {
namespace {

using namespace std::chrono_literals;
using common::FakeMetrics;
using common::FakeUsage;
using common::Series;
using nlohmann::json;

// 2026-07-01T10:30:00Z
const common::TimePoint kNow = common::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 7 / 1)) + 10h + 30min;

// Builds a GetEndpoint answer for a text model. The update replaces top-level keys whole, so an
// extra ModelReference drops the default name and version together instead of merging with them.
json endpoint(std::string id, std::string status, json extra = json::object()) {
  json e = {{"Id", id}, {"Name", id + "-name"}, {"Status", status}, {"EndpointModelType", "FoundationModel"},
            {"ModelReference", {{"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}}};
  e.update(extra);
  return {{"Result", e}};
}

// Wraps the limits as the single item of a list answer. The name is added to a copy, so the table
// rows passed in by the callers stay as they are.
json rateLimits(std::string name, json limits) {
  limits["FoundationModelName"] = name;
  return {{"Result", {{"Items", {limits}}}}};
}

class EndpointDiagnosis : public ::testing::Test {
 protected:
  // Builds the service at call time, so a test may swap a fake, as the modality test does with the
  // invoker, and still have it used. With with_metrics false the metrics dependency is null, which
  // is how an unconfigured service is played.
  Result<inferendpoint::Diagnosis> Run(std::string id, bool with_metrics = true, std::chrono::nanoseconds window = 24h) {
    auto svc = New({.Endpoints = ::zarn::inferendpoint::NewService(inv),
                    .Usage = usage_svc,
                    .Models = ::zarn::model::NewService(inv),
                    .Metrics = with_metrics ? metrics : nullptr,
                    .LocalZone = common::FixedZone(std::chrono::seconds(0))});
    DiagnoseInput in{.EndpointID = std::move(id), .Window = window, .Now = kNow};
    return svc->Diagnose(Ctx::Background(), &in);
  }

  std::shared_ptr<apis::ScriptedInvoker> inv = std::make_shared<apis::ScriptedInvoker>();
  std::shared_ptr<FakeUsage> usage_svc = std::make_shared<FakeUsage>();
  std::shared_ptr<FakeMetrics> metrics = std::make_shared<FakeMetrics>();
};

// Traces one endpoint through the whole report, with numbers chosen so that the source of a value
// can be told from the result.
TEST_F(EndpointDiagnosis, ARunningTextEndpointGetsTheWholeReport) {
  // The endpoint's rpm of 100 must beat the model's 10, while its tpm of 0 sets nothing and lets
  // the model's 5000 through.
  inv->On("GetEndpoint", endpoint("ep-1", "Running", {{"RateLimit", {{"Rpm", 100}, {"Tpm", 0}}}}));
  inv->On("GetFoundationModel", json{{"Result", {{"Name", "orlim-tolm"}, {"FoundationModelTag", {{"TaskTypes", {"TextGeneration"}}}}}}});
  // The current limits hold just a zero rpm, so the expected tpm of 5000 proves that the default
  // limits were picked instead.
  inv->On("ListModelRateLimit",
          rateLimits("orlim-tolm", {{"DefaultRateLimit", {{"Rpm", 10}, {"Tpm", 5000}}}, {"CurrentRateLimit", {{"Rpm", 0}}}}));
  usage_svc->answer = [](const usage::QueryUsageInput&) -> Result<usage::QueryUsageOutput> {
    usage::QueryUsageOutput out;
    // The counts arrive as strings and must be summed as numbers. 3 cached of 30 input tokens give
    // the expected hit rate of 10 percent.
    out.Records = {{{"Day", "2026-07-01"}, {"Hour", "9"}, {"ReqCnt", "4"}, {"TotalTokens", "40"}, {"InputTokens", "30"},
                    {"OutputTokens", "10"}, {"CacheTokensHit", "3"}}};
    return out;
  };
  // Answers by the opening of the query: the error ratio 0.02 becomes 2 percent, the grouped query
  // gives 2 errors of one code, and what remains is the request peak of 80. Rewording the queries'
  // openings would send them to the wrong branch.
  metrics->answer = [](const mtw::QueryInput& in) -> Result<mtw::QueryOutput> {
    if (in.PromQL.starts_with("sum(increase(")) return mtw::QueryOutput{{Series({}, {{1, 0.02}})}};
    if (in.PromQL.starts_with("sum by(")) return mtw::QueryOutput{{Series({{"code", "ServerError"}, {"http_status_code", "500"}}, {{1, 2}})}};
    return mtw::QueryOutput{{Series({{"api", "chat"}}, {{1, 80}})}};
  };
  // The padding checks trimming; the assertions at the end look for the bare id in the requests
  // that went out.
  auto d = Run("  ep-1 ");
  ASSERT_TRUE(d) << d.error().Text();
  const nlohmann::ordered_json out = reflect::ToJSON(*d);
  // Parsing into plain json makes this comparison blind to key order, so the order is checked
  // separately below on the ordered form.
  EXPECT_EQ(json::parse(out.dump()), json::parse(R"({"endpoint_id":"ep-1",
      "window":{"duration":"24h0m0s","start_time":"2026-06-30T10:30:00Z","end_time":"2026-07-01T10:30:00Z"},
      "exists":{"ok":true,"name":"ep-1-name"},
      "status":{"healthy":true,"status":"Running"},
      "model_info":{"model_type":"FoundationModel","name":"orlim-tolm","version":"250101","modality":"text"},
      "usage":{"available":true,"total_calls":4,"total_tokens":40,"input_tokens":30,"output_tokens":10,
               "cache_tokens_hit":3,"cache_hit_rate_percent":10},
      "errors":{"modality":"text","overall":{"total":2,"by_error_code":[
               {"code":"ServerError","http_status_code":"500","count":2,"percent":100}]}},
      "error_rate":{"modality":"text","threshold_percent":5,"overall":{"rate_percent":2}},
      "quota_pressure":{"modality":"text","rpm":{"limit":100,"peak":80,"percent":80,"level":"warn80"},
               "tpm":{"limit":5000,"peak":0,"percent":0,"level":"pass"}}})")) << out.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoint_id", "window", "exists", "status", "model_info", "usage",
                                             "errors", "error_rate", "quota_pressure"}));
  // The id reaches every query trimmed.
  ASSERT_EQ(metrics->queries.size(), 3u);
  for (const auto& q : metrics->queries) EXPECT_NE(q.PromQL.find("zarn_endpoint=~\"ep-1\""), std::string::npos);
  EXPECT_EQ(usage_svc->inputs.at(0).Endpoint, "ep-1");
  EXPECT_EQ(inv->Bodies("GetEndpoint").at(0), json({{"Id", "ep-1"}}));
  inv->Verify();
}

// A missing endpoint is a finding, not a failure: the call succeeds with endpoint_id, window and
// exists, and neither metrics nor usage is asked.
TEST_F(EndpointDiagnosis, ANotFoundEndpointEndsTheReportAfterExists) {
  inv->On("GetEndpoint", Fail(apis::MakeError({.Transport = "zarn", .Code = "ResourceNotFound.Endpoint",
                                               .Message = "the endpoint ep-x does not exist", .StatusCode = 404})));
  auto d = Run("ep-x");
  ASSERT_TRUE(d) << d.error().Text();
  const json out = json::parse(reflect::ToJSON(*d).dump());
  // Three keys in total prove that the later sections are omitted, not written as null.
  EXPECT_EQ(out.size(), 3u) << out;
  EXPECT_EQ(out["exists"]["ok"], false);
  EXPECT_EQ(out["exists"]["not_found"], true);
  EXPECT_FALSE(out["exists"]["reason"].get<std::string>().empty());
  EXPECT_EQ(metrics->precheck_calls, 0);
  EXPECT_TRUE(usage_svc->inputs.empty());
}

// Walks through the errors that do end the call, in one fixture: a failed read that is no
// not-found, a blank id, and an unusable metrics workspace.
TEST_F(EndpointDiagnosis, FailuresThatEndTheDiagnosis) {
  inv->On("GetEndpoint", Fail(apis::MakeError({.Transport = "zarn", .Code = "InternalError", .Message = "boom"})));
  auto d = Run("ep-1");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Text().starts_with("get endpoint: ")) << d.error().Text();

  // Needs no scripted answer, since the id is checked before the endpoint is read.
  auto blank = Run("  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "endpoint id is required");

  inv->On("GetEndpoint", endpoint("ep-1", "Running"));
  // The model lookup fails as well, yet the error below must come from the workspace, because a
  // missing tag does not end the diagnosis.
  inv->Allow("GetFoundationModel", Fail(Error::New("down")));
  metrics->precheck = mtw::PrecheckOutcome{.Type = "mtw_not_open", .Message = "MTW service not opened on this account"};
  auto unopened = Run("ep-1");
  ASSERT_FALSE(unopened);
  // The workspace error must reach the caller with its exit code and type intact, so that the
  // command can still act on them.
  const auto* ee = output::AsExitError(unopened.error());
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "mtw_not_open");
}

// The form of the id selects the API call. Here the answer is scripted for the model endpoint call
// and not for GetEndpoint, and the view built from it must be just as usable.
TEST_F(EndpointDiagnosis, APresetEndpointIsReadAsAModelEndpoint) {
  inv->On("InnerDescribeModelEndpointDetail", endpoint("ep-m-abc", "Running"));
  inv->On("GetFoundationModel", json{{"Result", {{"Name", "orlim-tolm"}}}});
  // An empty list is a successful answer without limits, which must not fail the report.
  inv->On("ListModelRateLimit", json{{"Result", {{"Items", json::array()}}}});
  auto d = Run("ep-m-abc");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_TRUE(d->Status->Healthy);
  EXPECT_EQ(d->Status->Reason, "");
  inv->Verify();
}

// The workspace check runs once even though nothing is measured afterwards; the metric sections
// are present all the same, filled with zeros.
TEST_F(EndpointDiagnosis, AStoppedEndpointStillNeedsAWorkspaceButIsNotMeasured) {
  inv->On("GetEndpoint", endpoint("ep-1", "Stopped", {{"StatusReason", "  stopped by user "}}));
  inv->Allow("GetFoundationModel", Fail(Error::New("down")));
  inv->Allow("ListModelRateLimit", Fail(Error::New("down")));
  auto d = Run("ep-1");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(metrics->precheck_calls, 1);
  EXPECT_TRUE(metrics->queries.empty());
  EXPECT_FALSE(d->Status->Healthy);
  // The reason was scripted with spaces around it, so this also checks the trimming.
  EXPECT_EQ(d->Status->Reason, "stopped by user");
  EXPECT_EQ(d->ErrorRate->Overall->RatePercent, 0);
  EXPECT_TRUE(d->Errors->Overall->ByErrorCode.empty());
  EXPECT_EQ(d->QuotaPressure->Rpm->Peak, 0);
  EXPECT_EQ(d->QuotaPressure->Rpm->Limit, 0);  // a failed limit lookup is no limit
}

// The endpoint is running, so the zeros come from the missing metrics service and not from the
// health check. Their exact JSON is compared because readers branch on keys that must exist even
// without data.
TEST_F(EndpointDiagnosis, WithoutMetricsEveryMetricKeyIsZero) {
  inv->On("GetEndpoint", endpoint("ep-1", "Running"));
  inv->Allow("GetFoundationModel", Fail(Error::New("down")));
  inv->Allow("ListModelRateLimit", Fail(Error::New("down")));
  auto d = Run("ep-1", /*with_metrics=*/false);
  ASSERT_TRUE(d) << d.error().Text();
  const json out = json::parse(reflect::ToJSON(*d).dump());
  EXPECT_EQ(out["errors"], json::parse(R"({"modality":"text","overall":{"total":0,"by_error_code":[]}})"));
  EXPECT_EQ(out["error_rate"], json::parse(R"({"modality":"text","threshold_percent":5,"overall":{"rate_percent":0}})"));
  EXPECT_EQ(out["quota_pressure"]["rpm"], json::parse(R"({"limit":0,"peak":0,"percent":0,"level":"pass"})"));
}

// Checks which quota fields a modality gets and whose limit wins. In the video case the model
// allows 60 task creations and 2 concurrent requests and the endpoint sets 4 concurrent ones, so
// 60 and 4 are expected. No metric answers are set up here, hence the zero peaks.
TEST_F(EndpointDiagnosis, QuotaByModality) {
  struct Case {
    std::string name;
    json endpoint_extra;
    json fm;
    json limits;
    json want;
  } cases[] = {
      {"image: the endpoint's own ipm wins",
       {{"ModelReference", {{"FoundationModel", {{"Name", "olvista-5-0"}}}}}, {"RateLimit", {{"Rpm", 0}, {"Tpm", 0}, {"Ipm", 30}}}},
       {{"Name", "olvista-5-0"}},
       {{"CurrentRateLimit", {{"Ipm", 10}}}},
       json::parse(R"({"modality":"image","ipm":{"limit":30,"peak":0,"percent":0,"level":"pass"}})")},
      {"image by tag, model limit",
       {{"ModelReference", {{"FoundationModel", {{"Name", "orlim-pix"}}}}}},
       {{"Name", "orlim-pix"}, {"FoundationModelTag", {{"Domains", {"ImageGeneration"}}}}},
       {{"DefaultRateLimit", {{"Ipm", 10}}}},
       json::parse(R"({"modality":"image","ipm":{"limit":10,"peak":0,"percent":0,"level":"pass"}})")},
      {"video: content-generation limits, the endpoint's concurrency wins",
       {{"ModelReference", {{"FoundationModel", {{"Name", "cindrel-1-0"}}}}}, {"ContentGeneration", {{"ConcurrentRequests", 4}}}},
       {{"Name", "cindrel-1-0"}},
       {{"ContentGenerationRateLimit", {{"CreateTaskRpm", 60}, {"ConcurrentRequests", 2}}}},
       json::parse(R"({"modality":"video","rpm":{"limit":60,"peak":0,"percent":0,"level":"pass"},
                      "concurrency":{"limit":4,"peak":0,"percent":0,"level":"pass"}})")},
      {"text: current limits, the endpoint's tpm wins",
       {{"RateLimit", {{"Rpm", 0}, {"Tpm", 9000}}}},
       {{"Name", "orlim-tolm"}},
       {{"CurrentRateLimit", {{"Rpm", 200}, {"Tpm", 1000}}}},
       json::parse(R"({"modality":"text","rpm":{"limit":200,"peak":0,"percent":0,"level":"pass"},
                      "tpm":{"limit":9000,"peak":0,"percent":0,"level":"pass"}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh invoker per case keeps scripted answers from leaking into the next one.
    inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("GetEndpoint", endpoint("ep-1", "Running", c.endpoint_extra));
    inv->On("GetFoundationModel", json{{"Result", c.fm}});
    // Indexing a const json value requires the key to exist, so a new case has to give its model a
    // Name.
    inv->On("ListModelRateLimit", rateLimits(c.fm["Name"], c.limits));
    auto d = Run("ep-1");
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(json::parse(reflect::ToJSON(*d->QuotaPressure).dump()), c.want);
    // The model section and the quota section must agree on the modality.
    EXPECT_EQ(d->ModelInfo->Modality, c.want["modality"]);
    inv->Verify();
  }
}

}  // namespace
}  // namespace zarn::doctor::inferendpoint
