// Decoding and reducing one range-query answer of 50 series × 1,440 points
// (a day at a one-minute step) the way `doctor metrics` does: the answer's
// text read straight into series by the metrics-workspace service (after
// the platform client's look at its envelope), then shaped as a table, as
// one number and as JSON series. Goal: under 20 ms per answer.
//   ./build/release/bench/doctor_metrics_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"
#include "internal/apiclient/plain_envelope.h"
#include "internal/apis/registry.h"
#include "internal/apis/text_invoker.h"
#include "internal/service/doctor/metrics/service.h"
#include "internal/service/mtw/mtw.h"

namespace {

constexpr int kSeries = 50;
constexpr int kPoints = 1440;
constexpr int64_t kStart = 1782813600;  // 2026-06-30T10:00:00Z

// The answer as the workspace writes it: {"Result": {"ResultType",
// "Result": [{"Metric", "Values": [[ts, "value"], ...]}]}}.
std::string RecordedAnswer() {
  nlohmann::json series = nlohmann::json::array();
  for (int i = 0; i < kSeries; ++i) {
    nlohmann::json values = nlohmann::json::array();
    for (int k = 1; k <= kPoints; ++k) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", 20.0 + 7.0 * i + std::sin(k / 15.0 + i) * 5);
      values.push_back({kStart + 60 * k, text});
    }
    // Tags appended rather than built with `"…" + std::to_string(…)`, which
    // GCC 12 at -O3 misreads as an overlapping copy (-Wrestrict).
    std::string api = "api-", model = "m";
    api += std::to_string(i % 5);
    model += std::to_string(i / 5);
    series.push_back({{"Metric", {{"api", api}, {"base_model", model}}},
                      {"Values", std::move(values)}});
  }
  return nlohmann::json{{"Result", {{"ResultType", "matrix"}, {"Result", std::move(series)}}}}.dump();
}

// The platform client's part: the answer's text read into JSON, or, where
// the service takes it, handed over as text after the client's look at its
// envelope (one scan of the text).
class recordedInvoker final : public zarn::apis::RawInvoker {
 public:
  explicit recordedInvoker(std::string text) : text_(std::move(text)) {}
  zarn::Result<nlohmann::json> Invoke(const zarn::Ctx&, zarn::apis::Road, const std::string&,
                                      const nlohmann::json&) override {
    return zarn::jsonx::Parse(text_);
  }
  zarn::Result<zarn::apis::AnswerText> InvokeText(const zarn::Ctx&, zarn::apis::Road, const std::string&,
                                                  const nlohmann::json&) override {
    if (!zarn::apiclient::PlainEnvelope(text_)) return zarn::Fail("not a plain answer");
    return zarn::apis::AnswerText{.Text = text_};
  }

 private:
  std::string text_;
};

void BM_DecodeAndReduce(benchmark::State& state, const char* format) {
  const std::string text = RecordedAnswer();
  auto svc = zarn::doctor::metrics::NewService(zarn::mtw::NewService(std::make_shared<recordedInvoker>(text)));
  zarn::doctor::metrics::RawInput in{
      .PromQL = "sum(zarn_x)", .Window = std::chrono::hours(24), .WorkspaceID = "ws-bench", .Format = format};
  for (auto _ : state) {
    auto out = svc->Raw(zarn::Ctx::Background(), &in);
    if (!out) {
      state.SkipWithError(out.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["points"] = kSeries * kPoints;
}
// The platform client's old share alone: the answer's text read into JSON,
// the floor under every case above before the answer was read from its text.
void BM_ParseOnly(benchmark::State& state) {
  const std::string text = RecordedAnswer();
  for (auto _ : state) {
    auto parsed = zarn::jsonx::Parse(text);
    if (!parsed) {
      state.SkipWithError(parsed.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["points"] = kSeries * kPoints;  // every case has the same columns (CSV output)
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndReduce, table, "table")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndReduce, scalar, "scalar")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndReduce, json, "json")->Unit(benchmark::kMillisecond);

// One number from a named query whose entry sums the series at each
// timestamp and takes the largest sum ("max"), the reduction that lines the
// series up by time.
void BM_DecodeAndReduceMax(benchmark::State& state) {
  const std::string text = RecordedAnswer();
  auto svc = zarn::doctor::metrics::NewService(zarn::mtw::NewService(std::make_shared<recordedInvoker>(text)));
  zarn::doctor::metrics::RunInput in{.ID = "request.rpm.by_api",
                                     .Window = std::chrono::hours(24),
                                     .WorkspaceID = "ws-bench",
                                     .Format = "scalar"};
  for (auto _ : state) {
    auto out = svc->Run(zarn::Ctx::Background(), &in);
    if (!out || out->Scalar->Aggregation != "max") {
      state.SkipWithError(out ? "not reduced by max" : out.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["points"] = kSeries * kPoints;
}
BENCHMARK(BM_DecodeAndReduceMax)->Name("BM_DecodeAndReduce/scalar_max")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
