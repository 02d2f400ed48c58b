/*
 * Turns raw platform answers into the figures of a diagnosis report: usage totals, failure rates,
 * error breakdowns, request peaks and quota levels. Usage goes through SumUsage, which queries by
 * local date and then keeps records by hour with ParseUsageHour. Metrics need a workspace name
 * from PrepareMTW first; RunMetricSteps then fills in the query templates and hands them to a
 * MetricsReader, where a failed query shrinks to zeros so that a report still comes out. Local
 * times pass through a Zone, a function from a moment to its UTC offset, so the two ends of a
 * window may have different offsets.
 */
#include "internal/service/doctor/common/common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "base/core/decimal.h"
#include "base/core/rounding.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/errors.h"
#include "internal/service/mtw/mtw.h"
#include "internal/service/usage/usage.h"

namespace zarn::doctor::common {

// These lines pair with the ZARN_RECORD declarations in common.h, one for each record there, with
// element records ahead of those that hold them; a record added to the header belongs in this list
// too.
ZARN_RECORD_CODEC(WindowSummary);
ZARN_RECORD_CODEC(UsageSummary);
ZARN_RECORD_CODEC(ErrorBucket);
ZARN_RECORD_CODEC(ErrorDistribution);
ZARN_RECORD_CODEC(Errors);
ZARN_RECORD_CODEC(ErrorRateMetric);
ZARN_RECORD_CODEC(ErrorRate);
ZARN_RECORD_CODEC(QuotaPressureMetric);
ZARN_RECORD_CODEC(QuotaPressure);

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kWindowMark = "$Window";

bool containsText(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The search resumes behind the inserted text, so a replacement that contains the mark itself is
// not expanded again and the loop ends.
std::string replaceAll(std::string text, std::string_view mark, std::string_view with) {
  for (size_t pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + with.size())) {
    text.replace(pos, mark.size(), with);
  }
  return text;
}

}  // namespace

Zone ZoneOr(const Zone& zone) { return zone ? zone : ProcessZone(); }

// Asks the C library for the offset at the given moment instead of caching one, so times on either
// side of a daylight saving change get their own offsets. A time that localtime_r cannot convert
// counts as UTC.
Zone ProcessZone() {
  return [](TimePoint t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    if (localtime_r(&secs, &local) == nullptr) return seconds(0);
    return seconds(local.tm_gmtoff);
  };
}

Zone FixedZone(seconds offset) {
  return [offset](TimePoint) { return offset; };
}

namespace {

std::string localRFC3339(TimePoint t, const Zone& zone) {
  const auto whole = std::chrono::floor<seconds>(t);
  return gofmt::RFC3339(whole, zone(whole));
}

std::string localDate(TimePoint t, const Zone& zone) {
  // Shifting by the offset before cutting to days gives the calendar date of the zone: 23:30 UTC
  // on 30 June at +8 h becomes 07:30 on 1 July, hence "2026-07-01".
  const auto local = std::chrono::floor<seconds>(t) + zone(t);
  const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(local));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Two to four ASCII digits as a number; nullopt for anything else.
std::optional<int> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The query step: a sixtieth of the window, kept between 10 s and 60 s.
seconds queryStep(nanoseconds window) {
  // 30 minutes give 1800 / 60 = 30 s, 5 minutes give 5 s raised to 10 s, and 24 hours give 1440 s
  // cut to 60 s. The upper bound also matters to the peak query, whose [1m] ranges would leave
  // gaps between points at a longer step.
  const auto step = std::chrono::duration_cast<seconds>(window / 60);
  return std::clamp(step, seconds(10), seconds(60));
}

// Runs finished PromQL texts against one workspace and reduces the answers to report figures. The
// context and the workspace name are held by reference, so both must outlive the reader. The
// service pointer may be null at construction, but then no query method may be called, because run
// dereferences it.
class MetricsReader {
 public:
  MetricsReader(const Ctx& ctx, mtw::Service* svc, const std::string& workspace, nanoseconds window, TimePoint now)
      : ctx_(ctx), svc_(svc), workspace_(workspace), window_(window), now_(now), step_(queryStep(window)) {}

