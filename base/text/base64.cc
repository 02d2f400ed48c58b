/*
 * Converts between bytes and base64 text in groups of 24 bits: four characters of six bits on one
 * side, three bytes on the other. Decoding looks characters up in reverse maps built at compile
 * time and gives up at the first error, returning its offset instead of partial output. Encoding
 * indexes the alphabet string directly. The maps are constant, so calls share no mutable state.
 */
#include "base/text/base64.h"

#include <array>
#include <cstdint>

namespace zarn::text {

namespace {

// Lies outside the range 0 to 63, so it can't be mistaken for a decoded six-bit value.
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeMap(char c62, char c63) {
  std::array<uint8_t, 256> m{};
  for (auto& v : m) v = kInvalid;
  constexpr std::string_view kBase = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = 0; i < kBase.size(); ++i) m[static_cast<uint8_t>(kBase[i])] = static_cast<uint8_t>(i);
  m[static_cast<uint8_t>(c62)] = 62;
  m[static_cast<uint8_t>(c63)] = 63;
  return m;
}

constexpr auto kStdMap = MakeMap('+', '/');
constexpr auto kURLMap = MakeMap('-', '_');

Error Corrupt(size_t offset) {
  return Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

bool IsNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

Result<std::string> Base64Decode(std::string_view src, Base64 enc) {
  const auto& map = (enc == Base64::kStd || enc == Base64::kRawStd) ? kStdMap : kURLMap;
  const bool padded = enc == Base64::kStd || enc == Base64::kURL;
  std::string out;
  // Whole groups give three bytes each; the extra 3 leaves room for a partial last group.
  out.reserve(src.size() / 4 * 3 + 3);
  size_t si = 0;
  while (true) {
    uint8_t dbuf[4] = {0, 0, 0, 0};
    size_t dlen = 4;
    bool end = false;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // Input may end between groups or, without padding, after two or three characters; a
        // single character holds six bits, too few for a byte.
        if (j == 0) return out;
        if (j == 1 || padded) return Fail(Corrupt(si - j));
        dlen = j;
        end = true;
        break;
      }
      char in = src[si++];
      uint8_t v = map[static_cast<uint8_t>(in)];
      if (v != kInvalid) {
        dbuf[j] = v;
        continue;
      }
      if (IsNewline(in)) {
        // A newline takes no place in the group. At j == 0 the unsigned decrement wraps, and the
        // loop's increment brings it back to 0.
        --j;
        continue;
      }
      if (!padded || in != '=') return Fail(Corrupt(si - 1));
      // Padding: only in the third or fourth place of the last quantum.
      if (j == 0 || j == 1) return Fail(Corrupt(si - 1));
      if (j == 2) {
        while (si < src.size() && IsNewline(src[si])) ++si;
        if (si == src.size()) return Fail(Corrupt(src.size()));
        if (src[si] != '=') return Fail(Corrupt(si - 1));
        ++si;
      }
      while (si < src.size() && IsNewline(src[si])) ++si;
      // Only newlines may follow the padding: "TQ==TQ==" fails here with offset 4.
      if (si < src.size()) return Fail(Corrupt(si));
      dlen = j;
      end = true;
      break;
    }
    // Places not filled count as zero. "TWE=" has dlen 3, so its 18 bits give the two bytes "Ma".
    uint32_t val = (uint32_t{dbuf[0]} << 18) | (uint32_t{dbuf[1]} << 12) | (uint32_t{dbuf[2]} << 6) | dbuf[3];
    char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8), static_cast<char>(val)};
    if (dlen == 4) {
      out.append(bytes, 3);
    } else if (dlen == 3) {
      out.append(bytes, 2);
    } else if (dlen == 2) {
      out.append(bytes, 1);
    }
    if (end) return out;
  }
}

std::string Base64Encode(std::string_view in, Base64 enc) {
  const bool url = enc == Base64::kURL || enc == Base64::kRawURL;
  const bool padded = enc == Base64::kStd || enc == Base64::kURL;
  const char* tab = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                        : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t{uint8_t(in[i])} << 16) | (uint32_t{uint8_t(in[i + 1])} << 8) | uint8_t(in[i + 2]);
    out += tab[v >> 18];
    out += tab[(v >> 12) & 63];
    out += tab[(v >> 6) & 63];
    out += tab[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest == 0) return out;
  // The missing bytes count as zero: "M" becomes "TQ", plus "==" in the padded alphabets.
  uint32_t v = uint32_t{uint8_t(in[i])} << 16;
  if (rest == 2) v |= uint32_t{uint8_t(in[i + 1])} << 8;
  out += tab[v >> 18];
  out += tab[(v >> 12) & 63];
  if (rest == 2) out += tab[(v >> 6) & 63];
  if (padded) out.append(rest == 1 ? "==" : "=");
  return out;
}

}  // namespace zarn::text
