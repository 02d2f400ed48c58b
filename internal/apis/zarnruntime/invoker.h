// Typed calls of the data-plane operations: apis::CallWithRaw and
// apis::CallStreamIter for a request that is the runtime's own record (over
// the record seam, record_invoker.h) or a parameter record, with an answer
// that is the runtime's record.
#pragma once

#include <type_traits>

#include <google/protobuf/message.h>

#include "internal/apis/call_raw.h"
#include "internal/apis/zarnruntime/record_invoker.h"
#include "internal/apis/zarnruntime/zarnruntime.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

namespace zarn::apis::zarnruntime {

// The answer record of a JSON answer; null gives an empty record. A
// Responses message is read by the runtime's reader in its tolerant mode: a
// name the schema does not know (a status, an item kind of a later
// platform) does not fail the answer but is kept on the message, where
// jsonrules::EnumText and KeptJSON find it. Other records read through
// FromMap.
template <class Resp>
Result<Resp> ReadAnswer(const nlohmann::json& answer) {
  if constexpr (std::is_base_of_v<google::protobuf::Message, Resp>) {
    Resp out;
    if (answer.is_null()) return out;
    if (auto r = halvex::jsonrules::UnmarshalValue(answer, &out, {.tolerant = true}); !r) return Fail(r.error());
    return out;
  } else {
    return FromMap<Resp>(answer);
  }
}

namespace detail {
// The call's result from the invoker's answer.
template <class Resp>
RawCallResult<Resp> Answered(const std::string& op_name, Result<nlohmann::json> answer) {
  RawCallResult<Resp> out;
  if (!answer) {
    out.error = apis::internal::InvokeError(op_name, answer.error());
    return out;
  }
  out.raw = std::move(*answer);
  auto resp = ReadAnswer<Resp>(out.raw);
  if (!resp) {
    out.error = apis::internal::DecodeError(op_name, resp.error());
    return out;
  }
  out.response = std::move(*resp);
  return out;
}
}  // namespace detail

template <class Req, class Resp>
RawCallResult<Resp> CallRecordWithRaw(const Ctx& ctx, RawInvoker& invoker, const RuntimeOperation<Req, Resp>& op,
                                      const Req& request) {
  return detail::Answered<Resp>(op.Name, invoker.InvokeRecord(ctx, op.target, RequestOf(request)));
}

template <class Req, class Resp>
Result<Resp> CallRecord(const Ctx& ctx, RawInvoker& invoker, const RuntimeOperation<Req, Resp>& op,
                        const Req& request) {
  auto r = CallRecordWithRaw(ctx, invoker, op, request);
  if (r.error) return Fail(r.error);
  return std::move(*r.response);
}

// A call whose request is a parameter record (a response id and query
// values): its JSON object goes over the generic road.
template <class Req, class Resp>
RawCallResult<Resp> CallParamsWithRaw(const Ctx& ctx, RawInvoker& invoker, const RuntimeOperation<Req, Resp>& op,
                                      const Req& request) {
  auto body = ToMap(request);
  if (!body) {
    RawCallResult<Resp> out;
    out.error = apis::internal::EncodeError(op.Name, body.error());
    return out;
  }
  return detail::Answered<Resp>(op.Name, invoker.Invoke(ctx, op.Protocol, op.Target, *body));
}

template <class Req, class Resp>
Error CallRecordStream(const Ctx& ctx, RawInvoker& invoker, const RuntimeOperation<Req, Resp>& op,
                       const Req& request, const StreamCallback& callback) {
  if (Error err = invoker.InvokeRecordStream(ctx, op.target, RequestOf(request), callback)) {
    return apis::internal::InvokeError(op.Name, err);
  }
  return {};
}

}  // namespace zarn::apis::zarnruntime