  // The newest point of a query over the last step carries the increase over
  // the whole window; 0 when the query fails or has no point.
  ErrorRateMetric Ratio(const std::string& promql, bool inverted) {
    auto out = run(promql, now_ - step_);
    if (!out) return {};
    auto last = MatrixLastPoint(&*out);
    if (!last) return {};
    double v = last->second;
    // Success shares become failure shares here. PromQL's increase() extrapolates, so a share can
    // come out above 1: 1.7 is held at 1 and gives 0 percent failed instead of -70, while 0.9875
    // gives 1.25.
    if (inverted) v = 1 - std::clamp(v, 0.0, 1.0);
    return {RoundHalfAwayFromZero(100 * v, 2)};
  }

  // Builds the breakdown from the last point of each series, merged by error code and HTTP status.
  // Percentages wait until after the loop because they need the final total. A failed query or a
  // total of zero leaves the list empty.
  ErrorDistribution Distribution(const std::string& promql, std::string_view code_label) {
    ErrorDistribution dist;
    auto out = run(promql, now_ - step_);
    if (!out) return dist;
    std::map<std::pair<std::string, std::string>, int64_t> counts;
    for (const auto& series : out->Series) {
      if (series.Points.empty()) continue;
      const double v = series.Points.back().Value;
      // The negated comparison drops NaN along with zero and negative values.
      if (!(v > 0)) continue;
      std::string code = label(series.Tags, code_label);
      if (code.empty()) code = "unknown";
      // Rounds series by series, before merging: 2.6 and 0.6 under one key become 3 + 1 = 4,
      // whereas their sum of 3.2 would give 3. Total adds the same rounded numbers, so the buckets
      // add up to it.
      const int64_t n = TruncToInt64(v + 0.5);
      counts[{code, label(series.Tags, "http_status_code")}] += n;
      dist.Total += n;
    }
    if (dist.Total <= 0) return dist;
    for (const auto& [key, n] : counts) {
      dist.ByErrorCode.push_back(
          {key.first, key.second, n, RoundHalfAwayFromZero(static_cast<double>(n) / dist.Total * 100, 2)});
    }
    // One code under two HTTP statuses can tie on both count and code; the stable sort then keeps
    // the map's order by status, so equal data prints in equal order.
    std::stable_sort(dist.ByErrorCode.begin(), dist.ByErrorCode.end(), [](const auto& a, const auto& b) {
      if (a.Count != b.Count) return a.Count > b.Count;
      return a.Code < b.Code;
    });
    return dist;
  }

  // The largest per-minute sum over all series in the window.
  int64_t RPMPeak(const std::string& promql) {
    auto out = run(promql, now_ - window_);
    if (!out) return 0;
    // Adding up by timestamp first makes the peak the busiest moment of all series together, not
    // the sum of separate peaks: 70.4 and 10 at one time give 80.4, reported as 80.
    std::map<int64_t, double> per_time;
    for (const auto& series : out->Series) {
      for (const auto& p : series.Points) per_time[p.Timestamp] += p.Value;
    }
    if (per_time.empty()) return 0;
    double peak = per_time.begin()->second;
    for (const auto& [t, sum] : per_time) peak = std::max(peak, sum);
    return TruncToInt64(peak + 0.5);
  }

 private:
  static std::string label(const std::map<std::string, std::string>& tags, std::string_view name) {
    auto it = tags.find(std::string(name));
    return it == tags.end() ? std::string() : std::string(TrimSpace(it->second));
  }

  // The error itself is dropped here; the callers answer nullopt with zeros or an empty breakdown.
  std::optional<mtw::QueryOutput> run(const std::string& promql, TimePoint start) {
    mtw::QueryInput in{.WorkspaceID = workspace_, .PromQL = promql, .Start = start, .End = now_, .Step = step_};
    auto out = svc_->Query(ctx_, &in);
    if (!out) return std::nullopt;
    return std::move(*out);
  }

