// Small text helpers of this package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::auth {

// Removes ASCII white space (space, \t, \n, \v, \f, \r) from both ends.
std::string_view TrimSpace(std::string_view s);

// A base-10 signed 64-bit integer with an optional sign and nothing else;
// empty on any other text or on overflow.
std::optional<int64_t> ParseInt64(std::string_view s);

}  // namespace zarn::auth
