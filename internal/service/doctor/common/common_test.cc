/*
 * Checks the shared diagnosis helpers with fixed inputs and worked numbers. The value readers are
 * called directly, while the usage, metric and workspace steps run against fakes whose answers a
 * test sets and whose recorded inputs and call counts it then reads. The fixed present of 10:30
 * UTC falls on a half hour, which makes the cut to whole hours visible, and fixed zones keep
 * results independent of the machine's own time zone. Some checks index the recorded queries and
 * so depend on the order in which RunMetricSteps issues them.
 */
#include "internal/service/doctor/common/common.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/apis/errors.h"
#include "internal/output/exit.h"
#include "internal/service/doctor/common/testing_fakes.h"

namespace zarn::doctor::common {
namespace {

using namespace std::chrono_literals;

// 2026-07-01T10:30:00Z
const TimePoint kNow = TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 7 / 1)) + 10h + 30min;

// UTC, and Shanghai's UTC+8 (it keeps no summer time).
const Zone kUTC = FixedZone(std::chrono::seconds(0));
const Zone kShanghai = FixedZone(8h);

TEST(Readers, WindowSecondsAndCounts) {
  EXPECT_EQ(WindowSeconds(24h), "86400s");
  // Part seconds are cut off, not rounded.
  EXPECT_EQ(WindowSeconds(1500ms), "1s");
  EXPECT_EQ(WindowSeconds(7 * 24h), "604800s");

  // Halves move away from zero on both sides, so 1.5 and -1.5 give 2 and -2. The largest 64-bit
  // integer must come through exactly, which needs the integer path; as a double it would become
  // 2^63 and read as 0. "1e30" lies beyond the range and "NaN" has no count at all.
  const std::pair<std::string_view, int64_t> counts[] = {
      {"", 0},   {" 42 ", 42},  {"-7", -7},  {"1.5", 2},    {"-1.5", -2},  {"2.4", 2},
      {"1e3", 1000}, {"abc", 0}, {"NaN", 0}, {"1e30", 0},   {"9223372036854775807", 9223372036854775807},
  };
  for (const auto& [text, want] : counts) EXPECT_EQ(Atoi64(text), want) << "[" << text << "]";
}

TEST(Readers, MatrixLastPointSumsTheNewestTimestampAcrossSeries) {
  EXPECT_FALSE(MatrixLastPoint(nullptr));
  mtw::QueryOutput empty;
  EXPECT_FALSE(MatrixLastPoint(&empty));
  // A series without points is a case of its own: the list is no longer empty, yet there is still
  // no newest time.
  empty.Series.push_back(Series({}, {}));
  EXPECT_FALSE(MatrixLastPoint(&empty));

  // Series b joins a at time 160, so the sum is 2 + 0.5. Series c stopped at 120, and its larger
  // value of 9 must stay out.
  mtw::QueryOutput out{{Series({{"api", "a"}}, {{100, 1}, {160, 2}}), Series({{"api", "b"}}, {{160, 0.5}}),
                        Series({{"api", "c"}}, {{120, 9}})}};
  auto last = MatrixLastPoint(&out);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->first, 160);
  EXPECT_EQ(last->second, 2.5);
}

TEST(Readers, ParseUsageHourIsLocalMidnightPlusHours) {
  // Local midnight at +8 h is 16:00 UTC on 30 June, the day before.
  const TimePoint shanghai_midnight = TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 7 / 1)) - 8h;
  // The refused inputs fail for different reasons: "2026-02-30" has the right shape but is no
  // date, "2026-7-1" is too short, the slashes are not hyphens, and "5.5" or a full timestamp is
  // no integer hour. Blanks around good values are accepted.
  struct Case {
    std::string_view day, hour;
    std::optional<TimePoint> want;
  } cases[] = {
      {"2026-07-01", "", shanghai_midnight},
      {" 2026-07-01 ", " 5 ", shanghai_midnight + 5h},
      {"2026-07-01", "23", shanghai_midnight + 23h},
      {"", "5", std::nullopt},
      {"2026-02-30", "", std::nullopt},
      {"2026/07/01", "", std::nullopt},
      {"2026-7-1", "", std::nullopt},
      {"2026-07-01", "5.5", std::nullopt},
      {"2026-07-01", "2026-07-01 05", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUsageHour(c.day, c.hour, kShanghai), c.want) << c.day << " / " << c.hour;
}

