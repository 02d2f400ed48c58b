// Team seat listing: the seats of one team plan, one listing per user asked
// about (at most eight at once, merged by seat id), every page by
// continuation token or one page by number, and on request each seat's
// usage of its quota joined by seat id.
#include <algorithm>
#include <map>
#include <set>

#include "base/core/strings.h"
#include "base/core/workers.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/call.h"
#include "internal/apis/trade/trade.h"
#include "internal/core/config.h"
#include "internal/output/exit.h"
#include "internal/service/usage/queries.h"
#include "internal/service/vevudiviv/vevudiviv.h"

namespace zarn::usage {
namespace {

namespace wire = apis::usage;
namespace trade = apis::trade;

using vevudiviv::kAgentPlan;
using vevudiviv::kAgentPlanTeam;
using vevudiviv::kCodingPlan;
using vevudiviv::kCodingPlanTeam;
using vevudiviv::kTeamScene;

// Lists the seats of a team plan and can attach usage to the rows. listPlanSeats settles project,
// scene and page size once in a seatQuery, which the listings read while they run side by side.
// Each listing fetches one page or follows tokens to the end, and the results are merged in the
// order of the users once all have finished. Usage is joined last, as it needs the final rows. An
// error at any step fails the whole call, so a partial listing is never returned as complete.
constexpr int kMaxSeatListPages = 30;
// Stands in when the input's page size is zero or negative.
constexpr int64_t kDefaultSeatPageSize = 100;
constexpr int kMaxUsagePages = 30;
// Doubles as the test for the last page in joinVevudIvivSeatAFPUsage, so the size requested and
// the size compared must stay the same.
constexpr int64_t kUsagePageSize = 100;
constexpr size_t kMaxSeatIDsPerUsageCall = 1000;
// Per-user listings in flight at once: enough to hide the round trips of a
// large team without flooding the gateway with one request per user.
constexpr size_t kMaxUserQueriesInFlight = 8;

// planUserFilters fills one of the two fields; both empty means no restriction by user.
struct userFilter {
  std::string ID;
  std::string Name;
};

// What the listing asks of every page, resolved once.
struct seatQuery {
  // A reference, so a seatQuery must not outlive the input it was built from.
  const ListPlanSeatsInput& in;
  std::optional<std::string> scene;  // none for the Zidozi Ruro team
  std::string project;               // empty: the invoker's
  int64_t page_size = 0;
};

// Two layers: the Result tells whether the product is acceptable, the optional inside whether a
// scene is sent. Success with an empty optional is a valid answer, not a failure.
Result<std::optional<std::string>> planSeatsSceneFromProduct(std::string_view product) {
  product = TrimSpace(product);
  if (product == kAgentPlanTeam) return std::optional<std::string>(std::string(kTeamScene));
  if (product == kCodingPlanTeam) return std::optional<std::string>();
  if (product.empty() || product == kAgentPlan || product == kCodingPlan) {
    return Fail(output::ErrValidation("--product is required and must be a team plan: " +
                                      std::string(kAgentPlanTeam) + " | " + std::string(kCodingPlanTeam) +
                                      " (personal plans have no seats)"));
  }
  return Fail(output::ErrValidation("unsupported --product " + gofmt::Quote(product) + " for seats listing, want " +
                                    std::string(kAgentPlanTeam) + " | " + std::string(kCodingPlanTeam)));
}

// Makes one filter per id and one per name, never a combination: ids "u1" and " " with the name
// "ann" give two filters, since blanks are skipped.
std::vector<userFilter> planUserFilters(const ListPlanSeatsInput& in) {
  std::vector<userFilter> out;
  for (const auto& id : in.UserIDs) {
    if (!IsBlank(id)) out.push_back({.ID = std::string(TrimSpace(id))});
  }
  for (const auto& name : in.UserNames) {
    if (!IsBlank(name)) out.push_back({.Name = std::string(TrimSpace(name))});
  }
  // Keeps the list from being empty. With no filter at all, the merge would run over nothing and
  // return no seats instead of all of them.
  if (out.empty()) out.push_back({});
  return out;
}

// Turns the status codes into names and takes the user's id and name from the identity fields.
SeatRow seatRow(const trade::SeatBaseInfo& s) {
  return SeatRow{.SeatID = s.SeatID,
                 .AccountID = s.AccountID,
                 .ProjectName = s.ProjectName,
                 .BizInfo = s.BizInfo,
                 .BillingStatus = trade::BillingStatusName(s.BillingStatus),
                 .SeatStatus = trade::SeatStatusName(s.SeatStatus),
                 .IdentityType = s.IdentityType,
                 .UserID = s.IdentityId,
                 .UserName = s.IdentityDetail,
                 .InstanceID = s.InstanceID,
                 .OrderTime = s.OrderTime,
                 .ExpiredTime = s.ExpiredTime,
                 .BindCount = s.BindCount,
                 .CreateTime = s.CreateTime,
                 .UpdateTime = s.UpdateTime};
}

// The token is kept beside the output, so it steers paging without reaching the caller.
struct seatPage {
  ListPlanSeatsOutput out;
  std::string next_token;
};

Result<seatPage> invokeListSeatInfos(const Ctx& ctx, apis::RawInvoker& invoker, const trade::ListSeatInfosRequest& req) {
  auto r = apis::Call(ctx, invoker, trade::ListSeatInfos(), req);
  if (!r) return Fail(r.error());
  seatPage page;
  // An empty page also has a blank token, so paginateAllSeats stops on it.
  if (!r->Result) return page;
  for (const auto& s : r->Result->Data) page.out.Items.push_back(seatRow(s));
  page.out.Total = r->Result->Total;
  for (const auto& b : r->Result->BizSummaries) {
    page.out.BizSummaries.push_back({.BizInfo = b.BizInfo, .TotalCount = b.TotalCount, .ActiveCount = b.ActiveCount});
  }
  page.next_token = r->Result->NextToken;
  return page;
}

// PageAll wins over a page number, and with neither set every page is fetched too.
bool singlePage(const ListPlanSeatsInput& in) { return !in.PageAll && in.PageNum > 0; }

// Copies just the values that are set, leaving the other request fields at their defaults.
void assignSeatScalars(trade::ListSeatInfosRequest& req, const seatQuery& q) {
  if (q.scene) req.Scene = *q.scene;
  if (!q.in.SortBy.empty()) req.SortBy = q.in.SortBy;
  if (!q.in.SortOrder.empty()) req.SortOrder = q.in.SortOrder;
  if (!q.project.empty()) req.ProjectName = q.project;
  // The page number is sent for a single page alone; the walk over all pages goes by token.
  if (singlePage(q.in)) req.PageNum = q.in.PageNum;
  if (q.page_size > 0) req.PageSize = q.page_size;
}

// Takes the request by value because it writes the next token into it between pages.
Result<ListPlanSeatsOutput> paginateAllSeats(const Ctx& ctx, apis::RawInvoker& invoker,
                                             trade::ListSeatInfosRequest req) {
  ListPlanSeatsOutput all;
  for (int page = 1; page <= kMaxSeatListPages; ++page) {
    auto r = invokeListSeatInfos(ctx, invoker, req);
    if (!r) return Fail(r.error());
    all.Items.insert(all.Items.end(), std::make_move_iterator(r->out.Items.begin()),
                     std::make_move_iterator(r->out.Items.end()));
    // Overwritten, not added up: the figure from the last page read stands.
    all.Total = r->out.Total;
    // A later page without summaries must not wipe those already received.
    if (!r->out.BizSummaries.empty()) all.BizSummaries = std::move(r->out.BizSummaries);
    if (IsBlank(r->next_token)) return all;
    req.NextToken = r->next_token;
  }
  // Reached when the 30th page still hands out a token. Failing here keeps a cut-off list from
  // passing as complete; a 30th page with a blank token returns normally above.
  return Fail("usage seats: more than " + std::to_string(kMaxSeatListPages) +
              " pages of seats; fetch single pages with --page-number and --page-size");
}

Result<ListPlanSeatsOutput> listSeatsForUser(const Ctx& ctx, apis::RawInvoker& invoker, const seatQuery& q,
                                             const userFilter& user) {
  trade::ListSeatInfosRequest req;
  if (!q.in.SeatIDs.empty()) req.Filter.SeatIDs = q.in.SeatIDs;
  if (!q.in.BizInfo.empty()) req.Filter.BizInfo = q.in.BizInfo;
  if (!user.ID.empty()) req.Filter.UserID = user.ID;
  if (!user.Name.empty()) req.Filter.UserName = user.Name;
  // A name that maps to 0 sends no status filter, and the billing names below are treated alike.
  if (const int64_t status = trade::SeatStatusFromName(q.in.SeatStatus); status != 0) req.Filter.SeatStatus = status;
  for (const auto& name : q.in.BillingStatus) {
    if (const int64_t status = trade::BillingStatusFromName(name); status != 0) {
      req.Filter.BillingStatus.push_back(status);
    }
  }
  assignSeatScalars(req, q);
  if (!singlePage(q.in)) return paginateAllSeats(ctx, invoker, std::move(req));
  auto page = invokeListSeatInfos(ctx, invoker, req);
  if (!page) return Fail(page.error());
  return std::move(page->out);
}

Result<ListPlanSeatsOutput> listSeatsAcrossUsers(const Ctx& ctx, apis::RawInvoker& invoker, const seatQuery& q,
                                                 const std::vector<userFilter>& users) {
  // A single listing keeps the backend's total and summaries, and its error is not prefixed with a
  // user.
  if (users.size() == 1) return listSeatsForUser(ctx, invoker, q, users.front());

  // The merge dereferences every slot, so it relies on ForEachInTurn having run the callback for
  // each index before returning.
  std::vector<std::optional<Result<ListPlanSeatsOutput>>> slots(users.size());
  ForEachInTurn(users.size(), kMaxUserQueriesInFlight,
                [&](size_t i) { slots[i] = listSeatsForUser(ctx, invoker, q, users[i]); });

  ListPlanSeatsOutput merged;
  std::set<std::string, std::less<>> seen_seats, seen_tiers;
  for (size_t i = 0; i < users.size(); ++i) {
    auto& slot = *slots[i];
    if (!slot) {
      // Names the first failing user in input order, whichever listing failed first in time.
      const std::string who = users[i].Name.empty() ? users[i].ID : users[i].Name;
      return Fail(Wrap("user " + gofmt::Quote(who), slot.error()));
    }
    for (auto& row : slot->Items) {
      // insert reports true the first time an id is seen, so a seat found through both its user's
      // id and name is kept once.
      if (seen_seats.insert(row.SeatID).second) merged.Items.push_back(std::move(row));
    }
    for (auto& summary : slot->BizSummaries) {
      // The first summary seen for a tier stands; counts from other users' listings are not added
      // to it.
      if (seen_tiers.insert(summary.BizInfo).second) merged.BizSummaries.push_back(std::move(summary));
    }
  }
  // Recounted, because adding the users' totals would count shared seats twice: listings of 3 and
  // 2 seats with one in common give 4. In single-page mode this counts the rows fetched, not all
  // that match.
  merged.Total = static_cast<int64_t>(merged.Items.size());
  return merged;
}

// Reads usage for the project page by page into a map, then looks up each row. The request names
// no seats, so the map may hold some that were not listed, and rows without a match stay without
// usage.
Error joinVevudIvivSeatAFPUsage(const Ctx& ctx, apis::RawInvoker& invoker, const std::string& project,
                                std::vector<SeatRow>& rows) {
  std::map<std::string, wire::SeatAFPUsageItem, std::less<>> by_seat;
  for (int page = 1; page <= kMaxUsagePages; ++page) {
    wire::ListSeatAFPUsageRequest req{.ProjectName = project, .PageSize = kUsagePageSize, .PageNumber = page};
    auto r = apis::Call(ctx, invoker, wire::ListSeatAFPUsage(), req);
    if (!r) return Wrap("list_seat_afp_usage", r.error());
    if (!r->Result) break;
    for (auto& item : r->Result->Items) by_seat.insert_or_assign(item.SeatID, std::move(item));
    // A short page is the last one: 250 records take pages of 100, 100 and 50. With exactly 200, a
    // third, empty page ends the loop.
    if (static_cast<int64_t>(r->Result->Items.size()) < kUsagePageSize) break;
  }
  for (auto& row : rows) {
    auto it = by_seat.find(row.SeatID);
    if (it == by_seat.end()) continue;
    const auto& u = it->second;
    row.AFPUsage = SeatAFPUsage{.PlanType = LowerASCII(TrimSpace(u.PlanType)),
                                .Periods = {afpPeriod("5h", u.AFPFiveHour), afpPeriod("weekly", u.AFPWeekly),
                                            afpPeriod("monthly", u.AFPMonthly)}};
  }
  return {};
}

// Asks for exactly the seats listed, in batches, so the number of calls follows the number of
// rows.
Error joinZidoziRuroSeatUsages(const Ctx& ctx, apis::RawInvoker& invoker, const std::string& project,
                               std::vector<SeatRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    if (!row.SeatID.empty()) ids.push_back(row.SeatID);
  }
  // Without this check nothing would be sent either, but the intent is plain: no ids, no usage to
  // join.
  if (ids.empty()) return {};
  std::map<std::string, wire::SeatInfoUsageItem, std::less<>> by_seat;
  for (size_t from = 0; from < ids.size(); from += kMaxSeatIDsPerUsageCall) {
    // The end is exclusive and capped at the list size: 2500 ids go out as 0-1000, 1000-2000 and
    // 2000-2500.
    const size_t to = std::min(ids.size(), from + kMaxSeatIDsPerUsageCall);
    wire::ListSeatInfoUsagesRequest req{
        .SeatIDs = std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                            ids.begin() + static_cast<std::ptrdiff_t>(to)),
        .ProjectName = project};
    auto r = apis::Call(ctx, invoker, wire::ListSeatInfoUsages(), req);
    if (!r) return Wrap("list_seat_info_usages", r.error());
    // Skips this batch alone; the seats in later batches can still get their usage.
    if (!r->Result) continue;
    for (auto& item : r->Result->Data) by_seat.insert_or_assign(item.SeatID, std::move(item));
  }
  for (auto& row : rows) {
    auto it = by_seat.find(row.SeatID);
    if (it == by_seat.end()) continue;
    const auto& u = it->second;
    row.CodingUsage = SeatCodingUsage{
        .Periods = {{.Label = "session", .Percent = u.ShortTermUsage},
                    {.Label = "weekly", .Percent = u.WeeklyUsage},
                    {.Label = "monthly",
                     .Percent = u.MonthlyUsage,
                     .ResetAt = formatPlanResetAt(epochSecToMs(u.MonthlyResetMilestone))}}};
  }
  return {};
}

}  // namespace

