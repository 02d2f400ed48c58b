// The calls over the operation seam that hand the JSON itself over: a
// record's JSON object, a record from a JSON answer, and a call that keeps
// the raw answer beside its record.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "internal/apis/call.h"

namespace zarn::apis {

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

}  // namespace zarn::apis
