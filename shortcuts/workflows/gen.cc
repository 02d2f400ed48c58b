/*
 * Runs the `gen` commands: generate, get, list and delete. A bind function copies the flags of
 * each into an options struct and a run function acts on it, joined by BindRun. Generating and
 * getting share a Gen object, which holds the replaceable functions for saving a URL, opening a
 * file and tracking an event. A plain generation settles the model, picks the service, generates,
 * downloads, opens, prints and then tracks; dry runs and streams branch off before the download.
 * The model itself comes from the flag or from the profile's default for the modality, with "auto"
 * translated for plan profiles.
 */
#include "shortcuts/workflows/gen.h"

#include <filesystem>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "internal/apis/call.h"
#include "internal/confirm/confirm.h"
#include "internal/core/config.h"
#include "internal/output/exit.h"
#include "internal/service/experience/assets.h"
#include "internal/service/profile/profile.h"
#include "internal/store/config_file.h"
#include "internal/sysopen/sysopen.h"
#include "shortcuts/workflows/flags.h"
#include "internal/service/experience/experience.h"

namespace zarn::workflows {

namespace {

using common::Deps;
using common::RuntimeContext;
using common::Shortcut;
using experience::GenerateInput;
using experience::GenerateOutput;

constexpr size_t kMaxOpened = 4;


// Gives the modality used to choose a default model and a service, which is not always the one
// sent. Blank becomes "image", " Video " becomes "video", and an unknown word passes through for
// resolveModelDefault to reject.
std::string genFallbackModality(const GenOptions& opts) {
  std::string m = LowerASCII(TrimSpace(opts.modality));
  return m.empty() ? "image" : m;
}

// The media files auto-open may hand to the desktop: images and videos.
bool IsMediaFile(std::string_view path) {
  auto kind = experience::inferAssetKind(path);
  return kind == experience::AssetKind::kImage || kind == experience::AssetKind::kVideo;
}

// The saved path made absolute and clean; unchanged when that fails.
std::string absLocalPath(const std::string& path) {
  // The error_code form turns a filesystem failure into the unchanged path instead of an
  // exception. Cleaning works on the text alone and does not follow symbolic links: with /w as the
  // current directory, "./out/../a.png" becomes "/w/a.png".
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return abs.lexically_normal().string();
}

// The request fields an image generation reads (all that the stream road sends).
GenerateInput imageInput(const GenerateInput& all, const std::string& model, const std::string& modality,
                         std::optional<double> guidance) {
  // Copies field by field, so whatever is not named here, such as the video settings, Wait and
  // ExtraBody, keeps its default. A new image field must be added here as well as in
  // bindGenOptions to reach the stream.
  GenerateInput in;
  in.Prompt = all.Prompt;
  in.Model = model;
  in.Modality = modality;
  in.Inputs = all.Inputs;
  in.Name = all.Name;
  in.Version = all.Version;
  in.Size = all.Size;
  in.ImageCount = all.ImageCount;
  in.Seed = all.Seed;
  in.Watermark = all.Watermark;
  in.GuidanceScale = guidance;
  in.OptimizePrompt = all.OptimizePrompt;
  in.OutputFormat = all.OutputFormat;
  in.ResponseFormat = all.ResponseFormat;
  in.PromptThinking = all.PromptThinking;
  in.PromptMode = all.PromptMode;
  in.SequentialImageGeneration = all.SequentialImageGeneration;
  in.Tools = all.Tools;
  in.Force = all.Force;
  return in;
}

// The positional task id of `gen get` and `gen delete` (each takes exactly one).
std::string taskID(const RuntimeContext& rc) { return rc.Args().empty() ? "" : rc.Args()[0]; }

// Its only state is deps_, which is set in the constructor and then only read. The methods are
// const, so one object can serve both the `gen` and `gen get` commands.
class Gen {
 public:
  explicit Gen(GenDeps seams) : deps_(std::move(seams)) {
    // A function left empty gets its standard counterpart, so the methods can call all three
    // without testing them, and a caller may replace just one.
    if (!deps_.save_url) deps_.save_url = downloader::SaveURL;
    if (!deps_.open_file) deps_.open_file = sysopen::OpenFile;
    if (!deps_.track) deps_.track = evtra::Track;
  }

  Error runGen(const Ctx& ctx, const GenOptions& opts, const Deps& deps) const;
  Error runGenGet(const Ctx& ctx, const GenGetOptions& opts, const Deps& deps) const;

