// Typed calls of the data-plane operations over the record seam
// (record_invoker.h): apis::CallWithRaw and apis::CallStreamIter for a
// request that is the runtime's own record.
#pragma once

#include "internal/apis/call.h"
#include "internal/apis/zarnruntime/record_invoker.h"
#include "internal/apis/zarnruntime/zarnruntime.h"

namespace zarn::apis::zarnruntime {

template <class Req, class Resp>
RawCallResult<Resp> CallRecordWithRaw(const Ctx& ctx, RawInvoker& invoker, const RuntimeOperation<Req, Resp>& op,
                                      const Req& request) {
  RawCallResult<Resp> out;
  auto answer = Invoke(ctx, invoker, op.target, RequestOf(request));
  if (!answer) {
    out.error = apis::internal::InvokeError(op.Name, answer.error());
    return out;
  }
  out.raw = std::move(*answer);
  auto resp = FromMap<Resp>(out.raw);
  if (!resp) {
    out.error = apis::internal::DecodeError(op.Name, resp.error());
    return out;
  }
  out.response = std::move(*resp);
  return out;
}

template <class Req, class Resp>
Result<Resp> CallRecord(const Ctx& ctx, RawInvoker& invoker, const RuntimeOperation<Req, Resp>& op,
                        const Req& request) {
  auto r = CallRecordWithRaw(ctx, invoker, op, request);
  if (r.error) return Fail(r.error);
  return std::move(*r.response);
}

template <class Req, class Resp>
Error CallRecordStream(const Ctx& ctx, StreamingIterInvoker& invoker, const RuntimeOperation<Req, Resp>& op,
                       const Req& request, const StreamCallback& callback) {
  if (Error err = InvokeStream(ctx, invoker, op.target, RequestOf(request), callback)) {
    return apis::internal::InvokeError(op.Name, err);
  }
  return {};
}

}  // namespace zarn::apis::zarnruntime
