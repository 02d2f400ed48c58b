#include "internal/apis/call.h"

namespace zarn::apis::internal {

Result<nlohmann::json> ObjectOf(const nlohmann::ordered_json& encoded) {
  if (encoded.is_null()) return nlohmann::json::object();
  nlohmann::json obj = encoded;
  if (!obj.is_object()) {
    // Only a record that does not encode as an object gets here.
    std::string kind = obj.is_boolean() ? "bool" : obj.type_name();
    return Fail("json: cannot unmarshal " + kind + " into Go value of type map[string]interface {}");
  }
  return obj;
}

Error EncodeError(const std::string& op, const Error& cause) { return Wrap(op + ": encode request", cause); }
Error InvokeError(const std::string& op, const Error& cause) { return Wrap(op, cause); }
Error DecodeError(const std::string& op, const Error& cause) { return Wrap(op + ": decode response", cause); }

}  // namespace zarn::apis::internal
