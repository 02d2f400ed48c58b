#include "internal/apis/call.h"

namespace zarn::apis {

Result<nlohmann::json> ToObject(nlohmann::json value) {
  if (value.is_null()) return nlohmann::json::object();
  if (!value.is_object()) {
    std::string kind = value.is_boolean() ? "bool" : value.type_name();
    return Fail("json: cannot unmarshal " + kind + " into Go value of type map[string]interface {}");
  }
  return value;
}

namespace internal {

Error EncodeError(const std::string& op, const Error& cause) { return Wrap(op + ": encode request", cause); }
Error InvokeError(const std::string& op, const Error& cause) { return Wrap(op, cause); }
Error DecodeError(const std::string& op, const Error& cause) { return Wrap(op + ": decode response", cause); }

}  // namespace internal
}  // namespace zarn::apis
