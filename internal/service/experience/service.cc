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
ZARN_RECORD_CODEC(VideoTask);
ZARN_RECORD_CODEC(DeleteGenerationTaskResult);
ZARN_RECORD_CODEC(ListGenerationTasksResult);
ZARN_RECORD_CODEC(ImageGenerationItem);
ZARN_RECORD_CODEC(ImageGenerationResult);
ZARN_RECORD_CODEC(ImageStreamDelta);
ZARN_RECORD_CODEC(GenerateOutput);

namespace rt = apis::zarnruntime;

namespace {


// The trimmed text, or nothing when it is blank (the key is then not sent).
std::optional<std::string> TrimmedOrNone(std::string_view s) {
  std::string t = Trimmed(s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Accepts the short and the full frame names, so "first" and "first_frame" both give
// "first_frame"; reference roles pass through. Any other role gives no value, and the content item
// is then built without one.
std::optional<std::string> mapAssetRoleToWire(std::string_view role) {
  if (role == "first" || role == "first_frame") return "first_frame";
  if (role == "last" || role == "last_frame") return "last_frame";
  if (role == "reference_image" || role == "reference_video" || role == "reference_audio") return std::string(role);
  return std::nullopt;
}

// Trims the names and drops blank ones, so a list of only blanks gives an empty tool list.
std::vector<rt::ContentGenerationTool> WireTools(const std::vector<std::string>& names) {
  std::vector<rt::ContentGenerationTool> out;
  for (const auto& n : names) {
    std::string t = Trimmed(n);
    if (!t.empty()) out.push_back({t});
  }
  return out;
}

}  // namespace

// Builds the content list with the assets in their given order and the prompt text last.
std::vector<rt::CreateContentGenerationContentItem> buildVideoContent(std::string_view prompt,
                                                                     const std::vector<ParsedAsset>& assets) {
  namespace rtm = halvex::zarnruntime::model;
  std::vector<rt::CreateContentGenerationContentItem> out;
  for (const auto& a : assets) {
    // An unknown kind has to be dropped here, because the default branch of the switch below
    // treats whatever is left as audio. Role "none" excludes an asset even when it has a URL.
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
      default:
        item.Type = "audio_url";
        item.AudioURL = rtm::AudioUrl{a.URL};
        break;
    }
    // An unrecognised role leaves Role unset but does not drop the asset.
    item.Role = mapAssetRoleToWire(a.Role);
    out.push_back(std::move(item));
  }
  if (!IsBlank(prompt)) {
    rt::CreateContentGenerationContentItem text;
    text.Type = "text";
    text.Text = std::string(prompt);
    out.push_back(std::move(text));
  }
  return out;
}

// Copies a task reply into the service's own type. Prompt is not filled from the reply, and the
// phase is taken over as received, with no mapping of status names.
VideoTask mapContentGenerationTaskResult(const rt::GetContentGenerationTaskResponse& r) {
  VideoTask t;
  t.ID = r.ID;
  t.Model = r.Model;
  t.Resolution = r.Resolution;
  t.Ratio = r.Ratio;
  t.Duration = r.Duration;
  t.Frames = r.Frames;
  t.GenerateAudio = r.GenerateAudio;
  t.SubdivisionLevel = r.SubdivisionLevel;
  t.FileFormat = r.FileFormat;
  t.RevisedPrompt = r.RevisedPrompt;
  t.SafetyIdentifier = r.SafetyIdentifier;
  t.Status.Phase = r.Status;
  if (r.Content) t.OutputURL = r.Content->VideoURL;
  if (r.Error) {
    t.Status.Code = r.Error->Code;
    // A blank message falls back to the code, so a failed task with a code always has some text to
    // show.
    t.Status.Message = IsBlank(r.Error->Message) ? r.Error->Code : r.Error->Message;
  }
  t.Usage = r.Usage;
  for (const auto& tool : r.Tools) {
    std::string type = Trimmed(tool.Type);
    if (!type.empty()) t.Tools.push_back(type);
  }
  return t;
}

// Checks the input, sends the request and returns a task assembled mostly from the input. The
// model goes out as trimmed text, without the catalogue lookup that buildImageRequest does.
Result<VideoTask> service::CreateContentGenerationTask(const Ctx& ctx, const CreateVideoTaskInput& in) {
  std::string model = Trimmed(in.Model);
  if (model.empty()) return Fail(output::ErrValidation("model is required"));
  std::string prompt = Trimmed(in.Prompt);
  if (prompt.empty()) return Fail(output::ErrValidation("prompt is required"));

  rt::CreateContentGenerationTaskRequest req;
  req.Model = model;
  req.Content = buildVideoContent(prompt, in.Inputs);
  req.Ratio = TrimmedOrNone(in.Ratio);
  req.Resolution = TrimmedOrNone(in.Resolution);
  req.ServiceTier = TrimmedOrNone(in.ServiceTier);
  req.SafetyIdentifier = TrimmedOrNone(in.SafetyIdentifier);
  req.CallbackURL = TrimmedOrNone(in.CallbackUrl);
  // These fields are copied as they are, without defaults; applyModalityFallbacks is not called
  // here, so a caller that wants defaults has to apply them first.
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
  // Extra keys are copied one by one into the request's ExtraBody; a value that is not an object
  // is ignored.
  if (in.ExtraBody.is_object()) {
    for (auto it = in.ExtraBody.begin(); it != in.ExtraBody.end(); ++it) req.ExtraBody[it.key()] = it.value();
  }

  const auto& op = rt::CreateContentGenerationTask();
  auto r = rt::CallRecordWithRaw(ctx, *invoker_, op, req);
  if (r.error) return Fail(translateVideoBlock(r.error));
  // A reply without an id counts as a failure, since the task could not be fetched or deleted
  // later. The raw reply goes into the error to show what came back.
  if (!r.response || IsBlank(r.response->ID)) {
    return Fail(InvalidResponse(op, "video generation task was created without a task id", r.raw));
  }
  VideoTask t;
  t.ID = r.response->ID;
  t.Prompt = prompt;
  t.Model = model;
  // The phase is set here and not read from the reply; GetContentGenerationTask gives the reported
  // one.
  t.Status.Phase = "queued";
  return t;
}

Result<VideoTask> service::GetContentGenerationTask(const Ctx& ctx, const GetVideoTaskInput& in) {
  auto r = rt::CallRecord(ctx, *invoker_, rt::GetContentGenerationTask(), rt::GetContentGenerationTaskRequest{in.ID});
  // The error is passed on unchanged, without the translateVideoBlock step used at creation.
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
  // The filter is attached only when at least one condition survived trimming, so a listing with
  // blank conditions is sent with no filter instead of an empty one.
  if (f.Status || f.Model || f.ServiceTier || !f.TaskIDs.empty()) req.Filter = f;

  auto r = rt::CallRecordWithRaw(ctx, *invoker_, rt::ListContentGenerationTasks(), req);
  if (r.error) return Fail(r.error);
  ListGenerationTasksResult out;
  out.Total = r.response->Total;
  // Items are turned into JSON straight from the wire record and do not pass through
  // mapContentGenerationTaskResult, so they differ in shape from a fetched VideoTask.
  for (const auto& item : r.response->Items) out.Items.push_back(reflect::ToJSON(item));
  return out;
}

Result<DeleteGenerationTaskResult> service::DeleteContentGenerationTask(const Ctx& ctx,
                                                                       const DeleteGenerationTaskInput& in) {
  std::string id = Trimmed(in.ID);
  // A blank id is refused before any call is made; otherwise the trimmed id is sent.
  if (id.empty()) return Fail(output::ErrValidation("task id is required"));
  auto r = rt::CallRecordWithRaw(ctx, *invoker_, rt::DeleteContentGenerationTask(),
                                 rt::DeleteContentGenerationTaskRequest{id});
  if (r.error) return Fail(r.error);
  return DeleteGenerationTaskResult{r.response->ID, r.response->Deleted};
}

// --- Images. ---

Result<service::ImageRequest> service::buildImageRequest(const Ctx& ctx, const CreateImageTaskInput& in) {
  // Shared by GenerateImages and GenerateImagesStream. Model and prompt are checked before the
  // catalogue lookup, so invalid input costs no call.
  std::string model = Trimmed(in.Model);
  if (model.empty()) return Fail(output::ErrValidation("model is required"));
  std::string prompt = Trimmed(in.Prompt);
  if (prompt.empty()) return Fail(output::ErrValidation("prompt is required"));
  ImageRequest out;
  // May make a catalogue call. If that finds nothing, the trimmed model is used, so an unknown
  // name is only rejected by the generation call itself. The result is kept because both callers
  // also need it for error translation.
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
  // Unlike the other texts, a blank response format is sent as "url" and not left out.
  r.ResponseFormat = TrimmedOrNone(in.ResponseFormat).value_or("url");
  // Prompt optimisation options.
  std::string thinking = Trimmed(in.PromptThinking), mode = Trimmed(in.PromptMode);
  // Either setting is enough to send the options, and the blank one stays unset within them.
  if (!thinking.empty() || !mode.empty()) {
    r.OptimizePromptOptions = rt::OptimizePromptOptions{TrimmedOrNone(thinking), TrimmedOrNone(mode)};
  }
  // Sequential generation.
  std::string seq = Trimmed(in.SequentialImageGeneration);
  // An absent count or a count of 1 asks for a single image and does not turn on sequential
  // generation.
  bool many = in.ImageCount && *in.ImageCount >= 2;
  // An explicit mode wins over the count. "auto" with a count of 4 sends both, while another mode
  // with a count of 4 sends the mode alone and the count is dropped.
  if (!seq.empty()) {
    r.SequentialImageGeneration = seq;
    if (seq == "auto" && many) r.SequentialImageGenerationOptions = rt::SequentialImageGenerationOptions{in.ImageCount};
  } else if (many) {
    // A count without a mode implies "auto": a count of 3 sends "auto" with 3 in the options.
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
  // The translation gets the callable id that was really sent, which can differ from the name the
  // user typed.
  if (r.error) return Fail(translateModelNotFound(r.error, req->callable));
  // A successful reply with no images is an error, so the "succeeded" result below always has at
  // least one item.
  if (r.response->Data.empty()) return Fail(InvalidResponse(op, "image generation returned no images", r.raw));
  ImageGenerationResult out;
  out.Status = "succeeded";
  out.Model = req->callable;
  out.Prompt = req->prompt;
  out.CreatedAt = r.response->Created;
  for (const auto& d : r.response->Data) out.Items.push_back({d.URL, d.B64JSON, d.RevisedPrompt});
  return out;
}

// Decodes one stream event. Blank data, text that is not JSON, a JSON value that is not an object,
// and an object that does not fit the event record all give no value, which GenerateImagesStream
// treats as an event to skip.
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
  d.URL = ev.URL;
  d.B64JSON = ev.B64JSON;
  d.Size = ev.Size;
  // Keeps the event text as received, so fields that are not copied above remain available to the
  // consumer.
  d.Raw = std::string(data);
  if (ev.Error) {
    d.ErrorCode = ev.Error->Code;
    d.ErrorMessage = ev.Error->Message;
  }
  // Usage and tools are taken only from the completed event; on other events they stay empty even
  // if the event carries them.
  if (ev.Type == "image_generation.completed") {
    d.FinalUsage = ev.Usage;
    for (const auto& t : ev.Tools) {
      std::string type = Trimmed(t.Type);
      if (!type.empty()) d.FinalTools.push_back(type);
    }
  }
  return d;
}

Error service::GenerateImagesStream(const Ctx& ctx, const CreateImageTaskInput& in, const ImageDeltaFunc& fn) {
  auto req = buildImageRequest(ctx, in);
  if (!req) return req.error();
  // Streaming is an optional ability of the invoker, found by the cast. It is tested after the
  // request is built, so input errors are reported first. The raw pointer is borrowed from
  // invoker_, which keeps the object alive.
  auto* streamer = dynamic_cast<apis::StreamingIterInvoker*>(invoker_.get());
  if (!streamer) return Error::New("image generation stream is not supported by the configured invoker");
  const auto& op = rt::GenerateImagesStream();
  Error err = rt::CallRecordStream(ctx, *streamer, op, req->wire, [&](const apis::StreamEvent& ev) -> Error {
    auto d = decodeImageStreamDelta(ev.Data);
    // An empty error means success here, so an undecodable event is skipped without being reported
    // as a failure. Without a callback, events are decoded and dropped; an error from the callback
    // is handed back to CallRecordStream.
    if (!d) return {};
    return fn ? fn(*d) : Error();
  });
  // This line also runs after a successful stream, so both translations must hand back an empty
  // error unchanged. The event stream check comes first, on the error as CallRecordStream returned
  // it.
  return translateModelNotFound(NotEventStream(op, err), req->callable);
}

Error invalidResponseError(const std::string& op_name, const std::string& protocol, const std::string& target,
                           std::string_view what, const nlohmann::json& raw) {
  // A null reply is written as "null" without going through Marshal. The whole reply is put in the
  // message, with no limit on its length.
  std::string text = raw.is_null() ? "null" : jsonx::Marshal(raw);
  return output::ErrWithHint(1, "invalid_response",
                             op_name + " (" + protocol + "/" + target + "): " + std::string(what) +
                                 "; raw_response=" + text,
                             "rerun with `--debug` to inspect the full transport request/response logs");
}

// Rewrites only a NotEventStreamError, found with AsError; any other error, including an empty
// one, is returned as it came.
Error notEventStreamError(const Error& err, const std::string& op_name, const std::string& protocol,
                          const std::string& target) {
  const auto* not_stream = AsError<halvex::zarnruntime::NotEventStreamError>(err);
  if (not_stream == nullptr) return err;
  std::string what = "reply is not an event stream";
  // Without a content type the parenthesis is left out, so the message does not show an empty
  // quoted name.
  if (!not_stream->content_type.empty()) what += " (Content-Type " + gofmt::Quote(not_stream->content_type) + ")";
  // The start of the reply is wrapped as a JSON value because invalidResponseError marshals its
  // raw argument.
  return invalidResponseError(op_name, protocol, target, what, nlohmann::json(not_stream->head));
}

// Callers see only the Service interface. The invoker is held by shared pointer, so it lives at
// least as long as the service that uses it.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<service>(std::move(invoker));
}

}  // namespace zarn::experience
