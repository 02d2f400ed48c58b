/*
 * Puts the usage service behind its interface and supplies the date, time and list helpers around
 * it. NewService hands the shared invoker and clock to an object that keeps nothing else, and its
 * methods pass the invoker to free functions that carry out the queries. Caller text is cleaned by
 * parseDate, normalizeInterval and dedupeNonEmpty, while platform timestamps go through
 * epochSecToMs and formatPlanResetAt to become Shanghai times. The helpers hold no mutable state
 * except a time zone that is loaded once.
 */
#include "internal/service/usage/usage.h"

#include <cstdio>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "base/tz/tz.h"
#include "internal/service/usage/queries.h"

namespace zarn::usage {

ZARN_RECORD_CODEC(UsageField);
ZARN_RECORD_CODEC(QueryUsageOutput);
ZARN_RECORD_CODEC(PlanPeriod);
ZARN_RECORD_CODEC(PlanUsageItem);
ZARN_RECORD_CODEC(QueryPlanUsageOutput);
ZARN_RECORD_CODEC(UsageDetail);
ZARN_RECORD_CODEC(QueryVevudIvivUsageDetailsOutput);
ZARN_RECORD_CODEC(SeatAFPUsage);
ZARN_RECORD_CODEC(SeatCodingUsage);
ZARN_RECORD_CODEC(SeatRow);
ZARN_RECORD_CODEC(SeatBizSummaryRow);
ZARN_RECORD_CODEC(ListPlanSeatsOutput);

namespace {

class ServiceImpl final : public Service {
 public:
  ServiceImpl(std::shared_ptr<apis::RawInvoker> invoker, std::shared_ptr<const Clock> clock)
      : invoker_(std::move(invoker)), clock_(std::move(clock)) {}

  Result<ListPlanSeatsOutput> ListPlanSeats(const Ctx& ctx, const ListPlanSeatsInput* input) override {
    // A null input turns into a default-constructed one here, so the query function always
    // receives a real object.
    return listPlanSeats(ctx, *invoker_, input ? *input : ListPlanSeatsInput{});
  }
  Result<QueryVevudIvivUsageDetailsOutput> QueryVevudIvivUsageDetails(
      const Ctx& ctx, const QueryVevudIvivUsageDetailsInput* input) override {
    // ClockOr settles the clock at call time, which is what lets NewService accept a null one.
    return queryVevudIvivUsageDetails(ctx, *invoker_, ClockOr(clock_), input ? *input : QueryVevudIvivUsageDetailsInput{});
  }
  Result<QueryPlanUsageOutput> QueryPlanUsage(const Ctx& ctx, const QueryPlanUsageInput* input) override {
    return queryPlanUsage(ctx, *invoker_, input ? *input : QueryPlanUsageInput{});
  }
  Result<QueryUsageOutput> QueryUsage(const Ctx& ctx, const QueryUsageInput* input) override {
    // Unlike its siblings this passes the pointer on as it is, so queryUsage must deal with null
    // itself.
    return queryUsage(ctx, *invoker_, input);
  }

 private:
  std::shared_ptr<apis::RawInvoker> invoker_;
  std::shared_ptr<const Clock> clock_;
};

// True for empty text as well, so callers must check the length first, as parseDate does.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, std::shared_ptr<const Clock> clock) {
  return std::make_shared<ServiceImpl>(std::move(invoker), std::move(clock));
}

// Accepts exactly ten characters, zero-padded: "2025-7-1" fails on length. The size test must come
// first because the indexing and substr calls rely on it.
std::optional<std::chrono::sys_days> parseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!allDigits(y) || !allDigits(m) || !allDigits(d)) return std::nullopt;
  auto num = [](std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
  };
  const std::chrono::year_month_day ymd{std::chrono::year(num(y)), std::chrono::month(num(m)),
                                        std::chrono::day(num(d))};
  // Digits alone do not make a date: 2026-02-30 gets this far and is turned away here, before the
  // conversion to days.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

std::string formatDate(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string formatUnixMilliShanghai(int64_t millis) {
  // Loaded on first use and kept for the life of the process. A failed load is kept too, and the
  // fixed eight hours below then apply.
  static const std::optional<tz::Zone> zone = [] {
    auto z = tz::LoadZone("Asia/Shanghai");
    return z ? std::optional<tz::Zone>(*z) : std::nullopt;
  }();
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
  // Floor, not truncation, keeps instants before 1970 in the right second: -1 ms belongs to second
  // -1, not 0.
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const std::chrono::seconds offset = zone ? zone->OffsetAt(seconds) : std::chrono::hours(8);
  return gofmt::RFC3339(std::chrono::floor<std::chrono::seconds>(t), offset);
}

std::string formatPlanResetAt(int64_t millis) { return millis <= 0 ? std::string() : formatUnixMilliShanghai(millis); }

// Zero and negative values stay at or below zero, so formatPlanResetAt still turns them into empty
// text.
int64_t epochSecToMs(int64_t seconds) { return seconds > 0 ? seconds * 1000 : seconds; }

// Used 2 of 8 gives 25. The quota test avoids a division by zero, and the share is not capped: 12
// of 10 gives 120.
PlanPeriod afpPeriod(std::string label, const apis::usage::AFPUsageInfo& info) {
  return PlanPeriod{.Label = std::move(label),
                    .Used = info.Used,
                    .Total = info.Quota,
                    .Percent = info.Quota > 0 ? info.Used / info.Quota * 100 : 0,
                    .ResetAt = formatPlanResetAt(info.ResetTime)};
}

Result<std::string> normalizeInterval(std::string_view interval) {
  const std::string v = LowerASCII(TrimSpace(interval));
  if (v.empty() || v == "day") return std::string("Day");
  if (v == "hour") return std::string("Hour");
  // Quotes the text as the caller typed it, spaces included, not the trimmed lower-case copy.
  return Fail("unsupported --interval " + gofmt::Quote(interval) + ", want Day or Hour");
}

std::vector<std::string> dedupeNonEmpty(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string t(TrimSpace(v));
    // Compares after trimming, so {" m", "", "m", "n"} gives {"m", "n"}. The linear search keeps
    // first order but costs more as the list grows.
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace zarn::usage
