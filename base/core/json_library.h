// The JSON library, with its parser and writer compiled once, in
// json_library.cc, rather than in every source file that parses or dumps:
// the parser of one kind of input cost 2-3 CPU-s of compile in each unit
// that used it, the writer about 1. Include this header, not the library's
// own, so that the declarations below come before any use.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zarn::json_library {
// What the parser reads: text in memory (a char pointer, an array, a
// string_view) or a std::string.
using TextInput = nlohmann::detail::iterator_input_adapter<const char*>;
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
}  // namespace zarn::json_library

extern template class nlohmann::detail::lexer<nlohmann::json, zarn::json_library::TextInput>;
extern template class nlohmann::detail::parser<nlohmann::json, zarn::json_library::TextInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, zarn::json_library::StringInput>;
extern template class nlohmann::detail::parser<nlohmann::json, zarn::json_library::StringInput>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;
