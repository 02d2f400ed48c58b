/*
 * Byte-wise text helpers that rest on two private functions, one for white space and one for
 * letter case. Trimming only narrows a view, so its result lives no longer than the caller's text,
 * while the functions that return strings copy. The integer parsers share one template that
 * accepts a text only when all of it was consumed.
 */
#include "base/core/strings.h"

#include <charconv>

namespace zarn {

namespace {

// Unlike std::isspace, this does not depend on the locale and is well defined for negative char
// values.
bool IsSpaceASCII(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = LowerByte(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so texts of different length can never match; the loop also
  // relies on equal sizes to index b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would shift to a negative index into kHex. 0xab
  // splits into 10 and 11 and gives "ab".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

namespace {
template <class T>
std::optional<T> ParseDigits(std::string_view s) {
  T v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops quietly at the first character it cannot use, as after the 1 of "1.0", so the
  // end pointer is checked as well as the error code.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::optional<int64_t> ParseDigitsInt64(std::string_view s) { return ParseDigits<int64_t>(s); }
std::optional<uint64_t> ParseDigitsUint64(std::string_view s) { return ParseDigits<uint64_t>(s); }

std::optional<int64_t> ParseInt64(std::string_view s) {
  // from_chars takes '-' but not '+', so the plus is removed here; without the inner check "+-1"
  // would parse as -1.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  return ParseDigitsInt64(s);
}

std::vector<std::string> SplitTrimmed(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (true) {
    auto at = s.find(sep);
    // When no separator is left, `at` is npos and substr takes the whole rest, so the last piece
    // is handled before the loop ends.
    auto piece = TrimSpace(s.substr(0, at));
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace zarn
