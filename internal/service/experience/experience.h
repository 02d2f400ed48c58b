// The experience service: the one object behind `+gen`, `+chat`,
// `+understand` and the `gen` and `chat` sub-commands. It turns a prompt,
// optional input assets and generation or chat parameters into data-plane
// operations of the operation table, invoked through the platform client's
// RawInvoker, and turns the answers into the result records the commands
// print. It keeps no state beyond its invoker,
// so one instance serves any number of calls; a test swaps the invoker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"
#include "internal/apis/zarnruntime/zarnruntime.h"
#include "internal/service/experience/assets.h"

namespace responses {
class ResponsesCaching;
// The JSON form the chat commands print for the echoed caching settings:
// the type's name (a name this build does not know as it came) and prefix.
zarn::reflect::Value ZarnEncode(const ResponsesCaching& caching);
zarn::Error ZarnDecode(const nlohmann::json& j, ResponsesCaching& out);
}  // namespace responses

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::experience {

// --- Content-generation tasks. ---

struct VideoTaskStatus {
  std::string Phase;
  std::string Message;
  std::string Code;
};
ZARN_RECORD(VideoTaskStatus,
            ZARN_FIELD(Phase, "phase", kOmitEmpty),
            ZARN_FIELD(Message, "message", kOmitEmpty),
            ZARN_FIELD(Code, "code", kOmitEmpty));

// A task's token counts as printed: each left out when zero.
struct VideoUsageView {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
};
ZARN_RECORD(VideoUsageView,
            ZARN_FIELD(PromptTokens, "prompt_tokens", kOmitEmpty),
            ZARN_FIELD(CompletionTokens, "completion_tokens", kOmitEmpty),
            ZARN_FIELD(TotalTokens, "total_tokens", kOmitEmpty));

struct VideoTask {
  std::string ID;
  std::string Prompt;
  std::string Model;
  VideoTaskStatus Status;
  std::string OutputURL;
  std::string LocalPath;
  std::string Ratio;
  std::string Resolution;
  int64_t Duration = 0;
  int64_t Frames = 0;
  bool GenerateAudio = false;
  std::optional<VideoUsageView> Usage;
  std::string SubdivisionLevel;
  std::string FileFormat;
  std::string RevisedPrompt;
  std::vector<std::string> Tools;
  std::string SafetyIdentifier;
};
ZARN_RECORD(VideoTask,
            ZARN_FIELD(ID, "id"),
            ZARN_FIELD(Prompt, "prompt", kOmitEmpty),
            ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(Status, "status"),
            ZARN_FIELD(OutputURL, "output_url", kOmitEmpty),
            ZARN_FIELD(LocalPath, "local_path", kOmitEmpty),
            ZARN_FIELD(Ratio, "ratio", kOmitEmpty),
            ZARN_FIELD(Resolution, "resolution", kOmitEmpty),
            ZARN_FIELD(Duration, "duration", kOmitEmpty),
            ZARN_FIELD(Frames, "frames", kOmitEmpty),
            ZARN_FIELD(GenerateAudio, "generate_audio", kOmitEmpty),
            ZARN_FIELD(Usage, "usage", kOmitEmpty),
            ZARN_FIELD(SubdivisionLevel, "subdivisionlevel", kOmitEmpty),
            ZARN_FIELD(FileFormat, "fileformat", kOmitEmpty),
            ZARN_FIELD(RevisedPrompt, "revised_prompt", kOmitEmpty),
            ZARN_FIELD(Tools, "tools", kOmitEmpty),
            ZARN_FIELD(SafetyIdentifier, "safety_identifier", kOmitEmpty));

struct CreateVideoTaskInput {
  std::string Name;  // not sent
  std::string Prompt;
  std::string Model;
  std::string Version;  // not sent
  std::string Ratio;
  std::string Resolution;
  std::optional<int64_t> Duration;
  std::optional<int64_t> Frames;
  std::optional<int64_t> Seed;
  std::optional<bool> Watermark;
  std::optional<bool> GenerateAudio;
  std::vector<ParsedAsset> Inputs;  // already materialized
  std::optional<bool> CameraFixed;
  std::optional<bool> ReturnLastFrame;
  std::optional<bool> Draft;
  std::string ServiceTier;
  std::string SafetyIdentifier;
  std::optional<int64_t> ExecutionExpiresAfter;
  std::optional<int64_t> Priority;
  std::vector<std::string> Tools;
  std::string CallbackUrl;
  nlohmann::json ExtraBody;  // an object, or null
};

struct GetVideoTaskInput {
  std::string ID;
};
struct DeleteGenerationTaskInput {
  std::string ID;
};
struct DeleteGenerationTaskResult {
  std::string ID;
  bool Deleted = false;
};
ZARN_RECORD(DeleteGenerationTaskResult, ZARN_FIELD(ID, "id"), ZARN_FIELD(Deleted, "deleted"));

struct ListGenerationTasksInput {
  std::optional<int64_t> PageNum;
  std::optional<int64_t> PageSize;
  std::string Status;
  std::vector<std::string> TaskIDs;
  std::string Model;
  std::string ServiceTier;
};
// A task's outputs as printed: each address left out when empty.
struct VideoContentView {
  std::string VideoURL;
  std::string LastFrameURL;
  std::string FileURL;
};
ZARN_RECORD(VideoContentView,
            ZARN_FIELD(VideoURL, "video_url", kOmitEmpty),
            ZARN_FIELD(LastFrameURL, "last_frame_url", kOmitEmpty),
            ZARN_FIELD(FileURL, "file_url", kOmitEmpty));

// One listed task as the list prints it: the answer's members in its own
// order, empty ones left out; the content and the usage appear when the
// answer carries them.
struct ListedTaskView {
  std::string ID;
  std::string Model;
  std::string SafetyIdentifier;
  std::string Status;
  std::optional<apis::zarnruntime::ContentGenerationError> FailureReason;
  std::optional<VideoContentView> Content;
  std::optional<VideoUsageView> Usage;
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
  std::vector<apis::zarnruntime::ContentGenerationTool> Tools;
};
ZARN_RECORD(ListedTaskView,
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

struct ListGenerationTasksResult {
  int64_t Total = 0;
  std::vector<nlohmann::ordered_json> Items;
};
ZARN_RECORD(ListGenerationTasksResult,
            ZARN_FIELD(Total, "total", kOmitEmpty),
            ZARN_FIELD(Items, "items", kOmitEmpty));

// --- Images. ---

struct CreateImageTaskInput {
  std::string Prompt;
  std::string Model;
  std::string Version;  // not sent
  std::string Size;
  std::string Ratio;  // not sent
  std::optional<int64_t> ImageCount;
  std::optional<int64_t> Seed;
  std::optional<bool> Watermark;
  nlohmann::json Image;  // null, one text, or a list of texts
  std::optional<double> GuidanceScale;
  std::optional<bool> OptimizePrompt;
  std::string OutputFormat;
  std::vector<std::string> Tools;
  std::string ResponseFormat;
  std::string PromptThinking;
  std::string PromptMode;
  std::string SequentialImageGeneration;
};

struct ImageGenerationItem {
  std::string URL;
  std::string B64JSON;
  std::string RevisedPrompt;
};
ZARN_RECORD(ImageGenerationItem,
            ZARN_FIELD(URL, "url", kOmitEmpty),
            ZARN_FIELD(B64JSON, "b64_json", kOmitEmpty),
            ZARN_FIELD(RevisedPrompt, "revised_prompt", kOmitEmpty));

struct ImageGenerationResult {
  std::string Status;
  std::string Model;
  std::string Prompt;
  std::vector<ImageGenerationItem> Items;
  int64_t CreatedAt = 0;
};
ZARN_RECORD(ImageGenerationResult,
            ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(Prompt, "prompt", kOmitEmpty),
            ZARN_FIELD(Items, "items", kOmitEmpty),
            ZARN_FIELD(CreatedAt, "created_at", kOmitEmpty));

// The final usage of an image stream as printed: each count left out when
// zero.
struct ImageUsageView {
  int64_t GeneratedImages = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
};
ZARN_RECORD(ImageUsageView,
            ZARN_FIELD(GeneratedImages, "generated_images", kOmitEmpty),
            ZARN_FIELD(OutputTokens, "output_tokens", kOmitEmpty),
            ZARN_FIELD(TotalTokens, "total_tokens", kOmitEmpty));

struct ImageStreamDelta {
  std::string EventType;
  std::string Model;
  int64_t Created = 0;
  int64_t ImageIndex = 0;
  std::string URL;
  std::string B64JSON;
  std::string Size;
  std::string ErrorCode;
  std::string ErrorMessage;
  std::optional<ImageUsageView> FinalUsage;
  std::vector<std::string> FinalTools;
  std::string Raw;  // the event's data text; never written
};
ZARN_RECORD(ImageStreamDelta,
            ZARN_FIELD(EventType, "event_type", kOmitEmpty),
            ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(Created, "created", kOmitEmpty),
            ZARN_FIELD(ImageIndex, "image_index", kOmitEmpty),
            ZARN_FIELD(URL, "url", kOmitEmpty),
            ZARN_FIELD(B64JSON, "b64_json", kOmitEmpty),
            ZARN_FIELD(Size, "size", kOmitEmpty),
            ZARN_FIELD(ErrorCode, "error_code", kOmitEmpty),
            ZARN_FIELD(ErrorMessage, "error_message", kOmitEmpty),
            ZARN_FIELD(FinalUsage, "final_usage", kOmitEmpty),
            ZARN_FIELD(FinalTools, "final_tools", kOmitEmpty),
            ZARN_FIELD(Raw, "", kSkip));

using ImageDeltaFunc = std::function<Error(const ImageStreamDelta&)>;

// --- Generation. ---

struct GenerateInput {
  std::string Prompt;
  std::string Model;
  std::string Modality;  // "image", "video" or empty (derived from the model)
  std::vector<std::string> Inputs;
  std::string Name;
  std::string Version;
  std::string Size;
  std::string Ratio;
  std::string Resolution;
  std::optional<int64_t> ImageCount;
  std::optional<int64_t> Duration;
  std::optional<int64_t> Frames;
  std::optional<int64_t> Seed;
  std::optional<bool> Watermark;
  std::optional<bool> GenerateAudio;
  std::optional<double> GuidanceScale;
  std::optional<bool> OptimizePrompt;
  std::string OutputFormat;
  std::string ResponseFormat;
  std::string PromptThinking;
  std::string PromptMode;
  std::string SequentialImageGeneration;
  std::optional<bool> CameraFixed;
  std::optional<bool> ReturnLastFrame;
  std::optional<bool> Draft;
  std::string ServiceTier;
  std::string SafetyIdentifier;
  std::string CallbackUrl;
  std::optional<int64_t> ExecutionExpiresAfter;
  std::optional<int64_t> Priority;
  nlohmann::json ExtraBody;  // an object, or null
  std::vector<std::string> Tools;
  bool Wait = false;
  std::chrono::nanoseconds PollInterval{0};  // zero or less: 2 s
  std::chrono::nanoseconds Timeout{0};       // zero or less: 600 s
  bool Force = false;
};

struct GenerateOutput {
  std::string Kind;
  std::string Model;
  std::string Prompt;
  std::string Input;
  std::string TaskID;
  std::string Status;
  std::string Message;
  std::string OutputURL;
  std::vector<std::string> OutputURLs;
  std::string LocalPath;
  std::vector<std::string> LocalPaths;
  std::optional<VideoTask> Task;
  std::optional<ImageGenerationResult> Images;
  std::vector<std::string> Warnings;
};
ZARN_RECORD(GenerateOutput,
            ZARN_FIELD(Kind, "kind"),
            ZARN_FIELD(Model, "model"),
            ZARN_FIELD(Prompt, "prompt", kOmitEmpty),
            ZARN_FIELD(Input, "input", kOmitEmpty),
            ZARN_FIELD(TaskID, "task_id", kOmitEmpty),
            ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(Message, "message", kOmitEmpty),
            ZARN_FIELD(OutputURL, "output_url", kOmitEmpty),
            ZARN_FIELD(OutputURLs, "output_urls", kOmitEmpty),
            ZARN_FIELD(LocalPath, "local_path", kOmitEmpty),
            ZARN_FIELD(LocalPaths, "local_paths", kOmitEmpty),
            ZARN_FIELD(Task, "task", kOmitEmpty),
            ZARN_FIELD(Images, "images", kOmitEmpty),
            ZARN_FIELD(Warnings, "warnings", kOmitEmpty));

// --- Chat over the Responses API. ---

struct CreateResponsesInput {
  std::string Prompt;
  std::string Model;
  std::vector<std::string> Inputs;  // asset references
  std::string PreviousResponseID;
  std::string Instructions;
  std::optional<double> Temperature;
  std::optional<double> TopP;
  std::optional<int64_t> MaxOutputTokens;
  std::optional<bool> Store;
  std::string ReasoningEffort;
  std::vector<nlohmann::json> Tools;  // each sent as given
  std::string ToolChoice;
  std::optional<int64_t> MaxToolCalls;
  std::string Caching;
  std::optional<bool> CachePrefix;
  std::string Thinking;
  std::optional<int64_t> ExpireAt;
  std::string TextFormat;
  std::optional<std::string> TextSchema;  // the schema file's bytes, unparsed
  std::string TextSchemaName;
  std::optional<bool> TextStrict;
};

// Token counts as the chat commands print them: prompt_tokens,
// completion_tokens, total_tokens, all always written.
struct CompletionUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
};
ZARN_RECORD(CompletionUsage,
            ZARN_FIELD(PromptTokens, "prompt_tokens"),
            ZARN_FIELD(CompletionTokens, "completion_tokens"),
            ZARN_FIELD(TotalTokens, "total_tokens"));


struct ResponsesThinkingEcho {
  std::string Type;
};
ZARN_RECORD(ResponsesThinkingEcho, ZARN_FIELD(Type, "type", kOmitEmpty));

struct ResponsesReasoningEcho {
  std::string Effort;
};
ZARN_RECORD(ResponsesReasoningEcho, ZARN_FIELD(Effort, "effort", kOmitEmpty));

struct ResponsesIncompleteDetailsEcho {
  std::string Reason;
};
ZARN_RECORD(ResponsesIncompleteDetailsEcho, ZARN_FIELD(Reason, "reason", kOmitEmpty));

// The compact form of one response that the chat commands print.
struct ResponsesResult {
  std::string ID;
  std::string Model;
  std::string Content;
  std::string ReasoningContent;
  std::optional<CompletionUsage> Usage;
  std::vector<nlohmann::json> FunctionCalls;  // output items as received
  std::string Object;
  std::string Status;
  int64_t CreatedAt = 0;
  std::optional<bool> Store;
  int64_t ExpireAt = 0;
  std::string PreviousResponseID;
  // The caching settings the answer echoes: the answer's own message, held
  // by pointer so this header need not read the generated schema; written
  // as {"type", "prefix"}, each left out when unset.
  std::shared_ptr<::responses::ResponsesCaching> Caching;
  std::optional<ResponsesThinkingEcho> Thinking;
  std::optional<ResponsesReasoningEcho> Reasoning;
  std::optional<ResponsesIncompleteDetailsEcho> IncompleteDetails;
  std::string TextFormat;
};
ZARN_RECORD(ResponsesResult,
            ZARN_FIELD(ID, "id", kOmitEmpty),
            ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(Content, "content", kOmitEmpty),
            ZARN_FIELD(ReasoningContent, "reasoning_content", kOmitEmpty),
            ZARN_FIELD(Usage, "usage", kOmitEmpty),
            ZARN_FIELD(FunctionCalls, "function_calls", kOmitEmpty),
            ZARN_FIELD(Object, "object", kOmitEmpty),
            ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(CreatedAt, "created_at", kOmitEmpty),
            ZARN_FIELD(Store, "store", kOmitEmpty),
            ZARN_FIELD(ExpireAt, "expire_at", kOmitEmpty),
            ZARN_FIELD(PreviousResponseID, "previous_response_id", kOmitEmpty),
            ZARN_FIELD(Caching, "caching", kOmitEmpty),
            ZARN_FIELD(Thinking, "thinking", kOmitEmpty),
            ZARN_FIELD(Reasoning, "reasoning", kOmitEmpty),
            ZARN_FIELD(IncompleteDetails, "incomplete_details", kOmitEmpty),
            ZARN_FIELD(TextFormat, "text_format", kOmitEmpty));

struct GetResponsesInput {
  std::string ID;
  std::vector<std::string> Include;
};

struct DeleteResponseInput {
  std::string ID;
};
// {"id", "deleted"}, both always written.
struct DeleteResponseResult {
  std::string ID;
  bool Deleted = false;
};
ZARN_RECORD(DeleteResponseResult, ZARN_FIELD(ID, "id"), ZARN_FIELD(Deleted, "deleted"));

struct ListInputItemsInput {
  std::string ID;
  std::string After;
  std::string Before;
  std::optional<int32_t> Limit;
  std::string Order;
  std::vector<std::string> Include;
};
struct ListInputItemsResult {
  std::string Object;
  nlohmann::json Data;  // a list of objects, or null when there are none
  std::string FirstID;
  std::string LastID;
  bool HasMore = false;
};
ZARN_RECORD(ListInputItemsResult,
            ZARN_FIELD(Object, "object", kOmitEmpty),
            ZARN_FIELD(Data, "data"),
            ZARN_FIELD(FirstID, "first_id", kOmitEmpty),
            ZARN_FIELD(LastID, "last_id", kOmitEmpty),
            ZARN_FIELD(HasMore, "has_more"));

// One decoded event of a streamed response. Content, ReasoningContent and
// FunctionCallArgs are this event's pieces; the Final fields are what the
// closing events announce.
struct ChatStreamDelta {
  std::string Content;
  std::string ReasoningContent;
  std::string FunctionCallArgs;
  std::string EventType;
  std::string_view RawEvent;  // the event's trimmed data text, valid while the callback runs
  // Set instead of RawEvent on an output-text delta handed over already
  // read: writes its JSON text, for the few readers that show it.
  std::function<std::string()> WriteRawEvent;
  std::string FinalResponseID;
  std::optional<CompletionUsage> FinalUsage;
  std::string FinalContent;
  std::string FinalReasoning;
  bool Incomplete = false;

  // The event's data text, however it came.
  std::string RawText() const { return WriteRawEvent ? WriteRawEvent() : std::string(RawEvent); }
};

using ChatDeltaFunc = std::function<Error(const ChatStreamDelta&)>;

// --- Understanding. ---

// One understanding request: a built-in sub-skill (or none, to route by the
// first input's kind) over input assets, sent as a Responses call.
struct UnderstandInput {
  std::string SubSkill;
  std::string Prompt;
  std::vector<std::string> Inputs;
  std::string Model;
  std::string SystemPromptOverride;
  std::string SystemPromptAppend;
  std::optional<double> Temperature;
  std::optional<double> TopP;
  std::optional<int64_t> MaxOutputTokens;
  std::string ReasoningEffort;
  std::string Thinking;
  std::optional<bool> Store;
};

// Whether `name` is a built-in sub-skill (exact comparison).
bool IsUnderstandSubSkill(std::string_view name);
// The built-in sub-skill names in ascending order.
std::vector<std::string> UnderstandSubSkills();

// The service. Every operation takes the caller's context first.
class Service {
 public:
  virtual ~Service() = default;

  virtual Result<VideoTask> CreateContentGenerationTask(const Ctx& ctx, const CreateVideoTaskInput& in) = 0;
  virtual Result<DeleteGenerationTaskResult> DeleteContentGenerationTask(const Ctx& ctx,
                                                                         const DeleteGenerationTaskInput& in) = 0;
  virtual Result<GenerateOutput> Generate(const Ctx& ctx, const GenerateInput& in) = 0;
  virtual Result<ImageGenerationResult> GenerateImages(const Ctx& ctx, const CreateImageTaskInput& in) = 0;
  virtual Error GenerateImagesStream(const Ctx& ctx, const CreateImageTaskInput& in, const ImageDeltaFunc& fn) = 0;
  virtual Error GenerateStream(const Ctx& ctx, const GenerateInput& in, const ImageDeltaFunc& fn) = 0;
  virtual Result<VideoTask> GetContentGenerationTask(const Ctx& ctx, const GetVideoTaskInput& in) = 0;
  virtual Result<ListGenerationTasksResult> ListContentGenerationTasks(const Ctx& ctx,
                                                                      const ListGenerationTasksInput& in) = 0;

  virtual Result<ResponsesResult> CreateResponses(const Ctx& ctx, const CreateResponsesInput& in) = 0;
  // Hands each decoded event to `fn`; no error at the normal end of the
  // stream, else the first one (fn's included).
  virtual Error StreamResponses(const Ctx& ctx, const CreateResponsesInput& in, const ChatDeltaFunc& fn) = 0;
  virtual Result<ResponsesResult> GetResponses(const Ctx& ctx, const GetResponsesInput& in) = 0;
  virtual Result<DeleteResponseResult> DeleteResponse(const Ctx& ctx, const DeleteResponseInput& in) = 0;
  virtual Result<ListInputItemsResult> ListResponseInputItems(const Ctx& ctx, const ListInputItemsInput& in) = 0;

  virtual Result<ResponsesResult> Understand(const Ctx& ctx, const UnderstandInput& in) = 0;
  virtual Error StreamUnderstand(const Ctx& ctx, const UnderstandInput& in, const ChatDeltaFunc& fn) = 0;
};

// A service over `invoker`; the streaming operations also need it to
// stream (Streams()), checked on each call.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

// "image" or "video": the explicit modality (trimmed, any case), else the
// family of the model name. Errors: validation
// "invalid --modality ...; must be image or video", and the "unsupported"
// exit error when the model name tells nothing (endpoint ids).
Result<std::string> ResolveModality(std::string_view modality, std::string_view model);

}  // namespace zarn::experience
