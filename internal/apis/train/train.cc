/*
 * Defines the fine-tuning domain's operations and the JSON codecs of its records. Each accessor
 * keeps one operation in a function-local static: the first call builds it through Op, later calls
 * return the same object, and C++ guarantees a single build even when threads race.
 * RegisterOperations makes those first calls in a fixed order, so it belongs before any use that
 * relies on the domain being registered. An accessor sends nothing itself; it only describes the
 * call.
 */
#include "internal/apis/train/train.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::train {

namespace {
// Fixes the road for the whole domain, so an accessor supplies only its two texts. Req and Resp
// must be spelled out because no argument carries them, and they must match the accessor's return
// type or the returned reference will not bind.
template <class Req, class Resp>
Operation<Req, Resp> Op(const char* name, const char* action) {
  return NewOperation<Req, Resp>(name, Road::kZarnAction, action);
}
}  // namespace

const Operation<CreateModelCustomizationJobRequest, CreateModelCustomizationJobEnvelope>&
CreateModelCustomizationJob() {
  // The first text is the operation's dotted name, the second the platform action. In the trade
  // tests the former opens the error texts and the latter selects the scripted answer. The
  // compiler checks neither against the request type.
  static const auto op = Op<CreateModelCustomizationJobRequest, CreateModelCustomizationJobEnvelope>(
      "train.create_model_customization_job", "CreateModelCustomizationJob");
  return op;
}
const Operation<GetModelCustomizationJobRequest, GetModelCustomizationJobEnvelope>& GetModelCustomizationJob() {
  static const auto op = Op<GetModelCustomizationJobRequest, GetModelCustomizationJobEnvelope>(
      "train.get_model_customization_job", "GetModelCustomizationJob");
  return op;
}
const Operation<GetModelCustomizationJobMetricsRequest, GetModelCustomizationJobMetricsResponse>&
GetModelCustomizationJobMetrics() {
  static const auto op = Op<GetModelCustomizationJobMetricsRequest, GetModelCustomizationJobMetricsResponse>(
      "train.get_model_customization_job_metrics", "GetModelCustomizationJobMetrics");
  return op;
}
const Operation<GetModelCustomizationJobMetricDataRequest, GetModelCustomizationJobMetricDataResponse>&
GetModelCustomizationJobMetricData() {
  static const auto op = Op<GetModelCustomizationJobMetricDataRequest, GetModelCustomizationJobMetricDataResponse>(
      "train.get_model_customization_job_metric_data", "GetModelCustomizationJobMetricData");
  return op;
}
const Operation<GetTaskLogsRequest, GetTaskLogsEnvelope>& GetTaskLogs() {
  static const auto op = Op<GetTaskLogsRequest, GetTaskLogsEnvelope>("train.get_task_logs", "GetTaskLogs");
  return op;
}
// Takes the shared IdRequest through an alias, unlike the two metrics operations, which have
// request records of their own.
const Operation<GetModelCustomizationJobTrainProgressRequest, GetModelCustomizationJobTrainProgressResponse>&
GetModelCustomizationJobTrainProgress() {
  static const auto op =
      Op<GetModelCustomizationJobTrainProgressRequest, GetModelCustomizationJobTrainProgressResponse>(
          "train.get_model_customization_job_train_progress", "GetModelCustomizationJobTrainProgress");
  return op;
}
// Pause, delete, resume and terminate all have IdRequest and EmptyEnvelope behind their aliases,
// so their Operation types are identical and the compiler will not notice one passed for another.
const Operation<PauseModelCustomizationJobRequest, PauseModelCustomizationJobEnvelope>& PauseModelCustomizationJob() {
  static const auto op = Op<PauseModelCustomizationJobRequest, PauseModelCustomizationJobEnvelope>(
      "train.pause_model_customization_job", "PauseModelCustomizationJob");
  return op;
}
const Operation<DeleteModelCustomizationJobRequest, DeleteModelCustomizationJobEnvelope>&
DeleteModelCustomizationJob() {
  static const auto op = Op<DeleteModelCustomizationJobRequest, DeleteModelCustomizationJobEnvelope>(
      "train.delete_model_customization_job", "DeleteModelCustomizationJob");
  return op;
}
// The answer is an EmptyEnvelope, so the changed job does not come back; a caller that needs it
// reads the job again.
const Operation<UpdateModelCustomizationJobRequest, UpdateModelCustomizationJobEnvelope>&
UpdateModelCustomizationJob() {
  static const auto op = Op<UpdateModelCustomizationJobRequest, UpdateModelCustomizationJobEnvelope>(
      "train.update_model_customization_job", "UpdateModelCustomizationJob");
  return op;
}
const Operation<ListModelCustomizationJobsRequest, ListModelCustomizationJobsEnvelope>& ListModelCustomizationJobs() {
  static const auto op = Op<ListModelCustomizationJobsRequest, ListModelCustomizationJobsEnvelope>(
      "train.list_model_customization_jobs", "ListModelCustomizationJobs");
  return op;
}
const Operation<ResumeModelCustomizationJobRequest, ResumeModelCustomizationJobEnvelope>&
ResumeModelCustomizationJob() {
  static const auto op = Op<ResumeModelCustomizationJobRequest, ResumeModelCustomizationJobEnvelope>(
      "train.resume_model_customization_job", "ResumeModelCustomizationJob");
  return op;
}
const Operation<TerminateModelCustomizationJobRequest, TerminateModelCustomizationJobEnvelope>&
TerminateModelCustomizationJob() {
  static const auto op = Op<TerminateModelCustomizationJobRequest, TerminateModelCustomizationJobEnvelope>(
      "train.terminate_model_customization_job", "TerminateModelCustomizationJob");
  return op;
}
// The record types use a shorter name than the accessor and the action, so a text search for one
// form misses the other.
const Operation<GetMCJLQSConfigRequest, GetMCJLQSConfigEnvelope>& GetModelCustomizationJobLQSConfig() {
  static const auto op = Op<GetMCJLQSConfigRequest, GetMCJLQSConfigEnvelope>(
      "train.get_model_customization_job_lqs_config", "GetModelCustomizationJobLQSConfig");
  return op;
}
const Operation<UpdateMCJLQSConfigRequest, UpdateMCJLQSConfigEnvelope>& UpdateModelCustomizationJobLQSConfig() {
  static const auto op = Op<UpdateMCJLQSConfigRequest, UpdateMCJLQSConfigEnvelope>(
      "train.update_model_customization_job_lqs_config", "UpdateModelCustomizationJobLQSConfig");
  return op;
}

