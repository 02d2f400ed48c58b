// Plan usage: which plans to read (all four, one named, or those the account
// holds, found by four probes at once) and one reading per plan, also at
// once. A plan that cannot be read carries the reason in its item.
#include <algorithm>
#include <array>
#include <thread>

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

using vevudiviv::kAgentPlan;
using vevudiviv::kAgentPlanTeam;
using vevudiviv::kCodingPlan;
using vevudiviv::kCodingPlanTeam;
using vevudiviv::kTeamScene;

// Turns a plan request into a list of targets and fills one output item per target. Targets come
// from the input or from discovery; queryOnePlan then picks the reader for the product, and the
// reader completes the item in place. Failing to settle the targets fails the whole call, whereas
// a failed reading ends up as text in its own item. Discovery and reading both run on threads that
// share the context and the invoker, so the invoker must bear concurrent calls. Results go to
// preassigned slots, which keeps the order fixed and needs no lock.
struct planTarget {
  std::string Product;
  std::string Edition;
  std::string SeatID;
};

// Has three outcomes: a target, an error, or neither, which means the probe worked but found no
// plan.
struct probeBucketResult {
  std::vector<planTarget> targets;
  Error err;
};

// Whatever is not one of the two team products counts as personal, so pass a known product.
std::string editionFromProduct(std::string_view product) {
  return product == kAgentPlanTeam || product == kCodingPlanTeam ? "team" : "personal";
}

// Type and name must match as a pair after trimming, with case respected. The caller takes a blank
// result as no plan.
std::string mapResourceTypeToProduct(std::string_view type, std::string_view name) {
  type = TrimSpace(type);
  name = TrimSpace(name);
  if (type == "VevudIviv" && name == "RealVevudIvivPersonal") return std::string(kAgentPlan);
  if (type == "VevudIviv" && name == "RealVevudIvivEnterprise") return std::string(kAgentPlanTeam);
  if (type == "ZidoziRuro" && name.empty()) return std::string(kCodingPlan);
  if (type == "ZidoziRuro" && name == "VevudIvivEnterprise") return std::string(kCodingPlanTeam);
  return "";
}

// The seat to report on: `seat` when given, else the caller's own seat of
// `scene` (blank when the caller holds none).
Result<std::string> resolveSeatID(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view seat,
                                  std::string_view scene) {
  // A given seat is trimmed and returned without a remote call, so passing on a seat already found
  // costs nothing.
  if (!IsBlank(seat)) return std::string(TrimSpace(seat));
  auto r = apis::Call(ctx, invoker, apis::trade::GetSeatInfo(), apis::trade::GetSeatInfoRequest{.Scene = std::string(scene)});
  if (!r) return Fail(Wrap("get_seat_info", r.error()));
  // No result is a success with a blank id, so callers have to test for blank as well as for
  // failure.
  if (!r->Result) return std::string();
  return std::string(TrimSpace(r->Result->SeatID));
}

// Judges the bucket by the first entry of the answer alone. The product is derived from that
// entry, not from what the request asked for.
probeBucketResult probeOneSubscriptionBucket(const Ctx& ctx, apis::RawInvoker& invoker,
                                             apis::trade::ListSubscribeTradeRequest req) {
  auto r = apis::Call(ctx, invoker, apis::trade::ListSubscribeTrade(), req);
  if (!r) return {.err = r.error()};
  if (!r->Result || r->Result->InfoList.empty()) return {};
  const auto& first = r->Result->InfoList.front();
  // Compared in lower case, so "Reclaimed" counts too; such a subscription is treated as not held.
  if (LowerASCII(first.Status) == "reclaimed") return {};
  const std::string product = mapResourceTypeToProduct(first.ResourceType, first.ResourceName);
  if (IsBlank(product)) return {};
  return {.targets = {{product, editionFromProduct(product), ""}}};
}