Result<ListPlanSeatsOutput> listPlanSeats(const Ctx& ctx, apis::RawInvoker& invoker, const ListPlanSeatsInput& in) {
  std::string project = in.ProjectName;
  // The account-wide marker is a local convention, so it is cleared here; the listing then leaves
  // the project name out of its request.
  if (project == core::kAccountWideProject) project.clear();
  auto scene = planSeatsSceneFromProduct(in.Product);
  if (!scene) return Fail(scene.error());
  const seatQuery q{.in = in,
                    .scene = *scene,
                    .project = project,
                    .page_size = in.PageSize > 0 ? in.PageSize : kDefaultSeatPageSize};
  auto out = listSeatsAcrossUsers(ctx, invoker, q, planUserFilters(in));
  if (!out) return Fail(out.error());
  // An empty listing needs no usage calls.
  if (in.WithUsage && !out->Items.empty()) {
    const std::string_view product = TrimSpace(in.Product);
    // Two branches suffice, since planSeatsSceneFromProduct has already refused everything but the
    // two team products. The product is trimmed again here because the input still holds the raw
    // text.
    Error err = product == kAgentPlanTeam ? joinVevudIvivSeatAFPUsage(ctx, invoker, project, out->Items)
                                          : joinZidoziRuroSeatUsages(ctx, invoker, project, out->Items);
    if (err) return Fail(err);
  }
  return out;
}

}  // namespace zarn::usage
