// The Responses codec on the two shapes a streamed answer brings: many small
// text deltas and one large completion event.
#include <benchmark/benchmark.h>

#include <string>

#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

namespace {

// A single short delta, so the fixed cost per event weighs more here than the cost per byte.
const char kDelta[] =
    R"({"type":"response.output_text.delta","item_id":"msg_0123456789abcdef0123456789abcdef","output_index":0,)"
    R"("content_index":0,"delta":"The quick brown fox jumps over the lazy dog, again and again.","sequence_number":42})";

// Builds the completion event by appending whole messages, then closes the output list and adds
// the usage block, so the text stays valid JSON wherever the loop stops.
std::string Completed() {
  std::string out = R"({"type":"response.completed","sequence_number":9000,"response":{"id":"resp_1","object":"response",)"
                    R"("model":"m","status":"completed","output":[)";
  std::string text(900, 'x');
  // The size is tested before a message is added, so the text passes 1 << 20 = 1,048,576 bytes by
  // less than one message before the tail. At about 1,100 bytes each, that takes some 950
  // messages.
  for (int i = 0; out.size() < (1 << 20); ++i) {
    if (i) out += ',';
    out += R"({"type":"message","role":"assistant","status":"completed","id":"msg_)" + std::to_string(i) +
           R"(","content":[{"type":"output_text","text":")" + text +
           R"(","annotations":[{"type":"url_citation","title":"t","url":"https://example.com/a"}]}]})";
  }
  out += R"(],"usage":{"input_tokens":10,"output_tokens":20000,"total_tokens":20010,)"
         R"("input_tokens_details":{"cached_tokens":0},"output_tokens_details":{"reasoning_tokens":0}}}})";
  return out;
}

void RoundTrip(benchmark::State& state, const std::string& in) {
  for (auto _ : state) {
    responses::Event e;
    auto r = halvex::jsonrules::Unmarshal(in, &e);
    auto out = halvex::jsonrules::Marshal(e);
    benchmark::DoNotOptimize(out);
    if (!r || !out) state.SkipWithError("codec failed");
  }
  // Only the input's bytes are counted, although each pass both decodes and encodes, so the rate
  // is for the whole round trip.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_TextDelta(benchmark::State& state) { RoundTrip(state, kDelta); }
void BM_Completed1MB(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the large text is built once.
  static const std::string in = Completed();
  RoundTrip(state, in);
}

BENCHMARK(BM_TextDelta);
BENCHMARK(BM_Completed1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
