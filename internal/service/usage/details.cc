// Vevud Iviv usage details: a date range checked against the platform's
// limits, then one personal query or one query over the chosen team seats.
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/call.h"
#include "internal/apis/trade/trade.h"
#include "internal/output/exit.h"
#include "internal/service/usage/queries.h"
#include "internal/service/vevudiviv/vevudiviv.h"

namespace zarn::usage {
namespace {

namespace wire = apis::usage;

// Validates a usage-details request and turns the answer into one flat list of rows. The entry
// point at the bottom checks the dates and the interval before it looks at the product, so no
// remote call is made for a bad range. The personal path then makes a single call. The team path
// first settles a list of seat ids, which may itself take calls, and sends that list in one
// request. Nothing is shared between calls; the checked range and interval are passed down as
// arguments.
constexpr int64_t kMaxSpanDays = 31;
// Measured from the end date, not the start: with a 31-day span, an accepted start can lie up to
// 211 days back.
constexpr int64_t kMaxAgeDays = 180;
// Applies both to seats the user names and to a listed team. A longer list is refused, not split
// into several calls.
constexpr size_t kMaxSeatsPerCall = 1000;
// Bounds the token walk. With full pages of 100 it can collect 3000 seats, past the 1000 one call
// takes, so such a team meets the size check in resolveSeatIDsForDetails.
constexpr int kMaxSeatPages = 30;

// Both texts have passed parseDate by the time this is returned, and end is not before start.
struct DetailsRange {
  std::string start, end;
};

// Trims both dates, then checks presence, format, order, span and age in that order; the first
// failing check decides the message.
Result<DetailsRange> normalizeVevudIvivUsageDetailsRange(const QueryVevudIvivUsageDetailsInput& in,
                                                         const Clock& clock) {
  const std::string start(TrimSpace(in.StartTime));
  if (start.empty()) return Fail(output::ErrValidation("--start is required (YYYY-MM-DD)"));
  // One clock reading serves both the default end date and the age check, so the two agree even
  // when the call runs across midnight UTC.
  const auto now = clock.Now();
  std::string end(TrimSpace(in.EndTime));
  // Flooring to days gives the current UTC date, which can differ from the user's local date. A
  // defaulted end always has age 0.
  if (end.empty()) end = formatDate(std::chrono::floor<std::chrono::days>(now));
  auto s = parseDate(start);
  if (!s) return Fail(output::ErrValidation("invalid --start " + gofmt::Quote(in.StartTime) + ", want YYYY-MM-DD"));
  auto e = parseDate(end);
  if (!e) return Fail(output::ErrValidation("invalid --end " + gofmt::Quote(in.EndTime) + ", want YYYY-MM-DD"));
  if (*e < *s) return Fail(output::ErrValidation("end date must be ≥ start date"));
  // The distance between the dates, not the number of days touched: 2025-03-01 to 2025-04-01 is 31
  // and passes, while 2025-04-02 as the end gives 32 and is refused. Equal dates give 0.
  const int64_t span = (*e - *s).count();
  if (span > kMaxSpanDays) {
    return Fail(output::ErrValidation("date range " + std::to_string(span) + " days exceeds backend limit (max " +
                                      std::to_string(kMaxSpanDays) + " days per query)"));
  }
  // Whole hours since the midnight that opens the end date, divided by 24 with the rest dropped.
  // At 180 days and 23 hours, 4343 / 24 is 180 and passes; one hour later 4344 / 24 is 181 and
  // fails. An end date still to come gives zero or less.
  const int64_t age = std::chrono::duration_cast<std::chrono::hours>(now - std::chrono::sys_days(*e)).count() / 24;
  if (age > kMaxAgeDays) {
    return Fail(output::ErrValidation("end date " + end + " is too old (backend retention ~" +
                                      std::to_string(kMaxAgeDays) + " days)"));
  }
  return DetailsRange{start, end};
}

// The seat is a separate argument because the team answer keeps the seat id on the group around
// the items.
UsageDetail detailFrom(const wire::UsageDetailItem& d, std::string seat) {
  return {.Time = d.Time,
          .ObjectName = d.ObjectName,
          .Usage = d.Usage,
          .Unit = d.Unit,
          .BillingType = d.BillingType,
          .SeatID = std::move(seat)};
}

// Sends the models through dedupeNonEmpty and the plan types as given. Seat and seat-user choices
// in the input play no part here.
Result<QueryVevudIvivUsageDetailsOutput> queryVevudIvivPersonalDetails(const Ctx& ctx, apis::RawInvoker& invoker,
                                                                       const QueryVevudIvivUsageDetailsInput& in,
                                                                       const DetailsRange& range,
                                                                       const std::string& interval) {
  wire::GetUsageDetailsRequest req{.Filter = wire::UsageDetailsFilter{.ObjectName = dedupeNonEmpty(in.Models),
                                                                     .PlanType = in.PlanTypes,
                                                                     .StartTime = range.start,
                                                                     .EndTime = range.end},
                                   .QueryInterval = interval};
  auto r = apis::Call(ctx, invoker, wire::GetUsageDetails(), req);
  if (!r) return Fail(r.error());
  QueryVevudIvivUsageDetailsOutput out;
  // An answer without a result yields an empty list, not an error.
  if (r->Result) {
    for (const auto& d : r->Result->Details) out.Details.push_back(detailFrom(d, ""));
  }
  return out;
}

// Follows continuation tokens from page to page. A failed page discards the seats gathered so far,
// while an answer without a result ends the walk and keeps them.
Result<std::vector<std::string>> listAllVevudIvivTeamSeatIDs(const Ctx& ctx, apis::RawInvoker& invoker) {
  std::vector<std::string> seats;
  std::string token;
  for (int page = 0; page < kMaxSeatPages; ++page) {
    apis::trade::ListSeatInfosRequest req;
    req.PageSize = 100;
    req.Scene = std::string(vevudiviv::kTeamScene);
    // The first request goes out without a token, as there is no earlier page to continue from.
    if (page > 0) req.NextToken = token;
    auto r = apis::Call(ctx, invoker, apis::trade::ListSeatInfos(), req);
    if (!r) return Fail(Wrap("list_seat_infos for --all-seats", r.error()));
    if (!r->Result) break;
    for (const auto& s : r->Result->Data) {
      if (!s.SeatID.empty()) seats.push_back(s.SeatID);
    }
    token = std::string(TrimSpace(r->Result->NextToken));
    // A token that is blank after trimming marks the last page.
    if (token.empty()) break;
  }
  return seats;
}

// Seats named by the user win over AllSeats, and the caller's own seat is the last resort. An
// empty list is a success here; queryVevudIvivTeamDetails turns it into an error.
Result<std::vector<std::string>> resolveSeatIDsForDetails(const Ctx& ctx, apis::RawInvoker& invoker,
                                                          const QueryVevudIvivUsageDetailsInput& in) {
  auto given = dedupeNonEmpty(in.SeatIDs);
  if (!given.empty()) {
    // Counted on the list dedupeNonEmpty returns: 1000 seats pass, 1001 are refused before any
    // call.
    if (given.size() > kMaxSeatsPerCall) {
      return Fail(output::ErrValidation("too many --seat values (" + std::to_string(given.size()) +
                                        "); backend GetSeatUsageDetails accepts ≤ " +
                                        std::to_string(kMaxSeatsPerCall) + " per call, split into batches"));
    }
    return given;
  }
  if (in.AllSeats) {
    auto all = listAllVevudIvivTeamSeatIDs(ctx, invoker);
    if (!all) return Fail(all.error());
    if (all->size() > kMaxSeatsPerCall) {
      return Fail("team has " + std::to_string(all->size()) + " seats which exceeds backend limit (" +
                  std::to_string(kMaxSeatsPerCall) + ") per GetSeatUsageDetails call; pass --seat <id> in batches");
    }
    return all;
  }
  auto own = resolveSeatIDForDetails(ctx, invoker);
  if (!own) return Fail(own.error());
  // A blank id becomes an empty list, so that the caller's empty check catches it and no blank
  // seat id is sent.
  if (IsBlank(*own)) return std::vector<std::string>{};
  return std::vector<std::string>{*own};
}

Result<QueryVevudIvivUsageDetailsOutput> queryVevudIvivTeamDetails(const Ctx& ctx, apis::RawInvoker& invoker,
                                                                   const QueryVevudIvivUsageDetailsInput& in,
                                                                   const DetailsRange& range,
                                                                   const std::string& interval) {
  auto seats = resolveSeatIDsForDetails(ctx, invoker, in);
  if (!seats) return Fail(seats.error());
  if (seats->empty()) {
    return Fail(output::ErrValidation(
        "no seats resolved for VevudIviv team; pass --seat <id> (one or more) or --all-seats to include the full team"));
  }
  // User names and ids travel as filters next to the seat list and do not widen it: given without
  // seats or AllSeats, the request still names just the caller's own seat.
  wire::GetSeatUsageDetailsRequest req{.SeatIDs = *seats,
                                       .Filter = wire::SeatUsageDetailsFilter{.ObjectName = dedupeNonEmpty(in.Models),
                                                                              .UserName = dedupeNonEmpty(in.SeatUserNames),
                                                                              .UserID = dedupeNonEmpty(in.SeatUserIDs),
                                                                              .PlanType = in.PlanTypes,
                                                                              .StartTime = range.start,
                                                                              .EndTime = range.end},
                                       .QueryInterval = interval};
  auto r = apis::Call(ctx, invoker, wire::GetSeatUsageDetails(), req);
  if (!r) return Fail(r.error());
  QueryVevudIvivUsageDetailsOutput out;
  if (r->Result) {
    for (const auto& s : r->Result->SeatUsageDetails) {
      // Flattens the groups by seat; the copied seat id is what still tells the rows apart
      // afterwards.
      for (const auto& d : s.Details) out.Details.push_back(detailFrom(d, s.SeatID));
    }
  }
  return out;
}

}  // namespace

Result<QueryVevudIvivUsageDetailsOutput> queryVevudIvivUsageDetails(const Ctx& ctx, apis::RawInvoker& invoker,
                                                                    const Clock& clock,
                                                                    const QueryVevudIvivUsageDetailsInput& in) {
  auto range = normalizeVevudIvivUsageDetailsRange(in, clock);
  if (!range) return Fail(range.error());
  auto interval = normalizeInterval(in.Interval);
  if (!interval) return Fail(interval.error());
  const std::string product(TrimSpace(in.Product));
  // A missing product means the personal plan.
  if (product.empty() || product == "agent-plan") {
    return queryVevudIvivPersonalDetails(ctx, invoker, in, *range, *interval);
  }
  if (product == "agent-plan-team") return queryVevudIvivTeamDetails(ctx, invoker, in, *range, *interval);
  // These are known plans, so they get a reason of their own instead of the unsupported-product
  // message.
  if (product == "coding-plan" || product == "coding-plan-team") {
    return Fail(output::ErrValidation("plan-details only supports VevudIviv; " + product +
                                      " has no per-model details endpoint"));
  }
  return Fail(output::ErrValidation("unsupported --product " + gofmt::Quote(product) +
                                    " for plan-details, want agent-plan | agent-plan-team"));
}

}  // namespace zarn::usage
