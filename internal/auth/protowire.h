// Reading single fields of a protobuf message in wire format, without its
// schema: the sign-in service's tokens carry user ids that way.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn::auth {

// A walk over the outermost fields of `bytes`: the first varint (or
// length-delimited) field with the wanted number. Never reads past the end;
// a malformed field, or a field of another wire type before the match, ends
// the walk without one.
std::optional<uint64_t> PbFindVarintField(std::string_view bytes, uint64_t field);
std::optional<std::string_view> PbFindLenField(std::string_view bytes, uint64_t field);

}  // namespace zarn::auth
