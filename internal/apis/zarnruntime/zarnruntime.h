// The data-plane operation table: the model calls of the platform's runtime
// (chat completions, content-generation tasks, embeddings, images and the
// Responses API), each a named operation of the registry with the
// `zarn_runtime` protocol, and the wire records the services send and read.
// Requests are the runtime's own records (by alias, the Responses API's
// its own message) and travel as they are through record_invoker.h; the
// answers the commands print are the tool's own views of the runtime's
// messages: keys in wire order, optional keys left out when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/reflect/record.h"
#include "internal/apis/registry.h"
#include "internal/apis/zarnruntime/targets.h"
#include "sdk/service/zarnruntime/model/content_generation.h"
#include "sdk/service/zarnruntime/model/embedding.h"

namespace responses {
class ResponsesRequest;
}  // namespace responses

namespace zarn::apis::zarnruntime {

// --- Chat completions and embeddings (reached through the `api` command). ---

using CreateChatCompletionRequest = halvex::zarnruntime::model::CreateChatCompletionRequest;
using ChatCompletionResponse = halvex::zarnruntime::model::ChatCompletionResponse;
using EmbeddingRequest = halvex::zarnruntime::model::EmbeddingRequest;
using EmbeddingResponse = halvex::zarnruntime::model::EmbeddingResponse;

// --- Content-generation tasks. ---

using DraftTask = halvex::zarnruntime::model::DraftTask;
using ContentGenerationTool = halvex::zarnruntime::model::ContentGenerationTool;
using CreateContentGenerationContentItem = halvex::zarnruntime::model::CreateContentGenerationContentItem;
// Its ExtraBody's keys join the top level of the body, each replacing the
// record's own key of the same name.
using CreateContentGenerationTaskRequest = halvex::zarnruntime::model::CreateContentGenerationTaskRequest;

// The answer is read for its id only; the reply headers stay empty.
using CreateContentGenerationTaskResponse = halvex::zarnruntime::model::CreateContentGenerationTaskResponse;

using GetContentGenerationTaskRequest = halvex::zarnruntime::model::GetContentGenerationTaskRequest;

using DeleteContentGenerationTaskRequest = halvex::zarnruntime::model::DeleteContentGenerationTaskRequest;

struct DeleteContentGenerationTaskResponse {
  std::string ID;
  bool Deleted = false;
};
ZARN_RECORD(DeleteContentGenerationTaskResponse, ZARN_FIELD(ID, "id"), ZARN_FIELD(Deleted, "deleted"));

struct TaskError {
  std::string Code;
  std::string Message;
};
ZARN_RECORD(TaskError, ZARN_FIELD(Code, "code"), ZARN_FIELD(Message, "message"));

struct GeneratedVideo {
  std::string VideoURL;
  std::string LastFrameURL;
  std::string FileURL;
};
ZARN_RECORD(GeneratedVideo,
            ZARN_FIELD(VideoURL, "video_url", kOmitEmpty),
            ZARN_FIELD(LastFrameURL, "last_frame_url", kOmitEmpty),
            ZARN_FIELD(FileURL, "file_url", kOmitEmpty));

struct VideoUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
};
ZARN_RECORD(VideoUsage,
            ZARN_FIELD(PromptTokens, "prompt_tokens", kOmitEmpty),
            ZARN_FIELD(CompletionTokens, "completion_tokens", kOmitEmpty),
            ZARN_FIELD(TotalTokens, "total_tokens", kOmitEmpty));

