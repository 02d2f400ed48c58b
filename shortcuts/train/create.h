// `train finetune create`: a new fine-tuning job from the command's flags,
// with local training files uploaded first, a cost preview (unit price,
// the platform's token count, the estimate and its formula) and a question
// before the job is submitted. The global --dry-run prints the preview as
// the result instead.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/train/train.h"
#include "internal/service/train/create_request.h"
#include "shortcuts/common/runtime_context.h"
#include "shortcuts/dataset/dataset.h"

namespace zarn::traincmd {

// --- The preview ---

struct hyperparamPair {
  std::string Name;
  std::string Value;
};
ZARN_RECORD(hyperparamPair, ZARN_FIELD(Name, "name"), ZARN_FIELD(Value, "value"));

// Where the unit price came from; Source is "pricing_models_api" when one
// was found, else "unavailable" with the reason in Note.
struct dryRunPricingHint {
  double UnitPrice = 0;
  std::string UnitCode;
  double OriginalPrice = 0;
  std::string ChargeType;
  std::string Source;
  std::string Note;
};
ZARN_RECORD(dryRunPricingHint, ZARN_FIELD(UnitPrice, "unit_price"), ZARN_FIELD(UnitCode, "unit_code", kOmitEmpty),
            ZARN_FIELD(OriginalPrice, "original_price", kOmitEmpty),
            ZARN_FIELD(ChargeType, "charge_type", kOmitEmpty), ZARN_FIELD(Source, "source"),
            ZARN_FIELD(Note, "note", kOmitEmpty));

// The platform's count of the training data. Source: "unavailable",
// "dataset_meta", "obx_uri", "uploaded_local" or "skipped_unknown_input".
struct dryRunTokenEstimate {
  std::string Source;
  std::string Status;
  std::string JobId;
  int64_t Tokens = 0;
  int64_t Lines = 0;
  std::string Note;
  std::string Bucket;
  std::string Prefix;
};
ZARN_RECORD(dryRunTokenEstimate, ZARN_FIELD(Source, "source"), ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(JobId, "job_id", kOmitEmpty), ZARN_FIELD(Tokens, "tokens", kOmitEmpty),
            ZARN_FIELD(Lines, "lines", kOmitEmpty), ZARN_FIELD(Note, "note", kOmitEmpty),
            ZARN_FIELD(Bucket, "bucket", kOmitEmpty), ZARN_FIELD(Prefix, "prefix", kOmitEmpty));

// The estimate; Amount is null when the price or the tokens are unknown.
struct dryRunPriceEstimate {
  std::string Formula;
  std::optional<double> Amount;
  std::string Currency;
  std::string Note;
};
ZARN_RECORD(dryRunPriceEstimate, ZARN_FIELD(Formula, "formula"), ZARN_FIELD(Amount, "amount"),
            ZARN_FIELD(Currency, "currency", kOmitEmpty), ZARN_FIELD(Note, "note", kOmitEmpty));

struct createDryRunPreview {
  bool DryRun = false;
  std::string DryRunStatus;  // "failed" when the dry run found failures
  std::vector<std::string> DryRunFailures;
  std::string Name;
  std::string CustomizationType;
  std::string CustomizationTypeCli;
  apis::train::JobModelReference ModelReference;
  std::optional<apis::train::JobData> Data;
  std::vector<hyperparamPair> Hyperparameters;
  std::map<std::string, std::string> HyperparametersDict;
  int64_t SaveModelLimit = 0;
  bool EnableTrajectory = false;
  std::map<std::string, nlohmann::json> CustomRlPipeline;
  std::optional<dryRunPricingHint> Pricing;
  std::optional<dryRunTokenEstimate> TokenEstimate;
  std::optional<dryRunPriceEstimate> EstimatedPrice;
  std::vector<datasetcmd::UploadedDatasetFile> UploadedFiles;
  std::vector<std::string> Notes;
};
ZARN_RECORD(createDryRunPreview, ZARN_FIELD(DryRun, "dry_run"), ZARN_FIELD(DryRunStatus, "dry_run_status", kOmitEmpty),
            ZARN_FIELD(DryRunFailures, "dry_run_failures", kOmitEmpty), ZARN_FIELD(Name, "name"),
            ZARN_FIELD(CustomizationType, "customization_type"),
            ZARN_FIELD(CustomizationTypeCli, "customization_type_cli"),
            ZARN_FIELD(ModelReference, "model_reference"), ZARN_FIELD(Data, "data", kOmitEmpty),
            ZARN_FIELD(Hyperparameters, "hyperparameters_wire", kOmitEmpty),
            ZARN_FIELD(HyperparametersDict, "hyperparameters_dict", kOmitEmpty),
            ZARN_FIELD(SaveModelLimit, "save_model_limit", kOmitEmpty),
            ZARN_FIELD(EnableTrajectory, "enable_trajectory", kOmitEmpty),
            ZARN_FIELD(CustomRlPipeline, "custom_rl_pipeline", kOmitEmpty),
            ZARN_FIELD(Pricing, "pricing", kOmitEmpty), ZARN_FIELD(TokenEstimate, "token_estimate", kOmitEmpty),
            ZARN_FIELD(EstimatedPrice, "estimated_price", kOmitEmpty),
            ZARN_FIELD(UploadedFiles, "uploaded_files", kOmitEmpty), ZARN_FIELD(Notes, "notes", kOmitEmpty));

// Checks, asks about and uploads the input's TrainFiles, then moves them
// into TrainOBXBucket/TrainOBXPaths. Nothing happens without files.
Result<std::vector<datasetcmd::UploadedDatasetFile>> prepareCreatePreview(const Ctx& ctx, const common::Deps& deps,
                                                                          train::CreateFinetuneJobInput& input,
                                                                          bool yes);
// The request as it would be sent, with its price, token count and cost;
// only a request-building error fails it.
Result<createDryRunPreview> computePreview(const Ctx& ctx, const common::Deps& deps,
                                           const train::CreateFinetuneJobInput& input,
                                           const std::vector<datasetcmd::UploadedDatasetFile>& uploaded, bool dry_run);
dryRunPricingHint lookupPricingForPreview(const Ctx& ctx, const common::Deps& deps,
                                          const train::CreateFinetuneJobInput& input);
dryRunTokenEstimate estimateTokensForPreview(const Ctx& ctx, const common::Deps& deps,
                                             const train::CreateFinetuneJobInput& input,
                                             const std::vector<datasetcmd::UploadedDatasetFile>& uploaded);

// The data the platform can count from the training source alone: a
// dataset (id and version) or a bucket with one prefix; all empty when
// neither.
struct tokenSource {
  std::string DatasetId;
  std::string DatasetVersion;
  std::string Bucket;
  std::vector<std::string> Prefixes;
};
tokenSource resolveTokenSource(const train::CreateFinetuneJobInput& input);

// The "epoch" hyperparameter as a count above 0, else 1. The exact name
// wins; otherwise the first name equal to it ignoring case, in name order.
int64_t epochFromHyperparameters(const std::map<std::string, std::string>& hyperparameters);
dryRunPriceEstimate buildEstimatedPriceForPreview(const dryRunPricingHint& pricing,
                                                  const dryRunTokenEstimate& tokens,
                                                  const std::map<std::string, std::string>& hyperparameters);
// "CNY 0.0300", or "unavailable (see preview output above)".
std::string formatPreviewCost(const createDryRunPreview& preview);
// The block written before the submit question.
void printPreviewSummary(std::ostream& w, const createDryRunPreview& preview);
// The global --dry-run: uploads like the real road, then prints the preview
// as the result; failed lookups end it with exit code 1 and no envelope.
Error outputCreateDryRun(const Ctx& ctx, const common::Deps& deps, train::CreateFinetuneJobInput input, bool yes);

// --- The command ---

// The flags as typed.
struct CreateOptions {
  std::string name;
  std::string type;
  std::string description;
  std::string model;
  std::string model_version;
  std::string model_id;
  std::string dataset;
  std::string dataset_version;
  std::string train_obx_uri;
  std::string train_dataset;
  std::string train_dataset_version;
  std::vector<std::string> train_files;
  std::string validation_dataset;
  std::string validation_dataset_version;
  std::string validation_obx_uri;
  std::string validation_dataset_id;
  std::vector<std::string> validation_files;
  int64_t validation_percentage = 0;
  std::string max_invalid_records_ratio;
  int64_t max_invalid_records_number = 0;
  std::string shuffle_random_seed;
  std::string hyperparameters;
  int64_t epochs = 0;
  std::string lr;
  int64_t lora_rank = 0;
  std::string beta;
  int64_t save_model_limit = 0;
  bool enable_trajectory = false;
  std::string pipeline;
  bool yes = false;
  bool dry_run = false;  // the global --dry-run
};
CreateOptions bindCreateOptions(const common::RuntimeContext& rc);
Error runCreate(const Ctx& ctx, const CreateOptions& opts, const common::Deps& deps);

// The job description the flags make; a flag that does not parse is a plain
// error.
Result<train::CreateFinetuneJobInput> parseCreateInput(const CreateOptions& opts);

struct datasetSource {
  std::string source;
  std::string version;
};
// The object-storage alias wins over the dataset alias, which wins over the
// legacy flag; nothing is refused.
datasetSource resolveDatasetAliases(const std::string& legacy, const std::string& legacy_version,
                                    const std::string& obx_alias, const std::string& dataset_alias,
                                    const std::string& dataset_alias_version);
Result<std::optional<std::map<std::string, std::string>>> parseHyperparametersFlag(const std::string& text);
Result<std::map<std::string, nlohmann::json>> parsePipelineFlag(const std::string& text);
Result<std::optional<int64_t>> parseShuffleSeedFlag(const std::string& text);
Result<double> parseFloatFlag(const std::string& flag, const std::string& text);

// The console page of a job; "" for an empty id.
std::string consoleURLForJob(const common::Deps& deps, const std::string& job_id);

}  // namespace zarn::traincmd
