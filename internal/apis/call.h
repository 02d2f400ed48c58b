// Typed calls over the operation seam: a request record becomes a JSON
// object, the invoker runs the named operation, and the JSON answer becomes
// the response record. Every failure carries the operation's name in front,
// and a platform error (ResponseMetadataError) stays findable in its chain.
//
// The JSON work of a call is done out of line, so a service that only calls
// operations does not read the JSON library's full header; call_raw.h has
// the calls that hand the JSON itself over.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "internal/apis/registry.h"

namespace zarn::apis {

// A JSON value as a request body: an object stays as it is, null becomes
// the empty object, anything else is the decoder's error
// ("json: cannot unmarshal array into Go value of type map[string]interface {}").
Result<nlohmann::json> ToObject(nlohmann::json value);

namespace internal {
Error EncodeError(const std::string& op, const Error& cause);  // "<op>: encode request: <cause>"
Error InvokeError(const std::string& op, const Error& cause);  // "<op>: <cause>"
Error DecodeError(const std::string& op, const Error& cause);  // "<op>: decode response: <cause>"

// Decodes a JSON answer (never null) into the response at `out`.
using DecodeAnswerFn = Error (*)(const nlohmann::json& answer, void* out);
template <class T>
Error DecodeAnswer(const nlohmann::json& answer, void* out) {
  if (auto r = reflect::FromJSON(answer, *static_cast<T*>(out)); !r) return r.error();
  return {};
}

// Call and CallStreamIter without their types: `request` is the request's
// value; a null answer leaves `response` as it is.
Error CallOperation(const Ctx& ctx, RawInvoker& invoker, const std::string& name, Road road,
                    const std::string& target, const reflect::Value& request, void* response,
                    DecodeAnswerFn decode);
Error StreamOperation(const Ctx& ctx, RawInvoker& invoker, const std::string& name, Road road,
                      const std::string& target, const reflect::Value& request,
                      const StreamCallback& callback);
}  // namespace internal

// Runs the operation: the request's JSON object in, the answer decoded into
// a new response record out (an empty one for a null answer).
template <class Req, class Resp>
Result<Resp> Call(const Ctx& ctx, RawInvoker& invoker, const Operation<Req, Resp>& op, const Req& request) {
  Resp out{};
  if (Error err = internal::CallOperation(ctx, invoker, op.Name, op.Protocol, op.Target, reflect::ToValue(request),
                                          &out, &internal::DecodeAnswer<Resp>)) {
    return Fail(err);
  }
  return out;
}

// Streams the operation; the callback gets each raw chunk unchanged.
template <class Req, class Resp>
Error CallStreamIter(const Ctx& ctx, RawInvoker& invoker, const Operation<Req, Resp>& op,
                     const Req& request, const StreamCallback& callback) {
  return internal::StreamOperation(ctx, invoker, op.Name, op.Protocol, op.Target, reflect::ToValue(request),
                                   callback);
}

}  // namespace zarn::apis