struct GetContentGenerationTaskResponse {
  std::string ID;
  std::string Model;
  std::string Status;
  std::optional<TaskError> Error;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  std::optional<GeneratedVideo> Content;
  int64_t Seed = 0;
  std::string Resolution;
  std::string Ratio;
  int64_t Duration = 0;
  int64_t Frames = 0;
  int64_t FramesPerSecond = 0;
  bool GenerateAudio = false;
  std::string ServiceTier;
  int64_t ExecutionExpiresAfter = 0;
  bool Draft = false;
  std::string DraftTaskID;
  std::optional<VideoUsage> Usage;
  std::string SubdivisionLevel;
  std::string FileFormat;
  std::string RevisedPrompt;
  std::vector<ContentGenerationTool> Tools;
  std::string SafetyIdentifier;
};
ZARN_RECORD(GetContentGenerationTaskResponse,
            ZARN_FIELD(ID, "id"),
            ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(Error, "error", kOmitEmpty),
            ZARN_FIELD(CreatedAt, "created_at", kOmitEmpty),
            ZARN_FIELD(UpdatedAt, "updated_at", kOmitEmpty),
            ZARN_FIELD(Content, "content", kOmitEmpty),
            ZARN_FIELD(Seed, "seed", kOmitEmpty),
            ZARN_FIELD(Resolution, "resolution", kOmitEmpty),
            ZARN_FIELD(Ratio, "ratio", kOmitEmpty),
            ZARN_FIELD(Duration, "duration", kOmitEmpty),
            ZARN_FIELD(Frames, "frames", kOmitEmpty),
            ZARN_FIELD(FramesPerSecond, "framespersecond", kOmitEmpty),
            ZARN_FIELD(GenerateAudio, "generate_audio", kOmitEmpty),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty),
            ZARN_FIELD(ExecutionExpiresAfter, "execution_expires_after", kOmitEmpty),
            ZARN_FIELD(Draft, "draft", kOmitEmpty),
            ZARN_FIELD(DraftTaskID, "draft_task_id", kOmitEmpty),
            ZARN_FIELD(Usage, "usage", kOmitEmpty),
            ZARN_FIELD(SubdivisionLevel, "subdivisionlevel", kOmitEmpty),
            ZARN_FIELD(FileFormat, "fileformat", kOmitEmpty),
            ZARN_FIELD(RevisedPrompt, "revised_prompt", kOmitEmpty),
            ZARN_FIELD(Tools, "tools", kOmitEmpty),
            ZARN_FIELD(SafetyIdentifier, "safety_identifier", kOmitEmpty));

using ListContentGenerationTasksFilter = halvex::zarnruntime::model::ListContentGenerationTasksFilter;
using ListContentGenerationTasksRequest = halvex::zarnruntime::model::ListContentGenerationTasksRequest;

struct ListContentGenerationTaskItem {
  std::string ID;
  std::string Model;
  std::string SafetyIdentifier;
  std::string Status;
  std::optional<TaskError> FailureReason;
  std::optional<GeneratedVideo> Content;
  std::optional<VideoUsage> Usage;
  std::string SubdivisionLevel;
  std::string FileFormat;
  int64_t Frames = 0;
  int64_t FramesPerSecond = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t Seed = 0;
  std::string RevisedPrompt;
  std::string ServiceTier;
  int64_t ExecutionExpiresAfter = 0;
  bool GenerateAudio = false;
  bool Draft = false;
  std::string DraftTaskID;
  std::vector<ContentGenerationTool> Tools;
};
ZARN_RECORD(ListContentGenerationTaskItem,
            ZARN_FIELD(ID, "id"),
            ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(SafetyIdentifier, "safety_identifier", kOmitEmpty),
            ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(FailureReason, "failure_reason", kOmitEmpty),
            ZARN_FIELD(Content, "content", kOmitEmpty),
            ZARN_FIELD(Usage, "usage", kOmitEmpty),
            ZARN_FIELD(SubdivisionLevel, "subdivisionlevel", kOmitEmpty),
            ZARN_FIELD(FileFormat, "fileformat", kOmitEmpty),
            ZARN_FIELD(Frames, "frames", kOmitEmpty),
            ZARN_FIELD(FramesPerSecond, "framespersecond", kOmitEmpty),
            ZARN_FIELD(CreatedAt, "created_at", kOmitEmpty),
            ZARN_FIELD(UpdatedAt, "updated_at", kOmitEmpty),
            ZARN_FIELD(Seed, "seed", kOmitEmpty),
            ZARN_FIELD(RevisedPrompt, "revised_prompt", kOmitEmpty),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty),
            ZARN_FIELD(ExecutionExpiresAfter, "execution_expires_after", kOmitEmpty),
            ZARN_FIELD(GenerateAudio, "generate_audio", kOmitEmpty),
            ZARN_FIELD(Draft, "draft", kOmitEmpty),
            ZARN_FIELD(DraftTaskID, "draft_task_id", kOmitEmpty),
            ZARN_FIELD(Tools, "tools", kOmitEmpty));

struct ListContentGenerationTasksResponse {
  int64_t Total = 0;
  std::vector<ListContentGenerationTaskItem> Items;
};
ZARN_RECORD(ListContentGenerationTasksResponse,
            ZARN_FIELD(Total, "total", kOmitEmpty),
            ZARN_FIELD(Items, "items", kOmitEmpty));

// --- Images. ---

using OptimizePromptOptions = halvex::zarnruntime::model::OptimizePromptOptions;
using SequentialImageGenerationOptions = halvex::zarnruntime::model::SequentialImageGenerationOptions;
using GenerateImagesRequest = halvex::zarnruntime::model::GenerateImagesRequest;

