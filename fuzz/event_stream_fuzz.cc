// The data plane's event streams: a reply body read by each public stream
// reader (the chat, bot and image line readers and the Responses event
// reader) until it ends or fails. The first byte picks the reader and the
// size of the pieces the body arrives in.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "sdk/service/zarnruntime/stream.h"

namespace {

namespace zr = halvex::zarnruntime;

constexpr uint32_t kEmptyMessagesLimit = 300;

zarn::httpx::Response Reply(std::string body, size_t step) {
  zarn::httpx::Header h;
  h.Set("Content-Type", "text/event-stream");
  h.Set("X-Client-Request-Id", "rid-1");
  zarn::httpx::Response r = zarn::httpx::MakeResponse(200, "", h);
  r.body = std::make_unique<zarn::httpx::PieceReader>(std::move(body), step);
  return r;
}

template <class Reader>
void DrainLines(std::string body, size_t step) {
  Reader reader(std::make_unique<zr::LineStream>(Reply(std::move(body), step), kEmptyMessagesLimit));
  // Every call reads at least one line or ends, so the body bounds the loop;
  // the cap only guards against a reader that stops making progress.
  for (int i = 0; i < 100000; ++i) {
    auto chunk = reader.Recv();
    if (!chunk) break;
  }
  reader.Close();
}

void DrainEvents(std::string body, size_t step) {
  zr::ResponsesEventStream stream(Reply(std::move(body), step), kEmptyMessagesLimit);
  for (int i = 0; i < 100000; ++i) {
    auto data = stream.NextData();
    if (!data) break;
  }
  stream.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::fuzz::Input in(data, size);
  uint8_t control = in.Byte();
  size_t step = (control >> 2) * 67 + 1;  // 1 .. 4222 bytes a read
  std::string body(in.Rest());
  switch (control & 3) {
    case 0:
      DrainLines<zr::ChatCompletionStreamReader>(std::move(body), step);
      break;
    case 1:
      DrainLines<zr::BotChatCompletionStreamReader>(std::move(body), step);
      break;
    case 2:
      DrainLines<zr::ImageGenerationStreamReader>(std::move(body), step);
      break;
    default:
      DrainEvents(std::move(body), step);
      break;
  }
  return 0;
}