  const Ctx& ctx_;
  mtw::Service* svc_;
  const std::string& workspace_;
  nanoseconds window_;
  TimePoint now_;
  seconds step_;
};

// Derives the per-model templates by exact text replacement, so the matchers in EndpointQueries
// must keep their precise spelling, or a query would silently stay unfiltered by model. The
// _version matchers are left alone because the searched text has =~ directly after the label name.
QuerySet modelForm(const QuerySet& endpoint) {
  auto convert = [](std::string q) {
    q = replaceAll(std::move(q), "zarn_endpoint=~\"$Endpoint\"", "zarn_endpoint=~\".*\"");
    for (std::string_view matcher : {"base_model", "zarn_model", "foundation_model_name"}) {
      q = replaceAll(std::move(q), std::string(matcher) + "=~\".*\"", std::string(matcher) + "=~\"$Model\"");
    }
    return q;
  };
  // The order has to follow the fields of QuerySet; they are all strings, so the compiler would
  // not notice a swap.
  return {convert(endpoint.ImageFailedShare),  convert(endpoint.VideoRequestSuccessShare),
          convert(endpoint.VideoTaskSuccessShare), convert(endpoint.TextFailedShare),
          convert(endpoint.ImageErrorsByCode), convert(endpoint.VideoFailedTasksByCode),
          convert(endpoint.TextErrorsByCode),  convert(endpoint.RequestsPerMinute)};
}

}  // namespace

std::string WindowSeconds(nanoseconds d) { return std::to_string(std::chrono::duration_cast<seconds>(d).count()) + "s"; }

std::optional<std::pair<int64_t, double>> MatrixLastPoint(const mtw::QueryOutput* output) {
  if (output == nullptr) return std::nullopt;
  // Two passes are needed: the newest time is known only once all series have been seen, and a
  // series that ended earlier must not add its stale last value.
  std::optional<int64_t> newest;
  for (const auto& series : output->Series) {
    for (const auto& p : series.Points) {
      if (!newest || p.Timestamp > *newest) newest = p.Timestamp;
    }
  }
  if (!newest) return std::nullopt;
  double sum = 0;
  for (const auto& series : output->Series) {
    for (const auto& p : series.Points) {
      if (p.Timestamp == *newest) sum += p.Value;
    }
  }
  return std::pair{*newest, sum};
}

int64_t Atoi64(std::string_view text) {
  if (text.empty()) return 0;
  const std::string_view t = TrimSpace(text);
  // Whole numbers are tried first because a double cannot hold every 64-bit integer:
  // 9223372036854775807 would become 2^63 and fail the range test below.
  if (auto v = ParseInt64(t)) return *v;
  if (auto f = ParseDecimal(t)) {
    const double r = std::round(*f);
    // Beyond the integer range the count is no count.
    if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) return static_cast<int64_t>(r);
  }
  return 0;
}

std::optional<TimePoint> ParseUsageHour(std::string_view day, std::string_view hour, const Zone& zone) {
  day = TrimSpace(day);
  hour = TrimSpace(hour);
  // The length test comes first so that the indexed characters exist, and it fixes the parts at
  // four, two and two characters; "2026-7-1" is refused here.
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  auto y = digits(day.substr(0, 4));
  auto m = digits(day.substr(5, 2));
  auto d = digits(day.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(*m), std::chrono::day(*d)};
  if (!ymd.ok()) return std::nullopt;
  int64_t hours = 0;
  if (!hour.empty()) {
    auto h = ParseInt64(hour);
    if (!h) return std::nullopt;
    hours = *h;
  }
  // Local midnight: the UTC midnight of that date moved by the zone's offset
  // at that moment (checked again after the move, for days a change of
  // offset falls on).
  const TimePoint utc_midnight = std::chrono::sys_days(ymd);
  TimePoint midnight = utc_midnight - zone(utc_midnight);
  // At a fixed +8 h both lines give 16:00 UTC on 30 June for the day 2026-07-01; the results
  // differ only if the offset changes between the two moments asked about.
  midnight = utc_midnight - zone(midnight);
  // About 114 years either way, which keeps a wild hour value from overflowing when it is
  // converted to clock ticks in the addition.
  if (hours > 1'000'000 || hours < -1'000'000) return std::nullopt;
  return midnight + std::chrono::hours(hours);
}

// The hyphen is part of each prefix, so a bare "olvista" falls through to text, as does any other
// unrecognised name.
std::string InferModality(std::string_view name) {
  name = TrimSpace(name);
  if (name.empty()) return "unknown";
  if (name.starts_with("olvista-") || name.starts_with("orlim-olvista-")) return "image";
  if (name.starts_with("cindrel-") || name.starts_with("orlim-cindrel-")) return "video";
  return "text";
}

