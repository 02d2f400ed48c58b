// `usage seats`: the administrator's listing of every seat of one team plan,
// with usage figures on request.
#include "base/core/strings.h"
#include "internal/output/exit.h"
#include "internal/service/usage/usage.h"
#include "shortcuts/usage/usage.h"

namespace zarn::usagecmd {

// Every flag read here has to be declared under the same name in seatsShortcut. The single-text
// flags are trimmed, so a value of only spaces counts as not given; the list flags are passed on
// as given. Designated initializers must follow the order of the fields in SeatsOptions, so a new
// field goes at the same place in both.
SeatsOptions bindSeatsOptions(const common::RuntimeContext& rc) {
  return {.product = std::string(TrimSpace(rc.Str("product"))),
          .project = std::string(TrimSpace(rc.Str("project"))),
          .biz_info = std::string(TrimSpace(rc.Str("biz-info"))),
          .seat_status = std::string(TrimSpace(rc.Str("seat-status"))),
          .sort_by = std::string(TrimSpace(rc.Str("sort-by"))),
          .sort_order = std::string(TrimSpace(rc.Str("sort-order"))),
          .billing_status = rc.Strs("billing-status"),
          .user_ids = rc.Strs("user-id"),
          .user_names = rc.Strs("user-name"),
          .seat_ids = rc.Strs("seat-id"),
          .page_size = rc.Int("page-size"),
          .page_number = rc.Int("page-number"),
          .with_usage = rc.Bool("with-usage")};
}

// Turns the bound options into one ListPlanSeats call and prints its result. The service is looked
// up first, so without a factory that error is the one reported, even when the product is empty
// too. Each failure is returned as it came, before anything is printed.
Error runSeats(const Ctx& ctx, const SeatsOptions& opts, const common::Deps& deps) {
  auto svc = usageService(deps);
  if (!svc) return svc.error();
  // The flag is marked required, yet a value such as "  " counts as given and only becomes empty
  // through the trimming in bindSeatsOptions. This check catches that case before any request is
  // made.
  if (opts.product.empty()) {
    return output::ErrValidation("--product is required (agent-plan-team | coding-plan-team)");
  }
  // Team seats live in the project "default" whatever the profile names,
  // so the profile's project is deliberately not the fallback.
  usage::ListPlanSeatsInput in{.Product = opts.product,
                               .ProjectName = opts.project.empty() ? "default" : opts.project,
                               .BizInfo = opts.biz_info,
                               .BillingStatus = opts.billing_status,
                               .SeatStatus = opts.seat_status,
                               .UserIDs = opts.user_ids,
                               .UserNames = opts.user_names,
                               .SeatIDs = opts.seat_ids,
                               .PageAll = opts.page_number <= 0,
                               .PageSize = opts.page_size,
                               .PageNum = opts.page_number,
                               .SortOrder = opts.sort_order,
                               .SortBy = opts.sort_by,
                               .WithUsage = opts.with_usage};
  // The page number decides the paging mode: 0 or less sets PageAll, while --page-number 3 with
  // --page-size 5 asks for that one page of five.
  auto out = (*svc)->ListPlanSeats(ctx, &in);
  if (!out) return out.error();
  return deps.Out(*out);
}

// Describes the command and ties it to the two functions above; Shortcuts() in usage.cc puts the
// result into the list of `usage` commands.
common::Shortcut seatsShortcut() {
  constexpr auto kStr = common::FlagType::kString;
  constexpr auto kBool = common::FlagType::kBool;
  constexpr auto kList = common::FlagType::kStringSlice;
  constexpr auto kInt = common::FlagType::kInt;
  common::Shortcut seats;
  seats.Kind = common::CommandKind::kStandard;
  seats.Service = "usage";
  seats.Command = "seats";
  seats.Description =
      "List all seats under a team plan subscription (admin view). Requires admin permission; sub-user calls return "
      "AccessDenied. The project is --project, else \"default\": team seats are always created in the project "
      "\"default\", so the profile's project is not used.";
  // The type of each flag must fit the getter that bindSeatsOptions uses for it: kString with Str,
  // kStringSlice with Strs, kInt with Int, kBool with Bool. None of these entries sets a default,
  // so the default project is filled in by runSeats.
  seats.Flags = {
      {.Name = "product",
       .Desc = "Team plan id (required): agent-plan-team | coding-plan-team",
       .Type = kStr,
       .Required = true},
      {.Name = "biz-info", .Desc = "Filter by tier: small/medium/large/max (VevudIviv) | lite/pro (ZidoziRuro)", .Type = kStr},
      {.Name = "billing-status",
       .Desc = "Filter by billing status (repeatable): Running / Expired / Reclaimed / Inactive",
       .Type = kList},
      {.Name = "seat-status", .Desc = "Filter by seat status: Active / Inactive", .Type = kStr},
      {.Name = "user-id",
       .Desc = "Filter by sub-user ID (repeatable; >1 triggers client-side fan-out per user, results merged & deduped "
               "by SeatID)",
       .Type = kList},
      {.Name = "user-name",
       .Desc = "Filter by sub-user name (repeatable; >1 triggers client-side fan-out)",
       .Type = kList},
      {.Name = "seat-id", .Desc = "Filter to specific SeatID(s) (repeatable; bypasses project filter)", .Type = kList},
      {.Name = "project",
       .Desc = "Project of the seats; resolves to this flag, else the literal \"default\" (plans buy creates team "
               "seats in \"default\"). The profile's project is not used: when it differs from \"default\" the "
               "listing would come back empty.",
       .Type = kStr},
      {.Name = "page-size", .Desc = "Page size (default 100)", .Type = kInt},
      {.Name = "page-number",
       .Desc = "1-based page number; pass to disable auto-paginate and fetch a single page",
       .Type = kInt},
      {.Name = "sort-by", .Desc = "Sort field", .Type = kStr},
      {.Name = "sort-order", .Desc = "Sort order: ASC | DESC", .Type = kStr},
      {.Name = "with-usage",
       .Desc = "[Team product only] Join per-seat usage: VevudIviv→ListSeatAFPUsage (used/total/percent), "
               "ZidoziRuro→ListSeatInfoUsages (percent only). Adds afp_usage / coding_usage to each row.",
       .Type = kBool},
  };
  // bindSeatsOptions produces the SeatsOptions that runSeats takes, so the two must agree on that
  // type. Keeping them apart leaves runSeats free of any flag parsing.
  seats.Execute = common::BindRun(bindSeatsOptions, runSeats);
  return seats;
}

}  // namespace zarn::usagecmd
