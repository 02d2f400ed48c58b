// Character classes that the lexer and the parser share.
#pragma once

#include <string_view>

namespace halvex::ini::internal {

// Unicode white space other than line feed and carriage return.
bool IsWhitespace(char32_t c);
// "\n" or "\r\n" at the start of b.
bool IsNewline(std::u32string_view b);

}  // namespace halvex::ini::internal