// Lists are read in the order given, so a generation tag in an earlier list outranks one in a
// later list. Null lists and other tags are passed over.
std::string InferModalityFromTags(std::string_view name, const std::vector<const std::vector<std::string>*>& tag_lists) {
  for (const auto* list : tag_lists) {
    if (list == nullptr) continue;
    for (const auto& tag : *list) {
      const std::string_view t = TrimSpace(tag);
      if (t == "3DGeneration" || t == "VideoGeneration") return "video";
      if (t == "ImageGeneration") return "image";
    }
  }
  return InferModality(name);
}

bool IsPresetEndpointID(std::string_view id) { return TrimSpace(id).starts_with("ep-m"); }

// Looks at the message first, then at platform error codes along the chain, since a code like
// ModelNotFound may sit beneath a wrapper. An empty error means no failure and gives false.
bool IsNotFound(const Error& err) {
  if (!err) return false;
  const std::string text = LowerASCII(err.Text());
  if (containsText(text, "notfound") || containsText(text, "not found") || containsText(text, "404")) return true;
  return WalkChain(err, [](const Error& e) {
    const auto* platform = e.Payload<apis::ResponseMetadataError>();
    return platform != nullptr && containsText(LowerASCII(platform->Code), "notfound");
  });
}

std::optional<apis::model::RateLimitParam> PickRateLimit(const std::optional<apis::model::ModelRateLimit>& limits) {
  if (!limits) return std::nullopt;
  // A positive value in one of these four fields makes a set count as present. The chosen set is
  // returned whole; its zeros are not filled in from the other one.
  auto any = [](const std::optional<apis::model::RateLimitParam>& p) {
    return p && (p->Rpm > 0 || p->Tpm > 0 || p->Ipm > 0 || p->FastTpm > 0);
  };
  if (any(limits->CurrentRateLimit)) return limits->CurrentRateLimit;
  if (any(limits->DefaultRateLimit)) return limits->DefaultRateLimit;
  return std::nullopt;
}

nanoseconds EffectiveWindow(nanoseconds window) { return window > nanoseconds::zero() ? window : std::chrono::hours(24); }

WindowSummary SummarizeWindow(nanoseconds window, TimePoint now, const Zone& zone) {
  const auto start = now - std::chrono::duration_cast<TimePoint::duration>(window);
  return {gofmt::Duration(window), localRFC3339(start, zone), localRFC3339(now, zone)};
}

// The service is asked for whole local dates, so its answer may reach beyond the window, and the
// loop narrows it to hours. The query is a copy: its dates and interval are overwritten, while the
// caller's filters stay.
UsageSummary SumUsage(const Ctx& ctx, usage::Service* svc, usage::QueryUsageInput query, nanoseconds window,
                      TimePoint now, const Zone& zone) {
  UsageSummary out;
  if (svc == nullptr) {
    out.Reason = "usage service not configured";
    return out;
  }
  const TimePoint start = now - std::chrono::duration_cast<TimePoint::duration>(window);
  query.StartTime = localDate(start, zone);
  query.EndTime = localDate(now, zone);
  query.Interval = "Hour";
  auto resp = svc->QueryUsage(ctx, &query);
  if (!resp) {
    out.Reason = resp.error().Text();
    return out;
  }
  // Set once the service has answered, so an answer without records reads as available with zero
  // totals, distinct from a failure.
  out.Available = true;
  // Both bounds are cut to the hour and compared inclusively: a window from 10:30 to 10:30 the
  // next day takes in the 10:00 records of both days in full.
  const TimePoint from = std::chrono::floor<std::chrono::hours>(start);
  const TimePoint to = std::chrono::floor<std::chrono::hours>(now);
  // Returns a view into the record, valid as long as the record. A missing key reads as empty,
  // which means 0 for a count, midnight for Hour and a skipped record for Day.
  auto field = [](const std::map<std::string, std::string>& record, const char* name) {
    auto it = record.find(name);
    return it == record.end() ? std::string_view() : std::string_view(it->second);
  };
  for (const auto& record : resp->Records) {
    auto at = ParseUsageHour(field(record, "Day"), field(record, "Hour"), zone);
    if (!at || *at < from || *at > to) continue;
    out.TotalCalls += Atoi64(field(record, "ReqCnt"));
    out.TotalTokens += Atoi64(field(record, "TotalTokens"));
    out.InputTokens += Atoi64(field(record, "InputTokens"));
    out.OutputTokens += Atoi64(field(record, "OutputTokens"));
    out.CacheTokensHit += Atoi64(field(record, "CacheTokensHit"));
  }
  if (out.InputTokens > 0) {
    out.CacheHitRatePercent =
        RoundHalfAwayFromZero(static_cast<double>(out.CacheTokensHit) / static_cast<double>(out.InputTokens) * 100, 1);
  }
  return out;
}

