// The identity road sends a body's members as query parameters; this is the
// text of one member.
#pragma once

#include <string>
#include <utility>

#include "base/core/json_library.h"

namespace zarn::apiclient {

// The query text of a scalar member: (text, supported). Strings as they
// are, booleans as "true"/"false", integers (and floats with no fraction
// that fit a signed 64-bit integer) in decimal; anything else is not
// supported.
std::pair<std::string, bool> IAMQueryText(const nlohmann::json& value);

}  // namespace zarn::apiclient
