#include "internal/auth/protowire.h"

namespace zarn::auth {
namespace {

// A little-endian base-128 varint of at most 10 bytes; nothing when it runs
// past the end, is longer, or overflows 64 bits.
std::optional<uint64_t> ReadVarint(std::string_view& in) {
  uint64_t v = 0;
  for (size_t i = 0; i < 10; ++i) {
    if (i >= in.size()) return std::nullopt;
    auto b = static_cast<uint8_t>(in[i]);
    if (i == 9 && b > 1) return std::nullopt;
    v |= uint64_t{b & 0x7fu} << (7 * i);
    if (b < 0x80) {
      in.remove_prefix(i + 1);
      return v;
    }
  }
  return std::nullopt;
}

// Walks the outermost fields; `want_len` picks which wire type is wanted.
// Returns the matching field's varint value or bytes.
struct Match {
  uint64_t varint = 0;
  std::string_view bytes;
};

std::optional<Match> Walk(std::string_view in, uint64_t field, bool want_len) {
  while (!in.empty()) {
    auto tag = ReadVarint(in);
    if (!tag) return std::nullopt;
    uint64_t number = *tag >> 3;
    uint64_t wire = *tag & 7;
    if (wire == 0) {
      auto v = ReadVarint(in);
      if (!v) return std::nullopt;
      if (!want_len && number == field) return Match{*v, {}};
    } else if (wire == 2) {
      auto len = ReadVarint(in);
      if (!len || *len > in.size()) return std::nullopt;
      std::string_view bytes = in.substr(0, static_cast<size_t>(*len));
      in.remove_prefix(static_cast<size_t>(*len));
      if (want_len && number == field) return Match{0, bytes};
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> PbFindVarintField(std::string_view bytes, uint64_t field) {
  auto m = Walk(bytes, field, false);
  if (!m) return std::nullopt;
  return m->varint;
}

std::optional<std::string_view> PbFindLenField(std::string_view bytes, uint64_t field) {
  auto m = Walk(bytes, field, true);
  if (!m) return std::nullopt;
  return m->bytes;
}

}  // namespace zarn::auth
