// UTF-8 decoding shared by the JSON writer, quoting and width measurement.
#pragma once

#include <cstddef>
#include <string_view>

namespace zarn::text {

// Decodes the sequence that starts at s[i]. Returns its length and sets
// *cp, or returns 0 for an invalid or truncated sequence (overlong forms and
// surrogates included).
size_t DecodeRune(std::string_view s, size_t i, char32_t* cp);

}  // namespace zarn::text
