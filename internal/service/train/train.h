// The fine-tuning service: between the `train finetune` commands and the
// platform's model-customization actions. It reads, lists, steers and
// updates jobs, fetches their metrics and training progress, tells which
// fine-tuning methods a model supports, and reads and changes the project's
// log-service configuration. It holds only its platform client, so one
// service may serve several calls at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/lqs/lqs.h"
#include "internal/apis/model/model.h"
#include "internal/apis/registry.h"
#include "internal/apis/train/train.h"
#include "internal/service/train/create_request.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::train {

namespace wire = apis::train;

// --- Phases ---

// "Completed", "Failed" and "Terminated": exact texts, nothing trimmed.
const std::set<std::string, std::less<>>& terminalJobPhases();
bool IsTerminalPhase(std::string_view phase);

// --- Customization types: command names and platform values ---

// The ten command names and their platform values ("lora-sft" not among them).
const std::map<std::string, std::string, std::less<>>& customizationTypeWireByCli();
// The inverse: platform value to command name.
const std::map<std::string, std::string, std::less<>>& customizationTypeCliByWire();
// All eleven command names, "lora-sft" included (callers lower-case first).
const std::set<std::string, std::less<>>& finetuneTypeNames();
// The platform value of a command name, trimmed and lower-cased first; ""
// for an unknown name.
std::string customizationTypeWireFor(std::string_view name);
// The fine-tune charge items of one model that price `type` (all fine-tune
// items for an empty type), in their order: LoRA types keep LoRA items, the
// others keep the rest.
std::vector<apis::model::ChargeItem> filterFinetuneChargeItems(const std::vector<apis::model::ChargeItem>& items,
                                                               std::string_view type);

// A platform error that blames the request: status 400 or 404, code
// "ResourceNotFound", "InvalidArgument", a code ending in ".NotFound" or
// beginning with "InvalidParameter".
bool isClientInputAPIErr(const Error& err);

// --- Listing ---

struct ListFinetuneJobsInput {
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  bool PageAll = false;
  int64_t PageLimit = 0;  // most pages; 0 = no limit
  int64_t PageDelay = 0;  // milliseconds between page starts
  std::string SortBy;
  std::string SortOrder;
  std::vector<std::string> Phases;
  std::string Name;
  std::vector<std::string> CustomizationTypes;
  std::string CreateTimeAfter;
  std::string CreateTimeBefore;
  // With PageAll: when set, the jobs go to it page by page, in page order,
  // as they come, and the output holds none; an error from it stops the
  // listing and is its result.
  std::function<Error(std::span<const wire::ModelCustomizationJob> jobs)> Rows;
};

// Printed with the member names as they stand.
struct ListFinetuneJobsOutput {
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::optional<std::vector<wire::ModelCustomizationJob>> Items;  // null when none came
};
ZARN_RECORD(ListFinetuneJobsOutput, ZARN_FIELD(TotalCount), ZARN_FIELD(PageNumber), ZARN_FIELD(PageSize),
            ZARN_FIELD(Items));

struct UpdateFinetuneJobInput {
  std::string JobID;
  std::string Name;
  std::string Description;
};

// --- Metrics ---

struct GetMetricsInput {
  std::string JobID;
  std::vector<std::string> Metrics;  // empty: every available metric
  int64_t MinSampleStep = 0;         // each bound: 0 = not set
  int64_t MaxMetricPoint = 0;
  int64_t FromStep = 0;
  int64_t ToStep = 0;
  std::string OutputFile;  // empty: no file
};

struct MetricPoint {
  int64_t Step = 0;
  double Value = 0;
};
ZARN_RECORD(MetricPoint, ZARN_FIELD(Step, "step"), ZARN_FIELD(Value, "value"));

struct MetricSeries {
  std::string Metric;
  std::vector<MetricPoint> Samples;
};
ZARN_RECORD(MetricSeries, ZARN_FIELD(Metric, "metric"), ZARN_FIELD(Samples, "samples"));

struct GetMetricsOutput {
  std::string JobID;
  std::optional<std::vector<std::string>> AvailableMetrics;
  std::optional<std::vector<MetricSeries>> Items;
  std::string OutputFile;
};
ZARN_RECORD(GetMetricsOutput, ZARN_FIELD(JobID, "job_id"), ZARN_FIELD(AvailableMetrics, "available_metrics"),
            ZARN_FIELD(Items, "items"), ZARN_FIELD(OutputFile, "output_file", kOmitEmpty));

// --- Capability ---

struct GetCapabilityInput {
  std::string ModelName;
  std::string ModelVersion;
  std::string CustomModelId;
};

