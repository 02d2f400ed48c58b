/*
 * Builds the data plane's operation handles, each a function-local static inside its accessor, so
 * an operation is registered when its accessor is first called and later calls return the same
 * object. The accessors share the Runtime helper, which derives the registered target name from
 * the Target value, so the registry's text and the handle's enum cannot disagree.
 * RegisterOperations calls the accessors in turn, so that finding an operation in the registry
 * does not depend on someone having used it before. The records that the header declares itself
 * get their codecs at the end.
 */
#include "internal/apis/zarnruntime/zarnruntime.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::zarnruntime {

namespace {
// Takes the operation's name as text but its target only as a value; TargetName supplies the
// spelling, which keeps a mistyped target from compiling.
template <class Req, class Resp>
RuntimeOperation<Req, Resp> Runtime(const char* name, Target target) {
  // Aggregate initialisation: the first element fills the Operation base, the second the target
  // member, so the order here follows the layout of RuntimeOperation.
  return {NewOperation<Req, Resp>(name, Road::kZarnRuntime, std::string(TargetName(target))), target};
}
}  // namespace

// The static is built once even when threads race to the first call, and the returned reference
// stays good until the program exits.
const RuntimeOperation<CreateChatCompletionRequest, ChatCompletionResponse>& CreateChatCompletion() {
  static const auto op = Runtime<CreateChatCompletionRequest, ChatCompletionResponse>(
      "zarnruntime.create_chat_completion", Target::kCreateChatCompletions);
  return op;
}

// Shares both record types with the call above, so only the name and the target tell the streaming
// operation from the plain one.
const RuntimeOperation<CreateChatCompletionRequest, ChatCompletionResponse>& CreateChatCompletionStream() {
  static const auto op = Runtime<CreateChatCompletionRequest, ChatCompletionResponse>(
      "zarnruntime.create_chat_completion_stream", Target::kCreateChatCompletionsStream);
  return op;
}

// The operation name and the target are spelled independently: create_content_generation_task here
// is CreateContentsGenerationsTasks as a target, so neither can be worked out from the other.
const RuntimeOperation<CreateContentGenerationTaskRequest, CreateContentGenerationTaskResponse>&
CreateContentGenerationTask() {
  static const auto op = Runtime<CreateContentGenerationTaskRequest, CreateContentGenerationTaskResponse>(
      "zarnruntime.create_content_generation_task", Target::kCreateContentsGenerationsTasks);
  return op;
}

const RuntimeOperation<GetContentGenerationTaskRequest, GetContentGenerationTaskResponse>& GetContentGenerationTask() {
  static const auto op = Runtime<GetContentGenerationTaskRequest, GetContentGenerationTaskResponse>(
      "zarnruntime.get_content_generation_task", Target::kGetContentsGenerationsTask);
  return op;
}

const RuntimeOperation<ListContentGenerationTasksRequest, ListContentGenerationTasksResponse>& ListContentGenerationTasks() {
  static const auto op = Runtime<ListContentGenerationTasksRequest, ListContentGenerationTasksResponse>(
      "zarnruntime.list_content_generation_tasks", Target::kListContentsGenerationsTasks);
  return op;
}

const RuntimeOperation<DeleteContentGenerationTaskRequest, DeleteContentGenerationTaskResponse>&
DeleteContentGenerationTask() {
  static const auto op = Runtime<DeleteContentGenerationTaskRequest, DeleteContentGenerationTaskResponse>(
      "zarnruntime.delete_content_generation_task", Target::kDeleteContentsGenerationsTask);
  return op;
}

const RuntimeOperation<EmbeddingRequest, EmbeddingResponse>& CreateEmbeddings() {
  static const auto op =
      Runtime<EmbeddingRequest, EmbeddingResponse>("zarnruntime.create_embeddings", Target::kCreateEmbeddings);
  return op;
}

const RuntimeOperation<GenerateImagesRequest, GenerateImagesResponse>& GenerateImages() {
  static const auto op =
      Runtime<GenerateImagesRequest, GenerateImagesResponse>("zarnruntime.generate_images", Target::kCreateImageGeneration);
  return op;
}

// Unlike the chat stream, the response type here is one event of the stream and not the whole
// answer.
const RuntimeOperation<GenerateImagesRequest, GenerateImagesStreamEvent>& GenerateImagesStream() {
  static const auto op = Runtime<GenerateImagesRequest, GenerateImagesStreamEvent>(
      "zarnruntime.generate_images_stream", Target::kCreateImageGenerationStream);
  return op;
}

const RuntimeOperation<::responses::ResponsesRequest, ::responses::ResponseObject>& CreateResponses() {
  static const auto op = Runtime<::responses::ResponsesRequest, ::responses::ResponseObject>(
      "zarnruntime.create_responses", Target::kCreateResponses);
  return op;
}

const RuntimeOperation<::responses::ResponsesRequest, ::responses::ResponseObject>& CreateResponsesStream() {
  static const auto op = Runtime<::responses::ResponsesRequest, ::responses::ResponseObject>(
      "zarnruntime.create_responses_stream", Target::kCreateResponsesStream);
  return op;
}

// Fetches a single response by its id in spite of the plural, which follows the target's name;
// DeleteResponse is singular on both sides.
const RuntimeOperation<GetResponseRequest, ::responses::ResponseObject>& GetResponses() {
  static const auto op =
      Runtime<GetResponseRequest, ::responses::ResponseObject>("zarnruntime.get_responses", Target::kGetResponses);
  return op;
}

const RuntimeOperation<DeleteResponseRequest, ::responses::DeleteResponseResponse>& DeleteResponse() {
  static const auto op = Runtime<DeleteResponseRequest, ::responses::DeleteResponseResponse>(
      "zarnruntime.delete_response", Target::kDeleteResponse);
  return op;
}

const RuntimeOperation<ListResponseInputItemsRequest, ::responses::ListInputItemsResponse>& ListResponseInputItems() {
  static const auto op = Runtime<ListResponseInputItemsRequest, ::responses::ListInputItemsResponse>(
      "zarnruntime.list_response_input_items", Target::kListResponseInputItems);
  return op;
}

// The casts mark the dropped references as intended. A new operation needs a line here too, or it
// stays out of the registry until something calls its accessor. A second run adds nothing, because
// the statics already exist.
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

// These are the four structs the header defines with ZARN_RECORD; the aliased runtime records and
// the Responses messages have no line here. A record added there follows the same pairing.
ZARN_RECORD_CODEC(DeleteContentGenerationTaskResponse);
ZARN_RECORD_CODEC(GetResponseRequest);
ZARN_RECORD_CODEC(DeleteResponseRequest);
ZARN_RECORD_CODEC(ListResponseInputItemsRequest);

}  // namespace zarn::apis::zarnruntime
