/*
 * Turns the flags of a fine-tuning command into the wire request that creates the job, and refuses
 * flags that do not fit together. BuildCreateRequest is the way in: it looks up the type, then has
 * helpers build the model reference, the data and the hyperparameters, in that order. The first
 * failure ends the build, so this order decides which message a user with several wrong flags
 * sees. The functions change no shared state.
 */
#include "internal/service/train/create_request.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/service/train/train.h"

namespace zarn::train {

namespace {

namespace wire = apis::train;

// The names come from the same map that BuildCreateRequest searches, so the error text and the
// accepted types cannot drift apart.
std::string sortedTypeNames() {
  std::vector<std::string> names;
  for (const auto& [name, value] : customizationTypeWireByCli()) names.push_back(name);  // the map keeps them sorted
  return Join(names, ", ");
}

// With a custom model id, ModelVersion is ignored rather than refused; with a foundation model
// name, it is required.
Result<wire::JobModelReference> buildModelReference(const CreateFinetuneJobInput& in) {
  if (!in.ModelId.empty() && !in.Model.empty()) {
    return Fail(output::ErrValidation("--model and --model-id are mutually exclusive"));
  }
  if (!in.ModelId.empty()) return wire::JobModelReference{.CustomModelId = in.ModelId};
  if (in.Model.empty()) return Fail(output::ErrValidation("one of --model or --model-id is required"));
  if (in.ModelVersion.empty()) {
    return Fail(output::ErrValidation("--model-version is required when --model is specified"));
  }
  return wire::JobModelReference{.FoundationModel = wire::JobFoundationModel{.Name = in.Model,
                                                                             .ModelVersion = in.ModelVersion}};
}

// One training or validation source: an object-storage address or a
// dataset id with its version.
Result<wire::JobTrainingSet> buildJobData(const std::string& source, const std::string& version) {
  constexpr std::string_view kScheme = "obx://";
  if (source.starts_with(kScheme)) {
    const std::string rest = source.substr(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      return Fail(output::ErrValidation("invalid obx URL " + gofmt::Quote(source) + ": expected obx://bucket/path"));
    }
    if (slash + 1 == rest.size()) {
      return Fail(output::ErrValidation("invalid obx URL " + gofmt::Quote(source) + ": path is empty"));
    }
    return wire::JobTrainingSet{.ObxBucket = rest.substr(0, slash), .ObxPaths = {rest.substr(slash + 1)}};
  }
  if (source.starts_with("ds-")) {
    if (version.empty()) {
      return Fail(output::ErrValidation("--dataset-version is required when --dataset is a dataset ID"));
    }
    return wire::JobTrainingSet{.Datasets = {{.DatasetId = source, .DatasetVersionId = version, .Multiplier = 1}}};
  }
  return Fail(output::ErrValidation("unsupported dataset format " + gofmt::Quote(source) +
                                    ": use obx://bucket/path or a dataset ID (ds-xxx)"));
}

// Training input may combine a dataset source with uploaded keys, while validation input has at
// most one source. An upload is recognized by its bucket alone, trimmed first, so a blank bucket
// counts as none and its paths are left out.
Result<wire::JobData> buildJobDataExpanded(const CreateFinetuneJobInput& in) {
  const std::string bucket(TrimSpace(in.TrainOBXBucket));
  if (in.Dataset.empty() && bucket.empty()) {
    return Fail(output::ErrValidation("training input is required: pass --dataset, --train-file, or both"));
  }
  wire::JobData data;
  if (!in.Dataset.empty()) {
    auto set = buildJobData(in.Dataset, in.DatasetVersion);
    if (!set) return Fail(set.error());
    data.TrainingSet = std::move(*set);
  }
  if (!bucket.empty()) {
    // The paths of an obx:// source would be filed under the upload bucket.
    if (!data.TrainingSet.ObxBucket.empty() && data.TrainingSet.ObxBucket != bucket) {
      return Fail(output::ErrValidation("training data names two buckets: " +
                                        gofmt::Quote(data.TrainingSet.ObxBucket) + " (obx:// source) and " +
                                        gofmt::Quote(bucket) + " (uploaded --train-file); use one bucket"));
    }
    data.TrainingSet.ObxBucket = bucket;
    for (const auto& key : in.TrainOBXPaths) data.TrainingSet.ObxPaths.emplace_back(TrimSpace(key));
  }

  // The clashes are checked before the validation source is parsed, so a dataset given along with
  // a percentage reports the clash even if its version is missing too.
  const bool has_source = !in.ValidationDataset.empty();
  const bool has_files = !in.ValidationFiles.empty();
  const bool has_percentage = in.ValidationPercentage > 0;
  if (has_source && has_percentage) {
    return Fail(output::ErrValidation("--validation-dataset and --validation-percentage are mutually exclusive"));
  }
  if (has_source && has_files) {
    return Fail(output::ErrValidation("--validation-dataset and --validation-file are mutually exclusive"));
  }
  if (has_percentage && has_files) {
    return Fail(output::ErrValidation("--validation-percentage and --validation-file are mutually exclusive"));
  }
  if (has_source) {
    auto set = buildJobData(in.ValidationDataset, in.ValidationDatasetVersion);
    if (!set) return Fail(set.error());
    data.ValidationSet = std::move(*set);
  } else if (has_files) {
    data.ValidationSet = wire::JobTrainingSet{.LocalFiles = in.ValidationFiles};
  } else if (has_percentage) {
    data.ValidationPercentage = in.ValidationPercentage;
  }
  data.MaxInvalidRecordsRatio = in.MaxInvalidRecordsRatio;
  data.MaxInvalidRecordsNumber = in.MaxInvalidRecordsNumber;
  data.ShuffleRandomSeed = in.ShuffleRandomSeed;
  return data;
}

// Named values sorted by name; the scalar flags replace map entries of the
// same exact name.
std::vector<wire::Hyperparameter> buildHyperparameters(const CreateFinetuneJobInput& in) {
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : in.Hyperparameters) {
    // An empty value counts as not given, so the name stays out of the request unless a flag below
    // sets it.
    if (!value.empty()) values[name] = value;
  }
  // A flag that is unset, meaning zero or less for numbers and empty for text, leaves the map's
  // entry standing. With epoch "5" in the map, Epochs 3 gives "3" and Epochs 0 keeps "5".
  if (in.Epochs > 0) values["epoch"] = std::to_string(in.Epochs);
  if (!in.LR.empty()) values["learning_rate"] = in.LR;
  if (in.LoraRank > 0) values["lora_rank"] = std::to_string(in.LoraRank);
  if (!in.Beta.empty()) values["beta"] = in.Beta;
  std::vector<wire::Hyperparameter> out;
  for (auto& [name, value] : values) out.push_back({name, value});
  return out;
}

}  // namespace

Result<wire::CreateModelCustomizationJobRequest> BuildCreateRequest(const CreateFinetuneJobInput& input) {
  const auto& by_name = customizationTypeWireByCli();
  // The lookup is exact, without trimming or case folding, so "SFT" and " sft" are both refused.
  const auto type = by_name.find(input.Type);
  if (type == by_name.end()) {
    return Fail(output::ErrValidation("unsupported type " + gofmt::Quote(input.Type) +
                                      ", must be one of: " + sortedTypeNames()));
  }
  auto reference = buildModelReference(input);
  if (!reference) return Fail(reference.error());
  wire::CreateModelCustomizationJobRequest req;
  req.Name = input.Name;
  req.CustomizationType = type->second;
  req.Description = input.Description;
  req.ModelReference = std::move(*reference);
  req.SaveModelLimit = input.SaveModelLimit;
  req.EnableTrajectory = input.EnableTrajectory;
  req.CustomRlPipeline = input.Pipeline;
  auto data = buildJobDataExpanded(input);
  if (!data) return Fail(data.error());
  req.Data = std::move(*data);
  req.Hyperparameters = buildHyperparameters(input);
  return req;
}

}  // namespace zarn::train