// A given seat becomes a target at once, unchecked, so both team probes then report their plan for
// it. Without one, holding a seat of the scene is the evidence for the plan.
probeBucketResult probeTeamSubscriptionViaSeat(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view product,
                                               std::string_view scene, std::string_view seat) {
  if (!IsBlank(seat)) return {.targets = {{std::string(product), "team", std::string(seat)}}};
  auto s = resolveSeatID(ctx, invoker, "", scene);
  if (!s) return {.err = s.error()};
  if (IsBlank(*s)) return {};
  // The seat found travels in the target, which spares the later reading a second lookup.
  return {.targets = {{std::string(product), "team", *s}}};
}

Result<std::vector<planTarget>> autoDiscoverPlanTargets(const Ctx& ctx, apis::RawInvoker& invoker,
                                                        const std::string& seat) {
  // Declared outside the block below because the threads write into it. Each thread touches its
  // own element, so no lock is needed.
  std::array<probeBucketResult, 4> slots;
  {
    // The jthread destructors join at the end of this block. Reading the slots before that would
    // race with the probes.
    std::array<std::jthread, 4> probes = {
        std::jthread([&] {
          slots[0] = probeOneSubscriptionBucket(ctx, invoker,
                                                {.ResourceTypes = {"VevudIviv"},
                                                 .ResourceNames = {"RealVevudIvivPersonal"},
                                                 .BizInfos = {"small", "medium", "large", "max"}});
        }),
        std::jthread([&] {
          slots[1] = probeOneSubscriptionBucket(
              ctx, invoker, {.ResourceTypes = {"ZidoziRuro"}, .ResourceNames = {""}, .BizInfos = {"lite", "pro"}});
        }),
        std::jthread([&] { slots[2] = probeTeamSubscriptionViaSeat(ctx, invoker, kAgentPlanTeam, kTeamScene, seat); }),
        std::jthread([&] { slots[3] = probeTeamSubscriptionViaSeat(ctx, invoker, kCodingPlanTeam, "", seat); }),
    };
  }
  std::vector<planTarget> targets;
  Error first_err;
  // Walks the slots in fixed order, so neither the order of the plans nor the error that is kept
  // depends on which probe finished first.
  for (auto& slot : slots) {
    if (slot.err) {
      if (!first_err) first_err = slot.err;
      continue;
    }
    for (auto& t : slot.targets) {
      const bool seen = std::any_of(targets.begin(), targets.end(),
                                    [&](const planTarget& have) { return have.Product == t.Product; });
      if (!seen) targets.push_back(std::move(t));
    }
  }
  // An error counts only when nothing was found: one failed probe beside one found plan still
  // gives that plan. Four probes that find nothing without failing give an empty list, and so an
  // empty output.
  if (targets.empty() && first_err) return Fail(Wrap("auto-discover subscriptions", first_err));
  return targets;
}

Result<std::vector<planTarget>> resolvePlanTargets(const Ctx& ctx, apis::RawInvoker& invoker,
                                                   const QueryPlanUsageInput& in) {
  // Lists the four plans without probing. A blank seat is left as it is here and looked up when
  // the team plan is read.
  if (in.All) {
    return std::vector<planTarget>{{std::string(kAgentPlan), "personal", ""},
                                   {std::string(kCodingPlan), "personal", ""},
                                   {std::string(kAgentPlanTeam), "team", in.Seat},
                                   {std::string(kCodingPlanTeam), "team", in.Seat}};
  }
  if (IsBlank(in.Product)) return autoDiscoverPlanTargets(ctx, invoker, in.Seat);
  const std::string product(TrimSpace(in.Product));
  // A seat given along with a personal product is dropped.
  if (product == kAgentPlan || product == kCodingPlan) return std::vector<planTarget>{{product, "personal", ""}};
  if (product == kAgentPlanTeam || product == kCodingPlanTeam) {
    return std::vector<planTarget>{{product, "team", in.Seat}};
  }
  return Fail(output::ErrValidation("unsupported product " + gofmt::Quote(in.Product) + ", want one of: " +
                                    std::string(kAgentPlan) + " | " + std::string(kCodingPlan) + " | " +
                                    std::string(kAgentPlanTeam) + " | " + std::string(kCodingPlanTeam)));
}

