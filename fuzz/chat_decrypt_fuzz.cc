// The decryption of an end-to-end encrypted chat stream: the chat line
// reader opening every chunk under the request's key-nonce. The first byte
// picks the form of the rest:
//   even: the rest is the reply body, read to its end;
//   odd:  the rest is a plain text, sealed under the key-nonce and sent back
//         as one chunk, which must open to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/json_library.h"
#include "fuzz/fuzz_input.h"
#include "sdk/service/zarnruntime/pkg/encryption/encryption.h"
#include "sdk/service/zarnruntime/stream.h"

namespace {

namespace zr = halvex::zarnruntime;
namespace enc = halvex::zarnruntime::encryption;

// 32 bytes of key, then 12 of nonce.
constexpr std::string_view kKeyNonce = "0123456789abcdef0123456789abcdefNONCE-NONCE!";
static_assert(kKeyNonce.size() == enc::kKeyNonceSize);

std::unique_ptr<zr::ChatCompletionStreamReader> Open(std::string body, size_t step, bool* forgotten) {
  zarn::httpx::Header h;
  h.Set("Content-Type", "text/event-stream");
  zarn::httpx::Response r = zarn::httpx::MakeResponse(200, "", h);
  r.body = std::make_unique<zarn::httpx::PieceReader>(std::move(body), step);
  auto reader = std::make_unique<zr::ChatCompletionStreamReader>(std::make_unique<zr::LineStream>(std::move(r), 300));
  reader->SetDecryption(std::string(kKeyNonce), [forgotten] { *forgotten = true; });
  return reader;
}

void ReadBody(std::string body, size_t step) {
  bool forgotten = false;
  {
    auto reader = Open(std::move(body), step, &forgotten);
    for (int i = 0; i < 100000; ++i) {
      if (!reader->Recv()) break;
    }
  }
  // The key-nonce is forgotten however the stream ends.
  if (!forgotten) abort();
}

void RoundTrip(std::string_view plain, size_t step) {
  auto sealed = enc::AesGcmEncryptBase64String(kKeyNonce.substr(0, 32), kKeyNonce.substr(32), plain);
  if (!sealed) abort();
  nlohmann::json chunk = {{"id", "c"},
                          {"object", "chat.completion.chunk"},
                          {"created", 1},
                          {"model", "m"},
                          {"choices", {{{"index", 0}, {"delta", {{"content", *sealed}}}, {"finish_reason", nullptr}}}}};
  std::string body = "data: " + chunk.dump() + "\n\ndata: [DONE]\n\n";
  bool forgotten = false;
  auto reader = Open(std::move(body), step, &forgotten);
  auto got = reader->Recv();
  if (!got || got->Choices.size() != 1 || got->Choices[0].Delta.Content != plain) abort();
  if (reader->Recv()) abort();  // "[DONE]" ends the stream
  if (!forgotten) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::fuzz::Input in(data, size);
  uint8_t control = in.Byte();
  size_t step = (control >> 1) * 33 + 1;
  if (control & 1) {
    RoundTrip(in.Rest(), step);
  } else {
    ReadBody(std::string(in.Rest()), step);
  }
  return 0;
}
