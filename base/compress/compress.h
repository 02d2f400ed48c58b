// gzip streams over zlib, with every return code checked and the inflated
// size capped, so compressed outside input (a token claim, an archive) can
// neither abort the process nor exhaust its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::compress {

// One gzip member holding `data`; `level` is zlib's 0..9 (or -1 for its
// default). Fails only when zlib does.
Result<std::string> Gzip(std::string_view data, int level = -1);

// The data of a gzip stream (members one after another are joined). Errors:
// "unexpected EOF" for a truncated stream, "gzip: invalid header",
// "gzip: <zlib's reason>" for corrupt data, and
// "gzip: inflated data exceeds <max_size> bytes" once the output would grow
// past `max_size`.
Result<std::string> Gunzip(std::string_view data, size_t max_size);

// Fills up to buf.size() bytes of a source; 0 means its end.
using ByteSource = std::function<Result<size_t>(std::span<char>)>;

// A gzip stream read piece by piece from `source`, for input too large to
// hold in memory (a downloaded archive). Members one after another are
// joined. Errors are those of Gunzip, the cap counting every byte handed out.
class GzipReader {
 public:
  GzipReader(ByteSource source, uint64_t max_size);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills up to buf.size() bytes of inflated data; 0 at the end of the
  // stream. After an error every further call returns the same error.
  Result<size_t> Read(std::span<char> buf);

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace zarn::compress
