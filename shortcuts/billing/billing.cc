/*
 * Implements the billing list command: flags are read into a ListOptions, checked, turned into one
 * service input and sent off, with the result printed through Deps. Shortcuts ties bindListOptions
 * and runList together; runList does the checks, swaps an API key for its SID and builds the
 * input. With --mine it hands over to runMineList, which looks up the sub-user's own resources and
 * puts their ids into that input. Both ways end in listAndPrint. Notices and warnings go to the
 * error stream, apart from the result itself.
 */
#include "shortcuts/billing/billing.h"

#include <fmt/format.h>

#include <memory>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/text/utf8.h"
#include "internal/apis/billing/billing.h"
#include "internal/output/exit.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/billing/billing.h"
#include "shortcuts/common/guards.h"

namespace zarn::billingcmd {
namespace {

// The last four characters of a key: as much of a secret as a message shows.
std::string keyTail(std::string_view key) {
  // Splitting into runes keeps a multi-byte character whole. For "abcdef" the loop starts at index
  // 2 and gives "cdef"; the size test keeps the unsigned subtraction from wrapping on keys shorter
  // than four.
  const auto runes = text::SplitRunes(key);
  std::string tail;
  for (size_t i = runes.size() > 4 ? runes.size() - 4 : 0; i < runes.size(); ++i) tail += runes[i];
  return tail;
}

// An empty list counts as success here; runMineList is what turns it into an error for the user.
Result<std::vector<std::string>> resolveMyAPIKeySIDs(const Ctx& ctx, const common::Deps& deps) {
  auto who = common::EnsureMineIdentity(deps.Config(), deps.Environment());
  if (!who) return Fail(who.error());
  auto svc = deps.Factory()->Service<apikey::Service>();
  if (!svc) return Fail(Wrap("list my API keys", svc.error()));
  // Config may be null, in which case the caller is treated as not root.
  const bool root = deps.Config() != nullptr && deps.Config()->IsRoot;
  auto keys = (*svc)->ListPersonalKeys(ctx, apikey::Identity{.UserID = who->UserID, .IsRoot = root});
  if (!keys) return Fail(Wrap("list my API keys", keys.error()));
  std::vector<std::string> sids;
  for (const auto& k : keys->Items) {
    // Inactive keys and keys without a SID are left out, so the apikey view of --mine covers
    // active keys only.
    if (k.Active && !IsBlank(k.SID)) sids.push_back(Trimmed(k.SID));
  }
  return sids;
}

Result<std::vector<std::string>> resolveMyEndpointIDs(const Ctx& ctx, const common::Deps& deps,
                                                      const ListOptions& opts) {
  auto who = common::EnsureMineIdentity(deps.Config(), deps.Environment());
  if (!who) return Fail(who.error());
  // The page settings given for the bill query also steer this endpoint listing; 0 is passed for
  // one the user did not set.
  return common::ListMyEndpointIDs(ctx, deps, *who, opts.page_limit.value_or(0), opts.page_delay.value_or(0));
}

// One way of finding what the sub-user owns.
struct mineDimSpec {
  // Compared with the lower-cased --mine-by value, so it has to be written in lower case.
  std::string_view mode;
  Result<std::vector<std::string>> (*list)(const Ctx&, const common::Deps&, const ListOptions&);
  // Puts the ids into the one input field that belongs to this mode and leaves the other alone.
  void (*assign)(billing::ListSplitBillDetailInput&, std::vector<std::string>);
  // Singular form for messages; the callers add the "s" themselves.
  std::string_view label;
};

// A new mode needs a row here, and also a change to the texts in runMineList, which name the two
// modes and suggest the other one. The lambdas capture nothing, which is what lets them convert to
// plain function pointers; the first also drops the options its resolver has no use for.
constexpr mineDimSpec kMineDimSpecs[] = {
    {"apikey",
     [](const Ctx& ctx, const common::Deps& deps, const ListOptions&) { return resolveMyAPIKeySIDs(ctx, deps); },
     [](billing::ListSplitBillDetailInput& in, std::vector<std::string> ids) { in.APIKeySIDs = std::move(ids); },
     "API key"},
    {"endpoint", resolveMyEndpointIDs,
     [](billing::ListSplitBillDetailInput& in, std::vector<std::string> ids) { in.EndpointIDs = std::move(ids); },
     "endpoint"},
};

// A partial result is not an error: the warning is written first, then the rows that did arrive
// are printed. Only a failed service call returns early, with nothing printed.
Error listAndPrint(const Ctx& ctx, const common::Deps& deps, billing::Service& svc,
                   const billing::ListSplitBillDetailInput& input) {
  auto out = svc.ListSplitBillDetail(ctx, &input);
  if (!out) return out.error();
  emitTruncationWarning(deps.Stderr(), *out);
  return deps.Out(*out);
}

// Takes the input by value because the ids found are written into it. The scope values arrive
// separately, already trimmed, so that they can be tested for conflicts with --mine; api_key is
// the key as the user gave it, not its resolved SID.
Error runMineList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps, billing::Service& svc,
                  billing::ListSplitBillDetailInput input, std::string_view endpoint, std::string_view api_key,
                  std::string_view api_key_sid, std::string_view group_by) {
  if (!endpoint.empty() || !api_key.empty() || !api_key_sid.empty()) {
    return output::ErrValidation(
        "--mine is mutually exclusive with --endpoint/--apikey/--apikey-sid (scope already narrows attribution)");
  }
  if (!group_by.empty()) {
    return output::ErrValidation(
        "--mine is mutually exclusive with --split-dim (each resource is queried with explicit SplitItemID, no "
        "dimension slicing needed)");
  }
  // Case and outer spaces do not matter, so " APIKey " selects "apikey". A blank value falls back
  // to "endpoint", the same default the flag declares.
  std::string mode = LowerASCII(TrimSpace(opts.mine_by));
  if (mode.empty()) mode = "endpoint";
  const mineDimSpec* way = nullptr;
  for (const auto& s : kMineDimSpecs) {
    if (s.mode == mode) way = &s;
  }
  if (way == nullptr) {
    return output::ErrValidation("unsupported --mine-by " + gofmt::Quote(mode) + " (allowed: apikey, endpoint)");
  }
  auto ids = way->list(ctx, deps, opts);
  if (!ids) return ids.error();
  // This stop is essential. With no scope flags set, an input without ids carries no owner filter
  // and would be the same as an account-wide query, so a sub-user who owns nothing would be shown
  // everyone's bills.
  if (ids->empty()) {
    return output::ErrValidation(fmt::format("no {}s owned by current sub-user; try --mine-by={} or omit --mine",
                                             way->label, mode == "endpoint" ? "apikey" : "endpoint"));
  }
  // The count must be read before the ids are moved into the input below. One id gives "1
  // endpoint", three give "3 endpoints".
  deps.Stderr() << fmt::format(
      "--mine: querying {} {}{}; subscription/account-level bills (e.g. Vevud Iviv) excluded\n", ids->size(),
      way->label, ids->size() == 1 ? "" : "s");
  way->assign(input, std::move(*ids));
  return listAndPrint(ctx, deps, svc, input);
}

}  // namespace

