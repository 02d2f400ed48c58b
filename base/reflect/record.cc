#include "base/reflect/record_codec.h"

#include "base/core/strings.h"

namespace zarn::reflect::internal {

namespace {
std::string JSONKind(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number " + j.dump();
    default: return "null";
  }
}
}  // namespace

Error TypeError(const nlohmann::json& j, const DecodePath& at, const std::string& go_type) {
  std::string kind = JSONKind(j);
  if (kind.rfind("number ", 0) == 0 && !j.is_number_float() && go_type == "string") kind = "number";
  if (at.record.empty() || at.path.empty()) {
    return Error::New("json: cannot unmarshal " + kind + " into Go value of type " + go_type);
  }
  std::string rec = at.record;
  auto pos = rec.rfind("::");
  if (pos != std::string::npos) rec = rec.substr(pos + 2);
  return Error::New("json: cannot unmarshal " + kind + " into Go struct field " + rec + "." + at.path + " of type " +
                    go_type);
}

const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto jt = obj.begin(); jt != obj.end(); ++jt) {
    if (EqualFoldASCII(jt.key(), key)) return &jt.value();
  }
  return nullptr;
}

}  // namespace zarn::reflect::internal
