// Decoding recorded listing pages of 1,000 keys: the JSON of each page is
// read into the public page, CRC texts and metadata lists converted.
//   ./build/<dir>/bench/listing_bench [--benchmark_...]
// And one whole listing from a server, for its wall time and peak memory
// (bench/listing.sh runs it against the local platform's generated bucket):
//   ./build/<dir>/bench/listing_bench list HOST:PORT BUCKET MAX_KEYS
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "base/core/json_library.h"
#include "bench/timed_run.h"
#include "obx/client.h"
#include "obx/list.h"
#include "obx/readers.h"

namespace {

std::string RecordedPage() {
  nlohmann::json page = {{"Name", "bkt"}, {"Prefix", "data/"}, {"KeyCount", 1000}, {"MaxKeys", 1000},
                         {"IsTruncated", true}, {"NextContinuationToken", "data/part-000999.bin"}};
  page["Contents"] = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "data/part-%06d.bin", i);
    page["Contents"].push_back({{"Key", key},
                                {"LastModified", "2025-01-02T03:04:05.123Z"},
                                {"ETag", "\"9b2cf535f27731c974343645a3985328\""},
                                {"Size", 1048576 + i},
                                {"StorageClass", "STANDARD"},
                                {"Owner", {{"ID", "2100000001"}, {"DisplayName", "demo"}}},
                                {"Type", "Normal"},
                                {"HashCrc64Ecma", "1234567890123456789"},
                                {"UserMeta", {{{"Key", "team"}, {"Value", "ml%20ops"}}}}});
  }
  return page.dump();
}

void BM_DecodeListingPage(benchmark::State& state) {
  const std::string page = RecordedPage();
  for (auto _ : state) {
    zarn::obx::Response answer;
    answer.StatusCode = 200;
    answer.Body = std::make_unique<zarn::obx::BytesReader>(page);
    auto out = zarn::obx::ReadObjectsType2Page(answer);
    if (!out || out->Contents.size() != 1000) {
      state.SkipWithError("the page did not decode");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_DecodeListingPage);

// ListObjectsType2 of up to `max_keys` keys, unsigned.
int ListAll(const std::string& host_port, const std::string& bucket, int64_t max_keys) {
  auto client = zarn::obx::NewClientV2("http://" + host_port);
  if (!client) {
    std::cerr << client.error().Text() << "\n";
    return 1;
  }
  zarn::obx::ListObjectsType2Input in;
  in.Bucket = bucket;
  in.MaxKeys = max_keys;
  return zarn::bench::TimedRun("keys", [&]() -> zarn::Result<int64_t> {
    auto out = zarn::obx::ListObjectsType2(**client, zarn::Ctx::Background(), &in);
    if (!out) return zarn::Fail(out.error());
    return static_cast<int64_t>(out->Contents.size());
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "list") {
    if (argc != 5) {
      std::cerr << "usage: listing_bench list HOST:PORT BUCKET MAX_KEYS\n";
      return 2;
    }
    return ListAll(argv[2], argv[3], std::atoll(argv[4]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
