// What the endpoint and the model diagnoses share: the report records they
// both print, the small readers of platform values (counts, usage hours,
// modalities, rate limits, not-found errors), and the metric steps over a
// metrics workspace (window, step, query templates, failed-request ratios,
// error distributions, the requests-per-minute peak, quota levels).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/model/model.h"

namespace zarn::inferendpoint { class Service; }
namespace zarn::model { class Service; }
namespace zarn::mtw {
class Service;
struct QueryOutput;
}  // namespace zarn::mtw
namespace zarn::usage {
class Service;
struct QueryUsageInput;
}  // namespace zarn::usage

namespace zarn::doctor::common {

using TimePoint = std::chrono::system_clock::time_point;

// The zone of a report's local times: its offset from UTC at a time.
using Zone = std::function<std::chrono::seconds(TimePoint)>;
// The process's zone (TZ included).
Zone ProcessZone();
// A zone of one fixed offset.
Zone FixedZone(std::chrono::seconds offset);
// `zone` when it is set, else the process's zone.
Zone ZoneOr(const Zone& zone);

// What a diagnoser reads: the endpoints (required), usage, models and the
// metrics workspace (each may be null; its steps then degrade as the report
// says), the clock of a report without a fixed time (null: the system
// clock) and the zone of its local times (null: the process's zone).
struct Deps {
  std::shared_ptr<::zarn::inferendpoint::Service> Endpoints;
  std::shared_ptr<::zarn::usage::Service> Usage;
  std::shared_ptr<::zarn::model::Service> Models;
  std::shared_ptr<::zarn::mtw::Service> Metrics;
  std::shared_ptr<const ::zarn::Clock> Clock;
  Zone LocalZone;
};

// --- Report records. ---

struct WindowSummary {
  std::string Duration;   // "24h0m0s"
  std::string StartTime;  // RFC 3339 in the local zone
  std::string EndTime;
};
ZARN_RECORD(WindowSummary, ZARN_FIELD(Duration, "duration"), ZARN_FIELD(StartTime, "start_time"),
            ZARN_FIELD(EndTime, "end_time"));

struct UsageSummary {
  bool Available = false;
  std::string Reason;
  int64_t TotalCalls = 0;
  int64_t TotalTokens = 0;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CacheTokensHit = 0;
  double CacheHitRatePercent = 0;
};
ZARN_RECORD(UsageSummary, ZARN_FIELD(Available, "available"), ZARN_FIELD(Reason, "reason", kOmitEmpty),
            ZARN_FIELD(TotalCalls, "total_calls"), ZARN_FIELD(TotalTokens, "total_tokens"),
            ZARN_FIELD(InputTokens, "input_tokens"), ZARN_FIELD(OutputTokens, "output_tokens"),
            ZARN_FIELD(CacheTokensHit, "cache_tokens_hit"),
            ZARN_FIELD(CacheHitRatePercent, "cache_hit_rate_percent"));

struct ErrorBucket {
  std::string Code;
  std::string HTTPStatusCode;
  int64_t Count = 0;
  double Percent = 0;
};
ZARN_RECORD(ErrorBucket, ZARN_FIELD(Code, "code"), ZARN_FIELD(HTTPStatusCode, "http_status_code", kOmitEmpty),
            ZARN_FIELD(Count, "count"), ZARN_FIELD(Percent, "percent"));

struct ErrorDistribution {
  int64_t Total = 0;
  std::vector<ErrorBucket> ByErrorCode;  // never null
};
ZARN_RECORD(ErrorDistribution, ZARN_FIELD(Total, "total"), ZARN_FIELD(ByErrorCode, "by_error_code"));

struct Errors {
  std::string Modality;
  std::optional<ErrorDistribution> Overall;
  std::optional<ErrorDistribution> Task;
};
ZARN_RECORD(Errors, ZARN_FIELD(Modality, "modality"), ZARN_FIELD(Overall, "overall", kOmitEmpty),
            ZARN_FIELD(Task, "task", kOmitEmpty));

struct ErrorRateMetric {
  double RatePercent = 0;
};
ZARN_RECORD(ErrorRateMetric, ZARN_FIELD(RatePercent, "rate_percent"));

struct ErrorRate {
  std::string Modality;
  double ThresholdPercent = 5;
  std::optional<ErrorRateMetric> Overall;
  std::optional<ErrorRateMetric> Request;
  std::optional<ErrorRateMetric> Task;
};
ZARN_RECORD(ErrorRate, ZARN_FIELD(Modality, "modality"), ZARN_FIELD(ThresholdPercent, "threshold_percent"),
            ZARN_FIELD(Overall, "overall", kOmitEmpty), ZARN_FIELD(Request, "request", kOmitEmpty),
            ZARN_FIELD(Task, "task", kOmitEmpty));

struct QuotaPressureMetric {
  int64_t Limit = 0;
  int64_t Peak = 0;
  double Percent = 0;
  std::string Level;  // "pass", "warn50", "warn80" or "critical95"
};
ZARN_RECORD(QuotaPressureMetric, ZARN_FIELD(Limit, "limit"), ZARN_FIELD(Peak, "peak"),
            ZARN_FIELD(Percent, "percent"), ZARN_FIELD(Level, "level"));

struct QuotaPressure {
  std::string Modality;
  std::optional<QuotaPressureMetric> Rpm;
  std::optional<QuotaPressureMetric> Tpm;
  std::optional<QuotaPressureMetric> Ipm;
  std::optional<QuotaPressureMetric> Concurrency;
};
ZARN_RECORD(QuotaPressure, ZARN_FIELD(Modality, "modality"), ZARN_FIELD(Rpm, "rpm", kOmitEmpty),
            ZARN_FIELD(Tpm, "tpm", kOmitEmpty), ZARN_FIELD(Ipm, "ipm", kOmitEmpty),
            ZARN_FIELD(Concurrency, "concurrency", kOmitEmpty));

// --- Readers of platform values. ---

// The whole seconds of d and "s": 24 hours is "86400s".
std::string WindowSeconds(std::chrono::nanoseconds d);

// Over every series: the newest timestamp of any point and the sum of the
// values of all points at exactly that time; nullopt without points.
std::optional<std::pair<int64_t, double>> MatrixLastPoint(const mtw::QueryOutput* output);

// A count as the platform writes it: "" is 0; a decimal integer; else a
// float rounded half away from zero; else 0.
int64_t Atoi64(std::string_view text);

// The start of a usage hour: `day` (YYYY-MM-DD, local in `zone`)
// plus `hour` hours; nullopt when the day is empty or bad or the hour no
// integer.
std::optional<TimePoint> ParseUsageHour(std::string_view day, std::string_view hour, const Zone& zone);

// "image", "video", "text" from a model's name ("unknown" for none).
std::string InferModality(std::string_view name);
// The first generation tag among the lists decides; else the name.
std::string InferModalityFromTags(std::string_view name, const std::vector<const std::vector<std::string>*>& tag_lists);

// Preset endpoints are read with the model-endpoint action.
bool IsPresetEndpointID(std::string_view id);

// Whether a failed read means "no such thing" rather than a fault.
bool IsNotFound(const Error& err);

// The model's limits in force: the current ones when any is set, else the
// defaults when any is set, else none.
std::optional<apis::model::RateLimitParam> PickRateLimit(const std::optional<apis::model::ModelRateLimit>& limits);

// --- The window and the usage step. ---

// The look-back window in force (24 hours for zero or less) and the report's
// summary of it, ending at `now`, in local times of `zone`.
std::chrono::nanoseconds EffectiveWindow(std::chrono::nanoseconds window);
WindowSummary SummarizeWindow(std::chrono::nanoseconds window, TimePoint now, const Zone& zone);

// The usage of the window: `query` filled with the local dates of the
// window (local in `zone`) and the hourly interval, then the
// records inside the window (truncated to whole hours) added up. A null
// service, a failure or no output say so in `reason`.
UsageSummary SumUsage(const Ctx& ctx, usage::Service* svc, usage::QueryUsageInput query,
                      std::chrono::nanoseconds window, TimePoint now, const Zone& zone);

// --- Metric steps. ---

// The workspace the metric steps read, or "" when there is no service (the
// steps are then skipped). With `auto_bind` one is bound when none is; else
// a missing one ends the diagnosis with the precheck's exit error.
Result<std::string> PrepareMTW(const Ctx& ctx, mtw::Service* svc, bool auto_bind);

// A text as it may stand inside a PromQL double-quoted string: backslash,
// double quote and line breaks escaped, anything else unchanged.
std::string EscapePromQLString(std::string_view s);

// The eight queries: failed-share ratios (image, video requests, video
// tasks, text), error breakdowns (image, video tasks, text) and requests per
// minute. The endpoint forms use "$Endpoint"; the model forms match every
// endpoint and the model through "$Model".
struct QuerySet {
  std::string ImageFailedShare, VideoRequestSuccessShare, VideoTaskSuccessShare, TextFailedShare;
  std::string ImageErrorsByCode, VideoFailedTasksByCode, TextErrorsByCode;
  std::string RequestsPerMinute;
};
const QuerySet& EndpointQueries();
const QuerySet& ModelQueries();

// What the metric steps report for one modality.
struct MetricReport {
  ErrorRate Rate;
  Errors ErrorsByCode;
  int64_t RPMPeak = 0;
};

// Runs the metric steps of `modality` over `workspace` with the queries of
// `queries`, `$Window` and then `placeholder` replaced (the value escaped
// for PromQL). A null service or an empty workspace skips the queries: zero
// rates, empty distributions, a peak of 0. A failed query reads as zero.
MetricReport RunMetricSteps(const Ctx& ctx, mtw::Service* svc, const std::string& workspace,
                            std::string_view modality, const QuerySet& queries, std::string_view placeholder,
                            std::string_view value, std::chrono::nanoseconds window, TimePoint now);

// {limit, peak, percent, level}: "pass" at a limit of 0 or less, else the
// level the share of the limit reaches (50, 80, 95 percent).
QuotaPressureMetric MakeQuotaMetric(int64_t limit, int64_t peak);

}  // namespace zarn::doctor::common
