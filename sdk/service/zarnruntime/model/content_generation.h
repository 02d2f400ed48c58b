// Content-generation task records of the data plane (video and other
// long-running generation).
#pragma once

#include "sdk/service/zarnruntime/model/image.h"

namespace halvex::zarnruntime::model {

// One-string records such as this one give the address its own JSON object, so an image goes out
// as {"url": "..."} and not as a bare string. The key has no kOmitEmpty, so an empty URL is still
// written.
struct ImageURL {
  std::string URL;
};
ZARN_RECORD(ImageURL, ZARN_FIELD(URL, "url"));
struct AudioUrl {
  std::string URL;
};
ZARN_RECORD(AudioUrl, ZARN_FIELD(URL, "url"));
struct VideoUrl {
  std::string URL;
};
ZARN_RECORD(VideoUrl, ZARN_FIELD(URL, "url"));
// Names another task by its id alone. Nothing of that task is copied here, so the id has to come
// from an earlier create, get or list reply.
struct DraftTask {
  std::string ID;
};
ZARN_RECORD(DraftTask, ZARN_FIELD(ID, "id"));

// One piece of the input. Type is written every time, while each payload member is left out when
// unset. Nothing in the record ties Type to the payload, so the caller sets the matching member
// and leaves the others empty.
struct CreateContentGenerationContentItem {
  std::string Type;
  std::optional<std::string> Text;
  // The model:: prefix is needed: inside the struct the member ImageURL hides the type of the same
  // name. DraftTask below is qualified for the same reason.
  std::optional<model::ImageURL> ImageURL;
  std::optional<model::AudioUrl> AudioURL;
  std::optional<model::VideoUrl> VideoURL;
  std::optional<std::string> Role;
  std::optional<model::DraftTask> DraftTask;
};
ZARN_RECORD(CreateContentGenerationContentItem, ZARN_FIELD(Type, "type"), ZARN_FIELD(Text, "text", kOmitEmpty),
            ZARN_FIELD(ImageURL, "image_url", kOmitEmpty), ZARN_FIELD(AudioURL, "audio_url", kOmitEmpty),
            ZARN_FIELD(VideoURL, "video_url", kOmitEmpty), ZARN_FIELD(Role, "role", kOmitEmpty),
            ZARN_FIELD(DraftTask, "draft_task", kOmitEmpty));

// Model and Content are the required part: their keys have no kOmitEmpty and are written even when
// empty. The other settings are optional, so a caller who leaves one unset sends no key for it and
// the service decides the value.
struct CreateContentGenerationTaskRequest {
  std::string Model;
  std::vector<CreateContentGenerationContentItem> Content;
  std::optional<std::string> SafetyIdentifier;
  std::optional<std::string> CallbackURL;
  // The optional flags have three states: unset, false and true. Turning one into a plain bool
  // would lose the difference between "not given" and an explicit false.
  std::optional<bool> ReturnLastFrame;
  std::optional<std::string> ServiceTier;
  std::optional<int64_t> ExecutionExpiresAfter;
  std::optional<bool> GenerateAudio;
  std::optional<bool> Draft;
  std::optional<bool> CameraFixed;
  std::optional<bool> Watermark;
  std::optional<int64_t> Seed;
  std::optional<std::string> Resolution;
  std::optional<std::string> Ratio;
  std::optional<int64_t> Duration;
  std::optional<int64_t> Frames;
  std::optional<int64_t> Priority;
  // A plain vector, so "no tools given" and "an empty list of tools" are the same state here, and
  // both leave the key out.
  std::vector<ContentGenerationTool> Tools;
  // Further members, merged into the written object last: each replaces a
  // member of the same name. Integers stay exact.
  JSONObject ExtraBody;

  // The members and ExtraBody as one object, keys in byte order.
  zarn::Result<std::string> MarshalJSON() const;
};
// ExtraBody is listed with an empty key and kSkip, so the field-by-field codec passes over it and
// MarshalJSON has to merge it. With Seed = 3 and an ExtraBody member "seed" of 7, the written
// object holds "seed": 7. A new member needs both a line in the struct and an entry here, or it
// never reaches the wire.
ZARN_RECORD(CreateContentGenerationTaskRequest, ZARN_FIELD(Model, "model"), ZARN_FIELD(Content, "content"),
            ZARN_FIELD(SafetyIdentifier, "safety_identifier", kOmitEmpty),
            ZARN_FIELD(CallbackURL, "callback_url", kOmitEmpty),
            ZARN_FIELD(ReturnLastFrame, "return_last_frame", kOmitEmpty),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty),
            ZARN_FIELD(ExecutionExpiresAfter, "execution_expires_after", kOmitEmpty),
            ZARN_FIELD(GenerateAudio, "generate_audio", kOmitEmpty), ZARN_FIELD(Draft, "draft", kOmitEmpty),
            ZARN_FIELD(CameraFixed, "camera_fixed", kOmitEmpty), ZARN_FIELD(Watermark, "watermark", kOmitEmpty),
            ZARN_FIELD(Seed, "seed", kOmitEmpty), ZARN_FIELD(Resolution, "resolution", kOmitEmpty),
            ZARN_FIELD(Ratio, "ratio", kOmitEmpty), ZARN_FIELD(Duration, "duration", kOmitEmpty),
            ZARN_FIELD(Frames, "frames", kOmitEmpty), ZARN_FIELD(Priority, "priority", kOmitEmpty),
            ZARN_FIELD(Tools, "tools", kOmitEmpty), ZARN_FIELD(ExtraBody, "", kSkip));