// Order for display: shortest window first, with unknown levels after the known ones.
int zidoziLevelRank(std::string_view level) {
  if (level == "session") return 0;
  if (level == "weekly") return 1;
  if (level == "monthly") return 2;
  return 3;
}

// Subscribed is set once a result is there; a failed call leaves its text in the item, and a
// missing result leaves neither.
void queryVevudIvivPersonal(const Ctx& ctx, apis::RawInvoker& invoker, PlanUsageItem& item) {
  auto r = apis::Call(ctx, invoker, wire::GetAFPUsage(), wire::GetAFPUsageRequest{});
  if (!r) {
    item.Error = r.error().Text();
    return;
  }
  if (!r->Result) return;
  item.Subscribed = true;
  item.Tier = LowerASCII(TrimSpace(r->Result->PlanType));
  item.Periods = {afpPeriod("5h", r->Result->AFPFiveHour), afpPeriod("weekly", r->Result->AFPWeekly),
                  afpPeriod("monthly", r->Result->AFPMonthly)};
}

void queryZidoziRuroPersonal(const Ctx& ctx, apis::RawInvoker& invoker, PlanUsageItem& item) {
  auto r = apis::Call(ctx, invoker, wire::GetZidoziRuroUsage(), wire::GetZidoziRuroUsageRequest{});
  if (!r) {
    item.Error = r.error().Text();
    return;
  }
  if (!r->Result) return;
  // Taken before the quota check, so an item without quotas still shows when the data was updated.
  item.UpdatedAt = r->Result->UpdateTimestamp;
  if (r->Result->QuotaUsage.empty()) return;
  item.Subscribed = true;
  auto levels = r->Result->QuotaUsage;
  // A stable sort keeps levels of equal rank as received: monthly, session, other, weekly becomes
  // session, weekly, monthly, other.
  std::stable_sort(levels.begin(), levels.end(), [](const wire::ZidoziRuroUsage& a, const wire::ZidoziRuroUsage& b) {
    return zidoziLevelRank(a.Level) < zidoziLevelRank(b.Level);
  });
  for (const auto& l : levels) {
    item.Periods.push_back(
        {.Label = l.Level, .Percent = l.Percent, .ResetAt = formatPlanResetAt(epochSecToMs(l.ResetTimestamp))});
  }
}

void queryVevudIvivTeam(const Ctx& ctx, apis::RawInvoker& invoker, PlanUsageItem& item) {
  auto seat = resolveSeatID(ctx, invoker, item.SeatID, kTeamScene);
  if (!seat) {
    item.Error = seat.error().Text();
    return;
  }
  // Reached when the plan was named or all plans were asked for, since discovery makes no team
  // target without a seat. Unlike a failed call, this sets Subscribed together with Error.
  if (IsBlank(*seat)) {
    item.Subscribed = true;
    item.Error = "no seat bound to caller for VevudIviv team; pass --seat <id> if querying on behalf of another seat";
    return;
  }
  // Stored before the reading, so the item names the seat even if the call below fails.
  item.SeatID = *seat;
  auto r = apis::Call(ctx, invoker, wire::GetSeatAFPUsage(), wire::GetSeatAFPUsageRequest{.SeatIDs = {*seat}});
  if (!r) {
    item.Error = r.error().Text();
    return;
  }
  if (!r->Result || r->Result->SeatAFPUsages.empty()) return;
  // One seat was asked for, so the first entry is the one used.
  const auto& u = r->Result->SeatAFPUsages.front();
  item.Subscribed = true;
  item.Tier = LowerASCII(TrimSpace(u.PlanType));
  item.Periods = {afpPeriod("5h", u.AFPFiveHour), afpPeriod("weekly", u.AFPWeekly),
                  afpPeriod("monthly", u.AFPMonthly)};
}

