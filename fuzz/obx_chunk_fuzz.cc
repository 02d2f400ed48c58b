// The object-storage download body with its CRC-64 trailer: the chunk
// decoder reads `length` data bytes, "\r\n", trailer lines and an empty line,
// and ends only after the CRC trailer matched the data. The first two bytes
// give the declared length (0 .. 65535) and the size of the pieces the body
// arrives in and is read in; the rest is the body. Beside it, two properties
// that hold for any bytes: a body framed with its own CRC reads back whole,
// and the CRC of two parts combines to the CRC of the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "obx/chunked.h"
#include "obx/crc64.h"

namespace {

namespace obx = zarn::obx;

// Reads the decoder to its end; the data read, or none on a failure.
std::optional<std::string> Drain(obx::ChunkDecoder& dec, size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  // Every read returns data, fails or ends, so the body bounds the loop.
  while (true) {
    auto n = dec.Read(std::span<char>(buf.data(), buf.size()));
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    if (*n > piece) abort();
    out.append(buf.data(), *n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::fuzz::Input in(data, size);
  int64_t length = in.Byte();
  length = (length << 8) | in.Byte();
  size_t piece = in.Byte() % 64 + 1;
  std::string_view body = in.Rest();

  obx::ChunkDecoder dec(std::make_unique<zarn::httpx::PieceReader>(std::string(body), piece), length);
  if (auto got = Drain(dec, piece)) {
    // Success means the declared bytes came, and their CRC matched.
    if (got->size() != static_cast<size_t>(length)) abort();
    if (dec.Trailers().Get(obx::kCrc64TrailerName) != obx::Crc64Base64(obx::Crc64(*got))) abort();
  }

  std::string framed = std::string(body) + "\r\n" + obx::kCrc64TrailerName + ":" +
                       obx::Crc64Base64(obx::Crc64(body)) + "\r\n\r\n";
  obx::ChunkDecoder good(std::make_unique<zarn::httpx::PieceReader>(std::move(framed), piece),
                         static_cast<int64_t>(body.size()));
  auto whole = Drain(good, piece);
  if (!whole || *whole != body) abort();

  size_t cut = std::min<size_t>(length, body.size());
  uint64_t first = obx::Crc64(body.substr(0, cut));
  uint64_t second = obx::Crc64(body.substr(cut));
  if (obx::CRC64Combine(first, second, body.size() - cut) != obx::Crc64(body)) abort();
  if (obx::Crc64UpdateTables(0, body.data(), body.size()) != obx::Crc64(body)) abort();
  return 0;
}
