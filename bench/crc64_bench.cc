// CRC-64 throughput, in bytes per second, for the path the process picks
// (carry-less multiply where the CPU has it) and for the portable tables.
#include <benchmark/benchmark.h>

#include <string>

#include "obx/crc64.h"

namespace {

std::string Data(size_t n) {
  std::string s(n, '\0');
  // The bytes start 7, 138, 13 (269 modulo 256). As 131 is odd, the pattern passes through all 256
  // values before it repeats.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

void BM_Crc64(benchmark::State& state) {
  const std::string data = Data(static_cast<size_t>(state.range(0)));
  uint64_t crc = 0;
  for (auto _ : state) {
    // Each pass goes on from the last pass's checksum, so the passes form one chain of dependent
    // work.
    crc = zarn::obx::Crc64Update(crc, data);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  // The label records which path this machine took, since rates from the two paths are not
  // comparable.
  state.SetLabel(zarn::obx::Crc64HasClmul() ? "clmul" : "tables");
}
BENCHMARK(BM_Crc64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_Crc64Tables(benchmark::State& state) {
  const std::string data = Data(static_cast<size_t>(state.range(0)));
  uint64_t crc = 0;
  for (auto _ : state) {
    crc = zarn::obx::Crc64UpdateTables(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc64Tables)->Arg(65536)->Arg(1 << 20);

void BM_Crc64Combine(benchmark::State& state) {
  uint64_t crc = 0x995DC9BBDF1939FAULL;
  for (auto _ : state) {
    // Two checksums and a length of 5 << 20 = 5,242,880 go in, but no data, so this case sets no
    // byte count.
    crc = zarn::obx::CRC64Combine(crc, 0x53037ECDEF2352DAULL, 5 << 20);
    benchmark::DoNotOptimize(crc);
  }
}
BENCHMARK(BM_Crc64Combine);

}  // namespace

BENCHMARK_MAIN();
