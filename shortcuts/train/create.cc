// `train finetune create`: flags to a job description, the checks that come
// before anything is uploaded or billed, the preview and the question, then
// the job itself.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/confirm/confirm.h"
#include "internal/core/config.h"
#include "internal/evtra/evtra.h"
#include "internal/service/train/train.h"
#include "shortcuts/common/model_guard.h"
#include "shortcuts/train/create.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

namespace {

// Printed as the command's result once the job has been submitted.
struct createdJob {
  std::string Id;
  std::string Url;
};
ZARN_RECORD(createdJob, ZARN_FIELD(Id, "id"), ZARN_FIELD(Url, "url"));
ZARN_RECORD_CODEC(createdJob);

// The text of a flag that takes JSON inline or from "@file".
Result<std::string> jsonFlagContent(const std::string& flag, const std::string& trimmed) {
  // Anything without a leading `@` is the JSON itself. `@params.json` reads `params.json`, and a
  // failed read names both the flag and the path.
  if (!trimmed.starts_with('@')) return trimmed;
  const std::string path = trimmed.substr(1);
  auto content = store::files::ReadFile(path);
  if (!content) return Fail(Wrap("--" + flag + " @" + path, content.error()));
  return content;
}

// Decimal or exponent notation, with an optional sign; no hexadecimal,
// infinities or NaN.
std::optional<double> parseDecimalFloat(std::string_view s) {
  // std::from_chars does not accept a leading plus, so `+1e-3` is parsed as `1e-3`.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  bool digit = false;
  // This filter is what keeps out `inf` and `nan`, which from_chars would otherwise accept. It
  // checks characters only; their order is left to the parser.
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole text must be used up. `1.2.3` passes the character filter, but parsing stops at the
  // second point, so it is refused.
  if (ptr != s.data() + s.size()) return std::nullopt;
  // from_chars reports the same error for both ends of the range and leaves `v` untouched, so
  // strtod is asked which it was: `1e999` gives infinity, `1e-999` gives zero.
  if (ec == std::errc::result_out_of_range) {
    // Too small to hold reads as zero; too large is refused.
    const double approx = std::strtod(std::string(s).c_str(), nullptr);
    if (std::isinf(approx)) return std::nullopt;
    return approx;
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

// Copies the flags without checking them. Numbers that need their own error text or a distinct
// unset state, such as the ratio and the seed, stay strings here and are parsed in
// parseCreateInput.
CreateOptions bindCreateOptions(const common::RuntimeContext& rc) {
  return {.name = rc.Str("name"),
          .type = rc.Str("type"),
          .description = rc.Str("description"),
          .model = rc.Str("model"),
          .model_version = rc.Str("model-version"),
          .model_id = rc.Str("model-id"),
          .dataset = rc.Str("dataset"),
          .dataset_version = rc.Str("dataset-version"),
          .train_obx_uri = rc.Str("train-obx-uri"),
          .train_dataset = rc.Str("train-dataset"),
          .train_dataset_version = rc.Str("train-dataset-version"),
          .train_files = rc.Strs("train-file"),
          .validation_dataset = rc.Str("validation-dataset"),
          .validation_dataset_version = rc.Str("validation-dataset-version"),
          .validation_obx_uri = rc.Str("validation-obx-uri"),
          .validation_dataset_id = rc.Str("validation-dataset-id"),
          .validation_files = rc.Strs("validation-file"),
          .validation_percentage = rc.Int("validation-percentage"),
          .max_invalid_records_ratio = rc.Str("max-invalid-records-ratio"),
          .max_invalid_records_number = rc.Int("max-invalid-records-number"),
          .shuffle_random_seed = rc.Str("shuffle-random-seed"),
          .hyperparameters = rc.Str("hyperparameters"),
          .epochs = rc.Int("epochs"),
          .lr = rc.Str("lr"),
          .lora_rank = rc.Int("lora-rank"),
          .beta = rc.Str("beta"),
          .save_model_limit = rc.Int("save-model-limit"),
          .enable_trajectory = rc.Bool("enable-trajectory"),
          .pipeline = rc.Str("pipeline"),
          .yes = rc.Bool("yes"),
          .dry_run = rc.IsDryRun()};
}

// Keeps "not given" apart from "given but empty": blank text and a JSON `null` yield no map, while
// `{}` yields an empty one. Read and decode errors name the flag.
Result<std::optional<std::map<std::string, std::string>>> parseHyperparametersFlag(const std::string& text) {
  const std::string trimmed(TrimSpace(text));
  if (trimmed.empty()) return std::optional<std::map<std::string, std::string>>();
  auto content = jsonFlagContent("hyperparameters", trimmed);
  if (!content) return Fail(content.error());
  const std::string invalid = "--hyperparameters: invalid JSON dict (values must be strings)";
  auto doc = jsonx::Parse(*content);
  if (!doc) return Fail(Wrap(invalid, doc.error()));
  std::map<std::string, std::string> values;
  if (auto decoded = reflect::FromJSON(*doc, values); !decoded) return Fail(Wrap(invalid, decoded.error()));
  // A JSON null names no map at all.
  if (doc->is_null()) return std::optional<std::map<std::string, std::string>>();
  return std::optional<std::map<std::string, std::string>>(std::move(values));
}

// Blank text gives an empty map. Unlike the hyperparameters, the values stay raw JSON and there is
// no separate state for a flag that was not given.
Result<std::map<std::string, nlohmann::json>> parsePipelineFlag(const std::string& text) {
  const std::string trimmed(TrimSpace(text));
  std::map<std::string, nlohmann::json> pipeline;
  if (trimmed.empty()) return pipeline;
  auto content = jsonFlagContent("pipeline", trimmed);
  if (!content) return Fail(content.error());
  const std::string invalid = "--pipeline: invalid JSON object";
  auto doc = jsonx::Parse(*content);
  if (!doc) return Fail(Wrap(invalid, doc.error()));
  if (auto decoded = reflect::FromJSON(*doc, pipeline); !decoded) return Fail(Wrap(invalid, decoded.error()));
  return pipeline;
}

// An unset seed is no value rather than 0, because `0` is a seed the user may ask for.
Result<std::optional<int64_t>> parseShuffleSeedFlag(const std::string& text) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::optional<int64_t>();
  auto seed = ParseInt64(trimmed);
  if (!seed) return Fail("--shuffle-random-seed: invalid integer " + gofmt::Quote(trimmed));
  return std::optional<int64_t>(*seed);
}

// Blank text counts as 0, so callers cannot tell an unset flag from an explicit `0`.
Result<double> parseFloatFlag(const std::string& flag, const std::string& text) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return 0.0;
  auto value = parseDecimalFloat(trimmed);
  if (!value) return Fail("--" + flag + ": invalid float " + gofmt::Quote(trimmed));
  return *value;
}

// Picks one source by precedence: the obx alias, then the dataset alias, then the legacy flag.
// Blank aliases count as not given.
datasetSource resolveDatasetAliases(const std::string& legacy, const std::string& legacy_version,
                                    const std::string& obx_alias, const std::string& dataset_alias,
                                    const std::string& dataset_alias_version) {
  // The version is dropped here, even if a legacy version was given.
  if (!IsBlank(obx_alias)) return {obx_alias, ""};
  if (IsBlank(dataset_alias)) return {legacy, legacy_version};
  std::string version(TrimSpace(dataset_alias_version));
  // A dataset alias without its own version takes the legacy one: legacy `a` at `v1` with alias
  // `b` gives `b` at `v1`.
  return {dataset_alias, version.empty() ? legacy_version : version};
}

// Turns the options into the service's input without contacting the platform. The flags that need
// parsing go first, and the first bad one ends the call, so no partly filled input gets out.
Result<train::CreateFinetuneJobInput> parseCreateInput(const CreateOptions& opts) {
  auto hyperparameters = parseHyperparametersFlag(opts.hyperparameters);
  if (!hyperparameters) return Fail(hyperparameters.error());
  auto pipeline = parsePipelineFlag(opts.pipeline);
  if (!pipeline) return Fail(pipeline.error());
  auto seed = parseShuffleSeedFlag(opts.shuffle_random_seed);
  if (!seed) return Fail(seed.error());
  auto ratio = parseFloatFlag("max-invalid-records-ratio", opts.max_invalid_records_ratio);
  if (!ratio) return Fail(ratio.error());
  const datasetSource training = resolveDatasetAliases(opts.dataset, opts.dataset_version, opts.train_obx_uri,
                                                       opts.train_dataset, opts.train_dataset_version);
  // The validation alias has no version flag of its own, hence the empty string; its version can
  // only come from `validation_dataset_version`.
  const datasetSource validation = resolveDatasetAliases(opts.validation_dataset, opts.validation_dataset_version,
                                                         opts.validation_obx_uri, opts.validation_dataset_id, "");
  train::CreateFinetuneJobInput in;
  in.Name = opts.name;
  in.Model = opts.model;
  in.ModelVersion = opts.model_version;
  in.ModelId = opts.model_id;
  in.Dataset = training.source;
  in.DatasetVersion = training.version;
  in.TrainFiles = opts.train_files;
  in.ValidationDataset = validation.source;
  in.ValidationDatasetVersion = validation.version;
  in.ValidationFiles = opts.validation_files;
  in.ValidationPercentage = opts.validation_percentage;
  in.Type = opts.type;
  in.Description = opts.description;
  in.Epochs = opts.epochs;
  // Passed on as text, as is Beta; neither goes through parseFloatFlag, so a malformed number is
  // not caught at this point.
  in.LR = opts.lr;
  in.LoraRank = opts.lora_rank;
  in.Beta = opts.beta;
  // The difference between no map and an empty map ends here, as both become an empty map.
  in.Hyperparameters = hyperparameters->value_or(std::map<std::string, std::string>{});
  in.MaxInvalidRecordsRatio = *ratio;
  in.MaxInvalidRecordsNumber = opts.max_invalid_records_number;
  in.ShuffleRandomSeed = *seed;
  in.SaveModelLimit = opts.save_model_limit;
  in.EnableTrajectory = opts.enable_trajectory;
  in.Pipeline = std::move(*pipeline);
  return in;
}

// Without an id there is nothing to link to, so the result is empty. The region falls back to
// `cn-beijing` when there is no config or it names none, giving a path such as
// `/zarn/region:zarn+cn-beijing/finetune/detail?Id=j1`.
std::string consoleURLForJob(const common::Deps& deps, const std::string& job_id) {
  if (job_id.empty()) return "";
  const core::CliConfig* cfg = deps.Config();
  const std::string region = cfg != nullptr && !cfg->Region.empty() ? cfg->Region : "cn-beijing";
  return hosts::Get(hosts::kConsole, deps.Environment()) + "/zarn/region:zarn+" + region +
         "/finetune/detail?Id=" + job_id;
}

// The order matters: local parsing, then the checks, then preparation and preview, then the
// question, and only after that the submission. Each step returns its error at once, so a failure
// before CreateFinetuneJob means that no job was submitted.
Error runCreate(const Ctx& ctx, const CreateOptions& opts, const common::Deps& deps) {
  auto input = parseCreateInput(opts);
  if (!input) return input.error();
  // Leaves before the checks, the confirmation and the submission below. The input can be moved
  // because nothing after this line runs.
  if (opts.dry_run) return outputCreateDryRun(ctx, deps, std::move(*input), opts.yes);

  if (opts.enable_trajectory) {
    if (Error err = preflightLQSEnabledForTrajectory(ctx, deps)) return err;
  }
  // Applies only to a model given by name; a job that uses just --model-id skips the check.
  if (!opts.model.empty()) {
    if (Error err = common::EnsureModelOpenForRun(ctx, deps, opts.model, false, opts.yes, "创建")) return err;
  }
  auto uploaded = prepareCreatePreview(ctx, deps, *input, opts.yes);
  if (!uploaded) return uploaded.error();
  // Needs the result of the preparation above, so the two calls cannot be swapped.
  auto preview = computePreview(ctx, deps, *input, *uploaded, false);
  if (!preview) return preview.error();
  // Goes to stderr, which leaves stdout to the JSON document of the created job.
  printPreviewSummary(deps.Stderr(), *preview);
  // The question quotes the cost just computed, so it has to follow the preview. A refusal comes
  // back as an error and ends the run before the submission.
  if (Error err = confirm::MustConfirm(deps.IO(), "Submit finetune job? Estimated cost: " + formatPreviewCost(*preview),
                                       "", opts.yes)) {
    return err;
  }

  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  auto created = (*service)->CreateFinetuneJob(ctx, *input);
  if (!created) return created.error();
  // The job exists by now. If printing fails, that error is returned and the event below is not
  // recorded.
  if (Error err = deps.Out(createdJob{created->Id, consoleURLForJob(deps, created->Id)})) return err;

  evtra::EventProps props;
  props.Extra["resource_id"] = created->Id;
  // The model name wins when both are given; the id is used only when the name is empty.
  props.Extra["model_id"] = opts.model.empty() ? opts.model_id : opts.model;
  props.Extra["method"] = opts.type;
  evtra::Track(deps.Environment(), deps.Config(), "finetune_create", &props);
  return {};
}

}  // namespace zarn::traincmd
