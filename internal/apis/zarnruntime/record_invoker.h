// The data plane's typed seam: a call of a target with the runtime's own
// request record (RawInvoker::InvokeRecord). The platform client takes the
// record as it is and sends it; a test double hands the record's JSON object
// to its generic road, so it sees the body the wire carries.
#pragma once

#include <type_traits>
#include <variant>

#include "base/core/json_library.h"
#include "internal/apis/registry.h"
#include "internal/apis/zarnruntime/targets.h"
#include "sdk/service/zarnruntime/model/content_generation.h"

namespace responses {
class ResponsesRequest;
}  // namespace responses

namespace zarn::apis::zarnruntime {

// The requests that travel as records. The Responses request is the
// caller's, held for the call (its message header stays out of this one).
// A type of its own rather than an alias, so the invoker's interface can
// name it before it is defined.
using RequestVariant = std::variant<halvex::zarnruntime::model::CreateContentGenerationTaskRequest,
                                    halvex::zarnruntime::model::GetContentGenerationTaskRequest,
                                    halvex::zarnruntime::model::ListContentGenerationTasksRequest,
                                    halvex::zarnruntime::model::DeleteContentGenerationTaskRequest,
                                    halvex::zarnruntime::model::GenerateImagesRequest,
                                    const ::responses::ResponsesRequest*>;
struct Request : RequestVariant {
  using RequestVariant::RequestVariant;
};

// The seam's form of a request record.
template <class Req>
Request RequestOf(const Req& request) {
  if constexpr (std::is_same_v<Req, ::responses::ResponsesRequest>) {
    return Request(&request);
  } else {
    return Request(request);
  }
}

// The request's JSON object on the generic road: the record's keys, an
// extra body's keys replacing them, and for images "stream" saying which
// target it is. A Responses request is the object its wire text writes; it
// fails where that text cannot be written.
Result<nlohmann::json> BodyOf(Target target, const Request& request);

// What a double's record road does: the record's JSON object (BodyOf) over
// its generic road.
Result<nlohmann::json> InvokeAsJSON(const Ctx& ctx, RawInvoker& invoker, Target target, const Request& request);
Error InvokeStreamAsJSON(const Ctx& ctx, RawInvoker& invoker, Target target, const Request& request,
                         const StreamCallback& callback);

}  // namespace zarn::apis::zarnruntime