TEST(Readers, Modalities) {
  // The bare "olvista" lacks the hyphen and is therefore text. The "orlim-" in front decides
  // nothing by itself, as "orlim-tolm" shows.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"", "unknown"},          {"  ", "unknown"},          {"olvista-5-0", "image"},
      {"orlim-olvista-5", "image"}, {"cindrel-1-0", "video"}, {" orlim-cindrel-1-5-pro ", "video"},
      {"orlim-tolm", "text"},   {"olvista", "text"},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(InferModality(name), want) << name;

  // The blanks around the image tag check that tags are trimmed before they are compared.
  const std::vector<std::string> none, text{"TextGeneration"}, image{" ImageGeneration "}, three_d{"3DGeneration"},
      video{"VideoGeneration"};
  EXPECT_EQ(InferModalityFromTags("orlim-tolm", {&none, &image, &video}), "image");
  // List order decides, not a ranking of modalities: the 3D tag comes first and counts as video
  // although an image tag follows.
  EXPECT_EQ(InferModalityFromTags("orlim-tolm", {&three_d, &image}), "video");
  EXPECT_EQ(InferModalityFromTags("olvista-5-0", {&text, &none, nullptr}), "image");  // the name decides
  EXPECT_EQ(InferModalityFromTags("x", {&video}), "video");

  EXPECT_TRUE(IsPresetEndpointID("  ep-m-abc"));
  EXPECT_FALSE(IsPresetEndpointID("ep-20260101"));
}