struct SourceCustomModelMeta {
  std::string Id;
  std::string Name;
  std::string CustomizationType;
  std::string CustomizationTypeCli;
  std::optional<bool> SourceModelAvailable;
};
ZARN_RECORD(SourceCustomModelMeta, ZARN_FIELD(Id, "id"), ZARN_FIELD(Name, "name", kOmitEmpty),
            ZARN_FIELD(CustomizationType, "customization_type"),
            ZARN_FIELD(CustomizationTypeCli, "customization_type_cli", kOmitEmpty),
            ZARN_FIELD(SourceModelAvailable, "source_model_available", kOmitEmpty));

struct CapabilityVersionItem {
  std::string ModelVersion;
  bool PrimaryVersion = false;
  std::string Status;
  std::optional<std::vector<std::string>> SupportedTypes;      // null when none
  std::optional<std::vector<std::string>> SupportedTypesWire;  // null when none
  std::vector<std::string> UnmappedWireTypes;
};
ZARN_RECORD(CapabilityVersionItem, ZARN_FIELD(ModelVersion, "model_version"),
            ZARN_FIELD(PrimaryVersion, "primary_version", kOmitEmpty), ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(SupportedTypes, "supported_types"), ZARN_FIELD(SupportedTypesWire, "supported_types_wire"),
            ZARN_FIELD(UnmappedWireTypes, "unmapped_wire_types", kOmitEmpty));

struct GetCapabilityOutput {
  std::string ModelName;
  std::optional<SourceCustomModelMeta> SourceCustomModel;
  std::vector<CapabilityVersionItem> Items;
};
ZARN_RECORD(GetCapabilityOutput, ZARN_FIELD(ModelName, "model_name"),
            ZARN_FIELD(SourceCustomModel, "source_custom_model", kOmitEmpty), ZARN_FIELD(Items, "items"));

// --- The project's log-service configuration ---

struct LQSConfigInput {
  std::string ProjectName;  // empty: the profile's project
};

struct UpdateLQSConfigInput {
  std::string ProjectName;
  bool EnableLQSConfig = false;
  bool DeleteLQSConfig = false;
  bool DryRun = false;
};

struct LQSConfigOutput {
  std::string ProjectName;
  bool Enabled = false;
  std::optional<wire::LQSConfig> TrajectoryLQSConfig;
  std::optional<wire::LQSConfig> CustomLQSConfig;
  std::optional<wire::LQSConfig> TraceLQSConfig;
  std::optional<wire::LQSConfig> ExplainabilityLQSConfig;
};
ZARN_RECORD(LQSConfigOutput, ZARN_FIELD(ProjectName, "project_name"), ZARN_FIELD(Enabled, "enabled"),
            ZARN_FIELD(TrajectoryLQSConfig, "trajectory_lqs_config", kOmitEmpty),
            ZARN_FIELD(CustomLQSConfig, "custom_lqs_config", kOmitEmpty),
            ZARN_FIELD(TraceLQSConfig, "trace_lqs_config", kOmitEmpty),
            ZARN_FIELD(ExplainabilityLQSConfig, "explainability_lqs_config", kOmitEmpty));

// --- Watching a job ---

struct WatchFinetuneJobInput {
  std::string JobID;
  std::chrono::nanoseconds Interval{0};  // 0 or less: 30 s
  std::chrono::nanoseconds Timeout{0};   // 0 or less: no limit
  // Each successful poll's job (absent when the answer held none).
  std::function<void(const std::optional<wire::ModelCustomizationJob>&)> OnUpdate;
};

struct WatchFinetuneJobOutput {
  std::optional<wire::ModelCustomizationJob> Job;  // the last one seen
  std::string FinalPhase;
  int64_t Polls = 0;  // the failed poll counted too
  std::string Elapsed;  // whole seconds: "1h0m5s"
  bool TimedOut = false;
};
ZARN_RECORD(WatchFinetuneJobOutput, ZARN_FIELD(Job, "job"), ZARN_FIELD(FinalPhase, "final_phase"),
            ZARN_FIELD(Polls, "polls"), ZARN_FIELD(Elapsed, "elapsed"), ZARN_FIELD(TimedOut, "timed_out", kOmitEmpty));

// A run of the watch: the output always (as far as it got), and the error
// that ended it early, if any.
struct WatchResult {
  WatchFinetuneJobOutput output;
  Error error;
};


// --- Task logs ---

struct FetchLogsInput {
  std::string JobID;
  int64_t Limit = 0;  // lines wanted; 0 or less: 1000
  std::string Search;  // sent as the filter expression
  int64_t StartTime = 0;  // seconds since the epoch; 0 = none
  int64_t EndTime = 0;
  std::string SortOrder;
  std::string Ctx;  // the cursor to start from
  bool All = false;
};

