// The `train finetune` commands over jobs that exist: reading, listing,
// pausing, resuming, stopping, deleting and renaming them, their metrics,
// their artifacts (listed, or exported as custom models) and the project's
// log-service configuration. Thin records over the fine-tuning service.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/train/train.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::train {
class Service;
struct GetCapabilityOutput;
struct GetMetricsOutput;
struct TrajectoryAuth;
}

namespace zarn::traincmd {

std::vector<common::Shortcut> Shortcuts();

// --- Shared pre-checks of the commands that change a job ---

// The validation error for the global --dry-run on `verb`; none without it.
Error rejectDryRun(bool dry_run, const std::string& job_id, std::string_view verb);
// A platform error with status 404, code "ResourceNotFound" or a code
// ending in ".NotFound", or any error whose text holds "not found" in any
// letter case.
bool isNotFoundErr(const Error& err);
// Whether the job exists and, when not, "job <id> not found". Only a
// not-found failure of the lookup counts as missing.
std::pair<bool, std::string> checkJobExists(const Ctx& ctx, train::Service& service, const std::string& job_id);
// The validation error for deleting a job in a known, non-terminal phase;
// none otherwise (a failed lookup lets the delete go on).
Error preflightDeletable(const Ctx& ctx, train::Service& service, const std::string& job_id);

// Fails when the profile's project has its log-service configuration
// disabled; a failed read only warns on `err`.
Error preflightLQSEnabledForTrajectory(const Ctx& ctx, const common::Deps& deps);

// --- Each command's options record, its binding and its run function ---

// `capability get`.
struct CapabilityOptions {
  std::string model;
  std::string version;
  std::string model_id;
};
CapabilityOptions bindCapabilityOptions(const common::RuntimeContext& rc);
Error runCapabilityGet(const Ctx& ctx, const CapabilityOptions& opts, const common::Deps& deps);

// `pricing`.
struct FinetunePricingOptions {
  std::string model;
  std::string type;
  std::string region;
};
FinetunePricingOptions bindFinetunePricingOptions(const common::RuntimeContext& rc);
Error runFinetunePricing(const Ctx& ctx, const FinetunePricingOptions& opts, const common::Deps& deps);
// None when `model`'s primary version supports `type` (a command type name,
// any case; "lora-sft" counts as "lora"); a validation error otherwise.
Error validateFinetuneTypeForModel(const Ctx& ctx, train::Service& service, const std::string& model,
                                   const std::string& type);
// The supported command type names of every version, each once, sorted.
std::vector<std::string> capabilitySupportedTypes(const train::GetCapabilityOutput& out);

// `get` and `status`.
struct JobOptions {
  std::string job_id;
};
JobOptions bindJobOptions(const common::RuntimeContext& rc);
Error runGet(const Ctx& ctx, const JobOptions& opts, const common::Deps& deps);

struct ListOptions {
  int64_t page_number = 0;
  int64_t page_size = 0;
  std::string sort_by;
  std::string sort_order;
  std::vector<std::string> phases;
  std::string name;
  std::vector<std::string> customization_types;
  std::string create_time_after;
  std::string create_time_before;
  // The global paging flags; the limit and the delay only when set.
  bool page_all = false;
  int64_t page_limit = 0;
  int64_t page_delay = 0;
};
ListOptions bindListOptions(const common::RuntimeContext& rc);
Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps);

// `pause`, `resume`, `stop` and `delete`.
struct ActionOptions {
  std::string job_id;
  bool dry_run = false;  // the global --dry-run
  bool yes = false;      // --yes where the command has it
};
ActionOptions bindActionOptions(const common::RuntimeContext& rc);
ActionOptions bindConfirmedActionOptions(const common::RuntimeContext& rc);
Error runPause(const Ctx& ctx, const ActionOptions& opts, const common::Deps& deps);
Error runResume(const Ctx& ctx, const ActionOptions& opts, const common::Deps& deps);
Error runStop(const Ctx& ctx, const ActionOptions& opts, const common::Deps& deps);
Error runDelete(const Ctx& ctx, const ActionOptions& opts, const common::Deps& deps);

struct UpdateOptions {
  std::string job_id;
  bool dry_run = false;
  std::string name;
  std::string description;
};
UpdateOptions bindUpdateOptions(const common::RuntimeContext& rc);
Error runUpdate(const Ctx& ctx, const UpdateOptions& opts, const common::Deps& deps);

struct MetricsOptions {
  std::string job_id;
  std::vector<std::string> metrics;
  int64_t min_sample_step = 0;
  int64_t max_metric_point = 0;
  int64_t from_step = 0;
  int64_t to_step = 0;
  std::string output;  // trimmed
  bool dry_run = false;
};
MetricsOptions bindMetricsOptions(const common::RuntimeContext& rc);
Error runMetrics(const Ctx& ctx, const MetricsOptions& opts, const common::Deps& deps);

// --- Artifacts ---

// One output of a job as the artifact commands print it.
struct artifactItem {
  std::string ArtifactName;
  std::string ExportStatus;
  std::string CustomModelName;
  std::string CustomModelId;
  std::string CreateTime;
};
ZARN_RECORD(artifactItem, ZARN_FIELD(ArtifactName, "artifact_name"),
            ZARN_FIELD(ExportStatus, "export_status", kOmitEmpty),
            ZARN_FIELD(CustomModelName, "custom_model_name", kOmitEmpty),
            ZARN_FIELD(CustomModelId, "custom_model_id", kOmitEmpty),
            ZARN_FIELD(CreateTime, "create_time", kOmitEmpty));

