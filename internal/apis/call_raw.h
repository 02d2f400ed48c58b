// The calls over the operation seam that hand the JSON itself over: a
// record's JSON object, a record from a JSON answer, and a call that keeps
// the raw answer beside its record.
#pragma once

#include <optional>
#include <string_view>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"
#include "internal/apis/call.h"
#include "internal/apis/text_invoker.h"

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

// Call, reading the answer straight from its text where the invoker hands
// it over (InvokeText): `read` gives the response from the text, or nothing
// for a text it refuses, which is then read again through the JSON tree,
// whose error says where it failed, so a call fails as Call would.
template <class Req, class Resp>
Result<Resp> CallReadingText(const Ctx& ctx, RawInvoker& invoker, const Operation<Req, Resp>& op, const Req& request,
                             std::optional<Resp> (*read)(std::string_view text)) {
  auto body = ToMap(request);
  if (!body) return Fail(internal::EncodeError(op.Name, body.error()));
  auto answer = invoker.InvokeText(ctx, op.Protocol, op.Target, *body);
  if (!answer) return Fail(internal::InvokeError(op.Name, answer.error()));
  if (answer->Text) {
    if (std::optional<Resp> read_out = read(*answer->Text)) return std::move(*read_out);
    // The invoker vouched for the text as Invoke's answer, so this reads.
    auto parsed = jsonx::Parse(*answer->Text);
    auto object = parsed ? ToObject(std::move(*parsed)) : Result<nlohmann::json>(Fail(parsed.error()));
    if (!object) return Fail(internal::InvokeError(op.Name, object.error()));
    answer->Object = std::move(*object);
  }
  auto resp = FromMap<Resp>(answer->Object);
  if (!resp) return Fail(internal::DecodeError(op.Name, resp.error()));
  return resp;
}

}  // namespace zarn::apis
