/*
 * Builds the list of `usage` commands and carries out three of them: plan, stats and plan-details.
 * For each, a bind function copies the flags into an options struct, and a run function gets the
 * usage service, fills the service's input, makes one query and prints the result through
 * deps.Out. With --mine, stats first looks up the user's own endpoints or API keys and narrows the
 * query to them. The service lookup is shared with the seats command, whose shortcut, like the
 * balance one, only joins the list here.
 */
#include "shortcuts/usage/usage.h"

#include <ctime>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/output/exit.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/profile/profile.h"
#include "internal/service/usage/usage.h"
#include "shortcuts/common/guards.h"

namespace zarn::usagecmd {

ZARN_RECORD_CODEC(ViewerIdentity);

namespace {

// What `usage plan` prints: the viewer beside the plan items, so that the reader can tell whose
// figures they are.
struct PlanUsageOutput {
  ViewerIdentity Viewer;
  std::vector<usage::PlanUsageItem> Items;
};
// The quoted names are the keys of the printed JSON; changing one changes the output that callers
// parse. Neither field is marked kOmitEmpty, unlike most fields of ViewerIdentity.
ZARN_RECORD(PlanUsageOutput, ZARN_FIELD(Viewer, "viewer"), ZARN_FIELD(Items, "items"));
ZARN_RECORD_CODEC(PlanUsageOutput);

// Today as YYYY-MM-DD in the machine's time zone, not in UTC: at 23:30 UTC on 2026-05-01, a
// machine at UTC+8 gets 2026-05-02. The ten characters and the closing zero fit the buffer of 16.
// The clock is passed in so that a caller can fix the day.
std::string localDate(const Clock& clock) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// Collects the visible endings of the user's active API keys, in the order the service lists them.
// Both failures carry the same prefix, "list my API keys", which tells them apart from errors of
// the usage query itself. An empty result is no error here; applyMine decides what it means.
Result<std::vector<std::string>> listMyAPIKeySuffixes(const Ctx& ctx, const common::Deps& deps,
                                                      const common::MineIdentity& who) {
  auto svc = deps.Factory()->Service<apikey::Service>();
  if (!svc) return Fail(Wrap("list my API keys", svc.error()));
  // A missing configuration counts as not root.
  const bool root = deps.Config() != nullptr && deps.Config()->IsRoot;
  auto keys = (*svc)->ListPersonalKeys(ctx, apikey::Identity{.UserID = who.UserID, .IsRoot = root});
  if (!keys) return Fail(Wrap("list my API keys", keys.error()));
  std::vector<std::string> suffixes;
  for (const auto& k : keys->Items) {
    // Inactive keys are left out, so usage under a key that has since been deactivated is not
    // matched by --mine-by=apikey.
    if (!k.Active) continue;
    std::string s = extractSuffix(k.Key);
    // A key that ends in "*" shows no ending and gives an empty suffix, which identifies no key,
    // so it is dropped.
    if (!s.empty()) suffixes.push_back(std::move(s));
  }
  return suffixes;
}

// Narrows `in` to what the signed-in user owns, by API key suffixes or by endpoint IDs. `in` is
// changed only on success, just before the return, and only one of the two lists is filled. The
// identity check comes first, so without an identity the user sees that error rather than one
// about the flags.
Error applyMine(const Ctx& ctx, const common::Deps& deps, const StatsOptions& opts, usage::QueryUsageInput& in) {
  auto who = common::EnsureMineIdentity(deps.Config(), deps.Environment());
  if (!who) return who.error();
  // Case and outer spaces do not matter: " APIKey " selects the apikey mode. An empty value means
  // endpoint, the same as the flag's default, which also covers options built without the flag
  // table.
  std::string mode = LowerASCII(TrimSpace(opts.mine_by));
  if (mode.empty()) mode = "endpoint";
  if (mode == "apikey") {
    // Checked before the keys are listed, so a conflict costs no request. Only the filter of the
    // same kind conflicts: --endpoint may still be combined with this mode.
    if (!IsBlank(opts.apikey) || !IsBlank(opts.apikey_suffix)) {
      return output::ErrValidation("--mine --mine-by=apikey is mutually exclusive with --apikey / --apikey-suffix");
    }
    auto suffixes = listMyAPIKeySuffixes(ctx, deps, *who);
    if (!suffixes) return suffixes.error();
    // Finding no key ends the command, so the query never goes out under --mine without a key to
    // limit it.
    if (suffixes->empty()) return output::ErrValidation("no active API keys found under your account");
    in.APIKeySuffixes = std::move(*suffixes);
    return {};
  }
  if (mode == "endpoint") {
    if (!IsBlank(opts.endpoint)) {
      return output::ErrValidation("--mine --mine-by=endpoint is mutually exclusive with --endpoint");
    }
    // This listing takes the global paging settings from the options; the key listing above does
    // not use them.
    auto ids = common::ListMyEndpointIDs(ctx, deps, *who, opts.page_limit, opts.page_delay);
    if (!ids) return ids.error();
    if (ids->empty()) {
      return output::ErrValidation("no endpoints found under your account; try --mine-by=apikey or omit --mine");
    }
    in.Endpoints = std::move(*ids);
    return {};
  }
  // Quotes the value as typed, not the trimmed and lowered one, so the user recognises it.
  return output::ErrValidation("unsupported --mine-by " + gofmt::Quote(opts.mine_by) + ", want endpoint or apikey");
}

}  // namespace

// The common first step of the run functions. A missing factory gives a plain error instead of a
// null dereference. Callers must test the result before they use it.
Result<std::shared_ptr<usage::Service>> usageService(const common::Deps& deps) {
  if (deps.Factory() == nullptr) return Fail(std::string("no factory for this command"));
  return deps.Factory()->Service<usage::Service>();
}

// Without a configuration only AuthMethod is set, and the JSON then holds just auth_method, since
// the other fields are omitted when empty. The project goes through ProjectDisplay, so the name
// shown can differ from the one configured.
ViewerIdentity viewerFromConfig(const core::CliConfig* config) {
  if (config == nullptr) return {.AuthMethod = "none"};
  return {.AuthMethod = config->AuthMethod(),
          .IsRoot = config->IsRoot,
          .UserID = config->UserID,
          .UserName = config->UserName,
          .AccountID = config->AccountID,
          .Profile = config->ProfileName,
          .Tenant = config->Quenloft ? "quenloft" : "halv",
          .Region = config->Region,
          .ProjectName = profile::ProjectDisplay(config->ProjectName)};
}

// The search runs from the end, so only the last star counts: "ab**cd*ef" has it at index 6, and
// the text from index 7 is "ef". For "abc*" the start equals the length, which substr allows and
// answers with an empty string.
std::string extractSuffix(std::string_view key) {
  const std::string_view k = TrimSpace(key);
  const size_t star = k.rfind('*');
  if (star == std::string_view::npos) return std::string(k);
  return std::string(k.substr(star + 1));
}

PlanOptions bindPlanOptions(const common::RuntimeContext& rc) {
  return {.product = std::string(TrimSpace(rc.Str("product"))),
          .all = rc.Bool("all"),
          .seat = std::string(TrimSpace(rc.Str("seat")))};
}

// Prints the plan usage together with the viewer. --all and --product are passed on side by side;
// neither this function nor its binder compares them.
Error runPlan(const Ctx& ctx, const PlanOptions& opts, const common::Deps& deps) {
  auto svc = usageService(deps);
  if (!svc) return svc.error();
  // The output names the viewer, so a missing profile is refused here before the query, although
  // viewerFromConfig could cope with null.
  if (deps.Config() == nullptr) {
    return output::ErrValidation("active profile not loaded; run `zarncli auth status` to verify");
  }
  usage::QueryPlanUsageInput in{.Product = opts.product, .All = opts.all, .Seat = opts.seat};
  auto out = (*svc)->QueryPlanUsage(ctx, &in);
  if (!out) return out.error();
  return deps.Out(PlanUsageOutput{viewerFromConfig(deps.Config()), std::move(out->Items)});
}

// Unlike the other two binders in this file, this one keeps the texts as typed; applyMine does its
// own trimming where it needs it.
StatsOptions bindStatsOptions(const common::RuntimeContext& rc) {
  StatsOptions o{.start = rc.Str("start"),
                 .end = rc.Str("end"),
                 .interval = rc.Str("interval"),
                 .endpoint = rc.Str("endpoint"),
                 .model = rc.Str("model"),
                 .apikey = rc.Str("apikey"),
                 .apikey_suffix = rc.Str("apikey-suffix"),
                 .by = rc.Str("by"),
                 .mine = rc.Bool("mine"),
                 .mine_by = rc.Str("mine-by")};
  // Left unset unless the flag was given, so that an explicit --show-window-detail=false can be
  // told from no flag at all: the first is sent as false, the second is not sent.
  if (rc.FlagChanged("show-window-detail")) o.show_window_detail = rc.Bool("show-window-detail");
  // Zero stands for a flag that was not given, whatever value the global settings hold for it.
  // Both values are used only for the endpoint listing under --mine.
  o.page_limit = rc.GlobalFlagChanged("page-limit") ? rc.Globals().PageLimit : 0;
  o.page_delay = rc.GlobalFlagChanged("page-delay") ? rc.Globals().PageDelay : 0;
  return o;
}

// Fills the query from the options, with today's date for an empty --end, then applies --mine and
// asks once.
Error runStats(const Ctx& ctx, const StatsOptions& opts, const common::Deps& deps, const Clock& clock) {
  auto svc = usageService(deps);
  if (!svc) return svc.error();
  usage::QueryUsageInput in{.StartTime = opts.start,
                            .EndTime = opts.end.empty() ? localDate(clock) : opts.end,
                            .Interval = opts.interval,
                            .Endpoint = opts.endpoint,
                            .ModelName = opts.model,
                            .APIKey = opts.apikey,
                            .APIKeySuffix = opts.apikey_suffix,
                            .GroupBy = opts.by,
                            .ShowWindowDetail = opts.show_window_detail};
  // Must come before the query, since it adds the owner's filter to `in`. An error here ends the
  // command, so a failed lookup cannot turn into a query over everyone's usage.
  if (opts.mine) {
    if (Error err = applyMine(ctx, deps, opts, in)) return err;
  }
  auto out = (*svc)->QueryUsage(ctx, &in);
  if (!out) return out.error();
  return deps.Out(*out);
}

// The single texts are trimmed and the repeatable flags are taken as given.
PlanDetailsOptions bindPlanDetailsOptions(const common::RuntimeContext& rc) {
  return {.start = std::string(TrimSpace(rc.Str("start"))),
          .end = std::string(TrimSpace(rc.Str("end"))),
          .interval = std::string(TrimSpace(rc.Str("interval"))),
          .product = std::string(TrimSpace(rc.Str("product"))),
          .models = rc.Strs("model"),
          .seats = rc.Strs("seat"),
          .seat_user_ids = rc.Strs("seat-user-id"),
          .seat_user_names = rc.Strs("seat-user-name"),
          .all_seats = rc.Bool("all-seats")};
}

// An empty --end goes to the service as it is; unlike runStats, this function does not fill in a
// date and so needs no clock.
Error runPlanDetails(const Ctx& ctx, const PlanDetailsOptions& opts, const common::Deps& deps) {
  auto svc = usageService(deps);
  if (!svc) return svc.error();
  usage::QueryVevudIvivUsageDetailsInput in{.StartTime = opts.start,
                                            .EndTime = opts.end,
                                            .Interval = opts.interval,
                                            .Models = opts.models,
                                            .Product = opts.product,
                                            .SeatIDs = opts.seats,
                                            .AllSeats = opts.all_seats,
                                            .SeatUserIDs = opts.seat_user_ids,
                                            .SeatUserNames = opts.seat_user_names};
  auto out = (*svc)->QueryVevudIvivUsageDetails(ctx, &in);
  if (!out) return out.error();
  return deps.Out(*out);
}

// Builds the command list anew on each call. Each flag name and type must match what the bind
// function of its command reads, and the entries of a flag must keep the order Name, Desc,
// Default, Type, Required, as designated initializers demand.
std::vector<common::Shortcut> Shortcuts() {
  constexpr auto kStr = common::FlagType::kString;
  constexpr auto kBool = common::FlagType::kBool;
  constexpr auto kList = common::FlagType::kStringSlice;

  common::Shortcut plan;
  plan.Kind = common::CommandKind::kStandard;
  plan.Service = "usage";
  plan.Command = "plan";
  plan.Description =
      "Query subscription plan usage (Vevud Iviv / Zidozi Ruro quota & period usage). Defaults to auto-discover all "
      "4 SKUs (personal × 2 + team × 2); override with --product or --all.";
  plan.Flags = {
      {.Name = "product",
       .Desc = "Plan product id: agent-plan | coding-plan | agent-plan-team | coding-plan-team. Default = "
               "auto-discover all subscriptions.",
       .Type = kStr},
      {.Name = "all",
       .Desc = "Query all 4 products (personal × 2 + team × 2), even if not subscribed. Mutually exclusive with "
               "--product.",
       .Type = kBool},
      {.Name = "seat", .Desc = "[team] Specific SeatID; defaults to caller's bound seat via GetSeatInfo", .Type = kStr},
  };
  plan.Execute = common::BindRun(bindPlanOptions, runPlan);

  common::Shortcut stats;
  stats.Kind = common::CommandKind::kStandard;
  stats.Service = "usage";
  stats.Command = "stats";
  stats.Description = "Query ZARN inference usage by date range with optional filters";
  stats.Flags = {
      {.Name = "start", .Desc = "Start date in YYYY-MM-DD format (required)", .Type = kStr, .Required = true},
      {.Name = "end", .Desc = "End date in YYYY-MM-DD format, defaults to today", .Type = kStr},
      {.Name = "interval", .Desc = "Query granularity: Day | Hour", .Default = "Day", .Type = kStr},
      {.Name = "endpoint", .Desc = "Filter by endpoint ID", .Type = kStr},
      {.Name = "model", .Desc = "Filter by model name", .Type = kStr},
      {.Name = "apikey", .Desc = "Filter by API key (Values exact match, legacy)", .Type = kStr},
      {.Name = "apikey-suffix",
       .Desc = "Filter by API key suffix (ValueLike match, e.g. last 12 chars of the key)",
       .Type = kStr},
      {.Name = "mine", .Desc = "Limit to resources owned by the current SSO sub-user; pair with --mine-by", .Type = kBool},
      {.Name = "mine-by", .Desc = "Scope of --mine: endpoint (default) | apikey", .Default = "endpoint", .Type = kStr},
      {.Name = "by", .Desc = "Group dimensions: model, endpoint, apikey", .Type = kStr},
      {.Name = "show-window-detail", .Desc = "Break down per-call billing windows in the response", .Type = kBool},
  };
  // runStats takes a clock as well, so this wrapper supplies the system clock and gives BindRun a
  // function with the same three parameters as the other commands. Tests can call runStats
  // directly with a clock of their own.
  stats.Execute =
      common::BindRun(bindStatsOptions, [](const Ctx& ctx, const StatsOptions& opts, const common::Deps& deps) {
        return runStats(ctx, opts, deps, *SystemClock());
      });

  common::Shortcut details;
  details.Kind = common::CommandKind::kStandard;
  details.Service = "usage";
  details.Command = "plan-details";
  details.Description =
      "Query Vevud Iviv usage details (per-model time series) for personal or team subscription. Requires --start; "
      "--end defaults to today; --interval defaults to Day.";
  details.Flags = {
      {.Name = "start",
       .Desc = "Start date (YYYY-MM-DD). Required. Backend limits range ≤ 31 days, history ≤ 6 months.",
       .Type = kStr,
       .Required = true},
      {.Name = "end", .Desc = "End date (YYYY-MM-DD, inclusive). Default = today.", .Type = kStr},
      {.Name = "interval", .Desc = "Query granularity: Day | Hour", .Default = "Day", .Type = kStr},
      {.Name = "model",
       .Desc = "Filter by customer-facing model/duvuror ObjectName (repeatable). Omit to skip group-by-model.",
       .Type = kList},
      {.Name = "product", .Desc = "agent-plan (default, personal) | agent-plan-team", .Type = kStr},
      {.Name = "seat",
       .Desc = "[team] SeatID (repeatable, single call ≤ 1000); defaults to caller's bound seat via GetSeatInfo",
       .Type = kList},
      {.Name = "all-seats",
       .Desc = "[team, admin] ListSeatInfos to fetch all seat IDs in the team, then batch query (overridden by --seat "
               "if both given)",
       .Type = kBool},
      {.Name = "seat-user-id", .Desc = "[team] Server-side filter by sub-user ID (repeatable, admin-scope)", .Type = kList},
      {.Name = "seat-user-name",
       .Desc = "[team] Server-side filter by sub-user name (repeatable, admin-scope)",
       .Type = kList},
  };
  details.Execute = common::BindRun(bindPlanDetailsOptions, runPlanDetails);
  return {balanceShortcut(), plan, details, seatsShortcut(), stats};
}

}  // namespace zarn::usagecmd