struct FetchLogsOutput {
  std::vector<std::string> Lines;  // the last page first
  bool HasNewLog = false;
  std::string NextCtx;
  std::vector<std::string> LogFiles;
};

// --- Reads of the log service ---

// The STS credentials and region of one log-service read.
struct TrajectoryAuth {
  std::string Region;
  std::string AccessKey;
  std::string SecretKey;
  std::string SessionToken;
};

// One signed search of a topic, and what makes one for a set of credentials.
using LogSearch = std::function<Result<lqs::SearchLogsResponse>(const Ctx&, const lqs::SearchLogsRequest&)>;
using NewTrajectoryClient = std::function<LogSearch(const TrajectoryAuth&)>;

struct FetchCustomLogsInput {
  std::string JobID;
  int64_t Limit = 0;  // less than 1: 200
  std::string Search;
  std::string FunctionName;
  std::string Since;
  std::string OutputFile;
  bool All = false;
  TrajectoryAuth Auth;
};

struct CustomLogEntry {
  std::string Time;
  std::string FunctionID;
  std::string FunctionName;
  std::string PodName;
  std::string LogType;
  std::string Content;
};
ZARN_RECORD(CustomLogEntry, ZARN_FIELD(Time, "time"), ZARN_FIELD(FunctionID, "function_id", kOmitEmpty),
            ZARN_FIELD(FunctionName, "function_name", kOmitEmpty), ZARN_FIELD(PodName, "pod_name", kOmitEmpty),
            ZARN_FIELD(LogType, "log_type", kOmitEmpty), ZARN_FIELD(Content, "content"));

struct FetchCustomLogsOutput {
  std::string JobID;
  std::string TopicID;
  int64_t HitCount = 0;
  int64_t Count = 0;
  std::optional<std::vector<CustomLogEntry>> Items;  // null once written to a file
  std::string OutputFile;
};
ZARN_RECORD(FetchCustomLogsOutput, ZARN_FIELD(JobID, "job_id"), ZARN_FIELD(TopicID, "topic_id"),
            ZARN_FIELD(HitCount, "hit_count"), ZARN_FIELD(Count, "count"), ZARN_FIELD(Items, "items"),
            ZARN_FIELD(OutputFile, "output_file", kOmitEmpty));

// One rollout. The last six members are filled only in the full form; a
// null one is left out.
struct TrajectoryEntry {
  int64_t Step = 0;
  std::string StepID;
  std::string SampleID;
  std::string Phase;
  std::string Status;
  double Reward = 0;
  double Advantage = 0;
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  double RolloutDurationS = 0;
  std::string Time;
  std::string Error;
  nlohmann::json Sample;
  nlohmann::json Trajectory;
  nlohmann::json Metrics;
  nlohmann::json RewardDetails;
  nlohmann::json PluginDetails;
  nlohmann::json JobMeta;
};
ZARN_RECORD(TrajectoryEntry, ZARN_FIELD(Step, "step"), ZARN_FIELD(StepID, "step_id", kOmitEmpty),
            ZARN_FIELD(SampleID, "sample_id"), ZARN_FIELD(Phase, "phase"), ZARN_FIELD(Status, "status"),
            ZARN_FIELD(Reward, "reward"), ZARN_FIELD(Advantage, "advantage", kOmitEmpty),
            ZARN_FIELD(PromptTokens, "prompt_tokens", kOmitEmpty),
            ZARN_FIELD(CompletionTokens, "completion_tokens", kOmitEmpty),
            ZARN_FIELD(RolloutDurationS, "rollout_duration_s", kOmitEmpty), ZARN_FIELD(Time, "time"),
            ZARN_FIELD(Error, "error", kOmitEmpty), ZARN_FIELD(Sample, "sample", kOmitEmpty),
            ZARN_FIELD(Trajectory, "trajectory", kOmitEmpty), ZARN_FIELD(Metrics, "metrics", kOmitEmpty),
            ZARN_FIELD(RewardDetails, "reward_details", kOmitEmpty),
            ZARN_FIELD(PluginDetails, "plugin_details", kOmitEmpty),
            ZARN_FIELD(JobMeta, "model_customization_job", kOmitEmpty));

struct ListTrajectoryInput {
  std::string JobID;
  int64_t Step = 0;  // a filter when above 0
  std::string Phase;
  std::string SampleID;
  std::string Query;  // a raw query that replaces the three filters
  int64_t Limit = 0;  // less than 1: 1000
  std::string Since;
  bool Full = false;
  std::string OutputFile;
  bool All = false;
  TrajectoryAuth Auth;
};

