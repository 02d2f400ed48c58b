// gzip streams over zlib, with every return code checked and the inflated
// size capped, so compressed outside input (a token claim, an archive) can
// neither abort the process nor exhaust its memory.
#pragma once

#include <cstddef>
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

}  // namespace zarn::compress