// A limit of 0 stands for "not given" and selects the full fetch, so 0 with offset 0 passes. The
// upper bound is the service's page size, which itself is still allowed.
Error validateLimitOffset(int64_t limit, int64_t offset) {
  if (offset < 0) return output::ErrValidation(fmt::format("--offset must be >= 0; got {}", offset));
  if (limit < 0) {
    return output::ErrValidation(fmt::format(
        "--limit must be >= 0; got {} (use 1-{} for windowed mode, or omit for full fetch)", limit, billing::kPageSize));
  }
  if (limit > billing::kPageSize) {
    return output::ErrValidation(fmt::format("--limit must be <= {} (wire spec); got {}", billing::kPageSize, limit));
  }
  // Limit 0 with offset 50 is refused, while limit 50 with offset 50 is a valid second page.
  // Negative values have been turned away above, so only a missing limit can get here.
  if (offset > 0 && limit == 0) {
    return output::ErrValidation(fmt::format(
        "--offset={} requires --limit (1-{}); offset without an explicit page size is ambiguous", offset,
        billing::kPageSize));
  }
  return {};
}

// Expects trimmed values, since a string of spaces would count as a filter. An empty Error means
// success, and the account-wide notice is only information: the command carries on after it.
Error resolveBillingScope(std::ostream& stderr_stream, std::string_view endpoint, std::string_view api_key,
                          std::string_view api_key_sid, bool mine) {
  // Each comparison yields 0 or 1, so the sum is the number of scope flags set, from 0 to 3.
  const int set = !endpoint.empty() + !api_key.empty() + !api_key_sid.empty();
  if (set > 1) {
    return output::ErrValidation(
        "--endpoint, --apikey, --apikey-sid are mutually exclusive (SplitItemID is single-valued)");
  }
  // With --mine the query will be narrowed to owned resources later, so calling it account-wide
  // would be untrue.
  if (set == 0 && !mine) {
    stderr_stream << "no scope filter; querying account-wide ZARN billing (auto-filtered to ZARN product series; pass "
                     "--product to override / include zarn_subscription); use --endpoint/--apikey/--apikey-sid to "
                     "drill down or --split-dim to slice by dimension\n";
  }
  return {};
}