 private:
  Error runGenDryRun(const GenOptions& opts, const Deps& deps) const;
  Error runGenStreamWith(const Ctx& ctx, const GenOptions& opts, const Deps& deps, experience::Service& svc,
                         std::optional<double> guidance, const std::string& model, const std::string& modality) const;
  Result<std::shared_ptr<experience::Service>> resolveGenExperienceService(const Deps& deps,
                                                                           const std::string& fallback) const;
  std::pair<std::string, std::vector<std::string>> autoDownload(const Ctx& ctx, const Deps& deps,
                                                                const std::string& folder,
                                                                const GenerateOutput& out) const;
  void maybeOpenAssets(const Deps& deps, const GenAssetOptions& assets, const std::string& path,
                       const std::vector<std::string>& paths) const;
  bool shouldOpenAssets(const Deps& deps, const GenAssetOptions& assets) const;
  void trackGenSuccess(const Deps& deps, const std::string& model, const std::string& kind,
                       const GenOptions& opts) const;

  GenDeps deps_;
};

// Under a coding-plan profile, image and video work goes through a client built from a copy of the
// config, with base URL and type switched to the platform; the loaded config stays untouched. The
// URL is derived from the region, so without one the ordinary service is used. Since `fallback` is
// "image" when --modality is blank, a plain `gen` under such a profile takes this road too.
Result<std::shared_ptr<experience::Service>> Gen::resolveGenExperienceService(const Deps& deps,
                                                                              const std::string& fallback) const {
  const core::CliConfig* cfg = deps.Config();
  if (cfg && (cfg->Type == core::kTypeCodingPlan || cfg->Type == core::kTypeCodingPlanTeam) &&
      (fallback == "image" || fallback == "video") && !cfg->Region.empty()) {
    core::CliConfig copy = *cfg;
    copy.BaseURL = core::DeriveBaseURL(core::kTypePlatform, cfg->Region, deps.Environment());
    copy.Type = std::string(core::kTypePlatform);
    auto client = deps.Factory()->NewPlatformClient(copy);
    if (!client) return Fail(Wrap("gen base url override: new zarn client", client.error()));
    deps.Stderr() << "[zarncli] coding-plan + " << fallback << ": 数据面切到 platform (" << copy.BaseURL
                  << ") — 必须传 endpoint id 作 --model\n";
    return experience::NewService(*client);
  }
  return deps.Factory()->Service<experience::Service>();
}

// Guidance scale and extra body are checked before the roads part, so a malformed value is refused
// in a dry run and a stream as well.
Error Gen::runGen(const Ctx& ctx, const GenOptions& opts, const Deps& deps) const {
  if (!opts.guidance_scale) return opts.guidance_scale.error();
  auto extra = parseExtraBody(opts.extra_body);
  if (!extra) return extra.error();
  if (opts.dry_run) return runGenDryRun(opts, deps);

  std::string fallback = genFallbackModality(opts);
  const core::CliConfig* cfg = deps.Config();
  auto model = resolveModelDefault(cfg ? cfg->ProfileName : "", fallback, opts.model, deps.Environment());
  if (!model) return model.error();
  auto svc = resolveGenExperienceService(deps, fallback);
  if (!svc) return svc.error();
  // Without --model, the default was looked up for `fallback`, so that modality must go with it.
  // With --model, the flag is passed on as typed: `--model x` alone sends an empty modality,
  // although `fallback` is "image", rather than declaring the model an image model.
  std::string modality = IsBlank(opts.model) ? fallback : opts.modality;
  // Streaming ends the run here: frames are printed as they arrive, and nothing is downloaded or
  // opened.
  if (opts.stream) return runGenStreamWith(ctx, opts, deps, **svc, *opts.guidance_scale, *model, modality);

  GenerateInput in = opts.request;
  in.Model = *model;
  in.Modality = modality;
  in.GuidanceScale = *opts.guidance_scale;
  in.ExtraBody = *extra;

  auto out = (*svc)->Generate(ctx, in);
  if (!out) return out.error();
  for (const auto& w : out->Warnings) deps.Stderr() << "[zarncli] " << w << "\n";
  // The paths are stored in `out` before printing because both output forms read them from there.
  // A failed download does not fail the run; the path stays empty and the remote URL is still
  // reported.
  auto [path, paths] = autoDownload(ctx, deps, opts.assets.save_to, *out);
  out->LocalPath = path;
  out->LocalPaths = paths;
  maybeOpenAssets(deps, opts.assets, path, paths);

  Error printed;
  if (opts.assets.format_json) {
    printed = deps.Out(*out);
  } else {
    // The short record varies with the result: task_id is for video only, output_urls is for
    // images only and is null rather than [] when the list is empty, and local paths appear only
    // if something was saved. One image delivered through OutputURLs fills both local_path and
    // local_paths.
    nlohmann::json compact;
    compact["kind"] = out->Kind;
    compact["model"] = out->Model;
    compact["status"] = out->Status;
    compact["output_url"] = out->OutputURL;
    if (out->Kind == "video") compact["task_id"] = out->TaskID;
    if (out->Kind == "image") {
      compact["output_urls"] = out->OutputURLs.empty() ? nlohmann::json() : nlohmann::json(out->OutputURLs);
    }
    if (!out->LocalPath.empty()) compact["local_path"] = out->LocalPath;
    if (!out->LocalPaths.empty()) compact["local_paths"] = out->LocalPaths;
    printed = deps.Out(compact);
  }
  // Tracking comes last, so a run whose record could not be printed is not counted as a success.
  if (printed) return printed;
  trackGenSuccess(deps, out->Model, out->Kind, opts);
  return {};
}

// Chooses model and modality by the same steps as runGen, then checks the prompt and the input
// references and reports them without creating a service. A change to how runGen makes either
// choice has to be repeated here.
Error Gen::runGenDryRun(const GenOptions& opts, const Deps& deps) const {
  std::string fallback = genFallbackModality(opts);
  const core::CliConfig* cfg = deps.Config();
  auto model = resolveModelDefault(cfg ? cfg->ProfileName : "", fallback, opts.model, deps.Environment());
  if (!model) return model.error();
  const std::string& prompt = opts.request.Prompt;
  if (prompt.empty()) return output::ErrValidation("prompt is required");
  auto assets = experience::ParseAssetRefs(opts.request.Inputs);
  if (!assets) return assets.error();
  std::string modality_in = IsBlank(opts.model) ? fallback : opts.modality;
  // The record shows the resolved modality, not the flag. With --model alone, modality_in is empty
  // and ResolveModality has just the model to go by.
  auto modality = experience::ResolveModality(modality_in, *model);
  if (!modality) return modality.error();

  nlohmann::json would;
  would["model"] = *model;
  would["modality"] = *modality;
  would["prompt"] = prompt;
  if (!assets->empty()) {
    nlohmann::json inputs = nlohmann::json::array();
    for (const auto& a : *assets) {
      inputs.push_back({{"role", a.Role}, {"kind", std::string(experience::AssetKindWord(a.Kind))}, {"url", a.URL}});
    }
    would["inputs"] = inputs;
  }
  if (opts.stream) would["stream"] = true;
  if (!opts.assets.save_to.empty()) would["save_to"] = opts.assets.save_to;
  nlohmann::json record;
  record["dry_run"] = true;
  record["validated"] = true;
  record["would_generate"] = would;
  return deps.Out(record);
}

Error Gen::runGenStreamWith(const Ctx& ctx, const GenOptions& opts, const Deps& deps, experience::Service& svc,
                            std::optional<double> guidance, const std::string& model,
                            const std::string& modality) const {
  GenerateInput in = imageInput(opts.request, model, modality, guidance);
  std::ostream& out = deps.Stdout();
  Error err = svc.GenerateStream(ctx, in, [&](const experience::ImageStreamDelta& d) -> Error {
    // No indentation plus a trailing newline puts each event on a line of its own, which is what
    // makes the output NDJSON.
    out << jsonx::Write(reflect::ToJSON(d), {.indent = 0, .escape_html = true, .trailing_newline = true});
    // Flushing per event lets a reader see each frame at once. It also has to precede the test
    // below, so that a closed output shows in the stream's state now and not at a later event.
    out.flush();
    if (!out) return Error::New("write stream line: output closed");
    return {};
  });
  if (err) return err;
  // No GenerateOutput comes back from a stream, so the kind is given literally and the model is
  // the one resolved beforehand.
  trackGenSuccess(deps, model, "image", opts);
  return {};
}

// Returns the first saved path and, when OutputURLs was filled, the list of saved paths. An empty
// folder turns downloading off. Failures are only warnings on stderr; the caller sees them as
// missing paths, and when nothing could be saved the pair is as empty as with downloading off.
std::pair<std::string, std::vector<std::string>> Gen::autoDownload(const Ctx& ctx, const Deps& deps,
                                                                   const std::string& folder,
                                                                   const GenerateOutput& out) const {
  if (folder.empty()) return {};
  std::string base = Trimmed(out.TaskID);
  if (base.empty()) base = "zarn-gen";
  if (!out.OutputURLs.empty()) {
    std::vector<std::string> saved;
    for (size_t i = 0; i < out.OutputURLs.size(); ++i) {
      // Three URLs of task t1 are saved under the names t1-1, t1-2 and t1-3; a single one is just
      // t1. The number is the URL's position, so if the second fails, t1-1 and t1-3 remain, and
      // the warning shows the zero-based index [1].
      std::string name = out.OutputURLs.size() == 1 ? base : base + "-" + std::to_string(i + 1);
      auto p = deps_.save_url(ctx, out.OutputURLs[i], folder, name);
      if (!p) {
        deps.Stderr() << "warn: auto-download[" << i << "] failed: " << p.error().Text() << "\n";
        continue;
      }
      saved.push_back(absLocalPath(*p));
    }
    if (saved.empty()) return {};
    return {saved[0], saved};
  }
  if (out.OutputURL.empty()) return {};
  auto p = deps_.save_url(ctx, out.OutputURL, folder, base);
  if (!p) {
    deps.Stderr() << "warn: auto-download failed: " << p.error().Text() << "\n";
    return {};
  }
  // The list stays empty for a single OutputURL; maybeOpenAssets then falls back to the path.
  return {absLocalPath(*p), {}};
}

// Settles the flags in order of strength: --no-open, then --open with whichever value it was
// given, then the automatic rule. So `--open=false` keeps files closed even on a terminal, and
// `--open --no-open` does too.
bool Gen::shouldOpenAssets(const Deps& deps, const GenAssetOptions& assets) const {
  if (assets.no_open) return false;
  if (assets.open) return *assets.open;
  return deps.IO().OutIsTTY() && !assets.format_json;
}

void Gen::maybeOpenAssets(const Deps& deps, const GenAssetOptions& assets, const std::string& path,
                          const std::vector<std::string>& paths) const {
  std::vector<std::string> all = paths;
  if (all.empty() && !path.empty()) all.push_back(path);
  if (all.empty() || !shouldOpenAssets(deps, assets)) return;
  // With 6 saved files, the first 4 are opened and the message reads "opening first 4 of 6". The
  // resize shortens this local copy only, so the record still lists all 6.
  if (all.size() > kMaxOpened) {
    deps.Stderr() << "[zarncli] opening first " << kMaxOpened << " of " << all.size()
                  << " assets; the rest are saved alongside them\n";
    all.resize(kMaxOpened);
  }
  for (const auto& p : all) {
    // A file that is neither image nor video gets an error here instead of being handed to
    // open_file. An error is printed and the loop goes on, so one bad file does not keep the
    // others closed.
    Error err = IsMediaFile(p) ? deps_.open_file(p, deps.Environment()) : Error::New("not an image or video file");
    if (err) deps.Stderr() << "[zarncli] could not auto-open " << p << ": " << err.Text() << "\n";
  }
}

// Passes track the address of a local, so a replacement for it must not keep the pointer after
// returning.
void Gen::trackGenSuccess(const Deps& deps, const std::string& model, const std::string& kind,
                          const GenOptions& opts) const {
  evtra::EventProps props;
  props.Extra["model_id"] = model;
  props.Extra["gen_mode"] = genMode(kind, !opts.request.Inputs.empty());
  deps_.track(deps.Environment(), deps.Config(), "gen_success", &props);
}

// Reads the task once and does not wait: a task without an output URL is printed as it stands, and
// a later call has to pick up the asset.
Error Gen::runGenGet(const Ctx& ctx, const GenGetOptions& opts, const Deps& deps) const {
  auto svc = deps.Factory()->Service<experience::Service>();
  if (!svc) return svc.error();
  auto task = (*svc)->GetContentGenerationTask(ctx, experience::GetVideoTaskInput{opts.id});
  if (!task) return task.error();
  // A dry run with an empty save_to falls through to the next branch, which is harmless:
  // autoDownload returns nothing for an empty folder, and then there is nothing to open.
  if (!task->OutputURL.empty() && opts.dry_run && !opts.assets.save_to.empty()) {
    // The task is read; the asset is neither downloaded nor opened.
    deps.Stderr() << "[zarncli] dry run: would save the asset of task " << task->ID << " into "
                  << absLocalPath(opts.assets.save_to) << "; nothing was downloaded\n";
  } else if (!task->OutputURL.empty()) {
    // Wraps the task in a GenerateOutput so that autoDownload can be reused. With OutputURLs empty
    // it takes the single-file road, and the file is named after the task id.
    GenerateOutput out;
    out.Kind = "video";
    out.TaskID = task->ID;
    out.OutputURL = task->OutputURL;
    auto [path, paths] = autoDownload(ctx, deps, opts.assets.save_to, out);
    maybeOpenAssets(deps, opts.assets, path, paths);
    task->LocalPath = path;
  }
  return deps.Out(*task);
}

}  // namespace

// `open` keeps three states, with an absent flag meaning the automatic rule, while no_open needs
// only two. format_json asks for a --format flag that was really given: a json default does not
// count, so it neither stops auto-open nor switches `gen` to the full record.
GenAssetOptions bindGenAssetOptions(const RuntimeContext& rc) {
  return {.save_to = rc.Str("save-to"),
          .open = common::OptionalBool(rc, "open"),
          .no_open = common::OptionalBool(rc, "no-open").value_or(false),
          .format_json = rc.GlobalFlagChanged("format") && rc.Globals().Format == "json"};
}

// Fields read through the Optional helpers stay empty when their flag is absent, which keeps "not
// given" apart from 0 or false in the request.
GenOptions bindGenOptions(const RuntimeContext& rc) {
  GenOptions o;
  GenerateInput& in = o.request;
  in.Prompt = joinPrompt(rc);
  in.Inputs = rc.Strs("input");
  in.Name = rc.Str("name");
  in.Version = rc.Str("version");
  in.Size = rc.Str("size");
  // --n is read first and wins: `--n 2 --image-count 5` asks for 2 images.
  in.ImageCount = common::OptionalInt(rc, "n");
  if (!in.ImageCount) in.ImageCount = common::OptionalInt(rc, "image-count");
  in.Seed = common::OptionalInt(rc, "seed");
  in.Watermark = common::OptionalBool(rc, "watermark");
  in.OptimizePrompt = common::OptionalBool(rc, "optimize-prompt");
  in.OutputFormat = rc.Str("output-format");
  in.ResponseFormat = rc.Str("response-format");
  in.PromptThinking = rc.Str("prompt-thinking");
  in.PromptMode = rc.Str("prompt-mode");
  in.SequentialImageGeneration = rc.Str("sequential");
  in.Tools = rc.Strs("tools");
  in.Force = rc.Bool("force");
  in.Ratio = rc.Str("ratio");
  in.Resolution = rc.Str("resolution");
  in.Duration = common::OptionalInt(rc, "duration");
  in.Frames = common::OptionalInt(rc, "frames");
  in.GenerateAudio = common::OptionalBool(rc, "generate-audio");
  in.CameraFixed = common::OptionalBool(rc, "camera-fixed");
  in.ReturnLastFrame = common::OptionalBool(rc, "return-last-frame");
  in.Draft = common::OptionalBool(rc, "draft");
  in.ServiceTier = rc.Str("service-tier");
  in.SafetyIdentifier = rc.Str("safety-id");
  in.ExecutionExpiresAfter = common::OptionalInt(rc, "execution-expires-after");
  in.Priority = common::OptionalInt(rc, "priority");
  in.CallbackUrl = rc.Str("callback-url");
  in.Wait = rc.Bool("wait");
  o.model = rc.Str("model");
  o.modality = rc.Str("modality");
  // Holds a value, nothing, or a parse error, since binding cannot fail by itself; runGen returns
  // that error before doing anything else.
  o.guidance_scale = common::OptionalFloat(rc, "guidance-scale");
  o.extra_body = rc.Str("extra-body");
  o.stream = rc.Bool("stream");
  o.dry_run = rc.IsDryRun();
  o.assets = bindGenAssetOptions(rc);
  return o;
}

// Builds a Gen for this one call, for callers that bring their own seams; the registered command
// uses the shared object made in GenShortcutsWith.
Error runGen(const Ctx& ctx, const GenOptions& opts, const Deps& deps, const GenDeps& seams) {
  return Gen(seams).runGen(ctx, opts, deps);
}

GenGetOptions bindGenGetOptions(const RuntimeContext& rc) {
  return {.id = taskID(rc), .assets = bindGenAssetOptions(rc), .dry_run = rc.IsDryRun()};
}

Error runGenGet(const Ctx& ctx, const GenGetOptions& opts, const Deps& deps, const GenDeps& seams) {
  return Gen(seams).runGenGet(ctx, opts, deps);
}

GenListOptions bindGenListOptions(const RuntimeContext& rc) {
  GenListOptions in;
  in.PageNum = common::OptionalInt(rc, "page-num");
  in.PageSize = common::OptionalInt(rc, "page-size");
  in.Status = rc.Str("status");
  in.Model = rc.Str("model");
  in.ServiceTier = rc.Str("service-tier");
  in.TaskIDs = rc.Strs("task-id");
  return in;
}

// The bound options are the service's own input and go through unchanged, so a page number or size
// that was not given reaches the service unset.
Error runGenList(const Ctx& ctx, const GenListOptions& opts, const Deps& deps) {
  auto svc = deps.Factory()->Service<experience::Service>();
  if (!svc) return svc.error();
  auto r = (*svc)->ListContentGenerationTasks(ctx, opts);
  if (!r) return r.error();
  return deps.Out(*r);
}

GenDeleteOptions bindGenDeleteOptions(const RuntimeContext& rc) {
  return {.id = taskID(rc), .dry_run = rc.IsDryRun(), .yes = rc.Bool("yes")};
}

// A dry run answers before the confirmation, so it never prompts. The confirmation in turn comes
// before the service is obtained, so a refusal ends the command with no delete call made.
Error runGenDelete(const Ctx& ctx, const GenDeleteOptions& opts, const Deps& deps) {
  if (opts.dry_run) {
    nlohmann::json record;
    record["dry_run"] = true;
    record["would_delete"] = opts.id;
    return deps.Out(record);
  }
  if (Error err = confirm::MustConfirm(deps.IO(), "Delete content-generation task " + gofmt::Quote(opts.id) + "?",
                                       "This permanently deletes the task and cannot be undone.", opts.yes)) {
    return err;
  }
  auto svc = deps.Factory()->Service<experience::Service>();
  if (!svc) return svc.error();
  auto r = (*svc)->DeleteContentGenerationTask(ctx, experience::DeleteGenerationTaskInput{opts.id});
  if (!r) return r.error();
  return deps.Out(*r);
}

// Blank text gives a null JSON value, meaning no extra body. The literal text `null` is refused,
// so that it cannot pass for an absent flag.
Result<nlohmann::json> parseExtraBody(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return nlohmann::json();
  auto doc = jsonx::Parse(t);
  if (!doc) return Fail(Wrap("--extra-body must be a JSON object", doc.error()));
  if (doc->is_null()) return Fail(std::string("--extra-body must be a JSON object, got null"));
  auto object = apis::ToObject(*doc);
  if (!object) return Fail(Wrap("--extra-body must be a JSON object", object.error()));
  return *object;
}

// Letter case of the kind does not matter: "Video" with inputs gives "i2v". Every other kind
// counts as an image, so "image" without inputs gives "t2i".
std::string genMode(std::string_view kind, bool has_inputs) {
  if (EqualFoldASCII(kind, "video")) return has_inputs ? "i2v" : "t2v";
  return has_inputs ? "i2i" : "t2i";
}

// Replaces "auto" only for text under one of the plan types listed; any other combination returns
// the model unchanged. The comparisons are exact, so "Auto" is not replaced and a modality has to
// arrive trimmed and lowercased, as resolveModelDefault passes it.
std::string ApplyPlanChatModelAlias(std::string_view model, std::string_view modality, std::string_view type) {
  if (model == "auto" && modality == "text" &&
      (type == core::kTypeAgentPlan || type == core::kTypeCodingPlan || type == core::kTypeAgentPlanTeam ||
       type == core::kTypeCodingPlanTeam)) {
    return "zarn-code-latest";
  }
  return std::string(model);
}

// Handles a model the user named. The profile matters only for the text alias, so the first test
// returns other models without reading one. If no profile name can be found or the profile does
// not load, "auto" is returned as it is, so a named model never fails here.
std::string applyChatAliasWithActiveProfile(std::string_view profile_name, std::string_view modality,
                                            std::string_view model, const Env& env) {
  if (model != "auto" || modality != "text") return std::string(model);
  std::string name = Trimmed(profile_name);
  if (name.empty()) {
    auto list = profile::ListProfiles(env);
    if (!list || list->DefaultProfile.empty()) return std::string(model);
    name = list->DefaultProfile;
  }
  auto detail = profile::GetProfile(name, env);
  if (!detail) return std::string(model);
  return ApplyPlanChatModelAlias(model, modality, detail->Type);
}

// Checks the modality, then takes the flag, then the profile's stored default. The check comes
// first, so an unknown modality such as "audio" fails even when a model was given. Blank counts as
// "text" here, unlike genFallbackModality, which has already turned blank into "image" for the
// `gen` commands. A missing default is an error that tells the user which commands set one.
Result<std::string> resolveModelDefault(std::string_view profile_name, std::string_view modality_in,
                                        std::string_view model_flag, const Env& env) {
  std::string m = LowerASCII(TrimSpace(modality_in));
  if (m.empty()) m = "text";
  if (m != "text" && m != "image" && m != "video") {
    return Fail("internal: unknown modality " + gofmt::Quote(m) + " in model fallback");
  }
  std::string flag = Trimmed(model_flag);
  if (!flag.empty()) return applyChatAliasWithActiveProfile(profile_name, m, flag, env);

  std::string name = Trimmed(profile_name);
  if (name.empty()) {
    auto list = profile::ListProfiles(env);
    if (!list) return Fail(Wrap("--model 未传, profile 列表加载失败", list.error()));
    name = list->DefaultProfile;
  }
  if (name.empty()) {
    return Fail(std::string(
        "--model 未传, 而当前无 default profile.\n  请显式 --model <id>, 或先跑\n    zarncli profile create  # "
        "新建 profile\n    zarncli profile use <name>  # 切到已有 profile"));
  }
  // Two sources are needed: GetProfile supplies the plan type for the alias, and the config file
  // supplies the default for each modality. The entry found in the file is a pointer and may be
  // null, which is treated like a missing profile.
  auto detail = profile::GetProfile(name, env);
  if (!detail) return Fail(Wrap("--model 未传, profile " + gofmt::Quote(name) + " 加载失败", detail.error()));
  auto file = store::LoadConfigFile(env);
  if (!file) return Fail(Wrap("--model 未传, config 加载失败", file.error()));
  auto it = file->Profiles.find(name);
  if (it == file->Profiles.end() || !it->second) {
    return Fail("--model 未传, profile " + gofmt::Quote(name) + " 在 yaml 中缺失");
  }
  const core::Resources& res = it->second->Resources;
  std::string value = Trimmed(m == "text" ? res.Text.Default : m == "image" ? res.Image.Default : res.Video.Default);
  if (value.empty()) {
    return Fail("--model 未传, profile " + gofmt::Quote(name) + " " + m +
                " default 也未设.\n  请显式 --model <id>, 或先跑\n    zarncli resources list --modality " + m +
                "              # 看可用 ID\n    zarncli profile set-default --modality " + m + " <id>    # 设默认");
  }
  // A stored default can be "auto" as well, so it passes through the same alias: a text default of
  // "auto" under a coding-plan profile gives "zarn-code-latest".
  return ApplyPlanChatModelAlias(value, m, detail->Type);
}

std::vector<Shortcut> GenShortcuts() { return GenShortcutsWith({}); }

// The lambdas of `gen` and `gen get` each hold a shared_ptr to the same Gen, so it lives as long
// as either command does, even after this function has returned.
std::vector<Shortcut> GenShortcutsWith(GenDeps seams) {
  auto gen = std::make_shared<const Gen>(std::move(seams));
  Shortcut plus;
  plus.Kind = common::CommandKind::kShortcut;
  plus.Command = "gen";
  plus.ArgsUsage = "<prompt>";
  plus.MinArgs = 1;
  plus.MaxArgs = 0;
  plus.Description =
      "Generate an asset from a prompt (image returns inline; video returns a task id immediately — pass --wait to "
      "block until the video finishes)";
  // Flag names are plain strings repeated in bindGenOptions, so a rename has to be made in both
  // places. The dry-run switch is not declared here; it is read through rc.IsDryRun().
  plus.Flags = {
      Str("model", "Generation model name or endpoint ID (defaults to active profile's Resources.<modality>.Default if omitted)"),
      Str("modality", "Explicit generation modality: image | video (required when --model is an endpoint ID; defaults to image when --model is also omitted)"),
      Strs("input", "Reference asset; repeat for multiple. Local path with @ prefix, or http(s)/file/obx URL. Optional role prefix first:/last:/ref:/none:"),
      Str("name", "Optional task name override"),
      Str("version", "Model version override"),
      Str("size", "Image output size"),
      Int("image-count", "Number of images to generate (image task; >1 enables sequential auto)"),
      Int("n", "Alias of --image-count (image task); takes precedence when both are set"),
      Str("resolution", "Asset resolution"),
      Int("duration", "Video duration in seconds"),
      Int("frames", "Video frame count (overrides duration on supporting models)"),
      Int("seed", "Seed for deterministic generation"),
      Bool("watermark", "Whether to add watermark"),
      Bool("generate-audio", "Whether to generate synchronized audio"),
      Str("guidance-scale", "Classifier-free guidance scale (image task; float, e.g. 7.5)"),
      Bool("optimize-prompt", "Whether to apply server-side prompt optimization (image task)"),
      Str("output-format", "Image output format: jpeg | png"),
      Str("response-format", "Image response format: url | b64_json (image task; server default url)"),
      Str("prompt-thinking", "Optimize-prompt thinking mode: auto | enabled | disabled (image task; only relevant when --optimize-prompt is set)"),
      Str("prompt-mode", "Optimize-prompt mode: standard | fast (image task)"),
      Str("sequential", "Sequential image generation: auto | disabled. Empty leaves zarncli's automatic auto-mode (when --image-count > 1) in place; pass disabled to force single-image generation even with --image-count > 1"),
      Str("ratio", "Output aspect ratio override, e.g. 16:9 / 9:16 / 1:1 (video task)"),
      Bool("camera-fixed", "Lock the virtual camera (video task)"),
      Bool("return-last-frame", "Return last frame URL alongside final video (video task)"),
      Bool("draft", "Draft mode: faster + cheaper, lower quality (video task)"),
      Str("service-tier", "Service tier override (video task)"),
      Str("safety-id", "Caller-supplied safety identifier (video task)"),
      Int("execution-expires-after", "Server-side task TTL in seconds (video task)"),
      Int("priority", "Scheduling priority 0-9, higher = sooner (video task; gated by per-model supported_params)"),
      Str("callback-url", "URL to receive task lifecycle event POSTs (video task; created/running/succeeded/failed)"),
      Bool("wait", "Block until the video task finishes before returning (video task; default false — submit and return the task id immediately for async polling via 'zarncli gen get <task-id>')"),
      Str("extra-body", "Forward-compat JSON object whose keys merge into the top-level wire request, e.g. --extra-body '{\"new_field\":\"value\"}' (video task)"),
      Strs("tools", "Enable a tool; currently supports web_search. Repeatable."),
      Bool("stream", "Stream image generation frames as NDJSON (image task only); each line is one image_generation.* event JSON"),
      Str("save-to", "Directory to save generated asset locally (default: current dir; pass --save-to=\"\" to disable)", "."),
      Bool("force", "Skip per-model supported_params validation and submit as-is (escape hatch when the model catalog is stale)"),
      Bool("open", "Open the generated asset(s) with the OS default app after download. Default: auto — opens only when stdout is an interactive terminal (a human ran it), stays quiet under agents/pipes/CI. Pass --open to force on, --no-open to force off."),
      Bool("no-open", "Never auto-open the generated asset(s), even on an interactive terminal (overrides the auto/--open default)."),
  };
  plus.Execute = common::BindRun(bindGenOptions, [gen](const Ctx& ctx, const GenOptions& o, const Deps& deps) {
    return gen->runGen(ctx, o, deps);
  });

  Shortcut get;
  get.Kind = common::CommandKind::kStandard;
  get.Path = {"gen"};
  get.Command = "get";
  get.ArgsUsage = "<task-id>";
  get.MinArgs = 1;
  get.MaxArgs = 1;
  get.Description =
      "Fetch an async content-generation task by ID (auto-downloads the asset once the task has succeeded)";
  get.Flags = {
      Str("save-to", "Directory to save the asset locally once the task succeeded (default: current dir; pass --save-to=\"\" to disable)", "."),
      Bool("open", "Open the downloaded asset with the OS default app. Default: auto — opens only on an interactive terminal, stays quiet under agents/pipes/CI. Pass --open to force on, --no-open to force off."),
      Bool("no-open", "Never auto-open the downloaded asset, even on an interactive terminal (overrides the auto/--open default)."),
  };
  get.Execute = common::BindRun(bindGenGetOptions, [gen](const Ctx& ctx, const GenGetOptions& o, const Deps& deps) {
    return gen->runGenGet(ctx, o, deps);
  });

  Shortcut list;
  list.Kind = common::CommandKind::kStandard;
  list.Path = {"gen"};
  list.Command = "list";
  list.Description = "Page through async content-generation tasks (video / 3D / future modalities)";
  list.Flags = {
      Int("page-num", "1-indexed page number; server default applies when omitted"),
      Int("page-size", "Page size; server default applies when omitted"),
      Str("status", "Filter by task status: succeeded | failed | running | queued | cancelled"),
      Str("model", "Filter by model name or endpoint ID"),
      Str("service-tier", "Filter by service tier override"),
      Strs("task-id", "Filter by task ID; repeat for multiple"),
  };
  // Listing and deleting use none of the replaceable functions, so free functions are bound here
  // and the shared Gen is not captured.
  list.Execute = common::BindRun(bindGenListOptions, runGenList);

  Shortcut del;
  del.Kind = common::CommandKind::kStandard;
  del.Path = {"gen"};
  del.Command = "delete";
  del.ArgsUsage = "<task-id>";
  del.MinArgs = 1;
  del.MaxArgs = 1;
  del.Description = "Delete an async content-generation task by ID (must confirm with --yes when non-interactive)";
  del.Flags = {Bool("yes", "Skip interactive confirmation (inline-friendly)")};
  del.Execute = common::BindRun(bindGenDeleteOptions, runGenDelete);

  return {plus, get, list, del};
}

}  // namespace zarn::workflows