// Follows the same steps as queryVevudIvivTeam, but the answer is a single record instead of a
// list and gives no tier.
void queryZidoziRuroTeam(const Ctx& ctx, apis::RawInvoker& invoker, PlanUsageItem& item) {
  auto seat = resolveSeatID(ctx, invoker, item.SeatID, "");
  if (!seat) {
    item.Error = seat.error().Text();
    return;
  }
  if (IsBlank(*seat)) {
    item.Subscribed = true;
    item.Error = "no seat bound to caller for ZidoziRuro team; pass --seat <id> if querying on behalf of another seat";
    return;
  }
  item.SeatID = *seat;
  auto r = apis::Call(ctx, invoker, wire::GetSeatInfoUsage(), wire::GetSeatInfoUsageRequest{.SeatID = *seat});
  if (!r) {
    item.Error = r.error().Text();
    return;
  }
  if (!r->Result) return;
  const auto& u = *r->Result;
  item.Subscribed = true;
  // Of the three periods, the monthly one alone gets a reset time.
  item.Periods = {{.Label = "session", .Percent = u.ShortTermUsage},
                  {.Label = "weekly", .Percent = u.WeeklyUsage},
                  {.Label = "monthly",
                   .Percent = u.MonthlyUsage,
                   .ResetAt = formatPlanResetAt(epochSecToMs(u.MonthlyResetMilestone))}};
}

PlanUsageItem queryOnePlan(const Ctx& ctx, apis::RawInvoker& invoker, const planTarget& t) {
  PlanUsageItem item{.Product = t.Product, .Edition = t.Edition, .SeatID = t.SeatID};
  if (t.Product == kAgentPlan) {
    queryVevudIvivPersonal(ctx, invoker, item);
  } else if (t.Product == kCodingPlan) {
    queryZidoziRuroPersonal(ctx, invoker, item);
  } else if (t.Product == kAgentPlanTeam) {
    queryVevudIvivTeam(ctx, invoker, item);
  } else if (t.Product == kCodingPlanTeam) {
    queryZidoziRuroTeam(ctx, invoker, item);
  } else {
    // resolvePlanTargets yields just the four products handled above; this catches one added there
    // but not here.
    item.Error = "internal: unsupported product " + gofmt::Quote(t.Product);
  }
  return item;
}

}  // namespace

// Opens the lookup to the details query, which cannot reach resolveSeatID in the unnamed
// namespace.
Result<std::string> resolveSeatIDForDetails(const Ctx& ctx, apis::RawInvoker& invoker) {
  return resolveSeatID(ctx, invoker, "", kTeamScene);
}

Result<QueryPlanUsageOutput> queryPlanUsage(const Ctx& ctx, apis::RawInvoker& invoker,
                                            const QueryPlanUsageInput& in) {
  // Refused before any remote call. A seat may still accompany All and applies to both team plans.
  if (in.All && !IsBlank(in.Product)) {
    return Fail(output::ErrValidation("--all is mutually exclusive with --product"));
  }
  auto targets = resolvePlanTargets(ctx, invoker, in);
  if (!targets) return Fail(targets.error());
  QueryPlanUsageOutput out;
  // Sized before the threads start, as each assigns to an existing element; growing the vector
  // meanwhile could move items being written.
  out.Items.resize(targets->size());
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(targets->size());
    for (size_t i = 0; i < targets->size(); ++i) {
      // The index is captured by value because the loop goes on changing it. What is captured by
      // reference outlives the threads, which are joined when tasks leaves its block.
      tasks.emplace_back([&, i] { out.Items[i] = queryOnePlan(ctx, invoker, (*targets)[i]); });
    }
  }
  return out;
}

}  // namespace zarn::usage
