// A lenient decoder for records that keep what they do not understand: the
// JSON object is read member by member; each known member that decodes into
// its field is taken out, a known member of the wrong type leaves its field
// unchanged and stays, and whatever stays is handed back as the record's
// extra members. Only source files that define such a decoder include it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/core/error.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis {

struct LenientMember {
  std::string_view key;  // matched exactly
  std::function<bool(const nlohmann::json&)> decode;  // true when the field took the value
};

template <class T>
LenientMember LenientField(T& field, std::string_view key) {
  return {key, [&field](const nlohmann::json& value) {
            T decoded = field;
            if (!reflect::FromJSON(value, decoded)) return false;
            field = std::move(decoded);
            return true;
          }};
}

// The members left over after the known ones took theirs (empty when none
// is left). A value that is not an object (or null) fails with
// "<context>: json: cannot unmarshal <kind> into Go value of type map[string]json.RawMessage".
Result<std::map<std::string, nlohmann::json>> DecodeLenient(const nlohmann::json& value, std::string_view context,
                                                            const std::vector<LenientMember>& known);

}  // namespace zarn::apis