// Returns the trimmed, lower-cased dimension, and callers should use that instead of the raw flag.
// Empty is valid and means no slicing.
Result<std::string> validateSplitDim(std::string_view endpoint, std::string_view api_key,
                                     std::string_view api_key_sid, std::string_view split_dim) {
  const std::string dim = LowerASCII(TrimSpace(split_dim));
  if (!dim.empty() && dim != "apikey" && dim != "endpoint") {
    return Fail(output::ErrValidation("--split-dim " + gofmt::Quote(dim) + " invalid (allowed: apikey, endpoint)"));
  }
  // Only crossed pairs are refused: "apikey" with an endpoint scope here, "endpoint" with a key
  // scope below. A dimension that matches its scope passes.
  if (dim == "apikey" && !endpoint.empty()) {
    return Fail(output::ErrValidation("--split-dim=" + dim +
                                      " incompatible with --endpoint (endpoint scope already implies endpoint dimension)"));
  }
  if (dim == "endpoint" && (!api_key.empty() || !api_key_sid.empty())) {
    return Fail(output::ErrValidation(
        "--split-dim=" + dim +
        " incompatible with --apikey/--apikey-sid (apikey scope already implies apikey dimension)"));
  }
  return dim;
}

// Turns the secret key value into the SID that the bill query filters by. What the user can
// correct comes back as a validation error; other service failures are wrapped with their cause
// kept.
Result<std::string> resolveAPIKeySIDWithSvc(const Ctx& ctx, apikey::Service& service, std::string_view raw_key) {
  const std::string key = Trimmed(raw_key);
  // The length is in bytes, after trimming: 15 is refused and 16 goes on to the service. Checking
  // first means an obviously cut-off value never costs a lookup.
  if (key.size() <= 15) {
    return Fail(output::ErrValidation(fmt::format(
        "--apikey value too short (got {} chars, expect a full zarn-* secret); pass --apikey-sid <apikey-...> "
        "directly if you only have the SID",
        key.size())));
  }
  auto sid = service.ResolveSID(ctx, key);
  if (sid) return sid;
  // An unknown key gets its own message with hints on what to try next. It shows only the key's
  // tail, so the full secret does not end up in terminal output or logs.
  if (IsError(sid.error(), apikey::ErrSIDNotFound())) {
    return Fail(output::ErrValidation(
        "zarnbff couldn't resolve API key (..." + keyTail(key) +
        ") for your account.\n  - if you copied the key from another account / project, switch to that profile and "
        "retry, or\n  - pass --apikey-sid <apikey-{ts}-{xxx}> if you already have the SID handy"));
  }
  return Fail(Wrap("resolve API key SID via zarnbff", sid.error()));
}

// An empty result means no project filter. The changed flag is needed because an absent --project
// and an explicit "--project=" both carry no usable value, yet the first falls back to the profile
// and the second asks for the whole account.
std::vector<std::string> resolveProjectsDefault(std::ostream& stderr_stream, const std::vector<std::string>& projects,
                                                bool changed, const core::CliConfig* cfg) {
  if (changed) {
    // Blank entries are dropped and the rest trimmed: {" a ", ""} becomes {"a"}, and a lone empty
    // value leaves the list empty.
    std::vector<std::string> out;
    for (const auto& p : projects) {
      if (!IsBlank(p)) out.push_back(Trimmed(p));
    }
    return out;
  }
  const std::string profile_project = cfg != nullptr ? Trimmed(cfg->ProjectName) : "";
  // A profile without a project, or with one that stands for the whole account, sets no filter and
  // prints no notice.
  if (profile_project.empty() || core::IsAccountWideProject(profile_project)) return {};
  stderr_stream << "--project not set; defaulting to profile project " << gofmt::Quote(profile_project)
                << " (pass --project=<id> to override, or --project= for account-wide)\n";
  return {profile_project};
}

