// Readers that must stay linear in their input: the INI reader on one
// section of many keys, the JMESPath parser on long chains of pipes, and the
// config.yaml reader on deep brackets (refused) and on a large flat file.
// Per-item time (the "items_per_second" column) stays flat when they are.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text/yaml_nesting.h"
#include "internal/store/config_file.h"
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

// "profiles: " and N levels of "[", closed again: refused by the nesting
// bound, which must get there without the parsers' cost per open level.
void YAMLDeepBrackets(benchmark::State& state) {
  const auto levels = static_cast<size_t>(state.range(0));
  const std::string text = "profiles: " + std::string(levels, '[') + std::string(levels, ']');
  for (auto _ : state) {
    auto file = zarn::store::DecodeConfigFile(text, zarn::Env{});
    if (file) {
      state.SkipWithError("deep file read");
      break;
    }
    benchmark::DoNotOptimize(file);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(levels));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(YAMLDeepBrackets)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A flat file of `mb` MB, one key per line at the top; `lines` gets their count.
std::string FlatYAML(int64_t mb, int64_t* lines) {
  std::string text = "default_profile: p\n";
  *lines = 1;
  while (text.size() < (static_cast<size_t>(mb) << 20)) {
    text += "key_" + std::to_string((*lines)++) + ": value [not a list] # comment {x}\n";
  }
  return text;
}

// The flat file through the nesting bound alone.
void YAMLFlatNestingBound(benchmark::State& state) {
  int64_t lines = 0;
  const std::string text = FlatYAML(state.range(0), &lines);
  for (auto _ : state) {
    zarn::Error err = zarn::text::CheckYAMLNesting(text);
    if (err) {
      state.SkipWithError("flat file refused");
      break;
    }
    benchmark::DoNotOptimize(err);
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(YAMLFlatNestingBound)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The flat file read as config.yaml: the nesting bound, libyaml's check,
// yaml-cpp's tree and the record.
void YAMLFlatFile(benchmark::State& state) {
  int64_t lines = 0;
  const std::string text = FlatYAML(state.range(0), &lines);
  for (auto _ : state) {
    auto file = zarn::store::DecodeConfigFile(text, zarn::Env{});
    if (!file || file->DefaultProfile != "p") {
      state.SkipWithError("flat file not read");
      break;
    }
    benchmark::DoNotOptimize(file);
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(YAMLFlatFile)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
