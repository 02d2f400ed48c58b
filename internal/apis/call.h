// Typed calls over the operation seam: a request record becomes a JSON
// object, the invoker runs the named operation, and the JSON answer becomes
// the response record. Every failure carries the operation's name in front,
// and a platform error (ResponseMetadataError) stays findable in its chain.
#pragma once

#include <optional>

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
}  // namespace internal

// The JSON object of a request record (the empty object for null).
template <class T>
Result<nlohmann::json> ToMap(const T& value) {
  return ToObject(nlohmann::json(reflect::ToJSON(value)));
}

// A new response record from a JSON answer; null gives an empty record.
template <class T>
Result<T> FromMap(const nlohmann::json& object) {
  T out{};
  if (object.is_null()) return out;
  if (auto r = reflect::FromJSON(object, out); !r) return Fail(r.error());
  return out;
}

template <class Req, class Resp>
Result<Resp> Call(const Ctx& ctx, RawInvoker& invoker, const Operation<Req, Resp>& op, const Req& request) {
  auto body = ToMap(request);
  if (!body) return Fail(internal::EncodeError(op.Name, body.error()));
  auto answer = invoker.Invoke(ctx, op.Protocol, op.Target, *body);
  if (!answer) return Fail(internal::InvokeError(op.Name, answer.error()));
  auto resp = FromMap<Resp>(*answer);
  if (!resp) return Fail(internal::DecodeError(op.Name, resp.error()));
  return resp;
}

// Call, also returning the raw answer object: after a decode failure the
// answer is there with the error and no response; after an invoke failure
// neither is.
template <class Resp>
struct RawCallResult {
  std::optional<Resp> response;
  nlohmann::json raw;
  Error error;
};

template <class Req, class Resp>
RawCallResult<Resp> CallWithRaw(const Ctx& ctx, RawInvoker& invoker, const Operation<Req, Resp>& op,
                                const Req& request) {
  RawCallResult<Resp> out;
  auto body = ToMap(request);
  if (!body) {
    out.error = internal::EncodeError(op.Name, body.error());
    return out;
  }
  auto answer = invoker.Invoke(ctx, op.Protocol, op.Target, *body);
  if (!answer) {
    out.error = internal::InvokeError(op.Name, answer.error());
    return out;
  }
  out.raw = std::move(*answer);
  auto resp = FromMap<Resp>(out.raw);
  if (!resp) {
    out.error = internal::DecodeError(op.Name, resp.error());
    return out;
  }
  out.response = std::move(*resp);
  return out;
}

// Streams the operation; the callback gets each raw chunk unchanged.
template <class Req, class Resp>
Error CallStreamIter(const Ctx& ctx, StreamingIterInvoker& invoker, const Operation<Req, Resp>& op,
                     const Req& request, const StreamCallback& callback) {
  auto body = ToMap(request);
  if (!body) return internal::EncodeError(op.Name, body.error());
  if (Error err = invoker.InvokeStreamIter(ctx, op.Protocol, op.Target, *body, callback)) {
    return internal::InvokeError(op.Name, err);
  }
  return {};
}

}  // namespace zarn::apis
