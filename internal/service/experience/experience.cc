// The service object, its content-generation tasks and its image calls.
#include <algorithm>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/zarnruntime/invoker.h"
#include "internal/output/exit.h"
#include "internal/service/experience/experience.h"
#include "internal/service/experience/params.h"
#include "internal/service/experience/service_impl.h"
#include "internal/service/experience/translate.h"
#include "sdk/service/zarnruntime/stream.h"

namespace zarn::experience {

ZARN_RECORD_CODEC(VideoTaskStatus);
ZARN_RECORD_CODEC(VideoUsageView);
ZARN_RECORD_CODEC(VideoTask);
ZARN_RECORD_CODEC(DeleteGenerationTaskResult);
ZARN_RECORD_CODEC(VideoContentView);
ZARN_RECORD_CODEC(ListedTaskView);
ZARN_RECORD_CODEC(ListGenerationTasksResult);
ZARN_RECORD_CODEC(ImageGenerationItem);
ZARN_RECORD_CODEC(ImageGenerationResult);
ZARN_RECORD_CODEC(ImageUsageView);
ZARN_RECORD_CODEC(ImageStreamDelta);
ZARN_RECORD_CODEC(GenerateOutput);

namespace rt = apis::zarnruntime;
namespace rtm = halvex::zarnruntime::model;

namespace {


// The trimmed text, or nothing when it is blank (the key is then not sent).
std::optional<std::string> TrimmedOrNone(std::string_view s) {
  std::string t = Trimmed(s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Matching is exact: no trimming and no case folding. The short forms "first" and "last" become
// the wire names, the three reference roles pass through, and any other text yields nothing, so
// the content item is sent with its role unset instead of failing.
std::optional<std::string> mapAssetRoleToWire(std::string_view role) {
  if (role == "first" || role == "first_frame") return "first_frame";
  if (role == "last" || role == "last_frame") return "last_frame";
  if (role == "reference_image" || role == "reference_video" || role == "reference_audio") return std::string(role);
  return std::nullopt;
}

// Blank names are dropped, so {" a ", ""} gives a single tool "a". Both the video and the image
// request builders use this.
std::vector<rt::ContentGenerationTool> WireTools(const std::vector<std::string>& names) {
  std::vector<rt::ContentGenerationTool> out;
  for (const auto& n : names) {
    std::string t = Trimmed(n);
    if (!t.empty()) out.push_back({t});
  }
  return out;
}

}  // namespace

// Puts the usable assets first, in input order, and the text item last. With no usable asset and a
// blank prompt the result is empty; CreateContentGenerationTask rules that out by requiring a
// prompt first.
std::vector<rt::CreateContentGenerationContentItem> buildVideoContent(std::string_view prompt,
                                                                     const std::vector<ParsedAsset>& assets) {
  std::vector<rt::CreateContentGenerationContentItem> out;
  for (const auto& a : assets) {
    // An asset with the role "none", a blank URL or an unknown kind is skipped silently, not
    // reported as an error.
    if (a.Role == "none" || IsBlank(a.URL) || a.Kind == AssetKind::kUnknown) continue;
    rt::CreateContentGenerationContentItem item;
    switch (a.Kind) {
      case AssetKind::kImage:
        item.Type = "image_url";
        item.ImageURL = rtm::ImageURL{a.URL};
        break;
      case AssetKind::kVideo:
        item.Type = "video_url";
        item.VideoURL = rtm::VideoUrl{a.URL};
        break;
      // Unknown kinds were filtered out above, so this branch stands for audio. A new AssetKind
      // value would also land here and be sent as audio unless it gets its own case.
      default:
        item.Type = "audio_url";
        item.AudioURL = rtm::AudioUrl{a.URL};
        break;
    }
    item.Role = mapAssetRoleToWire(a.Role);
    out.push_back(std::move(item));
  }
  // The check ignores whitespace, but the text is sent exactly as passed in; trimming is left to
  // the caller.
  if (!IsBlank(prompt)) {
    rt::CreateContentGenerationContentItem text;
    text.Type = "text";
    text.Text = std::string(prompt);
    out.push_back(std::move(text));
  }
  return out;
}

namespace {

VideoUsageView VideoUsageViewOf(const rtm::Usage& u) {
  return VideoUsageView{u.PromptTokens, u.CompletionTokens, u.TotalTokens};
}

// The reverse of WireTools: flattens wire tools back to their names, dropping blank ones.
std::vector<std::string> TrimmedToolNames(const std::vector<rt::ContentGenerationTool>& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) {
    std::string type = Trimmed(tool.Type);
    if (!type.empty()) out.push_back(type);
  }
  return out;
}

// Whether the answer object names `key` with a value.
bool Carries(const nlohmann::json& answer, const char* key) {
  // An explicit null counts as absent, the same as a missing key. Anything that is not an object,
  // including the null value passed for an item without a raw counterpart, carries nothing.
  if (!answer.is_object()) return false;
  auto it = answer.find(key);
  return it != answer.end() && !it->is_null();
}

// One listed task as printed; `answered` is the task's object in the
// answer, which says whether it carried a content and a usage.
ListedTaskView listedTaskView(const rt::ListContentGenerationTaskItem& item, const nlohmann::json& answered) {
  ListedTaskView v;
  v.ID = item.ID;
  v.Model = item.Model;
  v.SafetyIdentifier = item.SafetyIdentifier.value_or("");
  v.Status = item.Status;
  v.FailureReason = item.FailureReason;
  // The decoded item holds its content and usage as plain members, which look the same whether the
  // answer left them out or sent them empty. Only the raw object can tell, so the view's fields
  // stay unset unless the key was really there.
  if (Carries(answered, "content")) {
    v.Content = VideoContentView{item.Content.VideoURL, item.Content.LastFrameURL, item.Content.FileURL};
  }
  if (Carries(answered, "usage")) v.Usage = VideoUsageViewOf(item.Usage);
  // From here on, unset optionals flatten to an empty string, zero or false, so the view no longer
  // separates "not reported" from a reported zero: a missing seed and a seed of 0 both give 0.
  v.SubdivisionLevel = item.SubdivisionLevel.value_or("");
  v.FileFormat = item.FileFormat.value_or("");
  v.Frames = item.Frames.value_or(0);
  v.FramesPerSecond = item.FramesPerSecond.value_or(0);
  v.CreatedAt = item.CreatedAt;
  v.UpdatedAt = item.UpdatedAt;
  v.Seed = item.Seed.value_or(0);
  v.RevisedPrompt = item.RevisedPrompt.value_or("");
  v.ServiceTier = item.ServiceTier.value_or("");
  v.ExecutionExpiresAfter = item.ExecutionExpiresAfter.value_or(0);
  v.GenerateAudio = item.GenerateAudio.value_or(false);
  v.Draft = item.Draft.value_or(false);
  v.DraftTaskID = item.DraftTaskID.value_or("");
  // Copied as received, without the trimming and dropping of blanks that
  // mapContentGenerationTaskResult applies to its tools.
  v.Tools = item.Tools;
  return v;
}

}  // namespace

VideoTask mapContentGenerationTaskResult(const rt::GetContentGenerationTaskResponse& r) {
  VideoTask t;
  t.ID = r.ID;
  t.Model = r.Model;
  t.Resolution = r.Resolution.value_or("");
  t.Ratio = r.Ratio.value_or("");
  t.Duration = r.Duration.value_or(0);
  t.Frames = r.Frames.value_or(0);
  t.GenerateAudio = r.GenerateAudio.value_or(false);
  t.SubdivisionLevel = r.SubdivisionLevel.value_or("");
  t.FileFormat = r.FileFormat.value_or("");
  t.RevisedPrompt = r.RevisedPrompt.value_or("");
  t.SafetyIdentifier = r.SafetyIdentifier.value_or("");
  t.Status.Phase = r.Status;
  t.OutputURL = r.Content.VideoURL;
  if (r.Error) {
    t.Status.Code = r.Error->Code;
    // A blank message falls back to the code, so a failed task with a code still shows some text.
    t.Status.Message = IsBlank(r.Error->Message) ? r.Error->Code : r.Error->Message;
  }
  // A task record always has a usage, zero counts when the task reports none.
  t.Usage = VideoUsageViewOf(r.Usage);
  t.Tools = TrimmedToolNames(r.Tools);
  return t;
}

// Validates the input, builds the wire request and submits it. Only the id in the returned task
// comes from the answer; the prompt and model are the trimmed inputs, and later progress has to be
// read with GetContentGenerationTask.
Result<VideoTask> service::CreateContentGenerationTask(const Ctx& ctx, const CreateVideoTaskInput& in) {
  std::string model = Trimmed(in.Model);
  if (model.empty()) return Fail(output::ErrValidation("model is required"));
  std::string prompt = Trimmed(in.Prompt);
  if (prompt.empty()) return Fail(output::ErrValidation("prompt is required"));

  rt::CreateContentGenerationTaskRequest req;
  req.Model = model;
  req.Content = buildVideoContent(prompt, in.Inputs);
  // Blank strings become unset here, while the fields from Duration to Priority are copied as
  // given, with no range check at this level.
  req.Ratio = TrimmedOrNone(in.Ratio);
  req.Resolution = TrimmedOrNone(in.Resolution);
  req.ServiceTier = TrimmedOrNone(in.ServiceTier);
  req.SafetyIdentifier = TrimmedOrNone(in.SafetyIdentifier);
  req.CallbackURL = TrimmedOrNone(in.CallbackUrl);
  req.Duration = in.Duration;
  req.Seed = in.Seed;
  req.Frames = in.Frames;
  req.Watermark = in.Watermark;
  req.GenerateAudio = in.GenerateAudio;
  req.CameraFixed = in.CameraFixed;
  req.ReturnLastFrame = in.ReturnLastFrame;
  req.Draft = in.Draft;
  req.ExecutionExpiresAfter = in.ExecutionExpiresAfter;
  req.Priority = in.Priority;
  req.Tools = WireTools(in.Tools);
  // Iterating with key() is valid only for a JSON object, so any other value, null included, is
  // ignored.
  if (in.ExtraBody.is_object()) {
    for (auto it = in.ExtraBody.begin(); it != in.ExtraBody.end(); ++it) req.ExtraBody[it.key()] = it.value();
  }

  const auto& op = rt::CreateContentGenerationTask();
  auto r = rt::CallRecordWithRaw(ctx, *invoker_, op, req);
  if (r.error) return Fail(translateVideoBlock(r.error));
  // Without an id the task could not be fetched or deleted later, so a successful reply lacking
  // one is turned into an error that includes the raw answer.
  if (!r.response || IsBlank(r.response->ID)) {
    return Fail(InvalidResponse(op, "video generation task was created without a task id", r.raw));
  }
  VideoTask t;
  t.ID = r.response->ID;
  t.Prompt = prompt;
  t.Model = model;
  // Set locally, not read from the answer.
  t.Status.Phase = "queued";
  return t;
}

// Errors are passed on unchanged; the video-specific translation is applied only when a task is
// created.
Result<VideoTask> service::GetContentGenerationTask(const Ctx& ctx, const GetVideoTaskInput& in) {
  auto r = rt::CallRecord(ctx, *invoker_, rt::GetContentGenerationTask(), rt::GetContentGenerationTaskRequest{in.ID});
  if (!r) return Fail(r.error());
  return mapContentGenerationTaskResult(*r);
}

Result<ListGenerationTasksResult> service::ListContentGenerationTasks(const Ctx& ctx,
                                                                    const ListGenerationTasksInput& in) {
  rt::ListContentGenerationTasksRequest req;
  req.PageNum = in.PageNum;
  req.PageSize = in.PageSize;
  rt::ListContentGenerationTasksFilter f;
  f.Status = TrimmedOrNone(in.Status);
  f.Model = TrimmedOrNone(in.Model);
  f.ServiceTier = TrimmedOrNone(in.ServiceTier);
  for (const auto& id : in.TaskIDs) {
    std::string t = Trimmed(id);
    if (!t.empty()) f.TaskIDs.push_back(t);
  }
  // The filter is attached only when at least one criterion survives trimming. A status of " "
  // with task ids {""} therefore sends no filter at all.
  if (f.Status || f.Model || f.ServiceTier || !f.TaskIDs.empty()) req.Filter = f;

  auto r = rt::CallRecordWithRaw(ctx, *invoker_, rt::ListContentGenerationTasks(), req);
  if (r.error) return Fail(r.error);
  ListGenerationTasksResult out;
  out.Total = r.response->Total;
  // Points into r.raw, so it must not be used after r is gone or its raw document has changed.
  const nlohmann::json* answered = nullptr;
  if (auto it = r.raw.find("items"); it != r.raw.end() && it->is_array()) answered = &*it;
  const auto& items = r.response->Items;
  for (size_t i = 0; i < items.size(); ++i) {
    // Decoded and raw items are paired by position, so both lists must keep the same order. If the
    // raw list is missing or shorter, a null stands in and the view gets neither content nor
    // usage.
    const bool known = answered != nullptr && i < answered->size();
    out.Items.push_back(reflect::ToJSON(listedTaskView(items[i], known ? (*answered)[i] : nlohmann::json())));
  }
  return out;
}

Result<DeleteGenerationTaskResult> service::DeleteContentGenerationTask(const Ctx& ctx,
                                                                       const DeleteGenerationTaskInput& in) {
  std::string id = Trimmed(in.ID);
  if (id.empty()) return Fail(output::ErrValidation("task id is required"));
  auto r = rt::CallRecordWithRaw(ctx, *invoker_, rt::DeleteContentGenerationTask(),
                                 rt::DeleteContentGenerationTaskRequest{id});
  if (r.error) return Fail(r.error);
  // The Deleted flag is reported as the answer gave it; a false value is not turned into an error.
  return DeleteGenerationTaskResult{r.response->ID, r.response->Deleted};
}

// --- Images. ---

Result<service::ImageRequest> service::buildImageRequest(const Ctx& ctx, const CreateImageTaskInput& in) {
  // Shared by GenerateImages and GenerateImagesStream, so both apply the same validation and
  // defaults. Besides the wire request it keeps the resolved model and the trimmed prompt, which
  // the callers need for results and error translation.
  std::string model = Trimmed(in.Model);
  if (model.empty()) return Fail(output::ErrValidation("model is required"));
  std::string prompt = Trimmed(in.Prompt);
  if (prompt.empty()) return Fail(output::ErrValidation("prompt is required"));
  ImageRequest out;
  // Runs after both validation checks, so invalid input fails before any model lookup. The
  // resolved value, not the typed one, is sent and later reported.
  out.callable = Catalog(*invoker_, warn_).resolveCallableModelID(ctx, model);
  out.prompt = prompt;
  auto& r = out.wire;
  r.Model = out.callable;
  r.Prompt = prompt;
  r.Image = in.Image;
  r.Size = TrimmedOrNone(in.Size);
  r.Seed = in.Seed;
  r.GuidanceScale = in.GuidanceScale;
  r.Watermark = in.Watermark;
  r.OptimizePrompt = in.OptimizePrompt;
  r.OutputFormat = TrimmedOrNone(in.OutputFormat);
  // Unlike the other optional strings, this one is always sent, with "url" when the input is
  // blank.
  r.ResponseFormat = TrimmedOrNone(in.ResponseFormat).value_or("url");
  // Prompt optimisation options.
  std::string thinking = Trimmed(in.PromptThinking), mode = Trimmed(in.PromptMode);
  // One non-blank value is enough to send the options, and the other then stays unset: a blank
  // thinking value with mode "m" sends only the mode.
  if (!thinking.empty() || !mode.empty()) {
    r.OptimizePromptOptions = rt::OptimizePromptOptions{TrimmedOrNone(thinking), TrimmedOrNone(mode)};
  }
  // Sequential generation.
  std::string seq = Trimmed(in.SequentialImageGeneration);
  // A count that is missing or below 2 is not treated as a request for several images and is never
  // sent.
  bool many = in.ImageCount && *in.ImageCount >= 2;
  // An explicit setting wins over the count. "auto" with a count of 4 sends both, "auto" with 1
  // sends no options, and any other setting with 4 sends the setting alone and drops the count.
  if (!seq.empty()) {
    r.SequentialImageGeneration = seq;
    if (seq == "auto" && many) r.SequentialImageGenerationOptions = rt::SequentialImageGenerationOptions{in.ImageCount};
  } else if (many) {
    // With no explicit setting, a count of 2 or more switches sequential generation on by itself:
    // a count of 4 sends "auto" with 4.
    r.SequentialImageGeneration = "auto";
    r.SequentialImageGenerationOptions = rt::SequentialImageGenerationOptions{in.ImageCount};
  }
  r.Tools = WireTools(in.Tools);
  return out;
}

Result<ImageGenerationResult> service::GenerateImages(const Ctx& ctx, const CreateImageTaskInput& in) {
  auto req = buildImageRequest(ctx, in);
  if (!req) return Fail(req.error());
  const auto& op = rt::GenerateImages();
  auto r = rt::CallRecordWithRaw(ctx, *invoker_, op, req->wire);
  if (r.error) return Fail(translateModelNotFound(r.error, req->callable));
  // An empty list counts as a failure, so a "succeeded" result has at least one item.
  if (r.response->Data.empty()) return Fail(InvalidResponse(op, "image generation returned no images", r.raw));
  ImageGenerationResult out;
  out.Status = "succeeded";
  out.Model = req->callable;
  out.Prompt = req->prompt;
  out.CreatedAt = r.response->Created;
  for (const auto& d : r.response->Data) {
    out.Items.push_back({d.Url.value_or(""), d.B64Json.value_or(""), d.RevisedPrompt.value_or("")});
  }
  return out;
}

// Returns nothing for blank data, text that is not JSON, JSON that is not an object, or an object
// that does not fit the event record. GenerateImagesStream skips such events.
std::optional<ImageStreamDelta> decodeImageStreamDelta(std::string_view data) {
  if (IsBlank(data)) return std::nullopt;
  auto doc = jsonx::Parse(data);
  if (!doc || !doc->is_object()) return std::nullopt;
  rt::GenerateImagesStreamEvent ev;
  if (auto r = reflect::FromJSON(*doc, ev); !r) return std::nullopt;
  ImageStreamDelta d;
  d.EventType = ev.Type;
  d.Model = ev.Model;
  d.Created = ev.Created;
  d.ImageIndex = ev.ImageIndex;
  d.URL = ev.Url.value_or("");
  d.B64JSON = ev.B64Json.value_or("");
  d.Size = ev.Size;
  d.Raw = std::string(data);
  // An error inside an event is handed over as part of the delta. It does not end the stream here,
  // so the callback has to look at these fields.
  if (ev.Error) {
    d.ErrorCode = ev.Error->Code;
    d.ErrorMessage = ev.Error->Message;
  }
  // The final usage and tools are filled only from the completed event; on any other event type
  // they stay unset, even if the event carries them. A completed event without usage leaves
  // FinalUsage unset too.
  if (ev.Type == "image_generation.completed") {
    if (ev.Usage) d.FinalUsage = ImageUsageView{ev.Usage->GeneratedImages, ev.Usage->OutputTokens, ev.Usage->TotalTokens};
    d.FinalTools = TrimmedToolNames(ev.Tools);
  }
  return d;
}

Error service::GenerateImagesStream(const Ctx& ctx, const CreateImageTaskInput& in, const ImageDeltaFunc& fn) {
  auto req = buildImageRequest(ctx, in);
  if (!req) return req.error();
  // Checked after the request is built, so invalid input is reported ahead of missing stream
  // support.
  if (!invoker_->Streams()) return Error::New("image generation stream is not supported by the configured invoker");
  const auto& op = rt::GenerateImagesStream();
  Error err = rt::CallRecordStream(ctx, *invoker_, op, req->wire, [&](const apis::StreamEvent& ev) -> Error {
    auto d = decodeImageStreamDelta(ev.Data);
    // Reporting no error lets an undecodable event pass without failing the call.
    if (!d) return {};
    // The callback's error is returned to the stream call. Without a callback, events are still
    // decoded but then dropped.
    return fn ? fn(*d) : Error();
  });
  // Also runs after a successful stream, so both steps must hand an empty error back unchanged.
  // The check for a non-stream reply comes first, and model-not-found translation works on its
  // result.
  return translateModelNotFound(NotEventStream(op, err), req->callable);
}

// The text has the form "op (protocol/target): what; raw_response=...". The raw answer is included
// whole, without shortening, so a large reply makes a large message.
Error invalidResponseError(const std::string& op_name, const std::string& protocol, const std::string& target,
                           std::string_view what, const nlohmann::json& raw) {
  std::string text = raw.is_null() ? "null" : jsonx::Marshal(raw);
  return output::ErrWithHint(1, "invalid_response",
                             op_name + " (" + protocol + "/" + target + "): " + std::string(what) +
                                 "; raw_response=" + text,
                             "rerun with `--debug` to inspect the full transport request/response logs");
}

// Rewrites only the error type that marks a reply which was not an event stream; every other error
// is returned as it came.
Error notEventStreamError(const Error& err, const std::string& op_name, const std::string& protocol,
                          const std::string& target) {
  const auto* not_stream = AsError<halvex::zarnruntime::NotEventStreamError>(err);
  if (not_stream == nullptr) return err;
  std::string what = "reply is not an event stream";
  // The content type is added in quotes, and left out when the reply had none.
  if (!not_stream->content_type.empty()) what += " (Content-Type " + gofmt::Quote(not_stream->content_type) + ")";
  // The head is wrapped as a JSON string, so it appears quoted and escaped after raw_response even
  // when it is HTML or plain text.
  return invalidResponseError(op_name, protocol, target, what, nlohmann::json(not_stream->head));
}

// The service shares ownership of the invoker, and callers see only the Service interface.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<service>(std::move(invoker));
}

}  // namespace zarn::experience