TEST(Readers, IsNotFound) {
  // Both ways to a positive answer are covered: message text in several spellings, and the code of
  // a platform error beneath a Wrap, whose own message "no such model" holds none of the searched
  // words. A default Error stands for no failure and must give false.
  struct Case {
    Error err;
    bool want;
  } cases[] = {
      {Error(), false},
      {Error::New("endpoint not found: ep-1"), true},
      {Error::New("ResourceNotFound.Endpoint"), true},
      {Error::New("upstream returned HTTP 404"), true},
      {Error::New("connection refused"), false},
      {Wrap("get", apis::MakeError({.Transport = "zarn", .Code = "ModelNotFound", .Message = "no such model"})), true},
      {apis::MakeError({.Transport = "zarn", .Code = "AccessDenied", .Message = "denied"}), false},
      {output::ErrValidation("endpoint not found: ep-9"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNotFound(c.err), c.want) << c.err.Text();
}

TEST(Readers, PickRateLimitPrefersCurrentThenDefault) {
  using apis::model::ModelRateLimit;
  using apis::model::RateLimitParam;
  EXPECT_FALSE(PickRateLimit(std::nullopt));
  // Both sets exist but hold only zeros, which counts as no limits; the result must be empty and
  // not a set of zeros.
  EXPECT_FALSE(PickRateLimit(ModelRateLimit{.DefaultRateLimit = RateLimitParam{}, .CurrentRateLimit = RateLimitParam{}}));
  // FastTpm alone is enough for the current set to win over a default that has an Rpm.
  auto current = PickRateLimit(ModelRateLimit{.DefaultRateLimit = RateLimitParam{.Rpm = 1},
                                              .CurrentRateLimit = RateLimitParam{.FastTpm = 5}});
  ASSERT_TRUE(current);
  EXPECT_EQ(current->FastTpm, 5);
  // A current set that is present but all zero must not hide the default.
  auto fallback =
      PickRateLimit(ModelRateLimit{.DefaultRateLimit = RateLimitParam{.Ipm = 3}, .CurrentRateLimit = RateLimitParam{}});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->Ipm, 3);
}

TEST(Readers, QuotaLevels) {
  // The thresholds are inclusive, so 50, 80 and 95 already reach their level while 49 passes. 2 of
  // 3 checks the rounding to 66.67, limits of 0 and -1 give 0 percent without a division, and a
  // peak above its limit keeps its 150 percent.
  struct Case {
    int64_t limit, peak;
    double percent;
    std::string level;
  } cases[] = {
      {100, 80, 80, "warn80"}, {100, 95, 95, "critical95"}, {100, 49, 49, "pass"}, {100, 50, 50, "warn50"},
      {0, 500, 0, "pass"},     {-1, 5, 0, "pass"},          {3, 2, 66.67, "warn50"}, {100, 150, 150, "critical95"},
  };
  for (const auto& c : cases) {
    const auto m = MakeQuotaMetric(c.limit, c.peak);
    EXPECT_EQ(m.Limit, c.limit);
    EXPECT_EQ(m.Peak, c.peak);
    EXPECT_DOUBLE_EQ(m.Percent, c.percent) << c.limit << "/" << c.peak;
    EXPECT_EQ(m.Level, c.level) << c.limit << "/" << c.peak;
  }
}

TEST(Queries, PromQLStringsAreEscaped) {
  // The last case tries to end the matcher and append an expression of its own; with its quote
  // escaped the text remains one string. Braces, parentheses and # pass unchanged, since they mean
  // nothing special inside the quotes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ep-20260101-abc", "ep-20260101-abc"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb\rc", "a\\nb\\rc"},
      {"ep\"}) or vector(1) #", "ep\\\"}) or vector(1) #"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapePromQLString(in), want);
}

TEST(Queries, TheModelFormsMatchEveryEndpointAndTheModel) {
  // Compared in full because the model form comes from text replacement: base_model turns to
  // "$Model" while base_model_version and api keep their matchers, and "$Window" is still there
  // for RunMetricSteps to fill in.
  EXPECT_EQ(ModelQueries().TextFailedShare,
            "sum(increase(zarn_api_proxy_request_total{zarn_endpoint=~\".*\",code!~\"Success\",api=~\".*\",base_model=~\"$Model\",base_model_version=~\".*\"}[$Window]))\n/\n"
            "(sum(increase(zarn_api_proxy_request_total{zarn_endpoint=~\".*\",api=~\".*\",base_model=~\"$Model\",base_model_version=~\".*\"}[$Window])) > 0)");
  EXPECT_EQ(ModelQueries().RequestsPerMinute,
            "sum (increase_pure(zarn_api_proxy_request_total{zarn_endpoint=~\".*\",api=~\".*\",base_model=~\"$Model\",base_model_version=~\".*\"}[1m]))by(api)");
  // The metric families name their model label differently, here zarn_model and in the next check
  // foundation_model_name; a label that the conversion missed would leave the query matching every
  // model.
  EXPECT_NE(ModelQueries().VideoRequestSuccessShare.find("zarn_model=~\"$Model\",zarn_model_version=~\".*\""),
            std::string::npos);
  EXPECT_NE(ModelQueries().VideoFailedTasksByCode.find("foundation_model_name=~\"$Model\""), std::string::npos);
  // Together with the four queries checked above, this loop covers all eight. Here it is enough
  // that no endpoint placeholder is left and the model placeholder is present.
  for (const std::string* q : {&ModelQueries().ImageFailedShare, &ModelQueries().VideoTaskSuccessShare,
                               &ModelQueries().ImageErrorsByCode, &ModelQueries().TextErrorsByCode}) {
    EXPECT_EQ(q->find("$Endpoint"), std::string::npos) << *q;
    EXPECT_NE(q->find("$Model"), std::string::npos) << *q;
  }
}

TEST(MetricSteps, StepsAndRangesFollowTheWindow) {
  // The expected steps are a sixtieth of the window held between 10 s and 60 s: 30 minutes give
  // exactly 30 s, 5 minutes would give 5 s and are raised, and one day or seven days are cut to 60
  // s.
  struct Case {
    std::chrono::nanoseconds window;
    std::chrono::nanoseconds step;
    std::string window_text;
  } cases[] = {{30min, 30s, "1800s"}, {5min, 10s, "300s"}, {7 * 24h, 60s, "604800s"}, {24h, 60s, "86400s"}};
  for (const auto& c : cases) {
    FakeMetrics metrics;
    auto report = RunMetricSteps(Ctx::Background(), &metrics, "ws-1", "text", EndpointQueries(), "$Endpoint", "ep-1",
                                 c.window, kNow);
    // The text modality asks for ratio, breakdown and peak, in this order; the indexes below rely
    // on it.
    ASSERT_EQ(metrics.queries.size(), 3u);
    for (const auto& q : metrics.queries) {
      EXPECT_EQ(q.WorkspaceID, "ws-1");
      EXPECT_EQ(q.Step, c.step);
      EXPECT_EQ(*q.End, kNow);
    }
    // Ratio and breakdown over the last step; the peak over the whole window.
    EXPECT_EQ(*metrics.queries[0].Start, kNow - c.step);
    EXPECT_EQ(*metrics.queries[1].Start, kNow - c.step);
    EXPECT_EQ(*metrics.queries[2].Start, kNow - c.window);
    EXPECT_NE(metrics.queries[0].PromQL.find("[" + c.window_text + "]"), std::string::npos);
    EXPECT_NE(metrics.queries[0].PromQL.find("zarn_endpoint=~\"ep-1\""), std::string::npos);
    // The peak query keeps its one-minute range whatever the window is.
    EXPECT_NE(metrics.queries[2].PromQL.find("[1m]"), std::string::npos);
    EXPECT_EQ(report.Rate.ThresholdPercent, 5);
  }
}

TEST(MetricSteps, AQuotedIdCannotCloseTheMatcher) {
  FakeMetrics metrics;
  (void)RunMetricSteps(Ctx::Background(), &metrics, "ws-1", "text", EndpointQueries(), "$Endpoint",
                       "x\"} or vector(1) #", 1h, kNow);
  ASSERT_FALSE(metrics.queries.empty());
  // The quote of the value arrives behind a backslash, and the matcher's own closing quote follows
  // after the #, so the whole value is still inside the string.
  EXPECT_NE(metrics.queries[0].PromQL.find("zarn_endpoint=~\"x\\\"} or vector(1) #\""), std::string::npos)
      << metrics.queries[0].PromQL;
}

TEST(MetricSteps, TextReportRatiosBreakdownsAndPeak) {
  FakeMetrics metrics;
  // One function answers all three queries and tells them apart by how their text begins; what
  // matches neither prefix is the peak query.
  metrics.answer = [](const mtw::QueryInput& in) -> Result<mtw::QueryOutput> {
    if (in.PromQL.starts_with("sum(increase(zarn_api_proxy_request_total")) {
      // The older 0.5 must be ignored; the newest point, 0.0123456, gives 1.23 percent.
      return mtw::QueryOutput{{Series({}, {{100, 0.5}, {160, 0.0123456}})}};
    }
    if (in.PromQL.starts_with("sum by(code")) {
      // Merging, defaults and skipping in one answer: the two 429 series share a key and add up to
      // 3 + 1, an empty code becomes "unknown", the status " 500 " is trimmed, and a series with
      // the value 0 or without points leaves no bucket.
      return mtw::QueryOutput{{
          Series({{"code", "RateLimitExceeded"}, {"http_status_code", "429"}}, {{100, 1}, {160, 2.6}}),
          Series({{"code", ""}, {"http_status_code", " 500 "}}, {{160, 1.2}}),
          Series({{"code", "InternalError"}}, {{160, 1}}),
          Series({{"code", "Ignored"}}, {{160, 0}}),
          Series({{"code", "Empty"}}, {}),
          Series({{"code", "RateLimitExceeded"}, {"http_status_code", "429"}}, {{160, 0.6}}),
      }};
    }
    return mtw::QueryOutput{{Series({{"api", "chat"}}, {{60, 30}, {120, 70.4}}), Series({{"api", "emb"}}, {{120, 10}})}};
  };
  auto r = RunMetricSteps(Ctx::Background(), &metrics, "ws-1", "text", EndpointQueries(), "$Endpoint", "ep-1", 1h, kNow);
  EXPECT_EQ(r.Rate.Modality, "text");
  ASSERT_TRUE(r.Rate.Overall);
  EXPECT_DOUBLE_EQ(r.Rate.Overall->RatePercent, 1.23);
  // The request and task rates belong to video, so for text they must be absent and not zero.
  EXPECT_FALSE(r.Rate.Request);
  EXPECT_FALSE(r.Rate.Task);
  ASSERT_TRUE(r.ErrorsByCode.Overall);
  const auto& dist = *r.ErrorsByCode.Overall;
  EXPECT_EQ(dist.Total, 6);  // each last value plus 0.5, truncated: 3 + 1 + 1 + 1
  ASSERT_EQ(dist.ByErrorCode.size(), 3u);
  EXPECT_EQ(dist.ByErrorCode[0].Code, "RateLimitExceeded");
  EXPECT_EQ(dist.ByErrorCode[0].HTTPStatusCode, "429");
  EXPECT_EQ(dist.ByErrorCode[0].Count, 4);
  EXPECT_DOUBLE_EQ(dist.ByErrorCode[0].Percent, 66.67);
  // Equal counts: by code.
  EXPECT_EQ(dist.ByErrorCode[1].Code, "InternalError");
  EXPECT_EQ(dist.ByErrorCode[1].HTTPStatusCode, "");
  EXPECT_EQ(dist.ByErrorCode[2].Code, "unknown");
  EXPECT_EQ(dist.ByErrorCode[2].HTTPStatusCode, "500");
  EXPECT_DOUBLE_EQ(dist.ByErrorCode[2].Percent, 16.67);
  EXPECT_EQ(r.RPMPeak, 80);  // 70.4 + 10, rounded
}

TEST(MetricSteps, VideoRatiosAreInvertedAndClamped) {
  FakeMetrics metrics;
  metrics.answer = [](const mtw::QueryInput& in) -> Result<mtw::QueryOutput> {
    if (in.PromQL.find("async_gateway_request_total") != std::string::npos) {
      // 1 - 0.9875 is 0.0125, hence 1.25 percent failed.
      return mtw::QueryOutput{{Series({}, {{160, 0.9875}})}};
    }
    // A success share of 1.7 is held at 1, so the failure rate is 0 and not -70 percent.
    if (in.PromQL.find("succeed_task_count") != std::string::npos) return mtw::QueryOutput{{Series({}, {{160, 1.7}})}};
    if (in.PromQL.starts_with("sum by(halv_error_code)")) {
      EXPECT_NE(in.PromQL.find("failed_task_count"), std::string::npos);
      return mtw::QueryOutput{{Series({{"halv_error_code", "OutputVideoSensitiveContentDetected"}}, {{160, 3}})}};
    }
    return Fail(std::string("down"));  // the peak
  };
  auto r = RunMetricSteps(Ctx::Background(), &metrics, "ws-1", "video", EndpointQueries(), "$Endpoint", "ep-v", 1h, kNow);
  EXPECT_FALSE(r.Rate.Overall);
  ASSERT_TRUE(r.Rate.Request && r.Rate.Task);
  EXPECT_DOUBLE_EQ(r.Rate.Request->RatePercent, 1.25);
  EXPECT_DOUBLE_EQ(r.Rate.Task->RatePercent, 0);
  EXPECT_FALSE(r.ErrorsByCode.Overall);
  ASSERT_TRUE(r.ErrorsByCode.Task);
  EXPECT_EQ(r.ErrorsByCode.Task->ByErrorCode.at(0).Code, "OutputVideoSensitiveContentDetected");
  // The peak query alone fails here; it reads as 0 while the rates and the breakdown checked above
  // keep their values.
  EXPECT_EQ(r.RPMPeak, 0);
}

TEST(MetricSteps, SkippedOrFailedStepsReadZero) {
  // Three ways to zero must look alike for each modality: queries that fail, a null service, and a
  // service with an empty workspace name.
  for (const std::string modality : {"image", "video", "text"}) {
    SCOPED_TRACE(modality);
    FakeMetrics failing;
    failing.answer = [](const mtw::QueryInput&) -> Result<mtw::QueryOutput> { return Fail(std::string("down")); };
    auto failed =
        RunMetricSteps(Ctx::Background(), &failing, "ws-1", modality, EndpointQueries(), "$Endpoint", "ep", 1h, kNow);
    auto skipped =
        RunMetricSteps(Ctx::Background(), nullptr, "", modality, EndpointQueries(), "$Endpoint", "ep", 1h, kNow);
    FakeMetrics unused;
    auto unhealthy =
        RunMetricSteps(Ctx::Background(), &unused, "", modality, EndpointQueries(), "$Endpoint", "ep", 1h, kNow);
    // Zeros alone would not tell a skipped step from a failed one, so the fake must also have
    // received no query.
    EXPECT_TRUE(unused.queries.empty());
    for (const auto* r : {&failed, &skipped, &unhealthy}) {
      const auto& dist = modality == "video" ? r->ErrorsByCode.Task : r->ErrorsByCode.Overall;
      ASSERT_TRUE(dist);
      EXPECT_EQ(dist->Total, 0);
      EXPECT_TRUE(dist->ByErrorCode.empty());
      const auto& rate = modality == "video" ? r->Rate.Task : r->Rate.Overall;
      ASSERT_TRUE(rate);
      EXPECT_EQ(rate->RatePercent, 0);
      EXPECT_EQ(r->RPMPeak, 0);
    }
  }
}

TEST(Usage, SumsTheRecordsInsideTheTruncatedWindow) {
  FakeUsage svc;
  svc.answer = [](const usage::QueryUsageInput&) -> Result<usage::QueryUsageOutput> {
    usage::QueryUsageOutput out;
    out.Records = {
        {{"Day", "2026-06-30"}, {"Hour", "10"}, {"ReqCnt", "1000"}},  // 2026-06-30T10:00, window start 10:30 -> 10:00
        {{"Day", "2026-06-30"}, {"Hour", "9"}, {"ReqCnt", "1000"}},   // before the start
        {{"Day", "2026-07-01"}, {"Hour", ""}, {"ReqCnt", "3"}, {"TotalTokens", "300"}, {"InputTokens", "200"},
         {"OutputTokens", "100"}, {"CacheTokensHit", "50"}},  // midnight
        {{"Day", "2026-07-01"}, {"Hour", "10"}, {"ReqCnt", "2.5"}, {"InputTokens", "100"}, {"CacheTokensHit", "0"}},
        {{"Day", "2026-07-01"}, {"Hour", "11"}, {"ReqCnt", "1000"}},  // after the end
        {{"Day", "bad"}, {"Hour", "1"}, {"ReqCnt", "1000"}},
    };
    return out;
  };
  // The window runs from 10:30 on 30 June to 10:30 on 1 July and is cut to 10:00 at both ends. The
  // records at those two hours count in full, those at 9 and 11 do not, and the one with a bad day
  // is dropped without spoiling the rest.
  auto u = SumUsage(Ctx::Background(), &svc, {.Endpoint = "ep-1"}, 24h, kNow, kUTC);
  EXPECT_TRUE(u.Available);
  // The last 3 is the "2.5" of the 10:00 record, rounded before it is added.
  EXPECT_EQ(u.TotalCalls, 1000 + 3 + 3);
  EXPECT_EQ(u.TotalTokens, 300);
  EXPECT_EQ(u.InputTokens, 300);
  EXPECT_EQ(u.OutputTokens, 100);
  EXPECT_EQ(u.CacheTokensHit, 50);
  // 50 cached of 200 + 100 input tokens are 16.67 percent, kept to one decimal.
  EXPECT_DOUBLE_EQ(u.CacheHitRatePercent, 16.7);
  ASSERT_EQ(svc.inputs.size(), 1u);
  EXPECT_EQ(svc.inputs[0].StartTime, "2026-06-30");
  EXPECT_EQ(svc.inputs[0].EndTime, "2026-07-01");
  EXPECT_EQ(svc.inputs[0].Interval, "Hour");
  // The caller's filter must survive while the dates and the interval are filled in.
  EXPECT_EQ(svc.inputs[0].Endpoint, "ep-1");
}

TEST(Usage, DatesAreLocal) {
  FakeUsage svc;
  // 23:30Z on the day before is 07:30 of the same local day.
  (void)SumUsage(Ctx::Background(), &svc, {.ModelName = "m"}, 11h, kNow, kShanghai);
  ASSERT_EQ(svc.inputs.size(), 1u);
  // In UTC the window starts on 30 June, so a start date taken without the zone would be a day
  // early.
  EXPECT_EQ(svc.inputs[0].StartTime, "2026-07-01");
  EXPECT_EQ(svc.inputs[0].EndTime, "2026-07-01");
  EXPECT_EQ(SummarizeWindow(11h, kNow, kShanghai).EndTime, "2026-07-01T18:30:00+08:00");
  EXPECT_EQ(SummarizeWindow(11h, kNow, kShanghai).StartTime, "2026-07-01T07:30:00+08:00");
  // A zero offset prints as "Z", not as "+00:00".
  EXPECT_EQ(SummarizeWindow(11h, kNow, kUTC).EndTime, "2026-07-01T10:30:00Z");
  EXPECT_EQ(SummarizeWindow(90min, kNow, kUTC).Duration, "1h30m0s");
}

TEST(Usage, FailuresSayWhy) {
  auto none = SumUsage(Ctx::Background(), nullptr, {}, 24h, kNow, kUTC);
  EXPECT_FALSE(none.Available);
  EXPECT_EQ(none.Reason, "usage service not configured");

  FakeUsage svc;
  svc.answer = [](const usage::QueryUsageInput&) -> Result<usage::QueryUsageOutput> {
    return Fail(output::ErrValidation("time range must be less than 31 days"));
  };
  // The service's message becomes the reason word for word, without a prefix, and the totals stay
  // at zero.
  auto refused = SumUsage(Ctx::Background(), &svc, {}, 31 * 24h, kNow, kUTC);
  EXPECT_FALSE(refused.Available);
  EXPECT_EQ(refused.Reason, "time range must be less than 31 days");
  EXPECT_EQ(refused.TotalCalls, 0);
}

TEST(PrepareMTW, PrecheckOrBinding) {
  // Without a service there is nothing to bind, so even with auto_bind the result is an empty name
  // and no error.
  auto none = PrepareMTW(Ctx::Background(), nullptr, true);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");

  // With a workspace at hand the precheck is enough; the call counts show that nothing was bound.
  FakeMetrics bound;
  auto ws = PrepareMTW(Ctx::Background(), &bound, false);
  ASSERT_TRUE(ws);
  EXPECT_EQ(*ws, "ws-1");
  EXPECT_EQ(bound.precheck_calls, 1);
  EXPECT_EQ(bound.ensure_calls, 0);

  // The precheck itself succeeds but names a workspace of blanks, which counts as missing. Its
  // type and hint must reach the caller through the exit error.
  FakeMetrics unbound;
  unbound.precheck = mtw::PrecheckOutcome{.WorkspaceID = "  ", .Type = "mtw_workspace_unbound", .Message = "m", .Hint = "h"};
  auto refused = PrepareMTW(Ctx::Background(), &unbound, false);
  ASSERT_FALSE(refused);
  const auto* ee = output::AsExitError(refused.error());
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "mtw_workspace_unbound");
  EXPECT_EQ(ee->Detail->Hint, "h");

  // This time the precheck call fails outright, so its error comes back with the step's name in
  // front.
  FakeMetrics broken;
  broken.precheck = Fail(std::string("boom"));
  auto failed = PrepareMTW(Ctx::Background(), &broken, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "mtw precheck: boom");

  // On the binding path the service's error keeps its type, and no precheck is made first.
  FakeMetrics binding;
  binding.bound = Fail(output::Errorf(2, "mtw_not_open", "MTW service not opened on this account"));
  auto unopened = PrepareMTW(Ctx::Background(), &binding, true);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(output::AsExitError(unopened.error())->Detail->Type, "mtw_not_open");
  EXPECT_EQ(binding.ensure_calls, 1);
  EXPECT_EQ(binding.precheck_calls, 0);
}

}  // namespace
}  // namespace zarn::doctor::common
