// `doctor metrics` of the built binary in a signed-in HOME, against a fake
// gateway that serves the telemetry binding and the metrics workspace's
// range queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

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

// Tests the metrics command from its arguments to its output, with the gateway's replies set by
// the test. ServeMetrics registers the telemetry binding and then calls ServeQueries, which
// registers the range queries alone for a run that names its own workspace. Tests then compare the
// report, table or scalar with the series served, and the requests sent with the report. Input
// that is refused, a dry run, and the help and catalog commands must leave the gateway without a
// request.
class DoctorMetricsTest : public DoctorGatewayTest {
 protected:
  // Telemetry bound to ws-1, and every range query answered with `series`.
  void ServeMetrics(json series) {
    Action("ListTelemetryConfigs").Handle([](const fake::Request&) {
      return answer({{"List", {{{"Id", "t1"}, {"Monitoring", {{"MtwWorkspaceId", "ws-1"}}}}}}});
    });
    ServeQueries(std::move(series));
  }
  void ServeQueries(json series) {
    Action("QueryRange").Handle([series](const fake::Request&) {
      return answer({{"ResultType", "matrix"}, {"Result", series}});
    });
  }

};

// The refusal comes with near ids as a hint. The whole envelope is compared, so the choice of
// neighbours and their order are fixed too.
TEST_F(DoctorMetricsTest, AnUnknownIDSuggestsNeighbours) {
  auto r = Run({"doctor", "metrics", "request.rpm"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::EnvelopeError(r),
            json::parse(R"({"type":"unknown_query_id","message":"unknown query id \"request.rpm\"",
                "hint":"did you mean: request.rpm.by_api, request.duration.avg, request.duration.quantile, request.error.distribution, request.error.rate ?"})"));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DoctorMetricsTest, DryRunPreviewsTheQueryAndSendsNothing) {
  auto r = Run({"--dry-run", "doctor", "metrics", "request.rpm.by_api", "--param", "range=5m", "--filter",
                "region=cn"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const nlohmann::ordered_json preview = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  // Read through ordered_json, which keeps the order of the text; a plain json would sort the keys
  // itself and the check would prove nothing.
  for (auto it = preview.begin(); it != preview.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << r.out;
  // The range parameter fills the brackets and the filter is added as one more matcher at the end.
  // Labels that were not narrowed keep the pattern ".*", which matches any value.
  EXPECT_EQ(preview["promql"],
            "sum(increase_pure(zarn_api_proxy_request_total{zarn_endpoint=~\".*\",api=~\".*\",base_model=~\".*\","
            "base_model_version=~\".*\", region=~\"cn\"}[5m])) by (api)");
  // No step was given, and the preview shows "auto" in place of a number of seconds.
  EXPECT_EQ(preview["step"], "auto");
  // The raw string needs the delimiter j because its text contains a closing parenthesis followed
  // by a quote, which would end a plain one. The json() around the preview converts it from
  // ordered_json so that the types match.
  EXPECT_EQ(json(preview["would_call"]), json::parse(R"j(["Zarn ListTelemetryConfigs (resolve MTW workspace_id)",
                                                         "MTW QueryRange (window=1h0m0s, step=auto)"])j"));
  EXPECT_EQ(json(preview["params"]), json::parse(R"({"range":"5m"})"));
  EXPECT_EQ(json(preview["filters"]), json::parse(R"({"region":"cn"})"));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DoctorMetricsTest, ANamedQueryGoesToTheBoundWorkspace) {
  // The second timestamp has a fraction: 1751364060.5 has to come out as 1751364060. The values
  // arrive as strings and leave as numbers.
  ServeMetrics(json::array({{{"Metric", {{"api", "chat"}}}, {"Values", {{1751364000, "40"}, {1751364060.5, "80"}}}}}));
  auto r = Run({"doctor", "metrics", "request.rpm.by_api", "--step", "90s"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["query_id"], "request.rpm.by_api");
  EXPECT_EQ(out["window"]["step"], "90s");
  EXPECT_EQ(out["series"], json::parse(R"([{"tags":{"api":"chat"},"points":[{"ts":1751364000,"value":40},
                                                                             {"ts":1751364060,"value":80}]}])"));

  const auto queries = Sent("QueryRange");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["WorkspaceId"], "ws-1");
  EXPECT_EQ(queries[0]["Step"], "90s");
  // The report must state what was really sent, so the expression and both ends of the window are
  // compared with the request itself.
  EXPECT_EQ(queries[0]["Expression"], out["promql"]);
  EXPECT_EQ(queries[0]["Start"], out["window"]["start"]);
  EXPECT_EQ(queries[0]["End"], out["window"]["end"]);
}

// No telemetry binding is served here. The single request counted below shows that naming a
// workspace leaves out the lookup, and the query goes straight to "w".
TEST_F(DoctorMetricsTest, AGivenWorkspaceSkipsThePrecheck) {
  ServeQueries(json::array());
  auto r = Run({"doctor", "metrics", "raw", "--promql", " sum(zarn_x) ", "--workspace-id", "w"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  // The blanks around the given PromQL are trimmed.
  EXPECT_EQ(out["promql"], "sum(zarn_x)");
  EXPECT_FALSE(out.contains("series"));  // the answer had none
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(Sent("QueryRange").at(0)["WorkspaceId"], "w");
  // The default step when none is given.
  EXPECT_EQ(Sent("QueryRange").at(0)["Step"], "60s");
}

TEST_F(DoctorMetricsTest, ScalarIsTheMeanOfARawQuery) {
  ServeMetrics(json::array({{{"Metric", {{"api", "chat"}}}, {"Values", {{100, "1"}, {160, "2"}}}},
                            {{"Metric", {{"api", "embed"}}}, {"Values", {{100, "3"}}}}}));
  auto r = Run({"doctor", "metrics", "raw", "--promql", "sum(zarn_x)", "--format", "scalar"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  // The mean runs over the points of both series together: (1 + 2 + 3) / 3 = 2. A mean of the two
  // series' means would be (1.5 + 3) / 2 = 2.25.
  EXPECT_EQ(out["value"], 2);
  EXPECT_EQ(out["aggregation"], "mean");
  // A raw query has no catalog entry to take a unit from, so the field is left out.
  EXPECT_FALSE(out.contains("unit"));
  EXPECT_FALSE(out.contains("series"));
}

TEST_F(DoctorMetricsTest, ScalarIsRoundedToFourPlaces) {
  ServeMetrics(json::array({{{"Metric", json::object()}, {"Values", {{100, "2.71828"}}}}}));
  auto r = Run({"doctor", "metrics", "raw", "--promql", "zarn_x", "--format", "scalar", "--transform", "value"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // 2.71828 rounds to 2.7183 at four places. The transform leaves the bare number with a newline.
  EXPECT_EQ(r.out, "2.7183\n");
}

TEST_F(DoctorMetricsTest, TheTableFormat) {
  ServeMetrics(json::array({{{"Metric", json::object()}, {"Values", {{100, "12345.678"}}}}}));
  // The upper-case format name is accepted too.
  auto r = Run({"doctor", "metrics", "request.rpm.by_api", "--format", "TABLE"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Taken from the request, so the head of the table must show the very query that was sent.
  const std::string promql = Sent("QueryRange").at(0)["Expression"];
  const std::string head = "# request.rpm.by_api\n# " + promql + "\n# window: ";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  const std::string rest = r.out.substr(head.size());
  // "<start> → <end>, step 60s", a blank line, the table.
  EXPECT_EQ(rest.find(" → "), 20u) << rest;
  // A single point makes the latest value, the mean and the maximum equal. 12345.678 is printed
  // with four significant digits as 1.235e+04, and a series without labels gets the row name "(no
  // tags)".
  EXPECT_EQ(rest.substr(rest.find(", step")),
            ", step 60s\n"
            "\n"
            "TAGS           LATEST        MEAN         MAX\n"
            "(no tags)   1.235e+04   1.235e+04   1.235e+04\n");
}

// Subscription and role are in place, so the missing binding is the one thing left to report. The
// run stops there with exit code 2 and sends no range query.
TEST_F(DoctorMetricsTest, WithoutABoundWorkspaceTheRunSaysWhatIsMissing) {
  Action("ListTelemetryConfigs").Handle([](const fake::Request&) { return answer({{"List", json::array()}}); });
  Action("GetSubscription").Respond(200, R"({"Result":{"CreateTime":"2026-01-01T00:00:00Z"}})", kJSON);
  Action("CheckServiceLinkedRole").Respond(200, R"({"Result":{"RoleName":"ServiceRoleForZarn"}})", kJSON);
  auto r = Run({"doctor", "metrics", "cache.hit.rate"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  const json err = e2e::EnvelopeError(r);
  EXPECT_EQ(err["type"], "mtw_workspace_unbound");
  EXPECT_EQ(err["message"], "MTW subscription + SLR ok, but no workspace bound to zarn telemetry");
  EXPECT_TRUE(Sent("QueryRange").empty());
}

// The first four cases are bad flag values and end with code 2 as validation errors. The last two,
// a raw query that names no zarn_* metric and a filter value with quotes in it, end with code 1
// and the general type.
TEST_F(DoctorMetricsTest, BadInputIsRefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string type, message;
  } cases[] = {
      {{"doctor", "metrics", "request.rpm.by_api", "--step", "500ms"}, 2, "validation",
       "--step must be at least 1s (steps are sent in whole seconds)"},
      {{"doctor", "metrics", "request.rpm.by_api", "--format", "yaml"}, 2, "validation",
       "--format must be one of json|scalar|table, got \"yaml\""},
      {{"doctor", "metrics", "request.rpm.by_api", "--param", "=x"}, 2, "validation",
       "--param \"=x\" must be key=value"},
      {{"doctor", "metrics", "request.rpm.by_api", "--window", "7d"}, 2, "validation",
       "invalid --window \"7d\": time: unknown unit \"d\" in duration \"7d\""},
      {{"doctor", "metrics", "raw", "--promql", "up"}, 1, "error",
       "raw PromQL must reference at least one zarn_* metric"},
      {{"doctor", "metrics", "request.error.rate", "--filter", "region=\"cn\""}, 1, "error",
       "--filter region: label_value \"\\\"cn\\\"\" contains characters outside whitelist"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r;
    EXPECT_EQ(r.out, "") << c.message;
    const json err = e2e::EnvelopeError(r);
    EXPECT_EQ(err["type"], c.type) << r;
    EXPECT_EQ(err["message"], c.message) << r;
  }
  // One check for the whole loop: the count covers the runs of all cases.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DoctorMetricsTest, BareMetricsPrintsItsHelp) {
  auto r = Run({"doctor", "metrics"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_NE(r.out.find("zarncli doctor metrics describe <id>"), std::string::npos) << r.out;
  // Help goes to stdout with exit code 0 and needs nothing from the gateway.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DoctorMetricsTest, ListAndDescribe) {
  auto list = Run({"doctor", "metrics", "list"});
  ASSERT_EQ(list.exit_code, 0) << list;
  const json entries = json::parse(list.out);
  // Adding or removing a catalog query changes this count, and a new first entry also changes the
  // comparison below.
  ASSERT_EQ(entries.size(), 36u);
  EXPECT_EQ(entries[0], json::parse(R"({"id":"request.rpm.by_api","summary":"接口 RPM (Requests per Minute), 按 api 维度拆分",
      "metric_family":"zarn_api_proxy_request_total","calc_kind":"increase_sum","unit":"req/min"})"));

  // The path params.0 picks the first element of the params array, so the output is that one
  // object. Its default is the string "0.99", not a number.
  auto described = Run({"doctor", "metrics", "describe", "request.duration.quantile", "--transform", "params.0"});
  ASSERT_EQ(described.exit_code, 0) << described;
  EXPECT_EQ(json::parse(described.out),
            json::parse(R"({"name":"quantile","type":"quantile","default":"0.99","desc":"分位点, e.g. 0.5 / 0.95 / 0.99"})"));
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace zarn
