// The documentation client's event-stream reader, fed in 64 KiB pieces as
// the body arrives: one event whose data line is 10 MiB, and 10,000 small
// events. The "bytes_per_second" column is the reading rate; it should stay
// well above 200 MB/s in both.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "internal/docsclient/event_stream.h"

namespace {

constexpr size_t kPiece = size_t{64} << 10;

void Feed(benchmark::State& state, const std::string& body, size_t want_events) {
  for (auto _ : state) {
    size_t events = 0;
    size_t bytes = 0;
    zarn::docsclient::EventStreamReader reader([&](std::string_view data) {
      ++events;
      bytes += data.size();
      return false;
    });
    std::string_view rest(body);
    bool ok = true;
    while (!rest.empty() && ok) {
      std::string_view piece = rest.substr(0, kPiece);
      ok = reader.Feed(piece).has_value();
      rest.remove_prefix(piece.size());
    }
    ok = ok && reader.Finish().has_value();
    if (!ok || events != want_events) {
      state.SkipWithError("the stream did not read back");
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void OneLongEvent(benchmark::State& state) {
  // Just under the line limit, which counts the "data: " field name too.
  const std::string body = "event: message\ndata: " +
                           std::string(zarn::docsclient::EventStreamReader::kMaxLine - 6, 'x') + "\n\n";
  Feed(state, body, 1);
}
BENCHMARK(OneLongEvent)->Unit(benchmark::kMillisecond);

void ManySmallEvents(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 10000; ++i) {
    body += "id: " + std::to_string(i) + "\nevent: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/"
            "progress\",\"params\":{\"progress\":" + std::to_string(i) + "}}\n\n";
  }
  Feed(state, body, 10000);
}
BENCHMARK(ManySmallEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
