// Readers that must stay linear in their input: the INI reader on one
// section of many keys, and the JMESPath parser on long chains of pipes.
// Per-item time (the "items_per_second" column) stays flat when they are.
#include <benchmark/benchmark.h>

#include <string>

#include "sdk/internal/ini/ini.h"
#include "sdk/internal/jmespath/jmespath.h"

namespace {

void IniOneSection(benchmark::State& state) {
  const int64_t keys = state.range(0);
  std::string text = "[default]\n";
  for (int64_t i = 0; i < keys; ++i) text += "key_" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
  for (auto _ : state) {
    auto sections = halvex::ini::ParseString(text);
    if (!sections || sections->Find("default")->Values().size() != static_cast<size_t>(keys)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(sections);
  }
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(IniOneSection)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void JMESPathPipes(benchmark::State& state) {
  const int64_t pipes = state.range(0);
  std::string expr = "a";
  for (int64_t i = 0; i < pipes; ++i) expr += " | @";
  for (auto _ : state) {
    auto compiled = halvex::jmespath::Compile(expr);
    if (!compiled) {
      state.SkipWithError("compile failed");
      break;
    }
    benchmark::DoNotOptimize(compiled);
  }
  state.SetItemsProcessed(state.iterations() * pipes);
}
BENCHMARK(JMESPathPipes)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
