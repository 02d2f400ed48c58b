// The plan commands of the `plans` shortcut group: `plans get` (which
// subscription plans the account holds), `plans model-list` (the models of
// one plan and the current selection), and `plans buy` and `plans renew`
// (orders paid at once from the account, behind an agreement gate).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::plans {

std::vector<common::Shortcut> Shortcuts();

Error runPlansGet(const Ctx& ctx, const common::Deps& deps);

// What `plans model-list` works from; the flag layer fills it.
struct ModelListOptions {
  std::string plan;  // --plan as given
};
ModelListOptions bindModelListOptions(const common::RuntimeContext& rc);
Error runPlansModelList(const Ctx& ctx, const ModelListOptions& opts, const common::Deps& deps);

// The --plan value lower-cased and trimmed; empty means "agent-plan-team";
// anything but the four plan keys is a validation error (exit 2).
Result<std::string> parseModelListPlan(std::string_view value);

// What `plans buy` works from; the flag layer fills it.
struct BuyOptions {
  std::string plan;                 // --plan as given
  std::string tier;                 // --type as given
  std::optional<int64_t> duration;  // --duration, when set
  std::optional<int64_t> quantity;  // --quantity, when set
  bool yes = false;                 // --yes
  bool dry_run = false;             // the global --dry-run
};
BuyOptions bindBuyOptions(const common::RuntimeContext& rc);
Error runPlansBuy(const Ctx& ctx, const BuyOptions& opts, const common::Deps& deps);

// The checked purchase: plan and tier lower-cased and trimmed, months 1..12,
// seats (0 for personal plans). Refusals are validation errors (exit 2).
struct BuyInput {
  std::string plan;
  std::string tier;
  int64_t duration = 1;
  int64_t quantity = 0;
};
Result<BuyInput> parseBuyInput(const BuyOptions& opts);

// What `plans renew` works from.
struct RenewOptions {
  std::string plan;                 // --plan as given
  std::optional<int64_t> duration;  // --duration, when set
  std::string seat_ids;             // --seat-ids as given
  bool yes = false;
  bool dry_run = false;
};
RenewOptions bindRenewOptions(const common::RuntimeContext& rc);
Error runPlansRenew(const Ctx& ctx, const RenewOptions& opts, const common::Deps& deps);

struct RenewInput {
  std::string plan;
  int64_t duration = 1;
  std::vector<std::string> seat_ids;  // team plans only
};
Result<RenewInput> parseRenewInput(const RenewOptions& opts);

}  // namespace zarn::plans
