// `plans buy` and `plans renew`: without --yes (and without --dry-run) they
// only price the order and hand back the documents to accept with the exact
// command that places it; --dry-run prices it; --yes places it.

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/service/vevudiviv/order.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "shortcuts/plans/plans.h"

namespace zarn::plans {
namespace {

using nlohmann::json;

// Goes out as confirm_text. It tells the reader to rerun the command under next_step, so that key
// in the gate record must keep its name.
constexpr std::string_view kBuyConfirm =
    "下单将立即扣款 (IsAutoPay=true)。请把上述协议链接展示给最终用户, 在用户明确表示已阅读并同意后, 加 --yes "
    "重新执行下面的 next_step 命令。";
constexpr std::string_view kRenewConfirm =
    "续费将立即扣款 (IsAutoPay=true)。请把上述协议链接展示给最终用户, 在用户明确表示已阅读并同意后, 加 --yes "
    "重新执行下面的 next_step 命令。";

// Expects a plan already trimmed and lower-cased by the parse functions; the key itself is matched
// as it stands.
Error checkPlan(const std::string& plan) {
  if (plan.empty()) return output::ErrValidation("--plan is required");
  if (!vevudiviv::IsPlanKey(plan)) {
    return output::ErrValidation(
        "--plan must be one of agent-plan / coding-plan / agent-plan-team / coding-plan-team, got " +
        gofmt::Quote(plan));
  }
  return {};
}

// An absent flag means one month, whereas a typed 0 is refused. 1 and 12 are both accepted, 13 is
// not.
Result<int64_t> checkDuration(const std::optional<int64_t>& duration) {
  const int64_t months = duration.value_or(1);
  if (months < 1 || months > 12) return Fail(output::ErrValidation("--duration must be 1..12, got " + std::to_string(months)));
  return months;
}

// Starting from json::array() makes a plan without agreements print as [] rather than null.
json agreementsJSON(std::string_view plan, const Env& env) {
  json out = json::array();
  for (const auto& a : vevudiviv::AgreementsFor(plan, env)) out.push_back({{"title", a.Title}, {"url", a.URL}});
  return out;
}

// Places the order (or prices it under --dry-run) and prints the result;
// an unpaid order becomes the payment-failed exit.
Error placeOrPreview(const common::Deps& deps, std::string_view context, const Result<vevudiviv::BuyResult>& r) {
  if (r) return deps.Out(*r);
  // Tested before the general wrap, which would otherwise turn an unpaid order into an ordinary
  // failure. The order's result may be absent, in which case a null pointer is passed on.
  if (const auto* unpaid = AsError<vevudiviv::PaymentFailedError>(r.error())) {
    return vevudiviv::paymentFailedExit(unpaid->Result ? &*unpaid->Result : nullptr, deps.Environment());
  }
  return Wrap(context, r.error());
}

}  // namespace

// Works on the options alone, with no service call. Both missing-flag checks come before the plan
// is judged, so an unknown plan without a type is first told that --type is required.
Result<BuyInput> parseBuyInput(const BuyOptions& opts) {
  BuyInput in;
  // " Agent-Plan " becomes "agent-plan". The copy into a std::string is made while the lower-cased
  // temporary is still alive.
  in.plan = std::string(TrimSpace(LowerASCII(opts.plan)));
  in.tier = std::string(TrimSpace(LowerASCII(opts.tier)));
  if (in.plan.empty()) return Fail(output::ErrValidation("--plan is required"));
  if (in.tier.empty()) return Fail(output::ErrValidation("--type is required"));
  if (Error err = checkPlan(in.plan)) return Fail(err);
  // The tiers depend on the plan, so this runs only once the plan is known to be valid.
  if (!vevudiviv::TierAllowed(in.plan, in.tier)) {
    return Fail(output::ErrValidation("--type " + gofmt::Quote(in.tier) + " not allowed for --plan " +
                                      gofmt::Quote(in.plan) +
                                      " (agent-plan* takes small/medium/large/max; coding-plan* takes lite/pro)"));
  }
  auto months = checkDuration(opts.duration);
  if (!months) return Fail(months.error());
  in.duration = *months;
  // Seats belong to team plans only; for other plans `quantity` keeps its default. An absent
  // --quantity counts as 0 and is refused with "got 0".
  if (vevudiviv::IsTeamPlan(in.plan)) {
    const int64_t seats = opts.quantity.value_or(0);
    if (seats < 1) {
      return Fail(output::ErrValidation("--quantity is required for team plans (>= 1), got " + std::to_string(seats)));
    }
    in.quantity = seats;
  }
  return in;
}

Result<RenewInput> parseRenewInput(const RenewOptions& opts) {
  RenewInput in;
  in.plan = std::string(TrimSpace(LowerASCII(opts.plan)));
  if (Error err = checkPlan(in.plan)) return Fail(err);
  auto months = checkDuration(opts.duration);
  if (!months) return Fail(months.error());
  in.duration = *months;
  const std::string text(TrimSpace(opts.seat_ids));
  // Seat ids and team plans go together: ids on another plan are refused, and so is a team plan
  // without them.
  if (!vevudiviv::IsTeamPlan(in.plan)) {
    if (!text.empty()) {
      return Fail(output::ErrValidation("--seat-ids only applies to team plans (agent-plan-team / coding-plan-team)"));
    }
    return in;
  }
  if (text.empty()) {
    return Fail(output::ErrValidation(
        "--seat-ids is required for team plans (comma-separated, e.g. seat-001,seat-002)"));
  }
  in.seat_ids = vevudiviv::splitSeatIDs(text);
  // Text that is not blank can still split into no ids at all, which the earlier test does not
  // notice.
  if (in.seat_ids.empty()) {
    return Fail(output::ErrValidation("--seat-ids must contain at least one non-empty seat ID, got " +
                                      gofmt::Quote(text)));
  }
  return in;
}

// The optional integers keep "not given" apart from a typed 0. --yes belongs to the command, while
// the dry run is a global flag.
BuyOptions bindBuyOptions(const common::RuntimeContext& rc) {
  return {.plan = rc.Str("plan"),
          .tier = rc.Str("type"),
          .duration = common::OptionalInt(rc, "duration"),
          .quantity = common::OptionalInt(rc, "quantity"),
          .yes = rc.Bool("yes"),
          .dry_run = rc.Globals().DryRun};
}

RenewOptions bindRenewOptions(const common::RuntimeContext& rc) {
  return {.plan = rc.Str("plan"),
          .duration = common::OptionalInt(rc, "duration"),
          .seat_ids = rc.Str("seat-ids"),
          .yes = rc.Bool("yes"),
          .dry_run = rc.Globals().DryRun};
}

// The input is checked before an invoker is requested, so a wrong flag is reported first.
Error runPlansBuy(const Ctx& ctx, const BuyOptions& opts, const common::Deps& deps) {
  auto in = parseBuyInput(opts);
  if (!in) return in.error();
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return invoker.error();
  const bool team = vevudiviv::IsTeamPlan(in->plan);
  // dry_run is passed on unchanged, so with both --yes and --dry-run the order is only priced.
  if (opts.yes || opts.dry_run) {
    return placeOrPreview(deps, "plans buy",
                          vevudiviv::Buy(ctx, **invoker, in->plan, in->tier, in->duration, in->quantity, opts.dry_run));
  }
  // The last argument asks for a dry run. It must stay true: this path is taken without --yes, and
  // false would place the order.
  auto preview = vevudiviv::Buy(ctx, **invoker, in->plan, in->tier, in->duration, in->quantity, true);
  if (!preview) return Wrap("plans buy", preview.error());
  // Built from the parsed values, so defaults are spelled out: agent-plan with type small gives
  // "zarncli plans buy --plan agent-plan --type small --duration 1 --yes".
  std::string next = "zarncli plans buy --plan " + in->plan + " --type " + in->tier + " --duration " +
                     std::to_string(in->duration);
  if (team) next += " --quantity " + std::to_string(in->quantity);
  next += " --yes";
  json echo = {{"plan", in->plan}, {"tier", in->tier}, {"duration", in->duration}};
  if (team) echo["quantity"] = in->quantity;
  // Printed as a normal answer, not an error, so a caller has to read `status` to learn that
  // nothing has been ordered yet.
  json gate = {{"status", "agreement_required"},
               {"plan", in->plan},
               {"tier", in->tier},
               {"duration", in->duration},
               {"echo", echo},
               {"agreements", agreementsJSON(in->plan, deps.Environment())},
               {"confirm_text", kBuyConfirm},
               {"next_step", next},
               {"total_amount_cny", preview->TotalAmountCNY},
               {"original_amount_cny", preview->OriginalAmountCNY}};
  if (team) gate["quantity"] = in->quantity;
  return deps.Out(gate);
}

// Follows the same three paths as runPlansBuy, but there is no tier to give: it is known only from
// the priced preview.
Error runPlansRenew(const Ctx& ctx, const RenewOptions& opts, const common::Deps& deps) {
  auto in = parseRenewInput(opts);
  if (!in) return in.error();
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return invoker.error();
  const bool team = vevudiviv::IsTeamPlan(in->plan);
  // Here too a dry run prevails over --yes.
  if (opts.yes || opts.dry_run) {
    return placeOrPreview(deps, "plans renew",
                          vevudiviv::Renew(ctx, **invoker, in->plan, in->duration, in->seat_ids, opts.dry_run));
  }
  // Again a dry run only; the true must stay for the same reason as in runPlansBuy.
  auto preview = vevudiviv::Renew(ctx, **invoker, in->plan, in->duration, in->seat_ids, true);
  if (!preview) return Wrap("plans renew", preview.error());
  std::string next = "zarncli plans renew --plan " + in->plan + " --duration " + std::to_string(in->duration);
  // Joined with commas, the form --seat-ids takes, so seat-001 and seat-002 come back as the same
  // two ids when the command is run.
  if (team && !in->seat_ids.empty()) next += " --seat-ids " + Join(in->seat_ids, ",");
  next += " --yes";
  json echo = {{"plan", in->plan}, {"duration", in->duration}};
  // The tier is left out, here and in the gate, when the preview names none, so an empty string is
  // never printed for it.
  if (!preview->Tier.empty()) echo["tier"] = preview->Tier;
  if (team) echo["seat_ids"] = in->seat_ids;
  json gate = {{"status", "agreement_required"},
               {"plan", in->plan},
               {"duration", in->duration},
               {"echo", echo},
               {"agreements", agreementsJSON(in->plan, deps.Environment())},
               {"confirm_text", kRenewConfirm},
               {"next_step", next},
               {"total_amount_cny", preview->TotalAmountCNY},
               {"original_amount_cny", preview->OriginalAmountCNY}};
  if (!preview->Tier.empty()) gate["tier"] = preview->Tier;
  if (team) gate["seat_ids"] = in->seat_ids;
  return deps.Out(gate);
}

}  // namespace zarn::plans
