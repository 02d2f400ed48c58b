// `usage balance`: what is left to the account from one of three angles,
// the free inference quota and resource packs per model, the media-asset
// library's quota, or the subscription plans' periods.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/core/saturating.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/httpx/httpx.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/errors.h"
#include "internal/output/exit.h"
#include "internal/service/mediaasset/mediaasset.h"
#include "internal/service/pricing/pricing.h"
#include "internal/service/usage/usage.h"
#include "shortcuts/usage/usage.h"

namespace zarn::usagecmd {
namespace {

// Applied when the requested page size is zero or negative.
constexpr int64_t kDefaultFreeQuotaPageSize = 20;
// Floor for the smaller page of a retry; a request already at or below it is repeated with its
// size unchanged.
constexpr int64_t kMinRetryPageSize = 10;
constexpr std::chrono::milliseconds kPricingRetryWait{250};

// Keeps fractions, unlike the resource pack figures, which are cut to whole numbers. Remaining is
// not read from the platform but worked out by freeQuotaRow.
struct FreeUsageView {
  double Total = 0;
  double Consumed = 0;
  double Remaining = 0;
};
ZARN_RECORD(FreeUsageView,
            ZARN_FIELD(Total, "total"),
            ZARN_FIELD(Consumed, "consumed"),
            ZARN_FIELD(Remaining, "remaining"));
ZARN_RECORD_CODEC(FreeUsageView);

// Whole-number figures that have passed through wholePackFigure, so they stay within the 64-bit
// range whatever the platform sent.
struct ResourcePackView {
  std::string Type;
  int64_t Total = 0;
  int64_t Consumed = 0;
  int64_t Remaining = 0;
  int64_t Reclaimed = 0;
  std::string SyncTime;
};
// Total, consumed and remaining are printed even at zero, since a zero there is an answer; a zero
// reclaimed figure or a blank sync time is left out.
ZARN_RECORD(ResourcePackView,
            ZARN_FIELD(Type, "type"),
            ZARN_FIELD(Total, "total"),
            ZARN_FIELD(Consumed, "consumed"),
            ZARN_FIELD(Remaining, "remaining"),
            ZARN_FIELD(Reclaimed, "reclaimed", kOmitEmpty),
            ZARN_FIELD(SyncTime, "sync_time", kOmitEmpty));
ZARN_RECORD_CODEC(ResourcePackView);

// One model's line in the free-quota listing. A row with neither FreeUsage nor ResourcePacks is
// built but then dropped by queryFreeQuotaBalance.
struct FreeQuotaRow {
  std::string Model;
  std::string DisplayName;
  std::string Vendor;
  std::string State;
  bool IsOverdue = false;
  // Optional so that a model without a free quota differs from one whose quota is zero; only the
  // former loses the key in the output.
  std::optional<FreeUsageView> FreeUsage;
  std::vector<ResourcePackView> ResourcePacks;
};
ZARN_RECORD(FreeQuotaRow,
            ZARN_FIELD(Model, "model"),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(Vendor, "vendor", kOmitEmpty),
            ZARN_FIELD(State, "state", kOmitEmpty),
            ZARN_FIELD(IsOverdue, "is_overdue", kOmitEmpty),
            ZARN_FIELD(FreeUsage, "free_usage", kOmitEmpty),
            ZARN_FIELD(ResourcePacks, "resource_packs", kOmitEmpty));
ZARN_RECORD_CODEC(FreeQuotaRow);

// The paging figures are copied from the service's reply and describe its listing before rows are
// dropped here, so TotalCount can exceed the number of Items even on a single page.
struct FreeQuotaBalanceOutput {
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  int64_t TotalCount = 0;
  std::vector<FreeQuotaRow> Items;
};
// The items field has no kOmitEmpty, so a page without rows still prints an empty list and callers
// can rely on the key.
ZARN_RECORD(FreeQuotaBalanceOutput,
            ZARN_FIELD(PageNumber, "page_number", kOmitEmpty),
            ZARN_FIELD(PageSize, "page_size", kOmitEmpty),
            ZARN_FIELD(TotalCount, "total_count", kOmitEmpty),
            ZARN_FIELD(Items, "items"));
ZARN_RECORD_CODEC(FreeQuotaBalanceOutput);

// Error belongs to a single row: a plan that could not be reported sits beside the others without
// failing the command.
struct PlanBalanceRow {
  std::string Product;
  std::string Edition;
  std::string Tier;
  std::string SeatID;
  std::vector<usage::PlanPeriod> Periods;
  std::string Error;
};
ZARN_RECORD(PlanBalanceRow,
            ZARN_FIELD(Product, "product"),
            ZARN_FIELD(Edition, "edition", kOmitEmpty),
            ZARN_FIELD(Tier, "tier", kOmitEmpty),
            ZARN_FIELD(SeatID, "seat_id", kOmitEmpty),
            ZARN_FIELD(Periods, "periods", kOmitEmpty),
            ZARN_FIELD(Error, "error", kOmitEmpty));
ZARN_RECORD_CODEC(PlanBalanceRow);

struct PlanBalanceOutput {
  ViewerIdentity Viewer;
  std::vector<PlanBalanceRow> Items;
};
ZARN_RECORD(PlanBalanceOutput, ZARN_FIELD(Viewer, "viewer"), ZARN_FIELD(Items, "items"));
ZARN_RECORD_CODEC(PlanBalanceOutput);

struct balanceTypeFlags {
  std::string_view type;
  std::vector<std::string_view> flags;
};

// Which flags belong to which --type, in the order they are checked.
const std::array<balanceTypeFlags, 3>& balanceFlagTable() {
  // Built once and handed out by reference, so pointers to its rows stay valid. Both
  // validateBalanceFlagScope and bindBalanceOptions walk it, and a new flag has to be listed here
  // to be scope-checked at all.
  static const std::array<balanceTypeFlags, 3> table = {{
      {"free-quota", {"model", "modality", "page-number", "page-size"}},
      {"media-asset", {"project"}},
      {"plan", {"product", "all", "seat"}},
  }};
  return table;
}

// Refuses a flag that was given but belongs to another type. Only the first such flag is named,
// following the order of opts.changed.
Error validateBalanceFlagScope(const BalanceOptions& opts) {
  const balanceTypeFlags* own = nullptr;
  for (const auto& row : balanceFlagTable()) {
    if (row.type == opts.type) own = &row;
  }
  // An unknown type passes here on purpose of order: runBalance goes on to report the type itself,
  // which is more useful than a complaint about one of its flags.
  if (own == nullptr) return {};
  for (const auto& name : opts.changed) {
    if (std::find(own->flags.begin(), own->flags.end(), name) != own->flags.end()) continue;
    return output::ErrValidation("--" + name + " is not valid for --type " + opts.type);
  }
  return {};
}

// A figure of a resource pack as a whole number: cut toward zero and held
// to the 64-bit range (NaN counts as 0), so an odd figure from the platform
// never becomes undefined behaviour.
int64_t wholePackFigure(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  // 2^63 is exact as a double while the largest int64 is not, so the upper test uses >= against
  // 2^63. The lower test uses a strict < because -2^63 itself fits. Infinities pass through trunc
  // unchanged and are caught by these two tests, before the cast that could not represent them.
  if (t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (t < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

// Maps one price-listing item to an output row, copying the names and deriving the remaining
// amounts.
FreeQuotaRow freeQuotaRow(const apis::model::ModelChargeItem& item) {
  FreeQuotaRow row{.Model = item.FoundationModelName,
                   .DisplayName = item.DisplayName,
                   .Vendor = item.VendorName,
                   .State = item.State,
                   .IsOverdue = item.IsOverdue};
  if (item.InferenceFreeUsage) {
    const auto& f = *item.InferenceFreeUsage;
    row.FreeUsage = FreeUsageView{.Total = f.Total, .Consumed = f.Consumed, .Remaining = f.Total - f.Consumed};
  }
  for (const auto& pack : item.ResourcePackItems) {
    const int64_t total = wholePackFigure(pack.Total), consumed = wholePackFigure(pack.Consumed);
    // Both figures are cut before the subtraction so that the printed numbers add up: 10.2 and 3.9
    // become 10 and 3 with 7 remaining, where subtracting first would give 6. SatSub holds the
    // difference at the range's ends, as two clamped figures can be too far apart.
    row.ResourcePacks.push_back({.Type = pack.Type,
                                 .Total = total,
                                 .Consumed = consumed,
                                 .Remaining = SatSub(total, consumed),
                                 .Reclaimed = wholePackFigure(pack.Reclaimed),
                                 .SyncTime = pack.SyncTime});
  }
  return row;
}

// Lists one page of models and keeps those with a free quota or packs. Paging happens at the
// service and dropping happens here, so a page can come back shorter than asked, or empty, without
// being the last.
Error queryFreeQuotaBalance(const Ctx& ctx, const common::Deps& deps, const BalanceOptions& opts,
                            const RetryWait& wait) {
  auto svc = deps.Factory()->Service<pricing::Service>();
  if (!svc) return svc.error();
  // Region and project stay empty: the profile's apply.
  pricing::ListPricingInput in{.ModelName = opts.model,
                               .Modality = opts.modality,
                               .PageNumber = opts.page_number,
                               .PageSize = opts.page_size > 0 ? opts.page_size : kDefaultFreeQuotaPageSize};
  auto listed = listPricingWithRetry(ctx, **svc, in, wait);
  if (!listed) return listed.error();
  FreeQuotaBalanceOutput out{
      .PageNumber = listed->PageNumber, .PageSize = listed->PageSize, .TotalCount = listed->TotalCount};
  // Items may be absent from the reply altogether; the output list then stays empty.
  if (listed->Items) {
    for (const auto& item : *listed->Items) {
      FreeQuotaRow row = freeQuotaRow(item);
      if (row.FreeUsage || !row.ResourcePacks.empty()) out.Items.push_back(std::move(row));
    }
  }
  return deps.Out(out);
}

Error queryMediaAssetBalance(const Ctx& ctx, const common::Deps& deps, const BalanceOptions& opts) {
  auto svc = deps.Factory()->Service<mediaasset::Service>();
  if (!svc) return svc.error();
  std::string project = opts.project;
  // An explicit --project wins and the profile's project is the fallback. With no loaded profile
  // the name stays empty and the request still goes out.
  if (project.empty() && deps.Config() != nullptr) project = std::string(TrimSpace(deps.Config()->ProjectName));
  mediaasset::GetAssetQuotaInput in{.ProjectName = project};
  auto out = (*svc)->GetAssetQuota(ctx, &in);
  if (!out) return Wrap("get asset quota", out.error());
  return deps.Out(*out);
}

// Takes the item by value so that its strings and periods can be moved into the row rather than
// copied.
PlanBalanceRow projectPlanBalanceRow(usage::PlanUsageItem item) {
  PlanBalanceRow row{.Product = std::move(item.Product),
                     .Edition = std::move(item.Edition),
                     .Tier = std::move(item.Tier),
                     .SeatID = std::move(item.SeatID),
                     .Periods = std::move(item.Periods),
                     .Error = std::move(item.Error)};
  // Reads row.Error and row.Periods because the item's own have just been moved from. The note is
  // added only when nothing else explains the row: an error from the service or any reported
  // period takes precedence over it.
  if (!item.Subscribed && row.Error.empty() && row.Periods.empty()) row.Error = "not subscribed";
  return row;
}

Error queryPlanBalance(const Ctx& ctx, const common::Deps& deps, const BalanceOptions& opts) {
  auto svc = usageService(deps);
  if (!svc) return svc.error();
  // Checked before the query, since viewerFromConfig below needs the profile and a request made
  // without it would be wasted.
  if (deps.Config() == nullptr) {
    return output::ErrValidation("active profile not loaded; run `zarncli auth status` to verify");
  }
  usage::QueryPlanUsageInput in{.Product = opts.product, .All = opts.all, .Seat = opts.seat};
  auto usage = (*svc)->QueryPlanUsage(ctx, &in);
  if (!usage) return usage.error();
  PlanBalanceOutput out{.Viewer = viewerFromConfig(deps.Config())};
  for (auto& item : usage->Items) out.Items.push_back(projectPlanBalanceRow(std::move(item)));
  return deps.Out(out);
}

}  // namespace

// Decides whether listPricingWithRetry may ask again. Typed deadline and timeout errors are
// recognised first; the rest is a case-sensitive search for known marks in the text and the
// platform code. A cancelled context matches none of them, so a user's interrupt is not retried.
bool isTransientPricingErr(const Error& err) {
  if (!err) return false;
  if (IsError(err, ErrDeadlineExceeded()) || httpx::IsTimeout(err)) return true;
  // InternalServiceError does not contain InternalError as a substring, so both need their own
  // entry.
  static constexpr std::string_view kMarks[] = {"context deadline exceeded", "Client.Timeout", "i/o timeout",
                                                "connection reset", "InternalServiceError", "InternalError",
                                                "ServiceUnavailable"};
  const std::string& text = err.Text();
  // The platform's error text carries its message but not its code, so the
  // code is looked at as well: "ServiceUnavailable" is a code first.
  const auto* platform = apis::AsResponseMetadataError(err);
  for (std::string_view mark : kMarks) {
    if (text.find(mark) != std::string::npos) return true;
    // The platform pointer is null for errors that did not come as a platform reply, such as a
    // dropped connection.
    if (platform != nullptr && platform->Code.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Makes at most two calls: success or a lasting failure is returned at once, and a transient
// failure leads to one pause and one more request with a smaller page where possible.
Result<pricing::ListPricingOutput> listPricingWithRetry(const Ctx& ctx, pricing::Service& svc,
                                                        const pricing::ListPricingInput& input,
                                                        const RetryWait& wait) {
  auto first = svc.ListPricing(ctx, &input);
  if (first || !isTransientPricingErr(first.error())) return first;
  // A caller's wait replaces the real pause, which lets tests run without sleeping. Either way,
  // false means the pause was cut short and no second request may follow.
  const bool waited = wait ? wait(ctx, kPricingRetryWait) : ctx.SleepFor(kPricingRetryWait);
  // An injected wait can return false while the context is still live, so ErrCanceled stands in to
  // keep the failure from carrying an empty error.
  if (!waited) return Fail(ctx.Err() ? ctx.Err() : ErrCanceled());
  pricing::ListPricingInput again = input;
  // Traced by size: 50 is retried with 25 and 21 with 10; 15 halves to 7, below the floor, so it
  // uses 10; 8 is left at 8 because raising it would ask for more than before.
  const int64_t half = input.PageSize / 2;
  if (half >= kMinRetryPageSize) {
    again.PageSize = half;
  } else if (input.PageSize > kMinRetryPageSize) {
    again.PageSize = kMinRetryPageSize;
  }
  // The second answer is final, whether it succeeded or failed in a transient way again.
  return svc.ListPricing(ctx, &again);
}

// Trims every text flag, so a value of only spaces counts as not given; case is kept, and types
// are later compared exactly.
BalanceOptions bindBalanceOptions(const common::RuntimeContext& rc) {
  BalanceOptions o{.type = std::string(TrimSpace(rc.Str("type"))),
                   .model = std::string(TrimSpace(rc.Str("model"))),
                   .modality = std::string(TrimSpace(rc.Str("modality"))),
                   .page_number = rc.Int("page-number"),
                   .page_size = rc.Int("page-size"),
                   .project = std::string(TrimSpace(rc.Str("project"))),
                   .product = std::string(TrimSpace(rc.Str("product"))),
                   .seat = std::string(TrimSpace(rc.Str("seat"))),
                   .all = rc.Bool("all")};
  // Walks the table rather than the command line, so changed follows table order and the flag
  // named in a scope error does not depend on how the user typed them. The type flag is in no row
  // and is never recorded.
  for (const auto& row : balanceFlagTable()) {
    for (std::string_view name : row.flags) {
      if (rc.FlagChanged(name)) o.changed.emplace_back(name);
    }
  }
  return o;
}

// Checks run from cheapest to costliest: the type, the flag scope, then the factory, so a mistyped
// command is refused before any service is made. The wait matters only to free-quota, the one
// query that retries.
Error runBalance(const Ctx& ctx, const BalanceOptions& opts, const common::Deps& deps, const RetryWait& wait) {
  if (opts.type.empty()) return output::ErrValidation("--type is required (free-quota | media-asset | plan)");
  if (Error err = validateBalanceFlagScope(opts)) return err;
  if (deps.Factory() == nullptr) return Error::New("no factory for this command");
  if (opts.type == "free-quota") return queryFreeQuotaBalance(ctx, deps, opts, wait);
  if (opts.type == "media-asset") return queryMediaAssetBalance(ctx, deps, opts);
  if (opts.type == "plan") return queryPlanBalance(ctx, deps, opts);
  // Reached only by a type that is not in the flag table, since validateBalanceFlagScope lets
  // those through.
  return output::ErrValidation("--type " + gofmt::Quote(opts.type) +
                               " invalid; want one of: free-quota | media-asset | plan");
}

// Declares the command and its flags. The names must match those read by bindBalanceOptions and
// listed in balanceFlagTable, as nothing ties the three together at compile time.
common::Shortcut balanceShortcut() {
  constexpr auto kStr = common::FlagType::kString;
  constexpr auto kBool = common::FlagType::kBool;
  constexpr auto kInt = common::FlagType::kInt;
  common::Shortcut balance;
  balance.Kind = common::CommandKind::kStandard;
  balance.Service = "usage";
  balance.Command = "balance";
  balance.Description =
      "Query account balance from one of three angles: free-quota (per-model 免费推理额度 / 资源包余额), media-asset "
      "(素材库 / 媒资库容量), plan (订阅套餐余额)";
  balance.Flags = {
      {.Name = "type", .Desc = "Balance type (required): free-quota | media-asset | plan", .Type = kStr, .Required = true},
      {.Name = "model",
       .Desc = "[free-quota] Filter to one foundation model; a custom model id (cm-...) is resolved to its base model",
       .Type = kStr},
      {.Name = "modality",
       .Desc = "[free-quota] FoundationModelDomain enum: LLM | ComputerVision | Audio | Embedding | Router (no aliases)",
       .Type = kStr},
      {.Name = "page-number", .Desc = "[free-quota] Page number (1-based)", .Type = kInt},
      {.Name = "page-size",
       .Desc = "[free-quota] Page size (default 20, lowered from 50 to keep the price listing within its time budget)",
       .Type = kInt},
      {.Name = "project", .Desc = "[media-asset] Project scope; defaults to active profile project", .Type = kStr},
      {.Name = "product", .Desc = "[plan] Plan id: agent-plan | coding-plan | agent-plan-team | coding-plan-team", .Type = kStr},
      {.Name = "all", .Desc = "[plan] Query all supported personal plans, even if not subscribed", .Type = kBool},
      {.Name = "seat", .Desc = "[plan] Filter to a specific SeatID (team-edition only)", .Type = kStr},
  };
  // The lambda is needed because BindRun passes three arguments while runBalance has a fourth, the
  // wait, which is left to its default here.
  balance.Execute = common::BindRun(
      bindBalanceOptions,
      [](const Ctx& ctx, const BalanceOptions& opts, const common::Deps& deps) { return runBalance(ctx, opts, deps); });
  return balance;
}

}  // namespace zarn::usagecmd