// The partial failures decide whether anything is written; the row counts are only quoted in the
// text. Callers should pass a stream other than the one that carries the result, as listAndPrint
// does, so the output stays parseable.
void emitTruncationWarning(std::ostream& w, const billing::ListSplitBillDetailOutput& out) {
  if (out.PartialFailures.empty()) return;
  w << "\n"
    << fmt::format("[WARN] truncated/sample data — returned {} of {} total rows (is_truncated=true)\n", out.Returned,
                   out.TotalRecords);
  for (const auto& f : out.PartialFailures) {
    // Kept when a failure names neither a period nor a resource; otherwise whichever of the two is
    // present is shown, the period first.
    std::string where = "fan-out";
    if (!f.Period.empty() && !f.Resource.empty()) {
      where = "period=" + f.Period + " resource=" + f.Resource;
    } else if (!f.Period.empty()) {
      where = "period=" + f.Period;
    } else if (!f.Resource.empty()) {
      where = "resource=" + f.Resource;
    }
    w << "  - " << where << ": " << f.Reason << "\n";
  }
  w << "\n"
    << "Don't sum the returned items as the total. Pick what you actually need:\n"
    << "  • Want full row-level detail   → re-run with --output FILE     (lands JSON to disk; stdout shows metadata "
       "only)\n"
    << "  • Just need totals per key/EP  → re-run with --split-dim apikey|endpoint     (server-side aggregate; "
       "usually fits cap)\n"
    << "  • Scope down to one resource   → re-run with --endpoint <ep-...> / --apikey <zarn-...>\n"
    << "  • Force-stream into stdout     → re-run with --page-limit=N    (N suggested in partial_failures.reason; "
       "mind context size)\n";
}

// Copies flag values as they are, without trimming or checking; runList and its helpers do that.
// The names asked for here must match those declared in Shortcuts.
ListOptions bindListOptions(const common::RuntimeContext& rc) {
  ListOptions o{.start = rc.Str("start"),
                .end = rc.Str("end"),
                .day = rc.Str("day"),
                .interval = rc.Str("interval"),
                .endpoint = rc.Str("endpoint"),
                .apikey = rc.Str("apikey"),
                .apikey_sid = rc.Str("apikey-sid"),
                .split_dim = rc.Str("split-dim"),
                .products = rc.Strs("product"),
                .projects = rc.Strs("project"),
                .bill_categories = rc.Strs("bill-category"),
                .billing_modes = rc.Strs("billing-mode"),
                .project_changed = rc.FlagChanged("project"),
                .instance_no = rc.Str("instance-no"),
                .ignore_zero = rc.Bool("ignore-zero"),
                .mine = rc.Bool("mine"),
                .mine_by = rc.Str("mine-by"),
                .limit = rc.Int("limit"),
                .offset = rc.Int("offset"),
                .output = rc.Str("output"),
                .dry_run = rc.IsDryRun()};
  // The page settings are global flags, so they are stored only when the user gave them. Otherwise
  // the optionals stay empty and are later read as 0.
  if (rc.GlobalFlagChanged("page-limit")) o.page_limit = rc.Globals().PageLimit;
  if (rc.GlobalFlagChanged("page-delay")) o.page_delay = rc.Globals().PageDelay;
  return o;
}

