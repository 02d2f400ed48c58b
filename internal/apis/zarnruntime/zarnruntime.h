// The data-plane operation table: the model calls of the platform's runtime
// (chat completions, content-generation tasks, embeddings, images and the
// Responses API), each a named operation of the registry with the
// `zarn_runtime` protocol, and the wire records the services send and read.
// Requests are the runtime's own records (by alias, the Responses API's
// its own message) and travel as they are through record_invoker.h. The
// answers of tasks and images are the runtime's records too; what the
// commands print of them are views the experience service builds. The
// Responses answers are read into the smaller records below.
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

using ContentGenerationError = halvex::zarnruntime::model::ContentGenerationError;
using GetContentGenerationTaskResponse = halvex::zarnruntime::model::GetContentGenerationTaskResponse;
using ListContentGenerationTasksFilter = halvex::zarnruntime::model::ListContentGenerationTasksFilter;
using ListContentGenerationTasksRequest = halvex::zarnruntime::model::ListContentGenerationTasksRequest;
using ListContentGenerationTaskItem = halvex::zarnruntime::model::ListContentGenerationTaskItem;
using ListContentGenerationTasksResponse = halvex::zarnruntime::model::ListContentGenerationTasksResponse;

// --- Images. ---

using OptimizePromptOptions = halvex::zarnruntime::model::OptimizePromptOptions;
using SequentialImageGenerationOptions = halvex::zarnruntime::model::SequentialImageGenerationOptions;
using GenerateImagesRequest = halvex::zarnruntime::model::GenerateImagesRequest;

using GenerateImagesUsage = halvex::zarnruntime::model::GenerateImagesUsage;
using GenerateImagesResponse = halvex::zarnruntime::model::ImagesResponse;
// One chunk of an image stream.
using GenerateImagesStreamEvent = halvex::zarnruntime::model::ImagesStreamResponse;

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
