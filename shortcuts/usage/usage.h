// The `usage` commands: `usage plan` (how much of each subscription plan is
// used), `usage stats` (inference usage over a date range, optionally only
// what the signed-in sub-user owns), `usage plan-details` (the Vevud Iviv's
// per-model usage series), `usage seats` (every seat of a team plan) and
// `usage balance` (free quota, media-asset quota or plan balance).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/reflect/record.h"
#include "internal/core/config.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::usage { class Service; }
namespace zarn::pricing {
class Service;
struct ListPricingInput;
struct ListPricingOutput;
}  // namespace zarn::pricing

namespace zarn::usagecmd {

std::vector<common::Shortcut> Shortcuts();

// Who asked, as `usage plan` and the balance show it.
struct ViewerIdentity {
  std::string AuthMethod;
  bool IsRoot = false;
  std::string UserID;
  std::string UserName;
  std::string AccountID;
  std::string Profile;
  std::string Tenant;  // "halv", or "quenloft" for the maker's internal cloud
  std::string Region;
  std::string ProjectName;
};
ZARN_RECORD(ViewerIdentity,
            ZARN_FIELD(AuthMethod, "auth_method"),
            ZARN_FIELD(IsRoot, "is_root", kOmitEmpty),
            ZARN_FIELD(UserID, "user_id", kOmitEmpty),
            ZARN_FIELD(UserName, "user_name", kOmitEmpty),
            ZARN_FIELD(AccountID, "account_id", kOmitEmpty),
            ZARN_FIELD(Profile, "profile", kOmitEmpty),
            ZARN_FIELD(Tenant, "tenant", kOmitEmpty),
            ZARN_FIELD(Region, "region", kOmitEmpty),
            ZARN_FIELD(ProjectName, "project_name", kOmitEmpty));

// The viewer of a run's configuration (null: only auth_method "none").
ViewerIdentity viewerFromConfig(const core::CliConfig* config);

struct PlanOptions {
  std::string product;  // --product, trimmed
  bool all = false;     // --all
  std::string seat;     // --seat, trimmed
};
PlanOptions bindPlanOptions(const common::RuntimeContext& rc);
Error runPlan(const Ctx& ctx, const PlanOptions& opts, const common::Deps& deps);

struct StatsOptions {
  std::string start, end, interval, endpoint, model, apikey, apikey_suffix, by;
  bool mine = false;
  std::string mine_by;                       // as typed
  std::optional<bool> show_window_detail;    // only when given
  int64_t page_limit = 0, page_delay = 0;    // the global paging flags, when given
};
StatsOptions bindStatsOptions(const common::RuntimeContext& rc);
// `clock` gives today's local date when --end is empty.
Error runStats(const Ctx& ctx, const StatsOptions& opts, const common::Deps& deps, const Clock& clock);

struct PlanDetailsOptions {
  std::string start, end, interval, product;  // trimmed
  std::vector<std::string> models, seats, seat_user_ids, seat_user_names;
  bool all_seats = false;
};
PlanDetailsOptions bindPlanDetailsOptions(const common::RuntimeContext& rc);
Error runPlanDetails(const Ctx& ctx, const PlanDetailsOptions& opts, const common::Deps& deps);

// The factory's usage service (an error without a factory).
Result<std::shared_ptr<usage::Service>> usageService(const common::Deps& deps);

// --- usage seats (seats.cc) ---

struct SeatsOptions {
  std::string product, project, biz_info, seat_status, sort_by, sort_order;  // trimmed
  std::vector<std::string> billing_status, user_ids, user_names, seat_ids;   // as given
  int64_t page_size = 0, page_number = 0;
  bool with_usage = false;
};
SeatsOptions bindSeatsOptions(const common::RuntimeContext& rc);
Error runSeats(const Ctx& ctx, const SeatsOptions& opts, const common::Deps& deps);
common::Shortcut seatsShortcut();

// --- usage balance (balance.cc) ---

struct BalanceOptions {
  std::string type;  // trimmed
  // The flags of the per-type table that the user set, in table order.
  std::vector<std::string> changed;
  std::string model, modality;  // trimmed
  int64_t page_number = 0, page_size = 0;
  std::string project;          // trimmed
  std::string product, seat;    // trimmed
  bool all = false;
};
BalanceOptions bindBalanceOptions(const common::RuntimeContext& rc);
// `wait` is the pause before the retry of a transient price-listing failure
// (null: a sleep on the context).
using RetryWait = std::function<bool(const Ctx&, std::chrono::nanoseconds)>;
Error runBalance(const Ctx& ctx, const BalanceOptions& opts, const common::Deps& deps, const RetryWait& wait = {});
common::Shortcut balanceShortcut();

// The price listing, asked once more with a smaller page after a transient
// failure and a pause of 250 ms (`wait`; null: a sleep on the context).
Result<pricing::ListPricingOutput> listPricingWithRetry(const Ctx& ctx, pricing::Service& svc,
                                                        const pricing::ListPricingInput& input,
                                                        const RetryWait& wait = {});
// Whether a price-listing failure is worth one more try: a deadline, a
// network time-out, or a text that names a dropped connection or a busy
// service.
bool isTransientPricingErr(const Error& err);

// The visible ending of a masked key: the text after the last "*", or the
// whole trimmed text when it has none.
std::string extractSuffix(std::string_view key);

}  // namespace zarn::usagecmd
