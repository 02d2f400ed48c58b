// The service's implementation type and the pieces of its algorithms that
// the package's files share.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/apis/zarnruntime/zarnruntime.h"
#include "internal/service/experience/experience.h"

namespace zarn::experience {

class service final : public Service {
 public:
  // `warn` receives the catalogue's decoding warnings (null: standard error).
  explicit service(std::shared_ptr<apis::RawInvoker> invoker, std::ostream* warn = nullptr)
      : invoker_(std::move(invoker)), warn_(warn) {}

  Result<VideoTask> CreateContentGenerationTask(const Ctx& ctx, const CreateVideoTaskInput& in) override;
  Result<DeleteGenerationTaskResult> DeleteContentGenerationTask(const Ctx& ctx,
                                                                 const DeleteGenerationTaskInput& in) override;
  Result<GenerateOutput> Generate(const Ctx& ctx, const GenerateInput& in) override;
  Result<ImageGenerationResult> GenerateImages(const Ctx& ctx, const CreateImageTaskInput& in) override;
  Error GenerateImagesStream(const Ctx& ctx, const CreateImageTaskInput& in, const ImageDeltaFunc& fn) override;
  Error GenerateStream(const Ctx& ctx, const GenerateInput& in, const ImageDeltaFunc& fn) override;
  Result<VideoTask> GetContentGenerationTask(const Ctx& ctx, const GetVideoTaskInput& in) override;
  Result<ListGenerationTasksResult> ListContentGenerationTasks(const Ctx& ctx,
                                                              const ListGenerationTasksInput& in) override;

  Result<ResponsesResult> CreateResponses(const Ctx& ctx, const CreateResponsesInput& in) override;
  Error StreamResponses(const Ctx& ctx, const CreateResponsesInput& in, const ChatDeltaFunc& fn) override;
  Result<ResponsesResult> GetResponses(const Ctx& ctx, const GetResponsesInput& in) override;
  Result<DeleteResponseResult> DeleteResponse(const Ctx& ctx, const DeleteResponseInput& in) override;
  Result<ListInputItemsResult> ListResponseInputItems(const Ctx& ctx, const ListInputItemsInput& in) override;
  Result<ResponsesResult> Understand(const Ctx& ctx, const UnderstandInput& in) override;
  Error StreamUnderstand(const Ctx& ctx, const UnderstandInput& in, const ChatDeltaFunc& fn) override;

 private:
  struct ImageRequest {
    apis::zarnruntime::GenerateImagesRequest wire;
    std::string callable;
    std::string prompt;
  };
  // The request of both image targets; the target says whether it streams.
  Result<ImageRequest> buildImageRequest(const Ctx& ctx, const CreateImageTaskInput& in);
  // The checks and defaults before a generation; the check's warnings.
  Result<std::vector<std::string>> checkParams(const Ctx& ctx, GenerateInput& in, const std::string& model,
                                               const std::string& modality);
  Result<VideoTask> waitForVideoTask(const Ctx& ctx, const VideoTask& task, std::chrono::nanoseconds interval,
                                     std::chrono::nanoseconds timeout);

  std::shared_ptr<apis::RawInvoker> invoker_;
  std::ostream* warn_;
};

std::vector<apis::zarnruntime::CreateContentGenerationContentItem> buildVideoContent(
    std::string_view prompt, const std::vector<ParsedAsset>& assets);
VideoTask mapContentGenerationTaskResult(const apis::zarnruntime::GetContentGenerationTaskResponse& r);
std::optional<ImageStreamDelta> decodeImageStreamDelta(std::string_view data);
// The exit error (1, "generation_failed") of a failed task.
Error buildGenerationFailure(const VideoTask* task);

// The exit error (1, "invalid_response") of an answer that lacks what the
// operation must give: "<op> (<protocol>/<target>): <what>;
// raw_response=<the answer as compact JSON, or null>".
Error invalidResponseError(const std::string& op_name, const std::string& protocol, const std::string& target,
                           std::string_view what, const nlohmann::json& raw);
template <class Op>
Error InvalidResponse(const Op& op, std::string_view what, const nlohmann::json& raw) {
  return invalidResponseError(op.Name, std::string(apis::RoadName(op.Protocol)), op.Target, what, raw);
}

// A streamed call whose answer is not an event stream fails as an answer
// that lacks what the operation must give (1, "invalid_response"), quoting
// the start of the body; any other error comes back unchanged.
Error notEventStreamError(const Error& err, const std::string& op_name, const std::string& protocol,
                          const std::string& target);
template <class Op>
Error NotEventStream(const Op& op, const Error& err) {
  return notEventStreamError(err, op.Name, std::string(apis::RoadName(op.Protocol)), op.Target);
}

// The assistant text and the reasoning text of an answer's output items.
struct ResponseText {
  std::string content;
  std::string reasoning;
};
// Fails where a list the item's message has no field for holds a value of
// another kind than a text part's.
Result<ResponseText> extractResponseText(const ::responses::ResponseObject& answer);
// One stream event's data as a delta; none for "[DONE]", empty data and data
// of another shape.
std::optional<ChatStreamDelta> decodeResponseStreamDelta(std::string_view data);

}  // namespace zarn::experience
