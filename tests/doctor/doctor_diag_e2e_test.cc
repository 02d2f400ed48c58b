// `doctor infer-endpoint` and `doctor model` of the built binary in a
// signed-in HOME, against a fake gateway that serves the endpoints, usage,
// the metrics workspace, telemetry and the identity service.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "base/core/json_library.h"
#include "tests/doctor/gateway_fixture.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using fake::kJSON;

// Runs the diagnosis commands end to end: a test registers replies for gateway actions, runs the
// binary, then checks the JSON report or the error envelope and often the requests the gateway
// got. ServeEndpoint and ServeMetrics hold the usual replies, and tests add the further actions
// that their path reaches. Replies have to be registered before Run, because the binary calls the
// gateway while it runs. The dry-run test at the end does without the fixture and its gateway.
fake::Reply platformError(int status, const std::string& code, const std::string& message) {
  return fake::Reply{.status = status, .headers = kJSON, .body = fixtures::PlatformError(code, message, "r")};
}

// The Rpm of 100 is the limit against which the peak of 80 from ServeMetrics counts as 80 percent.
json endpointRecord(const std::string& id, const std::string& model = "orlim-tolm") {
  return {{"Id", id}, {"Name", "my-endpoint"}, {"Status", "Running"}, {"EndpointModelType", "FoundationModel"},
          {"ModelReference", {{"FoundationModel", {{"Name", model}, {"ModelVersion", "250101"}}}}},
          {"RateLimit", {{"Rpm", 100}, {"Tpm", 0}}}};
}

// Goes into the hint expected for an account without a subscription. That hint is compared whole,
// so the link has to match to the last character.
const std::string kLink =
    "https://console.halvex.example/zarn/region:zarn+cn-beijing/openManagement"
    "?advancedActiveKey=cloudProduct&OpenCloudProductVisible=true";

class DoctorDiagnosisTest : public DoctorGatewayTest {
 protected:
  // The endpoint, its model and its usage; a workspace bound unless told.
  void ServeEndpoint(const json& record, bool bound = true) {
    // The handler copies the record, because it runs when the binary calls, after this method has
    // returned and its parameter is gone.
    Action("GetEndpoint").Handle([record](const fake::Request&) { return answer(record); });
    // Echoes the name asked for, so whatever model the endpoint record carries is found under its
    // own name.
    Action("GetFoundationModel").Handle([](const fake::Request& r) {
      return answer({{"Name", json::parse(r.body).value("Name", "")}});
    });
    Action("GetInferenceUsage").Always().Handle([](const fake::Request&) {
      return answer({{"Fields", json::array()}, {"Data", json::array()}, {"DataCount", 0}});
    });
    // An empty list stands for an account whose telemetry has no workspace; the tests with
    // bound=false build on that.
    json list = json::array();
    if (bound) list.push_back({{"Id", "t1"}, {"Monitoring", {{"MtwWorkspaceId", "ws-1"}}}});
    Action("ListTelemetryConfigs").Handle([list](const fake::Request&) { return answer({{"List", list}}); });
  }

  // Range queries: a failed share of 2 %, one failure code, a peak of 80.
  void ServeMetrics() {
    Action("QueryRange").Always().Handle([](const fake::Request& r) {
      const std::string q = json::parse(r.body).value("Expression", "");
      json series = json::array();
      // The kind of query is told by how its text begins: "sum by(" asks for failures by code,
      // "sum (increase_pure", with its space, for request counts, and the rest is taken as the
      // failed share. If the program words its PromQL differently, these prefixes must follow, or
      // a query gets the wrong series.
      if (q.starts_with("sum by(")) {
        // nlohmann::json makes an object of a brace list when its elements are pairs that start
        // with a string. The pair of timestamp and value starts with a number, so it stays an
        // array, as in a Prometheus matrix.
        series.push_back({{"Metric", {{"code", "ServerError"}, {"http_status_code", "500"}}}, {"Values", {{1751364000, "2"}}}});
      } else if (q.starts_with("sum (increase_pure")) {
        // The peak is the larger of the two points, 80 and not their sum of 120.
        series.push_back({{"Metric", {{"api", "chat"}}}, {"Values", {{1751364000, "40"}, {1751364060, "80"}}}});
      } else {
        // The share is a fraction: 0.02 here has to appear as a rate_percent of 2 in the report.
        series.push_back({{"Metric", json::object()}, {"Values", {{1751364000, "0.02"}}}});
      }
      return answer({{"ResultType", "matrix"}, {"Result", series}});
    });
  }

};

