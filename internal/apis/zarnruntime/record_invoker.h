// The data plane's typed seam: a call of a target with the runtime's own
// request record. The platform client takes the record as it is and sends
// it; any other invoker (a test double) gets the record's JSON object over
// the generic road, so it sees the body it always saw.
#pragma once

#include <variant>

#include <nlohmann/json.hpp>

#include "internal/apis/registry.h"
#include "internal/apis/zarnruntime/targets.h"
#include "sdk/service/zarnruntime/model/content_generation.h"

namespace zarn::apis::zarnruntime {

// The requests that travel as records.
using Request = std::variant<halvex::zarnruntime::model::CreateContentGenerationTaskRequest,
                             halvex::zarnruntime::model::GetContentGenerationTaskRequest,
                             halvex::zarnruntime::model::ListContentGenerationTasksRequest,
                             halvex::zarnruntime::model::DeleteContentGenerationTaskRequest,
                             halvex::zarnruntime::model::GenerateImagesRequest>;

// What the platform client adds to its generic road; the answer is the
// answer record's JSON object, as on the generic road.
class RecordInvoker {
 public:
  virtual ~RecordInvoker() = default;
  virtual Result<nlohmann::json> InvokeRecord(const Ctx& ctx, Target target, const Request& request) = 0;
  virtual Error InvokeRecordStream(const Ctx& ctx, Target target, const Request& request,
                                   const StreamCallback& callback) = 0;
};

// The request's JSON object on the generic road: the record's keys, an
// extra body's keys replacing them, and for images "stream" saying which
// target it is.
nlohmann::json BodyOf(Target target, const Request& request);

// Runs the call through `invoker`: as the record where it takes records,
// else as its JSON object.
Result<nlohmann::json> Invoke(const Ctx& ctx, RawInvoker& invoker, Target target, const Request& request);
Error InvokeStream(const Ctx& ctx, StreamingIterInvoker& invoker, Target target, const Request& request,
                   const StreamCallback& callback);

}  // namespace zarn::apis::zarnruntime