struct ArtifactsListOptions {
  std::string job_id;
  std::string format;  // the command's own --format
  bool lite = false;
};
ArtifactsListOptions bindArtifactsListOptions(const common::RuntimeContext& rc);
Error runArtifactsList(const Ctx& ctx, const ArtifactsListOptions& opts, const common::Deps& deps);

struct ArtifactsExportOptions {
  std::string job_id;
  std::vector<std::string> artifact_names;
  std::string prefix;
  bool dry_run = false;  // print the requests instead of sending them
};
ArtifactsExportOptions bindArtifactsExportOptions(const common::RuntimeContext& rc);
Error runArtifactsExport(const Ctx& ctx, const ArtifactsExportOptions& opts, const common::Deps& deps);

// --- The project's log-service configuration ---

struct LQSOptions {
  std::string project_name;  // trimmed
  bool yes = false;
  bool dry_run = false;  // `enable`'s own flag
};
LQSOptions bindLQSGetOptions(const common::RuntimeContext& rc);
LQSOptions bindLQSChangeOptions(const common::RuntimeContext& rc);
LQSOptions bindLQSEnableOptions(const common::RuntimeContext& rc);
Error runLQSGet(const Ctx& ctx, const LQSOptions& opts, const common::Deps& deps);
Error runLQSEnable(const Ctx& ctx, const LQSOptions& opts, const common::Deps& deps);
Error runLQSDisable(const Ctx& ctx, const LQSOptions& opts, const common::Deps& deps);
Error runLQSDelete(const Ctx& ctx, const LQSOptions& opts, const common::Deps& deps);

// --- Watching a job ---

struct WatchOptions {
  std::string job_id;  // untrimmed
  std::string interval;
  std::string timeout;
  bool quiet = false;
  bool rich = false;
  std::vector<std::string> metrics;
};
WatchOptions bindWatchOptions(const common::RuntimeContext& rc);
Error runWatch(const Ctx& ctx, const WatchOptions& opts, const common::Deps& deps);

// "train/loss", "train/lr", "train/grad_norm", "train/global_step".
const std::vector<std::string>& defaultWatchMetrics();
// Blank: 0; a bare integer: seconds; else a duration rounded to whole
// seconds, halves away from zero.
Result<int64_t> parseSecondsFlag(std::string_view flag, std::string_view text);
// Rate limiting by the platform, told by markers in the error's text.
bool isFlowControlError(const Error& err);
// The width of the terminal on `fd`; 80 when it cannot be read.
int terminalCols(int fd);
// The pieces of the rich frame.
std::string renderSparkline(const std::vector<double>& values, int width);
std::string renderProgressBar(int width, double fraction);
std::string formatETA(int64_t minutes);
std::string formatDurationShort(std::chrono::nanoseconds d);
std::string formatMetricValue(double x);
// Draws one frame `cols` wide (kept within 60..120) and returns its number of
// lines.
int writeRichFrame(std::ostream& w, int cols, const std::string& job_id,
                   const std::optional<apis::train::ModelCustomizationJob>& job,
                   const std::optional<apis::train::GetModelCustomizationJobTrainProgressResult>& progress,
                   const train::GetMetricsOutput* metrics, std::chrono::nanoseconds elapsed);

// --- Reads of the log service ---

// The fresh STS credentials and region of the signed-in identity; only an
// SSO sign-in has them.
Result<train::TrajectoryAuth> resolveTrajectoryAuth(const common::Deps& deps);

// --- Task logs ---

struct LogsOptions {
  std::string job_id;  // trimmed
  int64_t tail = 0;
  bool follow = false;
  std::string interval;
  std::string search;  // untrimmed
  std::string since;
  bool json = false;
  bool custom = false;
  std::string function_name;
  bool all = false;
  std::string output;  // trimmed
  bool dry_run = false;
};
LogsOptions bindLogsOptions(const common::RuntimeContext& rc);
Error runLogs(const Ctx& ctx, const LogsOptions& opts, const common::Deps& deps);

// How many recent lines a follow remembers to drop the repeats of the next
// pages: four tails' worth, or a default without a tail; a tail too large to
// multiply leaves it unbounded.
int64_t recentCapacity(int64_t tail);

// The lines already printed while following, the newest `capacity` kept.
class recentSet {
 public:
  explicit recentSet(int64_t capacity);
  bool Has(const std::string& line) const;
  void Add(const std::string& line);

 private:
  int64_t capacity_;
  std::set<std::string, std::less<>> set_;
  std::deque<std::string> order_;
};

// The job's phase and what an empty answer means in it; both empty when
// the job cannot be read.
std::pair<std::string, std::string> describeEmptyLogs(const Ctx& ctx, train::Service& service,
                                                      const std::string& job_id);
Error writeLinesFile(const std::string& path, const std::vector<std::string>& lines);

// --- Rollout trajectories ---

struct TrajectoryListOptions {
  std::string job_id;
  int64_t step = 0;
  std::string phase;
  std::string sample_id;
  std::string query;
  int64_t limit = 0;
  std::string since;
  bool full = false;
  bool all = false;
  std::string output;  // trimmed
  bool dry_run = false;
};
TrajectoryListOptions bindTrajectoryListOptions(const common::RuntimeContext& rc);
Error runTrajectoryList(const Ctx& ctx, const TrajectoryListOptions& opts, const common::Deps& deps);

struct TrajectoryGetOptions {
  std::string job_id;
  std::string sample_id;  // trimmed
  int64_t step = 0;
  int64_t index = 0;
  std::string since;
  std::string output;  // trimmed
  bool dry_run = false;
};
TrajectoryGetOptions bindTrajectoryGetOptions(const common::RuntimeContext& rc);
Error runTrajectoryGet(const Ctx& ctx, const TrajectoryGetOptions& opts, const common::Deps& deps);

}  // namespace zarn::traincmd
