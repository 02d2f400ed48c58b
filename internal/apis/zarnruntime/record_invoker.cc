/*
 * Turns a typed request record into one JSON object and passes it to an invoker's generic calls
 * under the target's name. Both entry points build the body first and return its error without
 * reaching the invoker.
 */
#include "internal/apis/zarnruntime/record_invoker.h"

#include "base/reflect/record.h"
#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

namespace zarn::apis::zarnruntime {

Result<nlohmann::json> BodyOf(Target target, const Request& request) {
  return std::visit(
      [target](const auto& r) -> Result<nlohmann::json> {
        namespace rtm = halvex::zarnruntime::model;
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, const ::responses::ResponsesRequest*>) {
          // This alternative is a pointer that is dereferenced unchecked, so it must be non-null
          // and its request must outlive the call.
          auto body = halvex::jsonrules::ToValue(*r);
          if (!body) return Fail(body.error());
          return nlohmann::json(std::move(*body));
        } else {
          nlohmann::json body = nlohmann::json(reflect::ToJSON(r));
          if constexpr (std::is_same_v<R, rtm::CreateContentGenerationTaskRequest>) {
            // Runs after the record's own keys are written, so an extra key of the same name wins.
            for (const auto& [key, value] : r.ExtraBody) body[key] = value;
          } else if constexpr (std::is_same_v<R, rtm::GenerateImagesRequest>) {
            // Assigned for both image targets, so the target decides the value, true or false,
            // over what the record wrote.
            body["stream"] = target == Target::kCreateImageGenerationStream;
          }
          return body;
        }
      },
      request);
}

Result<nlohmann::json> InvokeAsJSON(const Ctx& ctx, RawInvoker& invoker, Target target, const Request& request) {
  auto body = BodyOf(target, request);
  if (!body) return Fail(body.error());
  return invoker.Invoke(ctx, Road::kZarnRuntime, std::string(TargetName(target)), *body);
}

Error InvokeStreamAsJSON(const Ctx& ctx, RawInvoker& invoker, Target target, const Request& request,
                         const StreamCallback& callback) {
  auto body = BodyOf(target, request);
  if (!body) return body.error();
  return invoker.InvokeStreamIter(ctx, Road::kZarnRuntime, std::string(TargetName(target)), *body, callback);
}

}  // namespace zarn::apis::zarnruntime
