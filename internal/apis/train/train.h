// The fine-tuning domain's operation table and wire records: creating,
// reading, listing, steering and updating model-customization jobs, their
// metrics, training progress and task logs, and the project's log-service
// configuration. Keys are the platform's PascalCase names; the job record is
// also what the job commands print, so its field order is part of the
// tool's output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/custommodel/custommodel.h"
#include "internal/apis/registry.h"
#include "internal/apis/shapes.h"

namespace zarn::apis::train {

// Name/value pairs; a number travels as the text of its digits.
using Hyperparameter = custommodel::Hyperparameter;

// --- The base model of a job ---

struct JobFoundationModel {
  std::string Name;
  std::string ModelVersion;
  std::string ConfigurationId;  // never set by this tool
};
// The table decides what reaches the JSON: the member, its key, and whether an empty value drops
// the key. With only Name set to m1 the object is {"Name":"m1"}; with nothing set it is still
// {"Name":""}. A member added to the struct but not to the table is neither written nor read.
ZARN_RECORD(JobFoundationModel, ZARN_FIELD(Name, "Name"), ZARN_FIELD(ModelVersion, "ModelVersion", kOmitEmpty),
            ZARN_FIELD(ConfigurationId, "ConfigurationId", kOmitEmpty));

// Exactly one of the two is set by this tool.
struct JobModelReference {
  // An optional can say that no foundation model was chosen, which a plain struct with an empty
  // Name could not.
  std::optional<JobFoundationModel> FoundationModel;
  std::string CustomModelId;
};
// Unset, both keys drop out and the reference becomes an empty object. The type does not enforce
// the choice of one, so the code that fills it must.
ZARN_RECORD(JobModelReference, ZARN_FIELD(FoundationModel, "FoundationModel", kOmitEmpty),
            ZARN_FIELD(CustomModelId, "CustomModelId", kOmitEmpty));

// --- Training data ---

struct JobDataset {
  std::string DatasetId;
  std::string DatasetVersionId;
  // 0 stands for not given and leaves the key out, so dataset d1 without a version is just
  // {"DatasetId":"d1"}.
  int64_t Multiplier = 0;
};
ZARN_RECORD(JobDataset, ZARN_FIELD(DatasetId, "DatasetId"),
            ZARN_FIELD(DatasetVersionId, "DatasetVersionId", kOmitEmpty),
            ZARN_FIELD(Multiplier, "Multiplier", kOmitEmpty));

// Serves both training and validation data. Every key drops out when empty, so a set with no
// source filled in is written as {}.
struct JobTrainingSet {
  std::string ObxBucket;
  std::vector<std::string> ObxPaths;  // keys or prefixes inside the bucket
  std::vector<JobDataset> Datasets;
  // These paths are in the field table too, so whatever is still here when the record is encoded
  // goes into the JSON.
  std::vector<std::string> LocalFiles;  // local paths as given
};
ZARN_RECORD(JobTrainingSet, ZARN_FIELD(ObxBucket, "ObxBucket", kOmitEmpty),
            ZARN_FIELD(ObxPaths, "ObxPaths", kOmitEmpty), ZARN_FIELD(Datasets, "Datasets", kOmitEmpty),
            ZARN_FIELD(LocalFiles, "LocalFiles", kOmitEmpty));

struct JobData {
  // Written even when nothing in it is set, whereas the validation set has no key until one is
  // given.
  JobTrainingSet TrainingSet;
  std::optional<JobTrainingSet> ValidationSet;
  // For this and the two limits below, 0 means not given and the key is left out, so an explicit
  // limit of 0 cannot be sent. The seed is an optional for exactly that reason: it can tell a
  // chosen 0 from no choice.
  int64_t ValidationPercentage = 0;
  double MaxInvalidRecordsRatio = 0;
  int64_t MaxInvalidRecordsNumber = 0;
  // -1 random per run, 0 no shuffle, positive a fixed seed; a set 0 is sent.
  std::optional<int64_t> ShuffleRandomSeed;
};
ZARN_RECORD(JobData, ZARN_FIELD(TrainingSet, "TrainingSet"), ZARN_FIELD(ValidationSet, "ValidationSet", kOmitEmpty),
            ZARN_FIELD(ValidationPercentage, "ValidationPercentage", kOmitEmpty),
            ZARN_FIELD(MaxInvalidRecordsRatio, "MaxInvalidRecordsRatio", kOmitEmpty),
            ZARN_FIELD(MaxInvalidRecordsNumber, "MaxInvalidRecordsNumber", kOmitEmpty),
            ZARN_FIELD(ShuffleRandomSeed, "ShuffleRandomSeed", kOmitEmpty));

// --- The job record ---

// One destination in the platform's log service.
struct LQSConfig {
  std::string ProjectID;
  std::string TopicID;
};
// Both keys are written even when empty, so the records that hold a destination wrap it in an
// optional to say that there is none.
ZARN_RECORD(LQSConfig, ZARN_FIELD(ProjectID, "ProjectID"), ZARN_FIELD(TopicID, "TopicID"));

// Phase is an open text: an unknown one is kept as it came.
struct JobStatus {
  std::string Phase;
  std::string Message;
  // This and the expiry below are kept as plain texts, so an unfamiliar time format cannot fail
  // the decode.
  std::string PhaseTime;
  std::string OutputExpiredTime;
  // False leaves no key, and neither does a retry count or limit of 0, so a reader of the printed
  // job must take a missing key as false or 0.
  bool Resumable = false;
  int64_t RetryCount = 0;
  int64_t RetryLimit = 0;
};
ZARN_RECORD(JobStatus, ZARN_FIELD(Phase, "Phase"), ZARN_FIELD(Message, "Message", kOmitEmpty),
            ZARN_FIELD(PhaseTime, "PhaseTime", kOmitEmpty),
            ZARN_FIELD(OutputExpiredTime, "OutputExpiredTime", kOmitEmpty),
            ZARN_FIELD(Resumable, "Resumable", kOmitEmpty), ZARN_FIELD(RetryCount, "RetryCount", kOmitEmpty),
            ZARN_FIELD(RetryLimit, "RetryLimit", kOmitEmpty));

// One training artifact (a checkpoint such as global_step_2).
struct FinetuneOutput {
  // Written even as 0, since without the key a reader could not tell index 0 from no index.
  int64_t Index = 0;
  std::string Name;
  // This and its create time are left out while empty; the artifact's own CreateTime keeps its key
  // in any case.
  std::string CustomModelId;  // the custom model it was exported to
  std::string CustomModelCreateTime;
  std::string CreateTime;
  std::string Status;
};
ZARN_RECORD(FinetuneOutput, ZARN_FIELD(Index, "Index"), ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(CustomModelId, "CustomModelId", kOmitEmpty),
            ZARN_FIELD(CustomModelCreateTime, "CustomModelCreateTime", kOmitEmpty),
            ZARN_FIELD(CreateTime, "CreateTime"), ZARN_FIELD(Status, "Status", kOmitEmpty));

// Filled from both the get and the list answers, so a change here affects both. The members stand
// in the same order as the table below, but it is the table that sets the keys and their order in
// the output; keep the two in step when adding a field.
struct ModelCustomizationJob {
  std::string Id;
  std::string Name;
  std::string Description;
  // Status and ModelReference are plain members without kOmitEmpty, so their keys are written even
  // if the answer had neither.
  JobStatus Status;
  JobModelReference ModelReference;
  std::string CustomizationType;  // an open text, shown as it came
  std::string TrainType;
  std::string BillingMethod;
  std::string ProjectName;
  std::string Reason;
  std::vector<Hyperparameter> Hyperparameters;
  std::optional<JobData> Data;
  bool EnableTrajectory = false;
  // The same four destinations appear in GetMCJLQSConfigResult; there they belong to the project's
  // configuration, here to one job.
  std::optional<LQSConfig> TrajectoryLQSConfig;
  std::optional<LQSConfig> CustomLQSConfig;
  std::optional<LQSConfig> TraceLQSConfig;
  std::optional<LQSConfig> ExplainabilityLQSConfig;
  std::vector<FinetuneOutput> Outputs;
  std::string CreateTime;  // the platform's texts, not parsed
  std::string UpdateTime;
};
ZARN_RECORD(ModelCustomizationJob, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(Description, "Description", kOmitEmpty), ZARN_FIELD(Status, "Status"),
            ZARN_FIELD(ModelReference, "ModelReference"),
            ZARN_FIELD(CustomizationType, "CustomizationType", kOmitEmpty),
            ZARN_FIELD(TrainType, "TrainType", kOmitEmpty), ZARN_FIELD(BillingMethod, "BillingMethod", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty), ZARN_FIELD(Reason, "Reason", kOmitEmpty),
            ZARN_FIELD(Hyperparameters, "Hyperparameters", kOmitEmpty), ZARN_FIELD(Data, "Data", kOmitEmpty),
            ZARN_FIELD(EnableTrajectory, "EnableTrajectory", kOmitEmpty),
            ZARN_FIELD(TrajectoryLQSConfig, "TrajectoryLQSConfig", kOmitEmpty),
            ZARN_FIELD(CustomLQSConfig, "CustomLQSConfig", kOmitEmpty),
            ZARN_FIELD(TraceLQSConfig, "TraceLQSConfig", kOmitEmpty),
            ZARN_FIELD(ExplainabilityLQSConfig, "ExplainabilityLQSConfig", kOmitEmpty),
            ZARN_FIELD(Outputs, "Outputs", kOmitEmpty), ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(UpdateTime, "UpdateTime"));

// Seven of these actions (CreateModelCustomizationJob,
// GetModelCustomizationJob, GetModelCustomizationJobMetrics,
// GetModelCustomizationJobMetricData, ListModelCustomizationJobs,
// ResumeModelCustomizationJob, TerminateModelCustomizationJob) are also
// declared by the SDK (halvex::zarnsvc, sdk/service/zarn). Their records
// here stay the tool's own: they follow the action as the platform serves
// it now, with fields the SDK does not publish (the job's log-service and
// trajectory settings, its artifacts, open phases kept as they came), the
// job record's field order that the commands print, and only the envelope's
// Result read; the SDK's keep its published fields, each optional, with
// Validate and the answer's Metadata.

// --- Creation ---

struct CreateModelCustomizationJobRequest {
  // Name, ModelReference and CustomizationType are written even when empty, the rest only when
  // set. A request with nothing but the name n1 becomes
  // {"Name":"n1","ModelReference":{},"CustomizationType":""}, so a forgotten value goes out as an
  // empty one rather than as a missing key.
  std::string Name;
  JobModelReference ModelReference;
  std::string CustomizationType;
  std::optional<JobData> Data;
  std::vector<Hyperparameter> Hyperparameters;
  std::string Description;
  // 0 means not given and sends no key.
  int64_t SaveModelLimit = 0;
  bool EnableTrajectory = false;
  // Passed through unchanged.
  std::map<std::string, nlohmann::json> CustomRlPipeline;
};
// CustomRlPipeline is a std::map, so its top-level keys go out sorted by name, not in the order
// they were supplied.
ZARN_RECORD(CreateModelCustomizationJobRequest, ZARN_FIELD(Name, "Name"), ZARN_FIELD(ModelReference, "ModelReference"),
            ZARN_FIELD(CustomizationType, "CustomizationType"), ZARN_FIELD(Data, "Data", kOmitEmpty),
            ZARN_FIELD(Hyperparameters, "Hyperparameters", kOmitEmpty),
            ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(SaveModelLimit, "SaveModelLimit", kOmitEmpty),
            ZARN_FIELD(EnableTrajectory, "EnableTrajectory", kOmitEmpty),
            ZARN_FIELD(CustomRlPipeline, "CustomRlPipeline", kOmitEmpty));

// Only the id comes back; a caller that wants the full record asks for it with
// GetModelCustomizationJob.
struct CreateModelCustomizationJobResult {
  std::string Id;
};
ZARN_RECORD(CreateModelCustomizationJobResult, ZARN_FIELD(Id, "Id"));

struct CreateModelCustomizationJobEnvelope {
  // Empty when the answer carries no Result, which is not a decode error: the trade tests show
  // such an answer as a present response without a Result. Test it before reading; the other
  // envelopes with a Result work the same way.
  std::optional<CreateModelCustomizationJobResult> Result;
};
ZARN_RECORD(CreateModelCustomizationJobEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- One job by id ---

using GetModelCustomizationJobRequest = IdRequest;
using PauseModelCustomizationJobRequest = IdRequest;
using ResumeModelCustomizationJobRequest = IdRequest;
using TerminateModelCustomizationJobRequest = IdRequest;
using DeleteModelCustomizationJobRequest = IdRequest;
using GetModelCustomizationJobTrainProgressRequest = IdRequest;

using PauseModelCustomizationJobEnvelope = EmptyEnvelope;
using ResumeModelCustomizationJobEnvelope = EmptyEnvelope;
using TerminateModelCustomizationJobEnvelope = EmptyEnvelope;
using DeleteModelCustomizationJobEnvelope = EmptyEnvelope;
using UpdateModelCustomizationJobEnvelope = EmptyEnvelope;
using UpdateMCJLQSConfigEnvelope = EmptyEnvelope;

struct GetModelCustomizationJobEnvelope {
  std::optional<ModelCustomizationJob> Result;
};
ZARN_RECORD(GetModelCustomizationJobEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// An empty Name or Description is left out, so Id j1 with Name n2 becomes {"Id":"j1","Name":"n2"}.
// It follows that this request cannot ask for a description to be cleared.
struct UpdateModelCustomizationJobRequest {
  std::string Id;
  std::string Name;
  std::string Description;
};
ZARN_RECORD(UpdateModelCustomizationJobRequest, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(Description, "Description", kOmitEmpty));

// Only Progress is written when 0, so a result with nothing counted yet prints that key alone. The
// durations do not share a unit: going by their keys, the remaining time is in minutes and the
// other two are in seconds, so convert before combining them.
struct GetModelCustomizationJobTrainProgressResult {
  double Progress = 0;
  int64_t LatestStep = 0;
  int64_t TotalStep = 0;
  int64_t LastDayTrainingSeconds = 0;
  int64_t RemainingTrainingMinutes = 0;
  int64_t TotalTrainingSeconds = 0;
};
ZARN_RECORD(GetModelCustomizationJobTrainProgressResult, ZARN_FIELD(Progress, "Progress"),
            ZARN_FIELD(LatestStep, "LatestStep", kOmitEmpty), ZARN_FIELD(TotalStep, "TotalStep", kOmitEmpty),
            ZARN_FIELD(LastDayTrainingSeconds, "LastDayTrainingSeconds", kOmitEmpty),
            ZARN_FIELD(RemainingTrainingMinutes, "RemainingTrainingMinutes", kOmitEmpty),
            ZARN_FIELD(TotalTrainingSeconds, "TotalTrainingSeconds", kOmitEmpty));

struct GetModelCustomizationJobTrainProgressResponse {
  std::optional<GetModelCustomizationJobTrainProgressResult> Result;
};
ZARN_RECORD(GetModelCustomizationJobTrainProgressResponse, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- Listing ---

struct ModelCustomizationJobFilter {
  // Every criterion drops out when empty, so a filter with none is {}. The two time bounds are
  // texts, sent as they were given.
  std::string Name;
  std::vector<std::string> Phases;
  std::vector<std::string> CustomizationTypes;
  std::string CreateTimeAfter;
  std::string CreateTimeBefore;
};
ZARN_RECORD(ModelCustomizationJobFilter, ZARN_FIELD(Name, "Name", kOmitEmpty), ZARN_FIELD(Phases, "Phases", kOmitEmpty),
            ZARN_FIELD(CustomizationTypes, "CustomizationTypes", kOmitEmpty),
            ZARN_FIELD(CreateTimeAfter, "CreateTimeAfter", kOmitEmpty),
            ZARN_FIELD(CreateTimeBefore, "CreateTimeBefore", kOmitEmpty));

struct ListModelCustomizationJobsRequest {
  // 0 stands for not given here and in PageSize: the key is not sent, so page 0 cannot be asked
  // for.
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::string SortBy;
  std::string SortOrder;
  std::optional<ModelCustomizationJobFilter> Filter;
};
ZARN_RECORD(ListModelCustomizationJobsRequest, ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty), ZARN_FIELD(SortBy, "SortBy", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty), ZARN_FIELD(Filter, "Filter", kOmitEmpty));

// Unlike in the request, the three numbers are written even as 0, and an absent list is written as
// null, so a printed page has all four keys.
struct ListModelCustomizationJobsResult {
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::optional<std::vector<ModelCustomizationJob>> Items;  // null when absent
};
ZARN_RECORD(ListModelCustomizationJobsResult, ZARN_FIELD(TotalCount, "TotalCount"),
            ZARN_FIELD(PageNumber, "PageNumber"), ZARN_FIELD(PageSize, "PageSize"), ZARN_FIELD(Items, "Items"));

struct ListModelCustomizationJobsEnvelope {
  std::optional<ListModelCustomizationJobsResult> Result;
};
ZARN_RECORD(ListModelCustomizationJobsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- Metrics ---

struct GetModelCustomizationJobMetricsRequest {
  // The metrics actions name the job by this longer key, so they cannot share the IdRequest of the
  // actions above.
  std::string ModelCustomizationJobId;
};
ZARN_RECORD(GetModelCustomizationJobMetricsRequest, ZARN_FIELD(ModelCustomizationJobId, "ModelCustomizationJobId"));

// Without kOmitEmpty the key stays in the output, and the optional keeps two cases apart: null for
// an answer without the list, [] for a list that is empty.
struct GetModelCustomizationJobMetricsResult {
  std::optional<std::vector<std::string>> Metrics;  // null when the answer has none
};
ZARN_RECORD(GetModelCustomizationJobMetricsResult, ZARN_FIELD(Metrics, "Metrics"));

struct GetModelCustomizationJobMetricsResponse {
  std::optional<GetModelCustomizationJobMetricsResult> Result;
};
ZARN_RECORD(GetModelCustomizationJobMetricsResponse, ZARN_FIELD(Result, "Result", kOmitEmpty));

// The fields after the job id are sent only when filled. FromStep 0 with ToStep 100 sends ToStep
// alone, so a range that starts at step 0 looks the same as one with no start.
struct GetModelCustomizationJobMetricDataRequest {
  std::string ModelCustomizationJobId;
  std::vector<std::string> Metrics;
  int64_t MinSampleStep = 0;
  int64_t MaxMetricPoint = 0;
  int64_t FromStep = 0;
  int64_t ToStep = 0;
};
ZARN_RECORD(GetModelCustomizationJobMetricDataRequest, ZARN_FIELD(ModelCustomizationJobId, "ModelCustomizationJobId"),
            ZARN_FIELD(Metrics, "Metrics", kOmitEmpty), ZARN_FIELD(MinSampleStep, "MinSampleStep", kOmitEmpty),
            ZARN_FIELD(MaxMetricPoint, "MaxMetricPoint", kOmitEmpty), ZARN_FIELD(FromStep, "FromStep", kOmitEmpty),
            ZARN_FIELD(ToStep, "ToStep", kOmitEmpty));

// Both keys are written even as 0, because step 0 and a value of 0 are real data.
struct MetricSample {
  int64_t Step = 0;
  double Value = 0;
};
ZARN_RECORD(MetricSample, ZARN_FIELD(Step, "Step"), ZARN_FIELD(Value, "Value"));

// The samples of one metric, held in the order in which the answer lists them.
struct MetricData {
  std::string Metric;
  std::vector<MetricSample> Samples;
};
ZARN_RECORD(MetricData, ZARN_FIELD(Metric, "Metric"), ZARN_FIELD(Samples, "Samples"));

// A plain vector, so an answer without Items and one with an empty list look the same afterwards,
// unlike the list of metric names above.
struct GetModelCustomizationJobMetricDataResult {
  std::vector<MetricData> Items;
};
ZARN_RECORD(GetModelCustomizationJobMetricDataResult, ZARN_FIELD(Items, "Items"));

struct GetModelCustomizationJobMetricDataResponse {
  std::optional<GetModelCustomizationJobMetricDataResult> Result;
};
ZARN_RECORD(GetModelCustomizationJobMetricDataResponse, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- Task logs ---

struct GetTaskLogsRequest {
  // This and ResourceType are written even when empty; the other keys appear only when set.
  std::string ResourceId;
  std::string ResourceType;
  int64_t Limit = 0;
  std::string FilterExpression;
  // 0 means no bound and sends no key. These bounds are numbers, while the job filter takes its
  // time bounds as texts.
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  bool Stream = false;
  std::string SortOrder;
  std::string Ctx;  // the continuation token of the previous page
  std::string ProjectName;
};
ZARN_RECORD(GetTaskLogsRequest, ZARN_FIELD(ResourceId, "ResourceId"), ZARN_FIELD(ResourceType, "ResourceType"),
            ZARN_FIELD(Limit, "Limit", kOmitEmpty), ZARN_FIELD(FilterExpression, "FilterExpression", kOmitEmpty),
            ZARN_FIELD(StartTime, "StartTime", kOmitEmpty), ZARN_FIELD(EndTime, "EndTime", kOmitEmpty),
            ZARN_FIELD(Stream, "Stream", kOmitEmpty), ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(Ctx, "Ctx", kOmitEmpty), ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// LabelValues is a map, so labels are printed sorted by name rather than in the order received,
// and the key drops out when there are none.
struct LogContent {
  std::string Content;
  std::map<std::string, std::string> LabelValues;
};
ZARN_RECORD(LogContent, ZARN_FIELD(Content, "Content"), ZARN_FIELD(LabelValues, "LabelValues", kOmitEmpty));

struct GetTaskLogsResult {
  std::string Content;
  // Goes into the Ctx of the next request to continue from here. An empty one would be left out of
  // that request, which would then carry no position.
  std::string Ctx;
  std::vector<std::string> LogFiles;
  bool HasNewLog = false;
  std::vector<LogContent> Contents;
  bool ListOver = false;
};
// No entry has kOmitEmpty, so the output has all six keys, with false and empty lists spelled out.
ZARN_RECORD(GetTaskLogsResult, ZARN_FIELD(Content, "Content"), ZARN_FIELD(Ctx, "Ctx"), ZARN_FIELD(LogFiles, "LogFiles"),
            ZARN_FIELD(HasNewLog, "HasNewLog"), ZARN_FIELD(Contents, "Contents"), ZARN_FIELD(ListOver, "ListOver"));

struct GetTaskLogsEnvelope {
  std::optional<GetTaskLogsResult> Result;
};
ZARN_RECORD(GetTaskLogsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- The project's log-service configuration ---

struct GetMCJLQSConfigRequest {
  std::string ProjectName;  // empty: the profile's project is stamped in
};
ZARN_RECORD(GetMCJLQSConfigRequest, ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// The switch is written even when false, so the printed answer states it in both positions, while
// a destination that is not configured has no key.
struct GetMCJLQSConfigResult {
  bool EnableLQSConfig = false;
  std::optional<LQSConfig> TrajectoryLQSConfig;
  std::optional<LQSConfig> CustomLQSConfig;
  std::optional<LQSConfig> TraceLQSConfig;
  std::optional<LQSConfig> ExplainabilityLQSConfig;
};
ZARN_RECORD(GetMCJLQSConfigResult, ZARN_FIELD(EnableLQSConfig, "EnableLQSConfig"),
            ZARN_FIELD(TrajectoryLQSConfig, "TrajectoryLQSConfig", kOmitEmpty),
            ZARN_FIELD(CustomLQSConfig, "CustomLQSConfig", kOmitEmpty),
            ZARN_FIELD(TraceLQSConfig, "TraceLQSConfig", kOmitEmpty),
            ZARN_FIELD(ExplainabilityLQSConfig, "ExplainabilityLQSConfig", kOmitEmpty));

struct GetMCJLQSConfigEnvelope {
  std::optional<GetMCJLQSConfigResult> Result;
};
ZARN_RECORD(GetMCJLQSConfigEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// EnableLQSConfig is always sent, false included.
struct UpdateMCJLQSConfigRequest {
  std::string ProjectName;
  // This and DeleteLQSConfig are sent only when true, but the switch between them goes out every
  // time. A default request is therefore {"EnableLQSConfig":false}, which states off rather than
  // saying nothing, so choose the switch deliberately even when another field is the point of the
  // request.
  bool DryRun = false;
  bool EnableLQSConfig = false;
  bool DeleteLQSConfig = false;
};
ZARN_RECORD(UpdateMCJLQSConfigRequest, ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(DryRun, "DryRun", kOmitEmpty), ZARN_FIELD(EnableLQSConfig, "EnableLQSConfig"),
            ZARN_FIELD(DeleteLQSConfig, "DeleteLQSConfig", kOmitEmpty));

// --- The operations, registered by RegisterOperations ---

const Operation<CreateModelCustomizationJobRequest, CreateModelCustomizationJobEnvelope>& CreateModelCustomizationJob();
// The request alias is IdRequest, so one value can serve get, pause, resume, terminate, delete and
// training progress for the same job.
const Operation<GetModelCustomizationJobRequest, GetModelCustomizationJobEnvelope>& GetModelCustomizationJob();
const Operation<GetModelCustomizationJobMetricsRequest, GetModelCustomizationJobMetricsResponse>&
GetModelCustomizationJobMetrics();
const Operation<GetModelCustomizationJobMetricDataRequest, GetModelCustomizationJobMetricDataResponse>&
GetModelCustomizationJobMetricData();
const Operation<GetTaskLogsRequest, GetTaskLogsEnvelope>& GetTaskLogs();
const Operation<GetModelCustomizationJobTrainProgressRequest, GetModelCustomizationJobTrainProgressResponse>&
GetModelCustomizationJobTrainProgress();
// The steering operations answer with an EmptyEnvelope, so success shows only as the absence of an
// error; read the job again to learn its phase.
const Operation<PauseModelCustomizationJobRequest, PauseModelCustomizationJobEnvelope>& PauseModelCustomizationJob();
const Operation<DeleteModelCustomizationJobRequest, DeleteModelCustomizationJobEnvelope>& DeleteModelCustomizationJob();
const Operation<UpdateModelCustomizationJobRequest, UpdateModelCustomizationJobEnvelope>& UpdateModelCustomizationJob();
const Operation<ListModelCustomizationJobsRequest, ListModelCustomizationJobsEnvelope>& ListModelCustomizationJobs();
const Operation<ResumeModelCustomizationJobRequest, ResumeModelCustomizationJobEnvelope>& ResumeModelCustomizationJob();
const Operation<TerminateModelCustomizationJobRequest, TerminateModelCustomizationJobEnvelope>&
TerminateModelCustomizationJob();
const Operation<GetMCJLQSConfigRequest, GetMCJLQSConfigEnvelope>& GetModelCustomizationJobLQSConfig();
const Operation<UpdateMCJLQSConfigRequest, UpdateMCJLQSConfigEnvelope>& UpdateModelCustomizationJobLQSConfig();

// Registers the fourteen operations of the domain, in table order.
void RegisterOperations();

}  // namespace zarn::apis::train