// The order matters: flag checks that need no service come first, so a bad value is reported
// before any lookup or bill query.
Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps) {
  const std::string start = Trimmed(opts.start);
  if (start.empty()) return output::ErrValidation("--start is required (YYYY-MM)");
  if (Error err = validateLimitOffset(opts.limit, opts.offset)) return err;
  const std::string endpoint = Trimmed(opts.endpoint);
  const std::string api_key = Trimmed(opts.apikey);
  const std::string api_key_sid = Trimmed(opts.apikey_sid);
  // This may already write the account-wide notice, even if a later check then fails.
  if (Error err = resolveBillingScope(deps.Stderr(), endpoint, api_key, api_key_sid, opts.mine)) return err;
  auto dim = validateSplitDim(endpoint, api_key, api_key_sid, opts.split_dim);
  if (!dim) return dim.error();
  // A dry run names the file it would write and reads no bills.
  if (const std::string output = Trimmed(opts.output); opts.dry_run && !output.empty()) {
    return common::PrintWouldWrite(deps, output);
  }
  // Tested only after the dry-run exit above, which therefore works without a factory.
  if (deps.Factory() == nullptr) return Error::New("no factory for this command");
  auto svc = deps.Factory()->Service<billing::Service>();
  if (!svc) return svc.error();

  // A SID given by the user is taken as it is, with no lookup. Key and SID cannot both be set by
  // now, because resolveBillingScope has refused that pair.
  std::string sid = api_key_sid;
  if (!api_key.empty() && api_key_sid.empty()) {
    auto keys = deps.Factory()->Service<apikey::Service>();
    if (!keys) return keys.error();
    auto resolved = resolveAPIKeySIDWithSvc(ctx, **keys, api_key);
    if (!resolved) return resolved.error();
    sid = *resolved;
  }

  // The input takes the normalised dimension and trimmed start month, while the end month, day and
  // interval pass through as typed. Building it may also print the notice about the profile's
  // default project, which applies to --mine queries too. MaxPages is 0 when no page limit was
  // given.
  billing::ListSplitBillDetailInput input{
      .BillPeriod = start,
      .EndPeriod = opts.end,
      .Interval = opts.interval,
      .ExpenseDate = opts.day,
      .GroupBy = *dim,
      .Products = opts.products,
      .Projects = resolveProjectsDefault(deps.Stderr(), opts.projects, opts.project_changed, deps.Config()),
      .BillCategories = opts.bill_categories,
      .BillingModes = opts.billing_modes,
      .InstanceNo = opts.instance_no,
      .IgnoreZero = opts.ignore_zero,
      .MaxPages = opts.page_limit.value_or(0),
      .Limit = opts.limit,
      .Offset = opts.offset,
      .OutputFile = opts.output};
  // At most one of these two filters is set, as the scope check allows a single scope flag. If
  // neither is, the query stays account-wide unless --mine fills one in.
  if (!endpoint.empty()) input.EndpointIDs = {endpoint};
  if (!sid.empty()) input.APIKeySIDs = {sid};

  // The input is moved away here, so it must not be read after this call.
  if (opts.mine) return runMineList(ctx, opts, deps, **svc, std::move(input), endpoint, api_key, api_key_sid, *dim);
  return listAndPrint(ctx, deps, **svc, input);
}

