/*
 * Carries out operations with their types erased, behind the templates of the header. The request
 * value is turned into a JSON object, handed to the invoker and, for a plain call, the answer is
 * decoded through a function pointer into the caller's record. Each stage wraps its failure under
 * the operation's name.
 */
#include "internal/apis/call.h"

#include "base/core/json_library.h"

namespace zarn::apis {

Result<nlohmann::json> ToObject(nlohmann::json value) {
  if (value.is_null()) return nlohmann::json::object();
  if (!value.is_object()) {
    // The library calls this type "boolean"; the message needs "bool", so true gives "cannot
    // unmarshal bool into ...".
    std::string kind = value.is_boolean() ? "bool" : value.type_name();
    return Fail("json: cannot unmarshal " + kind + " into Go value of type map[string]interface {}");
  }
  return value;
}

namespace internal {

Error EncodeError(const std::string& op, const Error& cause) { return Wrap(op + ": encode request", cause); }
Error InvokeError(const std::string& op, const Error& cause) { return Wrap(op, cause); }
Error DecodeError(const std::string& op, const Error& cause) { return Wrap(op + ": decode response", cause); }

Error CallOperation(const Ctx& ctx, RawInvoker& invoker, const std::string& name, Road road,
                    const std::string& target, const reflect::Value& request, void* response,
                    DecodeAnswerFn decode) {
  auto body = ToObject(nlohmann::json(request.ToJSON()));
  if (!body) return EncodeError(name, body.error());
  auto answer = invoker.Invoke(ctx, road, target, *body);
  if (!answer) return InvokeError(name, answer.error());
  // The decoder is promised a non-null answer, so null has to stop here. An empty object does go
  // on to the decoder.
  if (answer->is_null()) return {};
  if (Error err = decode(*answer, response)) return DecodeError(name, err);
  return {};
}

// Chunks go straight to the callback, so only encoding and invoking can fail here; there is no
// decode stage.
Error StreamOperation(const Ctx& ctx, RawInvoker& invoker, const std::string& name, Road road,
                      const std::string& target, const reflect::Value& request,
                      const StreamCallback& callback) {
  auto body = ToObject(nlohmann::json(request.ToJSON()));
  if (!body) return EncodeError(name, body.error());
  if (Error err = invoker.InvokeStreamIter(ctx, road, target, *body, callback)) return InvokeError(name, err);
  return {};
}

}  // namespace internal
}  // namespace zarn::apis