struct GenerateImagesItem {
  std::string URL;
  std::string B64JSON;
  std::string RevisedPrompt;
  std::string Size;
};
ZARN_RECORD(GenerateImagesItem,
            ZARN_FIELD(URL, "url", kOmitEmpty),
            ZARN_FIELD(B64JSON, "b64_json", kOmitEmpty),
            ZARN_FIELD(RevisedPrompt, "revised_prompt", kOmitEmpty),
            ZARN_FIELD(Size, "size", kOmitEmpty));

struct GenerateImagesUsage {
  int64_t GeneratedImages = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
};
ZARN_RECORD(GenerateImagesUsage,
            ZARN_FIELD(GeneratedImages, "generated_images", kOmitEmpty),
            ZARN_FIELD(OutputTokens, "output_tokens", kOmitEmpty),
            ZARN_FIELD(TotalTokens, "total_tokens", kOmitEmpty));

struct GenerateImagesResponse {
  int64_t Created = 0;
  std::vector<GenerateImagesItem> Data;
  std::optional<GenerateImagesUsage> Usage;
};
ZARN_RECORD(GenerateImagesResponse,
            ZARN_FIELD(Created, "created", kOmitEmpty),
            ZARN_FIELD(Data, "data", kOmitEmpty),
            ZARN_FIELD(Usage, "usage", kOmitEmpty));

struct ImageGenerationError {
  std::string Code;
  std::string Message;
};
ZARN_RECORD(ImageGenerationError,
            ZARN_FIELD(Code, "code", kOmitEmpty),
            ZARN_FIELD(Message, "message", kOmitEmpty));

struct GenerateImagesStreamEvent {
  std::string Type;
  std::string Model;
  int64_t Created = 0;
  int64_t ImageIndex = 0;
  std::string URL;
  std::string B64JSON;
  std::string Size;
  std::optional<GenerateImagesUsage> Usage;
  std::optional<ImageGenerationError> Error;
  std::vector<ContentGenerationTool> Tools;
};
ZARN_RECORD(GenerateImagesStreamEvent,
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(Created, "created", kOmitEmpty),
            ZARN_FIELD(ImageIndex, "image_index", kOmitEmpty),
            ZARN_FIELD(URL, "url", kOmitEmpty),
            ZARN_FIELD(B64JSON, "b64_json", kOmitEmpty),
            ZARN_FIELD(Size, "size", kOmitEmpty),
            ZARN_FIELD(Usage, "usage", kOmitEmpty),
            ZARN_FIELD(Error, "error", kOmitEmpty),
            ZARN_FIELD(Tools, "tools", kOmitEmpty));

// --- The Responses API. ---

// Requests are the runtime's own message, ::responses::ResponsesRequest
// (responses_request.h fills it); answers are read into the views below.

struct ResponsesOutputContent {
  std::string Type;
  std::string Text;
};
ZARN_RECORD(ResponsesOutputContent, ZARN_FIELD(Type, "type", kOmitEmpty), ZARN_FIELD(Text, "text", kOmitEmpty));

struct ResponsesOutputItem {
  std::string Type;
  std::string ID;
  std::string Role;
  std::string Status;
  std::vector<ResponsesOutputContent> Content;
  std::vector<ResponsesOutputContent> Summary;
};
ZARN_RECORD(ResponsesOutputItem,
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(ID, "id", kOmitEmpty),
            ZARN_FIELD(Role, "role", kOmitEmpty),
            ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(Content, "content", kOmitEmpty),
            ZARN_FIELD(Summary, "summary", kOmitEmpty));

struct ResponsesUsage {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
};
ZARN_RECORD(ResponsesUsage,
            ZARN_FIELD(InputTokens, "input_tokens"),
            ZARN_FIELD(OutputTokens, "output_tokens"),
            ZARN_FIELD(TotalTokens, "total_tokens"));

struct ResponsesIncompleteDetails {
  std::string Reason;
};
ZARN_RECORD(ResponsesIncompleteDetails, ZARN_FIELD(Reason, "reason", kOmitEmpty));

struct CreateResponsesResponse {
  std::string ID;
  std::string Object;
  std::string Status;
  int64_t CreatedAt = 0;
  std::string Model;
  std::vector<ResponsesOutputItem> Output;
  std::optional<ResponsesUsage> Usage;
  std::optional<bool> Store;
  int64_t ExpireAt = 0;
  std::string PreviousResponseID;
  nlohmann::json Caching;
  nlohmann::json Thinking;
  nlohmann::json Reasoning;
  nlohmann::json Text;
  std::optional<ResponsesIncompleteDetails> IncompleteDetails;
};
ZARN_RECORD(CreateResponsesResponse,
            ZARN_FIELD(ID, "id", kOmitEmpty),
            ZARN_FIELD(Object, "object", kOmitEmpty),
            ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(CreatedAt, "created_at", kOmitEmpty),
            ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(Output, "output", kOmitEmpty),
            ZARN_FIELD(Usage, "usage", kOmitEmpty),
            ZARN_FIELD(Store, "store", kOmitEmpty),
            ZARN_FIELD(ExpireAt, "expire_at", kOmitEmpty),
            ZARN_FIELD(PreviousResponseID, "previous_response_id", kOmitEmpty),
            ZARN_FIELD(Caching, "caching", kOmitEmpty),
            ZARN_FIELD(Thinking, "thinking", kOmitEmpty),
            ZARN_FIELD(Reasoning, "reasoning", kOmitEmpty),
            ZARN_FIELD(Text, "text", kOmitEmpty),
            ZARN_FIELD(IncompleteDetails, "incomplete_details", kOmitEmpty));