// Binding errors pass through unchanged and a failed precheck gets a prefix. A precheck that
// succeeds with a blank workspace becomes the outcome's own exit error, so that path does not
// return a blank name as success.
Result<std::string> PrepareMTW(const Ctx& ctx, mtw::Service* svc, bool auto_bind) {
  if (svc == nullptr) return std::string();
  if (auto_bind) return svc->EnsureWorkspaceBound(ctx);
  auto outcome = svc->Precheck(ctx);
  if (!outcome) return Fail(Wrap("mtw precheck", outcome.error()));
  if (IsBlank(outcome->WorkspaceID)) return Fail(outcome->asExitError());
  return outcome->WorkspaceID;
}

// The backslash is escaped as well as the quote; otherwise a value ending in a backslash would
// swallow the closing quote of its matcher.
std::string EscapePromQLString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Image and text ratios count failures, while the two video ratios count successes and are
// inverted by RunMetricSteps. The "> 0" behind each denominator is a PromQL filter: without
// traffic the ratio has no point, instead of NaN from 0 / 0. The text ratio picks failures by code
// and the text breakdown by 4xx or 5xx status, so their counts need not agree.
const QuerySet& EndpointQueries() {
  static const QuerySet kQueries{
      .ImageFailedShare =
          "sum(increase(zarn_user_zarn_content_generation_v2_request_total{zarn_endpoint=~\"$Endpoint\",base_model=~\".*\",base_model_version=~\".*\",http_status_code!=\"200\"}[$Window]))\n/\n"
          "(sum(increase(zarn_user_zarn_content_generation_v2_request_total{zarn_endpoint=~\"$Endpoint\",base_model=~\".*\",base_model_version=~\".*\"}[$Window])) > 0)",
      .VideoRequestSuccessShare =
          "sum(increase(zarn_user_zarn_async_gateway_request_total{http_status_code=\"200\",action=\"CreateContentGenTask\",zarn_model=~\".*\",zarn_model_version=~\".*\",zarn_endpoint=~\"$Endpoint\"}[$Window]))\n/\n"
          "(sum(increase(zarn_user_zarn_async_gateway_request_total{action=\"CreateContentGenTask\",zarn_model=~\".*\",zarn_model_version=~\".*\",zarn_endpoint=~\"$Endpoint\"}[$Window])) > 0)",
      .VideoTaskSuccessShare =
          "sum(increase(zarn_user_zarn_async_gateway_succeed_task_count{foundation_model_name=~\".*\",foundation_model_version=~\".*\",zarn_endpoint=~\"$Endpoint\"}[$Window]))\n/\n"
          "(sum(increase({__name__=~\"zarn_user_zarn_async_gateway_(succeed|failed|cancel|expired)_task_count\",foundation_model_name=~\".*\",foundation_model_version=~\".*\",zarn_endpoint=~\"$Endpoint\"}[$Window])) > 0)",
      .TextFailedShare =
          "sum(increase(zarn_api_proxy_request_total{zarn_endpoint=~\"$Endpoint\",code!~\"Success\",api=~\".*\",base_model=~\".*\",base_model_version=~\".*\"}[$Window]))\n/\n"
          "(sum(increase(zarn_api_proxy_request_total{zarn_endpoint=~\"$Endpoint\",api=~\".*\",base_model=~\".*\",base_model_version=~\".*\"}[$Window])) > 0)",
      .ImageErrorsByCode =
          "sum by(http_status_code,halv_error_code)(increase(zarn_user_zarn_content_generation_v2_request_total{zarn_endpoint=~\"$Endpoint\",base_model=~\".*\",base_model_version=~\".*\",http_status_code!=\"200\"}[$Window]))",
      .VideoFailedTasksByCode =
          "sum by(halv_error_code)(increase(zarn_user_zarn_async_gateway_failed_task_count{foundation_model_name=~\".*\",foundation_model_version=~\".*\",zarn_endpoint=~\"$Endpoint\"}[$Window]))",
      .TextErrorsByCode =
          "sum by(code,http_status_code,api)(increase(zarn_api_proxy_request_total{http_status_code=~\"^[45].*\",zarn_endpoint=~\"$Endpoint\",api=~\".*\",base_model=~\".*\",base_model_version=~\".*\"}[$Window]))",
      .RequestsPerMinute =
          "sum (increase_pure(zarn_api_proxy_request_total{zarn_endpoint=~\"$Endpoint\",api=~\".*\",base_model=~\".*\",base_model_version=~\".*\"}[1m]))by(api)",
  };
  return kQueries;
}

