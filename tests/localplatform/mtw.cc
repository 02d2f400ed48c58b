// The metrics side of the local platform: the managed metrics service (a
// subscription, one workspace bound to the platform's telemetry, range
// queries answering matrices for the seeded endpoints and models, and
// generated series tagged by api and base_model for any other query of the
// platform's own zarn_ metrics), the
// identity service's service-linked role, and the lookups a diagnosis makes
// beside the model's own (its rate limits, preset endpoints).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "base/core/json_library.h"
#include "base/gofmt/gofmt.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

constexpr std::string_view kWorkspace = "ws-localplatform";

// Whether the query is about one of the seeded endpoints or models: its
// matcher names it in double quotes.
bool AboutSeeded(const std::string& expression) {
  for (const CatalogModel& m : Catalog()) {
    if (expression.find(Quoted(m.endpoint)) != std::string::npos ||
        expression.find(Quoted(m.name)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

int64_t Seconds(const json& body, const char* key) {
  auto t = gofmt::ParseRFC3339(body.value(key, ""));
  return t ? std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count() : 0;
}

json Point(int64_t ts, std::string_view value) { return json::array({ts, value}); }

// A matrix for the query: a small failed share, a few failures by code, and
// a requests-per-minute curve over the range.
json Matrix(const json& body) {
  const std::string expression = body.value("Expression", "");
  json series = json::array();
  if (AboutSeeded(expression)) {
    const int64_t start = Seconds(body, "Start");
    const int64_t end = Seconds(body, "End");
    if (expression.starts_with("sum by(")) {
      series.push_back({{"Metric", {{"code", "RateLimitExceeded"}, {"halv_error_code", "RateLimitExceeded"},
                                    {"http_status_code", "429"}}},
                        {"Values", {Point(end, "3")}}});
      series.push_back({{"Metric", {{"code", "InternalServiceError"}, {"halv_error_code", "InternalServiceError"},
                                    {"http_status_code", "500"}}},
                        {"Values", {Point(end, "1")}}});
    } else if (expression.find("increase_pure") != std::string::npos) {
      const int64_t mid = start + (end - start) / 2;
      series.push_back({{"Metric", {{"api", "chat"}}}, {"Values", {Point(start, "12"), Point(mid, "30"), Point(end, "18")}}});
    } else {
      // The video shares are successes; the others failures.
      const bool success_share = expression.find("succeed_task_count") != std::string::npos ||
                                 expression.find("http_status_code=\"200\"") != std::string::npos;
      series.push_back({{"Metric", json::object()}, {"Values", {Point(end, success_share ? "0.98" : "0.02")}}});
    }
  }
  return {{"ResultType", "matrix"}, {"Result", series}};
}

constexpr int64_t kMostPoints = 11000;  // per series, as the workspace allows

// The points of each series of a range query: one at every step after the
// start, up to the end.
int64_t PointsOf(const json& body) {
  const int64_t start = Seconds(body, "Start");
  const int64_t end = Seconds(body, "End");
  const int64_t step = std::max<int64_t>(1, std::atoll(body.value("Step", "60s").c_str()));
  return end > start ? (end - start) / step : 0;
}

// The answer to a query of the platform's own metrics that names none of the
// seeded endpoints or models (a catalog query with its defaults, say):
// `count` series tagged by api and base_model, each following a gentle curve
// of its own.
json GeneratedMatrix(const json& body, int count) {
  const int64_t start = Seconds(body, "Start");
  const int64_t step = std::max<int64_t>(1, std::atoll(body.value("Step", "60s").c_str()));
  const int64_t points = PointsOf(body);
  static constexpr std::string_view kAPIs[] = {"chat", "responses", "embeddings", "images", "tokenization"};
  const auto models = Catalog();
  json series = json::array();
  for (int i = 0; i < count; ++i) {
    const size_t api = static_cast<size_t>(i) % std::size(kAPIs);
    const size_t model = static_cast<size_t>(i) / std::size(kAPIs);
    json tags = {{"api", kAPIs[api]}, {"base_model", models[model % models.size()].name}};
    // Past every pair of api and model, the api names tell the series apart.
    if (model >= models.size()) tags["api"] = std::string(kAPIs[api]) + "-" + std::to_string(model / models.size());
    json values = json::array();
    const double level = 20.0 + 7.0 * i;
    for (int64_t k = 1; k <= points; ++k) {
      const int64_t ts = start + k * step;
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", level + level / 4 * std::sin(static_cast<double>(ts) / 900.0 + i));
      values.push_back(Point(ts, text));
    }
    series.push_back({{"Metric", std::move(tags)}, {"Values", std::move(values)}});
  }
  return {{"ResultType", "matrix"}, {"Result", std::move(series)}};
}

json RateLimits(const json& body) {
  json items = json::array();
  for (const json& name : body.value("FoundationModelNames", json::array())) {
    const CatalogModel* m = name.is_string() ? ModelNamed(name.get<std::string>()) : nullptr;
    if (m == nullptr) continue;
    json row = {{"FoundationModelName", m->name}};
    if (m->modality == "image") {
      row["DefaultRateLimit"] = {{"Ipm", 500}};
    } else if (m->modality == "video") {
      row["ContentGenerationRateLimit"] = {{"CreateTaskRpm", 60}, {"ConcurrentRequests", 5}};
    } else {
      row["DefaultRateLimit"] = {{"Rpm", 100}, {"Tpm", 500000}};
    }
    items.push_back(row);
  }
  return {{"TotalCount", items.size()}, {"Items", items}};
}

}  // namespace

std::optional<JobStore::Answer> MetricsAnswer(const Account& a, std::string_view action, const json& body) {
  if (action == "GetSubscription") return Ok({{"CreateTime", "2026-01-01T00:00:00Z"}});
  if (action == "ListTelemetryConfigs") {
    return Ok({{"List", {{{"Id", "telemetry-localplatform"},
                          {"Monitoring", {{"MtwWorkspaceId", kWorkspace}, {"MtwWorkspaceUrl", "http://127.0.0.1/write"}}}}}}});
  }
  if (action == "ListWorkspaces") {
    return Ok({{"Total", 1}, {"Items", {{{"Id", kWorkspace}, {"Name", "zarn_default"}}}}});
  }
  if (action == "CreateWorkspace") return Ok({{"Id", NextID("ws")}});
  if (action == "CreateTelemetryConfig") return Ok({{"Id", NextID("telemetry")}});
  if (action == "QueryRange") {
    if (body.value("WorkspaceId", "") != kWorkspace) {
      return JobStore::Answer{.status = 404, .code = "NotFound.Workspace", .message = "no such workspace"};
    }
    const std::string expression = body.value("Expression", "");
    if (AboutSeeded(expression) || expression.find("zarn_") == std::string::npos) return Ok(Matrix(body));
    if (PointsOf(body) > kMostPoints) {
      return JobStore::Answer{.status = 400, .code = "InvalidParameter",
                              .message = "exceeded maximum resolution of 11,000 points per timeseries"};
    }
    return Ok(GeneratedMatrix(body, a.metric_series));
  }
  if (action == "CheckServiceLinkedRole") return Ok({{"RoleName", "ServiceRoleForZarn"}});
  if (action == "ListModelRateLimit") return Ok(RateLimits(body));
  if (action == "InnerDescribeModelEndpoints") {
    return Ok({{"TotalCount", 0}, {"PageNumber", 1}, {"PageSize", 10}, {"Items", json::array()}});
  }
  return std::nullopt;
}

}  // namespace zarn::localplatform