struct GetResponseRequest {
  std::string ID;
  std::vector<std::string> Include;
};
ZARN_RECORD(GetResponseRequest, ZARN_FIELD(ID, "id"), ZARN_FIELD(Include, "include", kOmitEmpty));

struct DeleteResponseRequest {
  std::string ID;
};
ZARN_RECORD(DeleteResponseRequest, ZARN_FIELD(ID, "id"));

struct DeleteResponseResponse {
  std::string ID;
  bool Deleted = false;
};
ZARN_RECORD(DeleteResponseResponse, ZARN_FIELD(ID, "id"), ZARN_FIELD(Deleted, "deleted"));

struct ListResponseInputItemsRequest {
  std::string ID;
  std::string After;
  std::string Before;
  std::optional<int32_t> Limit;
  std::string Order;
  std::vector<std::string> Include;
};
ZARN_RECORD(ListResponseInputItemsRequest,
            ZARN_FIELD(ID, "id"),
            ZARN_FIELD(After, "after", kOmitEmpty),
            ZARN_FIELD(Before, "before", kOmitEmpty),
            ZARN_FIELD(Limit, "limit", kOmitEmpty),
            ZARN_FIELD(Order, "order", kOmitEmpty),
            ZARN_FIELD(Include, "include", kOmitEmpty));

struct ListResponseInputItemsResponse {
  std::string Object;
  std::vector<nlohmann::json> Data;
  std::string FirstID;
  std::string LastID;
  bool HasMore = false;
};
ZARN_RECORD(ListResponseInputItemsResponse,
            ZARN_FIELD(Object, "object", kOmitEmpty),
            ZARN_FIELD(Data, "data", kOmitEmpty),
            ZARN_FIELD(FirstID, "first_id", kOmitEmpty),
            ZARN_FIELD(LastID, "last_id", kOmitEmpty),
            ZARN_FIELD(HasMore, "has_more", kOmitEmpty));

// --- The operations, each registered on first use. ---

// A data-plane operation: the registry's handle and its target as a value.
template <class Req, class Resp>
struct RuntimeOperation : Operation<Req, Resp> {
  zarnruntime::Target target;
};

const RuntimeOperation<CreateChatCompletionRequest, ChatCompletionResponse>& CreateChatCompletion();
const RuntimeOperation<CreateChatCompletionRequest, ChatCompletionResponse>& CreateChatCompletionStream();
const RuntimeOperation<CreateContentGenerationTaskRequest, CreateContentGenerationTaskResponse>&
CreateContentGenerationTask();
const RuntimeOperation<GetContentGenerationTaskRequest, GetContentGenerationTaskResponse>& GetContentGenerationTask();
const RuntimeOperation<ListContentGenerationTasksRequest, ListContentGenerationTasksResponse>& ListContentGenerationTasks();
const RuntimeOperation<DeleteContentGenerationTaskRequest, DeleteContentGenerationTaskResponse>&
DeleteContentGenerationTask();
const RuntimeOperation<EmbeddingRequest, EmbeddingResponse>& CreateEmbeddings();
const RuntimeOperation<GenerateImagesRequest, GenerateImagesResponse>& GenerateImages();
const RuntimeOperation<GenerateImagesRequest, GenerateImagesStreamEvent>& GenerateImagesStream();
const RuntimeOperation<::responses::ResponsesRequest, CreateResponsesResponse>& CreateResponses();
const RuntimeOperation<::responses::ResponsesRequest, CreateResponsesResponse>& CreateResponsesStream();
const RuntimeOperation<GetResponseRequest, CreateResponsesResponse>& GetResponses();
const RuntimeOperation<DeleteResponseRequest, DeleteResponseResponse>& DeleteResponse();
const RuntimeOperation<ListResponseInputItemsRequest, ListResponseInputItemsResponse>& ListResponseInputItems();

// Registers the fourteen operations in table order; the program calls it at
// start.
void RegisterOperations();

}  // namespace zarn::apis::zarnruntime