TEST_F(DoctorDiagnosisTest, EndpointReportWithAThirtyMinuteWindow) {
  ServeEndpoint(endpointRecord("ep-1"));
  ServeMetrics();
  // No account-wide limit is listed, so the limit of 100 in the report can come from the
  // endpoint's own record.
  Action("ListModelRateLimit").Respond(200, R"({"Result":{"Items":[]}})", kJSON);
  auto r = Run({"doctor", "infer-endpoint", "ep-1", "--window", "30m"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["endpoint_id"], "ep-1");
  // The duration is printed in its normalized form, so the 30m given comes back as 30m0s.
  EXPECT_EQ(out["window"]["duration"], "30m0s");
  // The peak of 80 against a limit of 100 gives exactly 80 percent, which already counts as
  // warn80.
  EXPECT_EQ(out["quota_pressure"]["rpm"], json::parse(R"({"limit":100,"peak":80,"percent":80,"level":"warn80"})"));
  EXPECT_EQ(out["error_rate"]["overall"]["rate_percent"], 2);
  EXPECT_EQ(out["errors"]["overall"]["by_error_code"][0]["code"], "ServerError");
  EXPECT_EQ(out["usage"]["available"], true);

  const auto queries = Sent("QueryRange");
  // An assertion that ends the test, because queries[0] is read below. The test also relies on the
  // failed share being the first query sent.
  ASSERT_EQ(queries.size(), 3u);
  for (const auto& q : queries) {
    EXPECT_EQ(q["Step"], "30s");
    EXPECT_EQ(q["WorkspaceId"], "ws-1");
  }
  const std::string failed_share = queries[0]["Expression"];
  // The range inside the expression spans the whole window: 30 minutes are 1800 seconds.
  EXPECT_NE(failed_share.find("[1800s]"), std::string::npos) << failed_share;
  EXPECT_NE(failed_share.find("code!~\"Success\""), std::string::npos) << failed_share;
  // Keys in the report's order.
  EXPECT_LT(r.out.find("\"endpoint_id\""), r.out.find("\"window\""));
  // Checked on the raw text, because the parsed json sorts its keys and would hide the order.
  EXPECT_LT(r.out.find("\"errors\""), r.out.find("\"error_rate\""));
}

TEST_F(DoctorDiagnosisTest, ANotFoundEndpointIsAReportNotAFailure) {
  Action("GetEndpoint").Answer(platformError(404, "ResourceNotFound.Endpoint", "the endpoint ep-gone does not exist"));
  auto r = Run({"doctor", "infer-endpoint", "ep-gone"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  // Three top-level keys mean that the report ends after the existence check; the later sections
  // are left out, not printed empty.
  EXPECT_EQ(out.size(), 3u) << out;
  EXPECT_EQ(out["exists"]["ok"], false);
  EXPECT_EQ(out["exists"]["not_found"], true);
  EXPECT_FALSE(out["exists"]["reason"].get<std::string>().empty());
}

// The unbound endpoint leads the command to ask for the subscription, and the empty Result means
// there is none. The run then fails with exit code 2 and leaves stdout empty, so no partial report
// gets out.
TEST_F(DoctorDiagnosisTest, WithoutASubscriptionTheRunStopsWithTheOpeningLink) {
  ServeEndpoint(endpointRecord("ep-1"), /*bound=*/false);
  Action("GetSubscription").Respond(200, R"({"Result":{}})", kJSON);
  auto r = Run({"doctor", "infer-endpoint", "ep-1"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  const json err = e2e::EnvelopeError(r);
  EXPECT_EQ(err["type"], "mtw_not_open");
  EXPECT_EQ(err["message"], "MTW service not opened on this account");
  EXPECT_EQ(err["hint"],
            "MTW (托管 Prometheus) 服务未在当前账号开通,无法存储 / 查询监控数据.\n前往云产品开通页一并打开 MTW / OBX / KMS 等: " +
                kLink + "\n开通后再重试 zarncli 命令即可");
}

TEST_F(DoctorDiagnosisTest, AQuoteInTheIdIsEscapedInTheQuery) {
  ServeEndpoint(endpointRecord("ep-\"x"));
  ServeMetrics();
  Action("ListModelRateLimit").Respond(200, R"({"Result":{"Items":[]}})", kJSON);
  auto r = Run({"doctor", "infer-endpoint", "ep-\"x"});
  ASSERT_EQ(r.exit_code, 0) << r;
  for (const auto& q : Sent("QueryRange")) {
    const std::string expr = q["Expression"];
    // In plain text the expected part reads zarn_endpoint=~"ep-\"x". The backslash keeps the quote
    // of the id from closing the label value early.
    EXPECT_NE(expr.find("zarn_endpoint=~\"ep-\\\"x\""), std::string::npos) << expr;
  }
}

// The replies lead the command down the longest path: no binding, but a subscription and the
// service role in place, and no workspace yet. It must then create a workspace, bind it and query
// it, all in one run.
TEST_F(DoctorDiagnosisTest, AutoBindCreatesTheDefaultWorkspaceAndReadsItsMetrics) {
  ServeEndpoint(endpointRecord("ep-1"), /*bound=*/false);
  Action("GetSubscription").Respond(200, R"({"Result":{"CreateTime":"2026-01-01T00:00:00Z"}})", kJSON);
  Action("CheckServiceLinkedRole").Respond(200, R"({"Result":{"RoleName":"ServiceRoleForZarn"}})", kJSON);
  Action("ListWorkspaces").Respond(200, R"({"Result":{"Total":0}})", kJSON);
  Action("CreateWorkspace").Respond(200, R"({"Result":{"Id":"ws-new"}})", kJSON);
  Action("CreateTelemetryConfig").Respond(200, R"({"Result":{"Id":"t-new"}})", kJSON);
  ServeMetrics();
  Action("ListModelRateLimit").Respond(200, R"({"Result":{"Items":[]}})", kJSON);
  auto r = Run({"doctor", "infer-endpoint", "ep-1", "--auto-bind"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The platform client stamps every request with the profile's project.
  json created = Sent("CreateWorkspace").at(0);
  EXPECT_EQ(created["ProjectName"], "default");
  // With the stamped field removed the rest of the body is compared as a whole, so an extra or
  // missing field fails the test.
  created.erase("ProjectName");
  EXPECT_EQ(created,
            json::parse(R"({"Name":"zarn_default","Description":"默认工作区","InstanceTypeId":"mtw.standard.15d","DeleteProtectionEnabled":true})"));
  const json bind = Sent("CreateTelemetryConfig").at(0);
  // The id from the CreateWorkspace reply has to reach both the binding and the later queries;
  // ws-new appears in no other reply.
  EXPECT_EQ(bind["Telemetry"]["Monitoring"]["MtwWorkspaceId"], "ws-new");
  EXPECT_TRUE(bind["Telemetry"]["Monitoring"]["MtwWorkspaceUrl"].get<std::string>().ends_with("/api/v1/write")) << bind;
  EXPECT_EQ(Sent("QueryRange").at(0)["WorkspaceId"], "ws-new");
  EXPECT_EQ(json::parse(r.out)["quota_pressure"]["rpm"]["peak"], 80);
}

TEST_F(DoctorDiagnosisTest, ModelReportCountsEndpointsByState) {
  Action("GetFoundationModel").Respond(200, R"({"Result":{"Name":"m","VendorName":"Halvex"}})", kJSON);
  Action("ListEndpoints").Always().Handle([](const fake::Request& r) {
    const json body = json::parse(r.body);
    json items = json::array();
    // Just the first page has items. A caller that asks for more gets an empty page, with the
    // total still 3.
    if (body.value("PageNumber", 1) == 1) {
      for (const char* status : {"Running", "Stopped", "Running"}) items.push_back({{"Id", "ep"}, {"Status", status}});
    }
    return answer({{"TotalCount", 3}, {"PageNumber", body.value("PageNumber", 1)}, {"PageSize", 100}, {"Items", items}});
  });
  // Empty, so the 3 endpoints in the report come from ListEndpoints alone.
  Action("InnerDescribeModelEndpoints").Always().Handle([](const fake::Request&) {
    return answer({{"TotalCount", 0}, {"Items", json::array()}});
  });
  Action("GetInferenceUsage").Always().Handle([](const fake::Request&) {
    return answer({{"Fields", json::array()}, {"Data", json::array()}});
  });
  Action("ListTelemetryConfigs").Respond(200, R"({"Result":{"List":[{"Monitoring":{"MtwWorkspaceId":"ws-1"}}]}})", kJSON);
  ServeMetrics();
  Action("ListModelRateLimit").Respond(200, R"({"Result":{"Items":[{"FoundationModelName":"m",
      "CurrentRateLimit":{"Rpm":1000,"Tpm":100}}]}})", kJSON);
  auto r = Run({"doctor", "model", "m"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["endpoint_total"], json::parse(R"({"total":3})"));
  // Two of three endpoints are 66.67 percent and one is 33.33, each rounded to two places.
  EXPECT_EQ(out["endpoint_state_distribution"], json::parse(R"({"total":3,"buckets":[
      {"status":"Running","count":2,"percent":66.67},{"status":"Stopped","count":1,"percent":33.33}]})"));
  // The limit is the account's Rpm of 1000 for model m, so the same peak of 80 is just 8 percent
  // and passes.
  EXPECT_EQ(out["account_quota_pressure"]["rpm"], json::parse(R"({"limit":1000,"peak":80,"percent":8,"level":"pass"})"));
  // A model report filters its queries by model name, where the endpoint report filters by
  // endpoint id.
  for (const auto& q : Sent("QueryRange")) {
    EXPECT_NE(q["Expression"].get<std::string>().find("base_model=~\"m\""), std::string::npos) << q;
  }
}

// Bad values end with exit code 2 and a wrong number of arguments with 1. The id of a single space
// counts as missing. Messages are compared by their start, which leaves the parser's wording after
// "7d" open.
TEST_F(DoctorDiagnosisTest, RefusalsBeforeAnyCall) {
  server_.AllowUnexpected();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message_prefix;
  } cases[] = {
      {{"doctor", "model", "m", "--window", "7d"}, 2, "invalid --window \"7d\": "},
      {{"doctor", "model", "m", "--window", "-1h"}, 2, "--window must be > 0"},
      {{"doctor", "infer-endpoint", "ep-1", "--window", "0"}, 2, "--window must be > 0"},
      {{"doctor", "infer-endpoint", " "}, 2, "endpoint id is required"},
      {{"doctor", "model", "a", "b"}, 1, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r;
    const std::string message = e2e::EnvelopeError(r).value("message", "");
    EXPECT_TRUE(message.starts_with(c.message_prefix)) << r;
  }
  // The gateway must have seen no request at all, which shows that the refusals come from the
  // binary's own checks.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(DoctorDryRun, PrintsThePlanOnAFreshHome) {
  auto r = e2e::RunProcess({.args = {"--dry-run", "doctor", "infer-endpoint", "ep-m-abc"}, .env = {{"CI", "true"}}});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json plan = json::parse(r.out);
  // No window was given, so this is the default of 24 hours.
  EXPECT_EQ(plan["window"], "24h0m0s");
  ASSERT_EQ(plan["would_call"].size(), 6u);
  // For this id the plan opens with a different action than the GetEndpoint that the tests above
  // serve for ep-1.
  EXPECT_EQ(plan["would_call"][0], "Zarn InnerDescribeModelEndpointDetail(id=\"ep-m-abc\")");
  EXPECT_EQ(plan["dry_run"], true);
}

}  // namespace
}  // namespace zarn