const QuerySet& ModelQueries() {
  static const QuerySet kQueries = modelForm(EndpointQueries());
  return kQueries;
}

MetricReport RunMetricSteps(const Ctx& ctx, mtw::Service* svc, const std::string& workspace,
                            std::string_view modality, const QuerySet& queries, std::string_view placeholder,
                            std::string_view value, nanoseconds window, TimePoint now) {
  const std::string window_text = WindowSeconds(window);
  const std::string escaped = EscapePromQLString(value);
  // The window goes in first and the value last, so a "$Window" inside the value is not expanded.
  // The placeholder has to belong to the chosen set: "$Endpoint" with EndpointQueries, "$Model"
  // with ModelQueries.
  auto expand = [&](const std::string& text) {
    return replaceAll(replaceAll(text, kWindowMark, window_text), placeholder, escaped);
  };
  // When skipped, the lambdas below return empty figures without touching the reader, which may
  // hold a null service. The optionals of the modality are set all the same, so they read as zeros
  // and not as absent.
  const bool skipped = svc == nullptr || workspace.empty();
  MetricsReader reader(ctx, svc, workspace, window, now);
  auto ratio = [&](const std::string& q, bool inverted) {
    return skipped ? ErrorRateMetric{} : reader.Ratio(expand(q), inverted);
  };
  auto dist = [&](const std::string& q, std::string_view label) {
    return skipped ? ErrorDistribution{} : reader.Distribution(expand(q), label);
  };

  MetricReport report;
  report.Rate.Modality = std::string(modality);
  report.ErrorsByCode.Modality = std::string(modality);
  if (modality == "image") {
    report.Rate.Overall = ratio(queries.ImageFailedShare, false);
    report.ErrorsByCode.Overall = dist(queries.ImageErrorsByCode, "halv_error_code");
    return report;  // image limits are per image: no request peak is read
  }
  if (modality == "video") {
    report.Rate.Request = ratio(queries.VideoRequestSuccessShare, true);
    report.Rate.Task = ratio(queries.VideoTaskSuccessShare, true);
    report.ErrorsByCode.Task = dist(queries.VideoFailedTasksByCode, "halv_error_code");
  } else {
    // "unknown" and other modalities also take this path: they are measured with the text queries
    // but keep their own name in the report.
    report.Rate.Overall = ratio(queries.TextFailedShare, false);
    report.ErrorsByCode.Overall = dist(queries.TextErrorsByCode, "code");
  }
  if (!skipped) report.RPMPeak = reader.RPMPeak(expand(queries.RequestsPerMinute));
  return report;
}

QuotaPressureMetric MakeQuotaMetric(int64_t limit, int64_t peak) {
  if (limit <= 0) return {limit, peak, 0, "pass"};
  // The level is taken from the rounded percentage, so it agrees with the number shown: 94,996 of
  // 100,000 is 94.996, rounds to 95 and reads critical95. A peak above the limit is not capped.
  const double percent = RoundHalfAwayFromZero(static_cast<double>(peak) / static_cast<double>(limit) * 100, 2);
  const char* level = percent >= 95 ? "critical95" : percent >= 80 ? "warn80" : percent >= 50 ? "warn50" : "pass";
  return {limit, peak, percent, level};
}

}  // namespace zarn::doctor::common