// Describes the command and its flags as data and returns it as the group's only record. With a
// Service and no Path, it sits under the root word "billing".
std::vector<common::Shortcut> Shortcuts() {
  constexpr auto kStr = common::FlagType::kString;
  constexpr auto kBool = common::FlagType::kBool;
  constexpr auto kInt = common::FlagType::kInt;
  constexpr auto kList = common::FlagType::kStringSlice;
  common::Shortcut list;
  list.Kind = common::CommandKind::kStandard;
  list.Service = "billing";
  list.Command = "list";
  list.Description =
      "List ZARN split-bill detail (settlement amount × token usage) for a billing month or month range. Defaults to "
      "account-wide ZARN billing (Product auto-locked to ZARN series, excluding zarn_subscription); pass "
      "--endpoint/--apikey/--apikey-sid to drill down, --split-dim to slice account-wide totals by dimension, or "
      "--product to override/extend the product set.";
  // Each flag is read back by name in bindListOptions, so adding or renaming one means changing
  // both places, and the Type has to suit the getter used there: Str, Strs, Bool or Int.
  list.Flags = {
      {.Name = "start",
       .Desc = "Single billing month in YYYY-MM (max 24 months ago). Single month if used alone; pair with --end for a "
               "range. Required.",
       .Type = kStr,
       .Required = true},
      {.Name = "end",
       .Desc = "Range end month in YYYY-MM (inclusive). Omit for single-month query. Range capped at 24 months.",
       .Type = kStr},
      {.Name = "day",
       .Desc = "Filter to a specific YYYY-MM-DD within --start (perf hint upstream). Requires --interval=day or "
               "--interval=detail; incompatible with --end range",
       .Type = kStr},
      {.Name = "interval", .Desc = "Aggregation granularity: month (default) | day | detail", .Type = kStr},
      {.Name = "endpoint",
       .Desc = "Filter to a specific endpoint ID (ep-...). Mutually exclusive with --apikey/--apikey-sid.",
       .Type = kStr},
      {.Name = "apikey",
       .Desc = "Filter by API key value (zarn-...); shortcut auto-resolves it to apikey SID via zarnbff. Mutually "
               "exclusive with --endpoint/--apikey-sid.",
       .Type = kStr},
      {.Name = "apikey-sid",
       .Desc = "Filter by API key SID (apikey-{ts}-{xxx}; from `zarncli api apikey.list`). Skips zarnbff resolution. "
               "Mutually exclusive with --endpoint/--apikey.",
       .Type = kStr},
      {.Name = "split-dim",
       .Desc = "Slice account-wide billing by dimension: apikey | endpoint. Empty = account-level totals (default). "
               "Must match the implied dimension when --endpoint/--apikey/--apikey-sid is set.",
       .Type = kStr},
      {.Name = "product",
       .Desc = "Filter by Halvex product code (repeatable). Omit to see all products; the Product field on each "
               "returned row tells you the real codes available for this account.",
       .Type = kList},
      {.Name = "project",
       .Desc = "Filter by project ID (repeatable). Defaults to the profile's selected project when unset (skipped "
               "only when profile has no project / 'account-wide'); pass --project= to clear, or --project <id> to "
               "override.",
       .Type = kList},
      {.Name = "instance-no", .Desc = "Filter to a specific billing instance ID", .Type = kStr},
      {.Name = "bill-category",
       .Desc = "Filter by bill category (repeatable): consume-use, consume-new, consume-renew, consume-formalize, "
               "consume-modify, consume-trial, refund-terminate, refund-modify, transfer-manual, transfer-system",
       .Type = kList},
      {.Name = "billing-mode",
       .Desc = "Filter by billing mode (repeatable): 1 (subscription) | 2 (pay-as-you-go) | 3 (contract) | 4 "
               "(fulfillment)",
       .Type = kList},
      {.Name = "ignore-zero", .Desc = "Skip line items with discounted price = 0", .Type = kBool},
      {.Name = "mine",
       .Desc = "Limit to bills attributed to resources owned by the current SSO sub-user. --mine-by picks the "
               "attribution. Subscription and account-level bills (Vevud Iviv, Zidozi Ruro) have no owner and are "
               "excluded. Mutually exclusive with --endpoint, --apikey, --apikey-sid and --split-dim.",
       .Type = kBool},
      {.Name = "mine-by",
       .Desc = "Scope of --mine: endpoint (default, 'infra ownership' — total spend on endpoints I deployed, "
               "regardless of caller) | apikey (cost causation — bills caused by my API keys). The two views never "
               "overlap; don't add them up. The default matches `usage stats --mine-by`.",
       .Default = "endpoint",
       .Type = kStr},
      {.Name = "limit",
       .Desc = "Pagination mode: return at most N rows per wire call (1-300). With several months or --mine the "
               "limit applies to each piece, so up to limit × pieces rows come back; read is_truncated and "
               "partial_failures before summing.",
       .Type = kInt},
      {.Name = "offset",
       .Desc = "Pagination mode: skip N rows per wire call. Loop offset += limit until offset >= total_records "
               "(single fan-out) or use shell loop for multi fan-out.",
       .Type = kInt},
      {.Name = "output",
       .Desc = "Write the full Output (items + summary + partial_failures) to FILE as JSON; stdout shows metadata "
               "only (items omitted). The internal page cap then rises to 1000 pages (300,000 rows) unless the "
               "global --page-limit is given.",
       .Type = kStr},
  };
  // Joins the two steps into one handler: bindListOptions makes the options, and runList works
  // from those without seeing the flags.
  list.Execute = common::BindRun(bindListOptions, runList);
  return {list};
}

}  // namespace zarn::billingcmd