// Calls each accessor only to have its operation built; the void casts mark the dropped references
// as intended. The order of these lines is the registration order as long as no accessor ran
// earlier, because a static already built is not built again. For the same reason a second run
// adds nothing. A new operation needs its own line here.
void RegisterOperations() {
  (void)CreateModelCustomizationJob();
  (void)GetModelCustomizationJob();
  (void)GetModelCustomizationJobMetrics();
  (void)GetModelCustomizationJobMetricData();
  (void)GetTaskLogs();
  (void)GetModelCustomizationJobTrainProgress();
  (void)PauseModelCustomizationJob();
  (void)DeleteModelCustomizationJob();
  (void)UpdateModelCustomizationJob();
  (void)ListModelCustomizationJobs();
  (void)ResumeModelCustomizationJob();
  (void)TerminateModelCustomizationJob();
  (void)GetModelCustomizationJobLQSConfig();
  (void)UpdateModelCustomizationJobLQSConfig();
}

// One line for each record that the header describes with ZARN_RECORD, a nested record standing
// before the one that holds it. Hyperparameter, IdRequest and EmptyEnvelope have no line because
// they are only aliased in this domain. A new record needs both its field table in the header and
// a line here.
ZARN_RECORD_CODEC(JobFoundationModel);
ZARN_RECORD_CODEC(JobModelReference);
ZARN_RECORD_CODEC(JobDataset);
ZARN_RECORD_CODEC(JobTrainingSet);
ZARN_RECORD_CODEC(JobData);
ZARN_RECORD_CODEC(LQSConfig);
ZARN_RECORD_CODEC(JobStatus);
ZARN_RECORD_CODEC(FinetuneOutput);
ZARN_RECORD_CODEC(ModelCustomizationJob);
ZARN_RECORD_CODEC(CreateModelCustomizationJobRequest);
ZARN_RECORD_CODEC(CreateModelCustomizationJobResult);
ZARN_RECORD_CODEC(CreateModelCustomizationJobEnvelope);
ZARN_RECORD_CODEC(GetModelCustomizationJobEnvelope);
ZARN_RECORD_CODEC(UpdateModelCustomizationJobRequest);
ZARN_RECORD_CODEC(GetModelCustomizationJobTrainProgressResult);
ZARN_RECORD_CODEC(GetModelCustomizationJobTrainProgressResponse);
ZARN_RECORD_CODEC(ModelCustomizationJobFilter);
ZARN_RECORD_CODEC(ListModelCustomizationJobsRequest);
ZARN_RECORD_CODEC(ListModelCustomizationJobsResult);
ZARN_RECORD_CODEC(ListModelCustomizationJobsEnvelope);
ZARN_RECORD_CODEC(GetModelCustomizationJobMetricsRequest);
ZARN_RECORD_CODEC(GetModelCustomizationJobMetricsResult);
ZARN_RECORD_CODEC(GetModelCustomizationJobMetricsResponse);
ZARN_RECORD_CODEC(GetModelCustomizationJobMetricDataRequest);
ZARN_RECORD_CODEC(MetricSample);
ZARN_RECORD_CODEC(MetricData);
ZARN_RECORD_CODEC(GetModelCustomizationJobMetricDataResult);
ZARN_RECORD_CODEC(GetModelCustomizationJobMetricDataResponse);
ZARN_RECORD_CODEC(GetTaskLogsRequest);
ZARN_RECORD_CODEC(LogContent);
ZARN_RECORD_CODEC(GetTaskLogsResult);
ZARN_RECORD_CODEC(GetTaskLogsEnvelope);
ZARN_RECORD_CODEC(GetMCJLQSConfigRequest);
ZARN_RECORD_CODEC(GetMCJLQSConfigResult);
ZARN_RECORD_CODEC(GetMCJLQSConfigEnvelope);
ZARN_RECORD_CODEC(UpdateMCJLQSConfigRequest);

}  // namespace zarn::apis::train