struct ListTrajectoryOutput {
  std::string JobID;
  std::string TopicID;
  int64_t HitCount = 0;
  int64_t Count = 0;
  std::optional<std::vector<TrajectoryEntry>> Items;  // null once written to a file
  std::string OutputFile;
};
ZARN_RECORD(ListTrajectoryOutput, ZARN_FIELD(JobID, "job_id"), ZARN_FIELD(TopicID, "topic_id"),
            ZARN_FIELD(HitCount, "hit_count"), ZARN_FIELD(Count, "count"), ZARN_FIELD(Items, "items"),
            ZARN_FIELD(OutputFile, "output_file", kOmitEmpty));

struct GetTrajectoryInput {
  std::string JobID;
  std::string SampleID;
  int64_t Step = 0;
  int64_t Index = 0;  // from the newest, counted from 0
  std::string Since;
  std::string OutputFile;
  TrajectoryAuth Auth;
};

struct GetTrajectoryOutput {
  std::string JobID;
  std::string TopicID;
  TrajectoryEntry Item;
  std::string OutputFile;
};
ZARN_RECORD(GetTrajectoryOutput, ZARN_FIELD(JobID, "job_id"), ZARN_FIELD(TopicID, "topic_id"),
            ZARN_FIELD(Item, "item"), ZARN_FIELD(OutputFile, "output_file", kOmitEmpty));

// --- The service ---

class Service {
 public:
  virtual ~Service() = default;
  // Builds the request and creates the job; an answer without a job id is
  // an error.
  virtual Result<CreateFinetuneJobOutput> CreateFinetuneJob(const Ctx& ctx, const CreateFinetuneJobInput& input) = 0;
  virtual Error DeleteFinetuneJob(const Ctx& ctx, const std::string& job_id) = 0;
  virtual Result<GetCapabilityOutput> GetCapability(const Ctx& ctx, const GetCapabilityInput& input) = 0;
  // Absent when the answer has no Result.
  virtual Result<std::optional<wire::ModelCustomizationJob>> GetFinetuneJob(const Ctx& ctx,
                                                                            const std::string& job_id) = 0;
  virtual Result<GetMetricsOutput> GetMetrics(const Ctx& ctx, const GetMetricsInput* input) = 0;
  virtual Result<LQSConfigOutput> GetLQSConfig(const Ctx& ctx, const LQSConfigInput* input) = 0;
  // Empty when the platform answered nothing at all, absent when the answer
  // has no Result.
  virtual Result<std::optional<wire::GetModelCustomizationJobTrainProgressResult>> GetTrainProgress(
      const Ctx& ctx, const std::string& job_id) = 0;
  virtual Result<ListFinetuneJobsOutput> ListFinetuneJobs(const Ctx& ctx, const ListFinetuneJobsInput& input) = 0;
  virtual Error PauseFinetuneJob(const Ctx& ctx, const std::string& job_id) = 0;
  virtual Error ResumeFinetuneJob(const Ctx& ctx, const std::string& job_id) = 0;
  virtual Error TerminateFinetuneJob(const Ctx& ctx, const std::string& job_id) = 0;
  virtual Error UpdateFinetuneJob(const Ctx& ctx, const UpdateFinetuneJobInput* input) = 0;
  virtual Error UpdateLQSConfig(const Ctx& ctx, const UpdateLQSConfigInput* input) = 0;
  // Polls the job until a terminal phase, the time-out or the end of `ctx`.
  // A failed poll ends it with "poll <n>: <cause>".
  virtual WatchResult WatchFinetuneJob(const Ctx& ctx, const WatchFinetuneJobInput* input) = 0;
  // The platform's task logs, paged back from the newest.
  virtual Result<FetchLogsOutput> FetchLogsOnce(const Ctx& ctx, const FetchLogsInput* input) = 0;
  // The job's custom-log topic in the log service.
  virtual Result<FetchCustomLogsOutput> FetchCustomLogsOnce(const Ctx& ctx, const FetchCustomLogsInput* input) = 0;
  // The job's rollout trajectories, newest first. With an output file the
  // entries are written there as they arrive and not kept.
  virtual Result<ListTrajectoryOutput> ListTrajectory(const Ctx& ctx, const ListTrajectoryInput* input) = 0;
  virtual Result<GetTrajectoryOutput> GetTrajectory(const Ctx& ctx, const GetTrajectoryInput* input) = 0;
};

struct ServiceOptions {
  // Makes the log-search client of one read; empty: the region's log
  // service on the default HTTP client.
  NewTrajectoryClient new_trajectory_client;
  // The run's environment: the hints of the platform errors the service
  // translates, and the log service's host.
  Env env;
};

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, ServiceOptions options = {});

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::train
