// Generate and GenerateStream: choosing image or video, checking the
// parameters, producing an image at once or creating a video task and, on
// request, waiting for it.
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/service/experience/experience.h"
#include "internal/service/experience/params.h"
#include "internal/service/experience/service_impl.h"

namespace zarn::experience {

namespace {

// Used when the caller gives zero or a negative duration. Together they allow about 300 polls: 600
// seconds at one every 2 seconds.
constexpr auto kDefaultPollInterval = std::chrono::seconds(2);
constexpr auto kDefaultWaitTimeout = std::chrono::seconds(600);


// A phase that is in neither this set nor the failed one, such as queued or running, keeps the
// wait going. An unknown phase therefore ends only with the timeout.
bool IsSuccessPhase(std::string_view phase) {
  std::string p = LowerASCII(TrimSpace(phase));
  return p == "done" || p == "success" || p == "completed" || p == "succeeded";
}
// Both spellings of cancelled are accepted, and a cancelled task is reported as a failure.
bool IsFailedPhase(std::string_view phase) {
  std::string p = LowerASCII(TrimSpace(phase));
  return p == "error" || p == "failed" || p == "canceled" || p == "cancelled";
}

// The first steps of both entry points: model, prompt, assets, modality.
struct Prepared {
  std::string model;
  std::string prompt;
  // Parsed references only; the entry points materialize them later, once the modality is known.
  std::vector<ParsedAsset> assets;
  // Either image or video, as ResolveModality returns nothing else on success.
  std::string modality;
};

// The first failing step decides the error: with model and prompt both blank, the user hears about
// the model. Nothing here goes through the invoker.
Result<Prepared> Prepare(const GenerateInput& in) {
  Prepared p;
  p.model = Trimmed(in.Model);
  if (p.model.empty()) return Fail(output::ErrValidation("model is required"));
  p.prompt = Trimmed(in.Prompt);
  if (p.prompt.empty()) return Fail(output::ErrValidation("prompt is required"));
  auto assets = ParseAssetRefs(in.Inputs);
  if (!assets) return Fail(assets.error());
  p.assets = std::move(*assets);
  auto modality = ResolveModality(in.Modality, p.model);
  if (!modality) return Fail(modality.error());
  p.modality = std::move(*modality);
  return p;
}

CreateImageTaskInput ImageTaskInput(const GenerateInput& in, const std::vector<ParsedAsset>& assets) {
  std::vector<std::string> images;
  for (const auto& a : assets) {
    // Other kinds are dropped without an error, so an audio file given to an image model does not
    // reach the request.
    if (a.Kind == AssetKind::kImage) images.push_back(a.URL);
  }
  CreateImageTaskInput t;
  t.Prompt = Trimmed(in.Prompt);
  t.Model = Trimmed(in.Model);
  t.Version = Trimmed(in.Version);
  t.Size = Trimmed(in.Size);
  t.ImageCount = in.ImageCount;
  t.Seed = in.Seed;
  t.Watermark = in.Watermark;
  // One image is sent as a plain string and several as an array; with none, the field is left as
  // it was.
  if (images.size() == 1) {
    t.Image = images[0];
  } else if (images.size() > 1) {
    t.Image = images;
  }
  t.GuidanceScale = in.GuidanceScale;
  t.OptimizePrompt = in.OptimizePrompt;
  t.OutputFormat = Trimmed(in.OutputFormat);
  t.Tools = in.Tools;
  t.ResponseFormat = Trimmed(in.ResponseFormat);
  t.PromptThinking = Trimmed(in.PromptThinking);
  t.PromptMode = Trimmed(in.PromptMode);
  t.SequentialImageGeneration = Trimmed(in.SequentialImageGeneration);
  return t;
}

// Serves both a task just created and one that was waited for. The model and prompt come from the
// user's trimmed input, not from the task.
GenerateOutput buildGenerateOutput(const Prepared& p, const VideoTask& task) {
  GenerateOutput out;
  out.Kind = "video";
  out.Model = p.model;
  out.Prompt = p.prompt;
  out.TaskID = task.ID;
  out.Status = task.Status.Phase;
  out.Message = task.Status.Message;
  out.OutputURL = task.OutputURL;
  // A queued task has no URL yet, and the list must then stay empty rather than hold a blank
  // entry.
  if (!IsBlank(task.OutputURL)) out.OutputURLs = {task.OutputURL};
  out.Task = task;
  return out;
}

}  // namespace

// An explicit modality wins over the model name, and a wrong one is an error instead of falling
// back to the name. For example, an empty modality with ORLIM-Cindrel-1-5 gives video, while
// ep-123 cannot be resolved.
Result<std::string> ResolveModality(std::string_view modality, std::string_view model) {
  std::string m = LowerASCII(TrimSpace(modality));
  if (!m.empty()) {
    if (m == "image" || m == "video") return m;
    // Quotes the modality as the user typed it, not the lower-cased form.
    return Fail(output::ErrValidation("invalid --modality " + gofmt::Quote(modality) + "; must be image or video"));
  }
  std::string name = LowerASCII(TrimSpace(model));
  if (name.starts_with("cindrel-") || name.starts_with("orlim-cindrel-")) return std::string("video");
  if (name.starts_with("olvista-") || name.starts_with("orlim-olvista-")) return std::string("image");
  return Fail(output::ErrWithHint(
      2, "unsupported", "cannot determine generation modality from model " + gofmt::Quote(model),
      "pass --modality image or --modality video explicitly (required when --model is an endpoint ID like ep-...)"));
}

// Accepts null and then gives a message without a task id. Otherwise the text is the status
// message, or the phase if that is blank: a cancelled task with no message reads "generation
// failed for task t1: cancelled".
Error buildGenerationFailure(const VideoTask* task) {
  if (!task) return output::Errorf(1, "generation_failed", "generation failed");
  std::string part = Trimmed(task->Status.Message);
  if (part.empty()) part = task->Status.Phase;
  std::string code = Trimmed(task->Status.Code);
  // Only a known code can be looked up with the doctor command, so without one the hint points to
  // the debug logs.
  if (!code.empty()) {
    return output::ErrWithHint(1, "generation_failed",
                               "generation failed for task " + task->ID + " [" + code + "]: " + part,
                               "diagnose + get a fix: zarncli doctor error " + gofmt::Quote(code));
  }
  return output::ErrWithHint(1, "generation_failed", "generation failed for task " + task->ID + ": " + part,
                             "rerun with `--debug` to inspect the full transport request/response logs");
}

// Returns the warnings and may also fill defaults into the given input, so callers must run it
// before they build a request from that input.
Result<std::vector<std::string>> service::checkParams(const Ctx& ctx, GenerateInput& in, const std::string& model,
                                                      const std::string& modality) {
  if (in.Force) return std::vector<std::string>{};
  auto supported = Catalog(*invoker_, warn_).fetchSupportedParams(ctx, model);
  // An empty list covers a failed catalogue lookup too, which therefore does not block generation
  // but leads to the fallbacks below.
  if (!supported.empty()) {
    GenParamCheck check = ValidateGenParams(genInputToWireParams(in), supported);
    // Warnings travel along with the errors here, since a failed result has no other place for
    // them.
    if (check.HasErrors()) return Fail(genValidationError(check.Errors, check.Warnings, model));
    return check.Warnings;
  }
  if (!isEndpointID(model)) applyModalityFallbacks(in, modality);
  return std::vector<std::string>{};
}

Result<VideoTask> service::waitForVideoTask(const Ctx& ctx, const VideoTask& task, std::chrono::nanoseconds interval,
                                            std::chrono::nanoseconds timeout) {
  // The task may have ended by the time it was created; this avoids sleeping a full interval
  // first.
  if (IsSuccessPhase(task.Status.Phase)) return task;
  if (IsFailedPhase(task.Status.Phase)) return Fail(buildGenerationFailure(&task));
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultWaitTimeout;
  if (interval <= std::chrono::nanoseconds::zero()) interval = kDefaultPollInterval;
  // A child context holds the time limit, so the caller's own context can still be asked
  // separately whether it was cancelled.
  Ctx deadline = ctx.WithTimeout(timeout);
  auto next = Ctx::Clock::now() + interval;
  while (true) {
    if (!deadline.SleepFor(next - Ctx::Clock::now())) {
      // The sleep is cut short by the limit as well as by the caller. Checking the caller's
      // context first keeps a cancellation from being reported as a timeout.
      if (ctx.Done()) return Fail(ctx.Err());
      return Fail(output::ErrWithHint(
          1, "timeout", "generation did not finish within " + gofmt::Duration(timeout) + " for task " + task.ID,
          "the task is still running server-side; keep polling with `zarncli api "
          "zarnruntime.get_content_generation_task --params '{\"id\":\"" +
              task.ID + "\"}'` (do not re-run +gen, which submits a new task)"));
    }
    // Advances from the planned time rather than from now, so request time does not add up: with a
    // 2 s interval and a 0.5 s request, the next sleep is 1.5 s.
    next += interval;
    auto got = GetContentGenerationTask(deadline, GetVideoTaskInput{task.ID});
    // A poll that fails ends the wait at once; it is not retried.
    if (!got) return Fail(got.error());
    if (IsSuccessPhase(got->Status.Phase)) return *got;
    if (IsFailedPhase(got->Status.Phase)) return Fail(buildGenerationFailure(&*got));
  }
}

Result<GenerateOutput> service::Generate(const Ctx& ctx, const GenerateInput& given) {
  // A private copy, because the parameter check may write defaults into it.
  GenerateInput in = given;
  auto p = Prepare(in);
  if (!p) return Fail(p.error());
  // Described before materializing, so that the output shows the references and not inlined file
  // data.
  std::string described = describeAssets(p->assets);
  auto assets = materializeAssets(p->assets, p->modality);
  if (!assets) return Fail(assets.error());
  auto warnings = checkParams(ctx, in, p->model, p->modality);
  if (!warnings) return Fail(warnings.error());

  GenerateOutput out;
  if (p->modality == "image") {
    // Built from the checked copy, so any fallbacks are included.
    auto images = GenerateImages(ctx, ImageTaskInput(in, *assets));
    if (!images) return Fail(images.error());
    out.Kind = "image";
    out.Model = p->model;
    out.Prompt = p->prompt;
    out.Status = images->Status;
    for (const auto& item : images->Items) {
      // Items that carry only base64 data add no URL, but they remain available in the image
      // result.
      if (!IsBlank(item.URL)) out.OutputURLs.push_back(item.URL);
    }
    if (!out.OutputURLs.empty()) out.OutputURL = out.OutputURLs[0];
    // Moved only after the loop above has read the items.
    out.Images = std::move(*images);
  } else {
    CreateVideoTaskInput t;
    t.Name = Trimmed(in.Name);
    t.Prompt = Trimmed(in.Prompt);
    t.Model = Trimmed(in.Model);
    t.Version = Trimmed(in.Version);
    t.Ratio = Trimmed(in.Ratio);
    t.Resolution = Trimmed(in.Resolution);
    t.ServiceTier = Trimmed(in.ServiceTier);
    t.SafetyIdentifier = Trimmed(in.SafetyIdentifier);
    t.CallbackUrl = Trimmed(in.CallbackUrl);
    t.Duration = in.Duration;
    t.Frames = in.Frames;
    t.Seed = in.Seed;
    t.Watermark = in.Watermark;
    t.GenerateAudio = in.GenerateAudio;
    t.CameraFixed = in.CameraFixed;
    t.ReturnLastFrame = in.ReturnLastFrame;
    t.Draft = in.Draft;
    t.ExecutionExpiresAfter = in.ExecutionExpiresAfter;
    t.Priority = in.Priority;
    t.Tools = in.Tools;
    t.ExtraBody = in.ExtraBody;
    t.Inputs = *assets;
    auto task = CreateContentGenerationTask(ctx, t);
    if (!task) return Fail(task.error());
    // Without Wait the output is the task as created, typically queued, and the caller polls by
    // its id.
    if (in.Wait) {
      auto done = waitForVideoTask(ctx, *task, in.PollInterval, in.Timeout);
      if (!done) return Fail(done.error());
      task = std::move(done);
    }
    out = buildGenerateOutput(*p, *task);
  }
  // Set after both branches because the video branch assigns the whole output and would wipe
  // earlier values.
  out.Input = described;
  out.Warnings = std::move(*warnings);
  return out;
}

Error service::GenerateStream(const Ctx& ctx, const GenerateInput& given, const ImageDeltaFunc& fn) {
  GenerateInput in = given;
  auto p = Prepare(in);
  if (!p) return p.error();
  // Refused before any asset is materialized or the catalogue is asked.
  if (p->modality != "image") {
    return output::ErrWithHint(2, "unsupported", "--stream only applies to image generation tasks",
                               "remove --stream (video tasks use async polling, not SSE), or pass --modality image "
                               "with an image-capable model / endpoint");
  }
  auto assets = materializeAssets(p->assets, p->modality);
  if (!assets) return assets.error();
  auto warnings = checkParams(ctx, in, p->model, p->modality);
  // Only a failed check matters here: the return type has no room for warnings, so they are
  // dropped.
  if (!warnings) return warnings.error();
  return GenerateImagesStream(ctx, ImageTaskInput(in, *assets), fn);
}

}  // namespace zarn::experience
