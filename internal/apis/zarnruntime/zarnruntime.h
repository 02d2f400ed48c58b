// The data-plane operation table: the model calls of the platform's runtime
// (chat completions, content-generation tasks, embeddings, images and the
// Responses API), each a named operation of the registry with the
// `zarn_runtime` protocol, and the wire records the services send and read.
// Requests are the runtime's own records (by alias, the Responses API's
// its own message) and travel as they are through record_invoker.h. The
// answers are the runtime's records too; what the commands print of them
// are views the experience service builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"
#include "internal/apis/zarnruntime/targets.h"
#include "sdk/service/zarnruntime/model/content_generation.h"
#include "sdk/service/zarnruntime/model/embedding.h"

namespace responses {
class DeleteResponseResponse;
class ListInputItemsResponse;
class ResponseObject;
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

// Requests and answers are the runtime's own messages: the create request
// is ::responses::ResponsesRequest (responses_request.h fills it), and the
// answers are ::responses::ResponseObject, DeleteResponseResponse and
// ListInputItemsResponse, read through the runtime's reader in its tolerant
// mode (invoker.h ReadAnswer). What the commands print of them are views
// the experience service builds.
//
// The get, delete and list-input-items operations take parameter records,
// not wire bodies: these calls send no body, the response id goes into the
// path and the rest into the query. Their keys are what the `api` command
// takes ("id", and include names the road reads, short ones too), which the
// runtime's messages (keyed "response_id", include held as enumeration
// values) cannot carry as given.

struct GetResponseRequest {
  std::string ID;
  std::vector<std::string> Include;
};
ZARN_RECORD(GetResponseRequest, ZARN_FIELD(ID, "id"), ZARN_FIELD(Include, "include", kOmitEmpty));

struct DeleteResponseRequest {
  std::string ID;
};
ZARN_RECORD(DeleteResponseRequest, ZARN_FIELD(ID, "id"));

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
const RuntimeOperation<::responses::ResponsesRequest, ::responses::ResponseObject>& CreateResponses();
const RuntimeOperation<::responses::ResponsesRequest, ::responses::ResponseObject>& CreateResponsesStream();
const RuntimeOperation<GetResponseRequest, ::responses::ResponseObject>& GetResponses();
const RuntimeOperation<DeleteResponseRequest, ::responses::DeleteResponseResponse>& DeleteResponse();
const RuntimeOperation<ListResponseInputItemsRequest, ::responses::ListInputItemsResponse>& ListResponseInputItems();

// Registers the fourteen operations in table order; the program calls it at
// start.
void RegisterOperations();

}  // namespace zarn::apis::zarnruntime
