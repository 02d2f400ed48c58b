#include "internal/apis/zarnruntime/record_invoker.h"

#include "base/reflect/record.h"

namespace zarn::apis::zarnruntime {

nlohmann::json BodyOf(Target target, const Request& request) {
  return std::visit(
      [target](const auto& r) {
        nlohmann::json body = nlohmann::json(reflect::ToJSON(r));
        namespace rtm = halvex::zarnruntime::model;
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, rtm::CreateContentGenerationTaskRequest>) {
          for (const auto& [key, value] : r.ExtraBody) body[key] = value;
        } else if constexpr (std::is_same_v<R, rtm::GenerateImagesRequest>) {
          body["stream"] = target == Target::kCreateImageGenerationStream;
        }
        return body;
      },
      request);
}

Result<nlohmann::json> Invoke(const Ctx& ctx, RawInvoker& invoker, Target target, const Request& request) {
  if (auto* records = dynamic_cast<RecordInvoker*>(&invoker)) return records->InvokeRecord(ctx, target, request);
  return invoker.Invoke(ctx, std::string(kZarnRuntime), std::string(TargetName(target)), BodyOf(target, request));
}

Error InvokeStream(const Ctx& ctx, StreamingIterInvoker& invoker, Target target, const Request& request,
                   const StreamCallback& callback) {
  if (auto* records = dynamic_cast<RecordInvoker*>(&invoker)) {
    return records->InvokeRecordStream(ctx, target, request, callback);
  }
  return invoker.InvokeStreamIter(ctx, std::string(kZarnRuntime), std::string(TargetName(target)),
                                  BodyOf(target, request), callback);
}

}  // namespace zarn::apis::zarnruntime
