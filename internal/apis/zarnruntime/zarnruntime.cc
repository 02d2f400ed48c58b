#include "internal/apis/zarnruntime/zarnruntime.h"

#include "base/reflect/record_codec.h"
#include "internal/apis/zarnruntime/targets.h"

namespace zarn::apis::zarnruntime {

namespace {
template <class Req, class Resp>
Operation<Req, Resp> Runtime(const char* name, Target target) {
  return NewOperation<Req, Resp>(name, std::string(kZarnRuntime), std::string(TargetName(target)));
}
}  // namespace

const Operation<CreateChatCompletionRequest, CreateChatCompletionResponse>& CreateChatCompletion() {
  static const auto op = Runtime<CreateChatCompletionRequest, CreateChatCompletionResponse>(
      "zarnruntime.create_chat_completion", Target::kCreateChatCompletions);
  return op;
}

const Operation<CreateChatCompletionRequest, CreateChatCompletionResponse>& CreateChatCompletionStream() {
  static const auto op = Runtime<CreateChatCompletionRequest, CreateChatCompletionResponse>(
      "zarnruntime.create_chat_completion_stream", Target::kCreateChatCompletionsStream);
  return op;
}

const Operation<CreateContentGenerationTaskRequest, CreateContentGenerationTaskResponse>&
CreateContentGenerationTask() {
  static const auto op = Runtime<CreateContentGenerationTaskRequest, CreateContentGenerationTaskResponse>(
      "zarnruntime.create_content_generation_task", Target::kCreateContentsGenerationsTasks);
  return op;
}

const Operation<GetContentGenerationTaskRequest, GetContentGenerationTaskResponse>& GetContentGenerationTask() {
  static const auto op = Runtime<GetContentGenerationTaskRequest, GetContentGenerationTaskResponse>(
      "zarnruntime.get_content_generation_task", Target::kGetContentsGenerationsTask);
  return op;
}

const Operation<ListContentGenerationTasksRequest, ListContentGenerationTasksResponse>& ListContentGenerationTasks() {
  static const auto op = Runtime<ListContentGenerationTasksRequest, ListContentGenerationTasksResponse>(
      "zarnruntime.list_content_generation_tasks", Target::kListContentsGenerationsTasks);
  return op;
}

const Operation<DeleteContentGenerationTaskRequest, DeleteContentGenerationTaskResponse>&
DeleteContentGenerationTask() {
  static const auto op = Runtime<DeleteContentGenerationTaskRequest, DeleteContentGenerationTaskResponse>(
      "zarnruntime.delete_content_generation_task", Target::kDeleteContentsGenerationsTask);
  return op;
}

const Operation<CreateEmbeddingsRequest, CreateEmbeddingsResponse>& CreateEmbeddings() {
  static const auto op =
      Runtime<CreateEmbeddingsRequest, CreateEmbeddingsResponse>("zarnruntime.create_embeddings", Target::kCreateEmbeddings);
  return op;
}

const Operation<GenerateImagesRequest, GenerateImagesResponse>& GenerateImages() {
  static const auto op =
      Runtime<GenerateImagesRequest, GenerateImagesResponse>("zarnruntime.generate_images", Target::kCreateImageGeneration);
  return op;
}

const Operation<GenerateImagesRequest, GenerateImagesStreamEvent>& GenerateImagesStream() {
  static const auto op = Runtime<GenerateImagesRequest, GenerateImagesStreamEvent>(
      "zarnruntime.generate_images_stream", Target::kCreateImageGenerationStream);
  return op;
}

const Operation<CreateResponsesRequest, CreateResponsesResponse>& CreateResponses() {
  static const auto op =
      Runtime<CreateResponsesRequest, CreateResponsesResponse>("zarnruntime.create_responses", Target::kCreateResponses);
  return op;
}

const Operation<CreateResponsesRequest, CreateResponsesResponse>& CreateResponsesStream() {
  static const auto op = Runtime<CreateResponsesRequest, CreateResponsesResponse>(
      "zarnruntime.create_responses_stream", Target::kCreateResponsesStream);
  return op;
}

const Operation<GetResponseRequest, CreateResponsesResponse>& GetResponses() {
  static const auto op =
      Runtime<GetResponseRequest, CreateResponsesResponse>("zarnruntime.get_responses", Target::kGetResponses);
  return op;
}

const Operation<DeleteResponseRequest, DeleteResponseResponse>& DeleteResponse() {
  static const auto op =
      Runtime<DeleteResponseRequest, DeleteResponseResponse>("zarnruntime.delete_response", Target::kDeleteResponse);
  return op;
}

const Operation<ListResponseInputItemsRequest, ListResponseInputItemsResponse>& ListResponseInputItems() {
  static const auto op = Runtime<ListResponseInputItemsRequest, ListResponseInputItemsResponse>(
      "zarnruntime.list_response_input_items", Target::kListResponseInputItems);
  return op;
}

void RegisterOperations() {
  (void)CreateChatCompletion();
  (void)CreateChatCompletionStream();
  (void)CreateContentGenerationTask();
  (void)GetContentGenerationTask();
  (void)ListContentGenerationTasks();
  (void)DeleteContentGenerationTask();
  (void)CreateEmbeddings();
  (void)GenerateImages();
  (void)GenerateImagesStream();
  (void)CreateResponses();
  (void)CreateResponsesStream();
  (void)GetResponses();
  (void)DeleteResponse();
  (void)ListResponseInputItems();
}

ZARN_RECORD_CODEC(ChatMessageInput);
ZARN_RECORD_CODEC(ChatCompletionUsage);
ZARN_RECORD_CODEC(ChatChoice);
ZARN_RECORD_CODEC(CreateChatCompletionRequest);
ZARN_RECORD_CODEC(CreateChatCompletionResponse);
ZARN_RECORD_CODEC(CreateEmbeddingsRequest);
ZARN_RECORD_CODEC(CreateEmbeddingVector);
ZARN_RECORD_CODEC(CreateEmbeddingsResponse);
ZARN_RECORD_CODEC(AssetRef);
ZARN_RECORD_CODEC(VideoContentInput);
ZARN_RECORD_CODEC(CreateContentGenerationTaskRequest);
ZARN_RECORD_CODEC(DeleteContentGenerationTaskResponse);
ZARN_RECORD_CODEC(TaskError);
ZARN_RECORD_CODEC(GeneratedVideo);
ZARN_RECORD_CODEC(VideoUsage);
ZARN_RECORD_CODEC(GetContentGenerationTaskResponse);
ZARN_RECORD_CODEC(ListContentGenerationTasksFilter);
ZARN_RECORD_CODEC(ListContentGenerationTasksRequest);
ZARN_RECORD_CODEC(ListContentGenerationTaskItem);
ZARN_RECORD_CODEC(ListContentGenerationTasksResponse);
ZARN_RECORD_CODEC(OptimizePromptOptions);
ZARN_RECORD_CODEC(GenerateImagesRequest);
ZARN_RECORD_CODEC(GenerateImagesItem);
ZARN_RECORD_CODEC(GenerateImagesUsage);
ZARN_RECORD_CODEC(GenerateImagesResponse);
ZARN_RECORD_CODEC(ImageGenerationError);
ZARN_RECORD_CODEC(GenerateImagesStreamEvent);
ZARN_RECORD_CODEC(ResponsesContentItem);
ZARN_RECORD_CODEC(ResponsesContentInput);
ZARN_RECORD_CODEC(ResponsesReasoning);
ZARN_RECORD_CODEC(ResponsesCaching);
ZARN_RECORD_CODEC(ResponsesThinking);
ZARN_RECORD_CODEC(ResponsesTextFormat);
ZARN_RECORD_CODEC(ResponsesText);
ZARN_RECORD_CODEC(CreateResponsesRequest);
ZARN_RECORD_CODEC(ResponsesOutputContent);
ZARN_RECORD_CODEC(ResponsesOutputItem);
ZARN_RECORD_CODEC(ResponsesUsage);
ZARN_RECORD_CODEC(ResponsesIncompleteDetails);
ZARN_RECORD_CODEC(CreateResponsesResponse);
ZARN_RECORD_CODEC(GetResponseRequest);
ZARN_RECORD_CODEC(DeleteResponseRequest);
ZARN_RECORD_CODEC(DeleteResponseResponse);
ZARN_RECORD_CODEC(ListResponseInputItemsRequest);
ZARN_RECORD_CODEC(ListResponseInputItemsResponse);

// The record's own keys first; each extra-body key then replaces the key of
// the same name in place, or joins at the end.
reflect::Value ZarnEncode(const CreateContentGenerationTaskRequest& r) {
  reflect::Value base = ZarnToValue(r);
  if (!r.ExtraBody.is_object() || r.ExtraBody.empty()) return base;
  // Keys of the record keep their places; an extra key takes the place of
  // the record's key of that name.
  std::vector<reflect::Value::Field> merged;
  for (const auto& f : base.Fields()) {
    if (f.flags & reflect::kSkip) continue;
    auto it = r.ExtraBody.find(f.JSONKey());
    if (it == r.ExtraBody.end()) {
      merged.push_back(f);
    } else {
      merged.push_back(reflect::Value::Field{f.name, f.key, reflect::kNone, reflect::Value::FromJSON(*it)});
    }
  }
  for (auto it = r.ExtraBody.begin(); it != r.ExtraBody.end(); ++it) {
    bool known = false;
    for (const auto& f : base.Fields()) {
      if (!(f.flags & reflect::kSkip) && f.JSONKey() == it.key()) known = true;
    }
    if (!known) merged.push_back(reflect::Value::Field{it.key(), it.key(), reflect::kNone, reflect::Value::FromJSON(*it)});
  }
  return reflect::Value::Record(std::string(base.AsString()), std::move(merged));
}

Error ZarnDecode(const nlohmann::json& j, CreateContentGenerationTaskRequest& out) {
  return ZarnFromJSON(j, out, reflect::internal::DecodePath{});
}

}  // namespace zarn::apis::zarnruntime
