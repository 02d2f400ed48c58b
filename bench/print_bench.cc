// Print and the transform path over a large listing, the shape of a
// paged endpoint or model list.
#include <benchmark/benchmark.h>

#include <sstream>

#include "base/core/json_library.h"
#include "internal/output/print.h"

namespace {

// The rows sit under "items" in an outer object, so a transform must step into that key to reach
// them.
zarn::reflect::Value MakeRows(int n) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    // Row 0 is Stopped with 0 replicas and row 1 Running with 1; every third row is Stopped, and
    // replicas cycle from 0 to 6.
    items.push_back({{"id", "ep-" + std::to_string(i)},
                     {"name", "endpoint " + std::to_string(i)},
                     {"status", i % 3 ? "Running" : "Stopped"},
                     {"replicas", i % 7},
                     {"tags", {"a", "b"}}});
  }
  return zarn::reflect::Value::FromJSON(nlohmann::json{{"items", items}});
}

void BM_Print(benchmark::State& state, const char* format, const char* transform) {
  zarn::reflect::Value v = MakeRows(10000);
  for (auto _ : state) {
    // A new stream for each pass keeps output from piling up; its growth is part of the measured
    // time.
    std::ostringstream out;
    auto r = zarn::output::PrintValue(v, format, transform, &out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.str().size());
  }
}

void BM_ApplyTransform(benchmark::State& state) {
  zarn::reflect::Value v = MakeRows(10000);
  for (auto _ : state) {
    // Takes the id of each row, "ep-0", "ep-1" and so on, without printing, which separates the
    // transform's cost from the formatting.
    auto r = zarn::output::ApplyTransform("items.#.id", v);
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Print, json, "json", "items");
BENCHMARK_CAPTURE(BM_Print, table, "table", "items");
BENCHMARK(BM_ApplyTransform);
BENCHMARK_MAIN();
