// The local platform's fine-tuning jobs: a small store with two seeded jobs
// and the phase rules of the platform's actions.
#include <algorithm>

#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

// Act lets a job in one of these phases be deleted and refuses to terminate it. Paused is not
// among them, so a paused job can be terminated but not deleted; Failed and Terminated are, yet a
// job can still be resumed from both.
bool Terminal(const std::string& phase) { return phase == "Completed" || phase == "Failed" || phase == "Terminated"; }

json Output(int index, const std::string& name) {
  return {{"Index", index}, {"Name", name}, {"CreateTime", "2026-01-04T08:00:00Z"}, {"Status", "Ready"}};
}

json SeedJob(const Account& a, const std::string& id, const std::string& phase, json outputs) {
  json job = {{"Id", id},
              {"Name", "demo-" + id},
              {"Status", {{"Phase", phase}, {"PhaseTime", "2026-01-04T08:00:00Z"}}},
              {"ModelReference", {{"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}},
              {"CustomizationType", "FinetuneLoRA"},
              {"ProjectName", a.project},
              {"Hyperparameters", {{{"Name", "epoch"}, {"Value", "3"}}}},
              {"CreateTime", "2026-01-03T08:00:00Z"},
              {"UpdateTime", "2026-01-04T08:00:00Z"}};
  // Without outputs the key is left out altogether rather than sent as an empty array, so j1 and
  // j3 have no Outputs member.
  if (!outputs.empty()) job["Outputs"] = std::move(outputs);
  return job;
}

// A missing key and a value of another type both read as "", so callers test one condition for
// either. The body has to be a JSON object, since value() throws on anything else.
std::string Text(const json& body, const char* key) {
  const json v = body.value(key, json());
  return v.is_string() ? v.get<std::string>() : "";
}

// A reinforcement-learning job whose rollouts and plugin output go to the
// log service.
json WithLogTopics(json job) {
  const std::string id = job["Id"];
  job["CustomizationType"] = "GRPOLoRA";
  job["EnableTrajectory"] = true;
  job["TrajectoryLQSConfig"] = {{"ProjectID", "lqs-project-1"}, {"TopicID", TrajectoryTopic(id)}};
  job["CustomLQSConfig"] = {{"ProjectID", "lqs-project-1"}, {"TopicID", CustomLogTopic(id)}};
  return job;
}

// The phases j3 passes through, one a poll.
constexpr const char* kAdvancingPhases[] = {"Queued", "Preprocessing", "Running", "Completed"};

}  // namespace

std::string TrajectoryTopic(const std::string& job_id) { return "topic-trajectory-" + job_id; }
std::string CustomLogTopic(const std::string& job_id) { return "topic-custom-" + job_id; }

// The order is what ListModelCustomizationJobs returns, and the tests index into it. j3 has to
// start at the first of kAdvancingPhases, from where its polls move it on.
JobStore::JobStore(const Account& a) : datasets_(a.count_polls) {
  jobs_.push_back(WithLogTopics(SeedJob(a, "j1", "Running", json::array())));
  jobs_.push_back(SeedJob(a, "j2", "Completed", {Output(1, "global_step_1"), Output(2, "global_step_2")}));
  jobs_.push_back(WithLogTopics(SeedJob(a, "j3", kAdvancingPhases[0], json::array())));
}

// Act has no branch for an unknown action: with an existing Id it would fall through to the
// GetTaskLogs answer. Ask here first, and give an action added to this list its branch in Act.
bool JobStore::Serves(std::string_view action) {
  static constexpr std::string_view kActions[] = {"GetModelCustomizationJob",
                                                  "GetModelCustomizationJobMetrics",
                                                  "GetModelCustomizationJobMetricData",
                                                  "GetTaskLogs",
                                                  "GetModelCustomizationJobTrainProgress",
                                                  "PauseModelCustomizationJob",
                                                  "DeleteModelCustomizationJob",
                                                  "UpdateModelCustomizationJob",
                                                  "ListModelCustomizationJobs",
                                                  "ResumeModelCustomizationJob",
                                                  "TerminateModelCustomizationJob",
                                                  "GetModelCustomizationJobLQSConfig",
                                                  "UpdateModelCustomizationJobLQSConfig",
                                                  "CreateModelCustomizationJob",
                                                  "EstimateToken",
                                                  "GetDatasetJob"};
  return std::find(std::begin(kActions), std::end(kActions), action) != std::end(kActions);
}

// Actions that concern no existing fine-tuning job are answered first; the rest share one lookup
// by id and its 404, then go by the phase found. An answer that sets no status is a success.
JobStore::Answer JobStore::Act(const std::string& action, const json& body) {
  // Held to the end, so that checking a phase and changing it are one step even when the gateway
  // and the identity service call in at the same time.
  std::lock_guard lock(mu_);
  if (action == "ListModelCustomizationJobs") {
    // A Filter that is no object counts as none, and without Phases every job is listed. With
    // ["Running"] a fresh store gives j1 alone.
    const json filter = body.value("Filter", json::object());
    const json phases = filter.is_object() ? filter.value("Phases", json::array()) : json::array();
    json items = json::array();
    for (const json& job : jobs_) {
      if (phases.empty() || std::find(phases.begin(), phases.end(), job["Status"]["Phase"]) != phases.end()) {
        items.push_back(job);
      }
    }
    return {.result = items, .paged = true};
  }
  if (action == "GetModelCustomizationJobLQSConfig") {
    json config = {{"EnableLQSConfig", lqs_enabled_}};
    if (lqs_enabled_) {
      for (const char* topic :
           {"TrajectoryLQSConfig", "CustomLQSConfig", "TraceLQSConfig", "ExplainabilityLQSConfig"}) {
        config[topic] = {{"ProjectID", "lqs-project-1"}, {"TopicID", std::string("topic-") + topic}};
      }
    }
    return {.result = config};
  }
  // Has to come before the lookup below: a count's Id is kept by datasets_, not in jobs_, and
  // would end in the 404.
  if (DatasetJobs::Serves(action)) {
    auto a = datasets_.Act(action, body);
    return {.result = std::move(a.result), .status = a.status, .code = std::move(a.code), .message = std::move(a.message)};
  }
  if (action == "CreateModelCustomizationJob") {
    if (Text(body, "Name").empty() || Text(body, "CustomizationType").empty() || !body.contains("ModelReference")) {
      return {.status = 400,
              .code = "MissingParameter",
              .message = "Name, ModelReference and CustomizationType are required"};
    }
    // A created job stays Queued however often it is polled, since polls advance j3 alone.
    json job = {{"Id", NextID("mcj")},
                {"Name", body["Name"]},
                {"Status", {{"Phase", "Queued"}, {"PhaseTime", "2026-01-05T08:00:00Z"}}},
                {"ModelReference", body["ModelReference"]},
                {"CustomizationType", body["CustomizationType"]},
                {"ProjectName", Text(body, "ProjectName")},
                {"CreateTime", "2026-01-05T08:00:00Z"},
                {"UpdateTime", "2026-01-05T08:00:00Z"}};
    for (const char* field : {"Description", "Hyperparameters", "Data", "EnableTrajectory"}) {
      if (body.contains(field)) job[field] = body[field];
    }
    jobs_.push_back(job);
    return {.result = {{"Id", job["Id"]}}};
  }
  if (action == "UpdateModelCustomizationJobLQSConfig") {
    // A dry run leaves the switch alone. Otherwise a request without EnableLQSConfig turns it off.
    if (!body.value("DryRun", false)) lqs_enabled_ = body.value("EnableLQSConfig", false);
    return {.result = json::object()};
  }

  // The actions name the job's id differently; the prefix takes in both Metrics and MetricData. A
  // missing id becomes "" and matches no seeded job.
  const std::string id = Text(body, action.starts_with("GetModelCustomizationJobMetric") ? "ModelCustomizationJobId"
                                    : action == "GetTaskLogs"                            ? "ResourceId"
                                                                                         : "Id");
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const json& j) { return j["Id"] == id; });
  if (it == jobs_.end()) {
    return {.status = 404,
            .code = "ResourceNotFound.ModelCustomizationJob",
            .message = "the model customization job " + id + " does not exist"};
  }
  json& job = *it;
  // A copy, so denied() and the j3 steps below see the phase the call began with.
  const std::string phase = job["Status"]["Phase"];
  auto move_to = [&](const char* next) -> Answer {
    job["Status"]["Phase"] = next;
    return {.result = json::object()};
  };
  auto denied = [&]() -> Answer {
    return {.status = 400,
            .code = "OperationDenied.UnsupportedPhase",
            .message = "the job is " + phase + "; " + action + " is not allowed in this phase"};
  };

  if (action == "GetModelCustomizationJob") {
    // Copied before the job moves on: this poll reports Queued and the next one Preprocessing.
    Answer answer{.result = job};
    if (id == "j3") {
      for (size_t i = 0; i + 1 < std::size(kAdvancingPhases); ++i) {
        // Compares the copied phase, not the stored one, which would carry j3 from Queued to
        // Completed in one call. Completed, being last, has no successor, and Paused or Terminated
        // matches nothing, so the job stays there.
        if (phase == kAdvancingPhases[i]) job["Status"]["Phase"] = kAdvancingPhases[i + 1];
      }
    }
    return answer;
  }
  if (action == "PauseModelCustomizationJob") return phase == "Running" ? move_to("Paused") : denied();
  if (action == "ResumeModelCustomizationJob") {
    return phase == "Failed" || phase == "Terminated" || phase == "Paused" ? move_to("Running") : denied();
  }
  if (action == "TerminateModelCustomizationJob") return Terminal(phase) ? denied() : move_to("Terminated");
  if (action == "DeleteModelCustomizationJob") {
    if (!Terminal(phase)) return denied();
    // Ends both it and job, so nothing after this may use them.
    jobs_.erase(it);
    return {.result = json::object()};
  }
  if (action == "UpdateModelCustomizationJob") {
    for (const char* field : {"Name", "Description"}) {
      if (!Text(body, field).empty()) job[field] = Text(body, field);
    }
    return {.result = json::object()};
  }
  if (action == "GetModelCustomizationJobMetrics") return {.result = {{"Metrics", {"train/loss", "train/lr"}}}};
  if (action == "GetModelCustomizationJobMetricData") {
    json items = json::array();
    // std::string rather than const char*, so that the comparison below is by text and not by
    // pointer.
    for (const std::string metric : {"train/loss", "train/lr"}) {
      json samples = json::array();
      for (int step = 1; step <= 3; ++step) {
        // Loss falls as 2.0, 1.0, 0.667 over the three steps and the rate stays flat; the first
        // two agree with the lines of GetTaskLogs.
        samples.push_back({{"Step", step}, {"Value", metric == "train/loss" ? 2.0 / step : 0.0001}});
      }
      items.push_back({{"Metric", metric}, {"Samples", samples}});
    }
    return {.result = {{"Items", items}}};
  }
  if (action == "GetModelCustomizationJobTrainProgress") {
    const bool done = phase == "Completed";
    return {.result = {{"Progress", done ? 1.0 : 0.5}, {"LatestStep", done ? 200 : 100}, {"TotalStep", 200}}};
  }
  // GetTaskLogs: nothing before the job runs.
  if (phase == "Queued" || phase == "Preprocessing") return {.result = {{"ListOver", true}}};
  json contents = json::array();
  for (const char* line : {"step 2: loss 1.0", "step 1: loss 2.0"}) contents.push_back({{"Content", line}});
  return {.result = {{"Contents", contents}, {"HasNewLog", !Terminal(phase)}, {"ListOver", true}}};
}

}  // namespace zarn::localplatform
