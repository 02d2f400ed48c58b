// Small ASCII text helpers that many packages need. They work on bytes and
// know only the ASCII letters and the ASCII white space
// (space, \t, \n, \v, \f, \r); other bytes are left as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Removes ASCII white space from both ends.
std::string_view TrimSpace(std::string_view s);
// TrimSpace as a string of its own.
std::string Trimmed(std::string_view s);

// Whether s is empty or only ASCII white space.
bool IsBlank(std::string_view s);

// A copy with the ASCII letters A-Z in lower case.
std::string LowerASCII(std::string_view s);

// Whether a and b are equal when ASCII letters are compared without regard to case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Every byte as two lower-case hex digits.
std::string HexEncode(std::string_view bytes);

// A base-10 signed 64-bit integer with an optional sign and nothing else;
// empty on any other text or on overflow.
std::optional<int64_t> ParseInt64(std::string_view s);

// Base-10 digits and nothing else, with a leading '-' for the signed form
// (no '+', as the wire forms that use these write none); empty on any other
// text or outside the type's range.
std::optional<int64_t> ParseDigitsInt64(std::string_view s);
std::optional<uint64_t> ParseDigitsUint64(std::string_view s);

// s split at every `sep`, each piece trimmed, empty pieces dropped.
std::vector<std::string> SplitTrimmed(std::string_view s, char sep);

// The items with `sep` between each two; empty for no items.
std::string Join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace zarn
