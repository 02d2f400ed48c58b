/*
 * Splits a JSON object into the members its listed decoders accept and a map of the rest, working
 * on copies so the input stays as it was.
 */
#include "internal/apis/lenient.h"

#include "base/core/json_library.h"

namespace zarn::apis {

Result<std::map<std::string, nlohmann::json>> DecodeLenient(const nlohmann::json& value, std::string_view context,
                                                            const std::vector<LenientMember>& known) {
  std::map<std::string, nlohmann::json> members;
  if (value.is_null()) return members;
  if (!value.is_object()) {
    // The library's own name is "boolean"; the error text uses "bool".
    std::string kind = value.is_boolean() ? "bool" : value.type_name();
    return Fail(std::string(context) + ": json: cannot unmarshal " + kind +
                " into Go value of type map[string]json.RawMessage");
  }
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace(it.key(), it.value());
  for (const auto& member : known) {
    auto it = members.find(std::string(member.key));
    if (it == members.end()) continue;
    // A refused value is no error: it simply stays among the leftovers.
    if (member.decode(it->second)) members.erase(it);
  }
  return members;
}

}  // namespace zarn::apis