// Carries the id of the new task and no result. The id is what the get and delete requests below
// take.
struct CreateContentGenerationTaskResponse {
  std::string ID;
  std::optional<std::string> SafetyIdentifier;
  // ReplyHeaderOf in header.h finds this member by its exact name at compile time. Under another
  // name the record would still build, but the lookup would give null.
  ReplyHeader HttpHeader;
};
ZARN_RECORD(CreateContentGenerationTaskResponse, ZARN_FIELD(ID, "id"),
            ZARN_FIELD(SafetyIdentifier, "safety_identifier", kOmitEmpty), ZARN_FIELD(HttpHeader));

struct GetContentGenerationTaskRequest {
  std::string ID;
};
ZARN_RECORD(GetContentGenerationTaskRequest, ZARN_FIELD(ID, "id"));

struct DeleteContentGenerationTaskRequest {
  std::string ID;
};
ZARN_RECORD(DeleteContentGenerationTaskRequest, ZARN_FIELD(ID, "id"));

// Shared by both task records, under different keys: "error" in a single task's detail and
// "failure_reason" in a listed task.
struct ContentGenerationError {
  std::string Code;
  std::string Message;
};
ZARN_RECORD(ContentGenerationError, ZARN_FIELD(Code, "code"), ZARN_FIELD(Message, "message"));

// The addresses are plain strings without kOmitEmpty, so one that was not given is an empty string
// and not an unset optional. Test for empty before using any of them.
struct Content {
  std::string VideoURL;
  std::string LastFrameURL;
  std::string FileURL;
};
ZARN_RECORD(Content, ZARN_FIELD(VideoURL, "video_url"), ZARN_FIELD(LastFrameURL, "last_frame_url"),
            ZARN_FIELD(FileURL, "file_url"));

// The members that a task's detail and a listed task share, in wire order
// after the error (or failure reason) member.
#define ZARN_TASK_FIELDS_HEAD(error_member, error_key)                                                 \
  ZARN_FIELD(ID, "id"), ZARN_FIELD(Model, "model"), ZARN_FIELD(SafetyIdentifier, "safety_identifier", kOmitEmpty), \
      ZARN_FIELD(Status, "status"), ZARN_FIELD(error_member, error_key, kOmitEmpty), ZARN_FIELD(Content, "content"), \
      ZARN_FIELD(Usage, "usage"), ZARN_FIELD(SubdivisionLevel, "subdivisionlevel", kOmitEmpty),              \
      ZARN_FIELD(FileFormat, "fileformat", kOmitEmpty), ZARN_FIELD(Frames, "frames"),                        \
      ZARN_FIELD(FramesPerSecond, "framespersecond")

// The detail of one task. Its first eleven fields come from ZARN_TASK_FIELDS_HEAD, so they must
// keep the names that macro uses; only the error member's name and key are passed in.
struct GetContentGenerationTaskResponse {
  std::string ID;
  std::string Model;
  std::optional<std::string> SafetyIdentifier;
  std::string Status;
  std::optional<ContentGenerationError> Error;
  // Qualified because the member hides the type name from here on; Usage on the next line needs
  // the same.
  model::Content Content;
  model::Usage Usage;
  std::optional<std::string> SubdivisionLevel;
  std::optional<std::string> FileFormat;
  // Frames and FramesPerSecond are optional, yet the shared head lists them without kOmitEmpty.
  // Unlike SubdivisionLevel and FileFormat, their keys are therefore still written when unset.
  std::optional<int64_t> Frames;
  std::optional<int64_t> FramesPerSecond;
  std::optional<std::string> Resolution;
  std::optional<std::string> Ratio;
  std::optional<int64_t> Duration;
  // The two times are plain integers starting at 0, so 0 also stands for a time that the reply did
  // not give.
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  std::optional<int64_t> Seed;
  std::optional<std::string> RevisedPrompt;
  std::optional<std::string> ServiceTier;
  std::optional<int64_t> ExecutionExpiresAfter;
  std::optional<bool> GenerateAudio;
  std::optional<bool> Draft;
  std::optional<std::string> DraftTaskID;
  std::vector<ContentGenerationTool> Tools;
  ReplyHeader HttpHeader;
};
ZARN_RECORD(GetContentGenerationTaskResponse, ZARN_TASK_FIELDS_HEAD(Error, "error"),
            ZARN_FIELD(Resolution, "resolution", kOmitEmpty), ZARN_FIELD(Ratio, "ratio", kOmitEmpty),
            ZARN_FIELD(Duration, "duration", kOmitEmpty), ZARN_FIELD(CreatedAt, "created_at"),
            ZARN_FIELD(UpdatedAt, "updated_at"), ZARN_FIELD(Seed, "seed", kOmitEmpty),
            ZARN_FIELD(RevisedPrompt, "revised_prompt", kOmitEmpty),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty),
            ZARN_FIELD(ExecutionExpiresAfter, "execution_expires_after", kOmitEmpty),
            ZARN_FIELD(GenerateAudio, "generate_audio", kOmitEmpty), ZARN_FIELD(Draft, "draft", kOmitEmpty),
            ZARN_FIELD(DraftTaskID, "draft_task_id", kOmitEmpty), ZARN_FIELD(Tools, "tools", kOmitEmpty),
            ZARN_FIELD(HttpHeader));

