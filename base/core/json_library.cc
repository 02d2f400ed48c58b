/*
 * Instantiates the JSON lexer, parser and serializer once for the whole program; each line pairs
 * with an extern declaration in the header, whose users link against it.
 */
#include "base/core/json_library.h"

template class nlohmann::detail::lexer<nlohmann::json, zarn::json_library::TextInput>;
template class nlohmann::detail::parser<nlohmann::json, zarn::json_library::TextInput>;
template class nlohmann::detail::lexer<nlohmann::json, zarn::json_library::StringInput>;
template class nlohmann::detail::parser<nlohmann::json, zarn::json_library::StringInput>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