// Every member is left out when empty, so a filter with nothing set adds no condition. TaskIDs is
// a vector, so an empty list means no condition on the id, not "match no task".
struct ListContentGenerationTasksFilter {
  std::optional<std::string> Status;
  std::vector<std::string> TaskIDs;
  std::optional<std::string> Model;
  std::optional<std::string> ServiceTier;
};
ZARN_RECORD(ListContentGenerationTasksFilter, ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(TaskIDs, "task_ids", kOmitEmpty), ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty));

// Unset paging members are not sent, which leaves page and size to the service. A page number of 0
// is a value of its own and differs from an unset one.
struct ListContentGenerationTasksRequest {
  std::optional<int64_t> PageNum;
  std::optional<int64_t> PageSize;
  std::optional<ListContentGenerationTasksFilter> Filter;
};
ZARN_RECORD(ListContentGenerationTasksRequest, ZARN_FIELD(PageNum, "page_num", kOmitEmpty),
            ZARN_FIELD(PageSize, "page_size", kOmitEmpty), ZARN_FIELD(Filter, "filter", kOmitEmpty));

// Close to the detail record but not interchangeable with it: the error sits in FailureReason, and
// there is no Resolution, Ratio or Duration. It has no HttpHeader either, since the headers belong
// to the whole list reply; ReplyHeaderOf gives null for an item.
struct ListContentGenerationTaskItem {
  std::string ID;
  std::string Model;
  std::optional<std::string> SafetyIdentifier;
  std::string Status;
  std::optional<ContentGenerationError> FailureReason;
  model::Content Content;
  model::Usage Usage;
  std::optional<std::string> SubdivisionLevel;
  std::optional<std::string> FileFormat;
  std::optional<int64_t> Frames;
  std::optional<int64_t> FramesPerSecond;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  std::optional<int64_t> Seed;
  std::optional<std::string> RevisedPrompt;
  std::optional<std::string> ServiceTier;
  std::optional<int64_t> ExecutionExpiresAfter;
  std::optional<bool> GenerateAudio;
  std::optional<bool> Draft;
  std::optional<std::string> DraftTaskID;
  std::vector<ContentGenerationTool> Tools;
};
// Uses the same head as the detail record with another error member, so a change to the macro
// alters both records at once. The macro is undefined right after this, its last use, to keep it
// out of files that include this header.
ZARN_RECORD(ListContentGenerationTaskItem, ZARN_TASK_FIELDS_HEAD(FailureReason, "failure_reason"),
            ZARN_FIELD(CreatedAt, "created_at"), ZARN_FIELD(UpdatedAt, "updated_at"),
            ZARN_FIELD(Seed, "seed", kOmitEmpty), ZARN_FIELD(RevisedPrompt, "revised_prompt", kOmitEmpty),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty),
            ZARN_FIELD(ExecutionExpiresAfter, "execution_expires_after", kOmitEmpty),
            ZARN_FIELD(GenerateAudio, "generate_audio", kOmitEmpty), ZARN_FIELD(Draft, "draft", kOmitEmpty),
            ZARN_FIELD(DraftTaskID, "draft_task_id", kOmitEmpty), ZARN_FIELD(Tools, "tools", kOmitEmpty));

#undef ZARN_TASK_FIELDS_HEAD

// Total is read from the reply and not counted from Items. Use Items.size() for the number of
// tasks held here, for instance when looping over one page.
struct ListContentGenerationTasksResponse {
  int64_t Total = 0;
  std::vector<ListContentGenerationTaskItem> Items;
  ReplyHeader HttpHeader;
};
ZARN_RECORD(ListContentGenerationTasksResponse, ZARN_FIELD(Total, "total"), ZARN_FIELD(Items, "items"),
            ZARN_FIELD(HttpHeader));

}  // namespace halvex::zarnruntime::model
