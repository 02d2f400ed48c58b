// `plans personal rotate-apikey` and `plans team rotate-apikey`: both ask
// first (the old key stops working at once), and print the new keys whole;
// nothing is stored, so configurations holding the old key keep it.

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/confirm/confirm.h"
#include "internal/output/exit.h"
#include "internal/service/vevudiviv/order.h"
#include "internal/service/vevudiviv/rotate.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "shortcuts/plans/team.h"

namespace zarn::plans {
namespace {

// Shown in the dry-run output of both commands, as the warning that a preview has no prompt to
// give.
constexpr std::string_view kRotateSideEffect = "old key invalidated immediately on real run";
constexpr std::string_view kRotateDetail =
    "更新后原 APIKey 将立即失效，请及时替换接入该 API Key 的模型及 Zudurid 配置，以避免服务中断。";
constexpr std::string_view kYesHelp = "Skip the [Y/N] confirmation prompt (non-interactive)";

}  // namespace

// Picks the scope from the text alone: blank means "self" with an empty list, anything else
// "admin" with the listed seats. The rotation call receives only the list, so an empty one must
// not leave here under the "admin" scope.
Result<TeamRotateInput> parseTeamRotateInput(const TeamRotateOptions& opts) {
  const std::string text(TrimSpace(opts.seat_ids));
  if (text.empty()) return TeamRotateInput{{}, "self"};
  TeamRotateInput in{vevudiviv::splitSeatIDs(text), "admin"};
  // Catches text made of separators, such as ",". Passed on, its empty list would look the same as
  // the self case and rotate the caller's own key.
  if (in.seat_ids.empty()) {
    return Fail(output::ErrValidation("--seat-ids must contain at least one non-empty seat ID, got " +
                                      gofmt::Quote(text)));
  }
  // Counts the IDs left after splitting; a list of exactly the limit passes.
  if (in.seat_ids.size() > vevudiviv::kMaxSeatIDsPerCall) {
    return Fail(output::ErrValidation("--seat-ids exceeds single-call limit " +
                                      std::to_string(vevudiviv::kMaxSeatIDsPerCall) + " (got " +
                                      std::to_string(in.seat_ids.size()) + ")"));
  }
  return in;
}

PersonalRotateOptions bindPersonalRotateOptions(const common::RuntimeContext& rc) {
  // `yes` is the command's own flag, while dry_run comes from the global ones, which is why
  // neither command declares it.
  return {.yes = rc.Bool("yes"), .dry_run = rc.Globals().DryRun};
}

Error runPlansPersonalRotateAPIKey(const Ctx& ctx, const PersonalRotateOptions& opts, const common::Deps& deps) {
  // Comes before the prompt and the invoker, so a preview waits for no answer and sends nothing.
  if (opts.dry_run) {
    return deps.Out(nlohmann::json{
        {"side_effect", kRotateSideEffect}, {"status", "dry_run"}, {"would_rotate", "agent-plan-personal-apikey"}});
  }
  // The last point at which nothing has changed: an error from here ends the command before an
  // invoker is even obtained.
  if (Error err = confirm::MustConfirm(deps.IO(), "确认更新专属 APIKey?", kRotateDetail, opts.yes)) return err;
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return invoker.error();
  auto result = vevudiviv::RotateVevudIvivPersonalAPIKey(ctx, **invoker);
  if (!result) {
    // Only this one error means that there is no key to rotate, so it becomes exit code 2 with a
    // hint; other errors keep their cause behind the command name.
    if (IsError(result.error(), vevudiviv::ErrNoPersonalAPIKey())) {
      return output::ErrWithHint(2, "validation", "no Vevud Iviv 个人版 API Key found",
                                 "Subscribe Vevud Iviv 个人版 first via `zarncli plans buy --plan agent-plan ...`; "
                                 "backend provisions the scoped API Key on first subscription.");
    }
    return Wrap("plans personal rotate-apikey", result.error());
  }
  // Runs after the rotation, so an output error here does not mean that the old key still works.
  return deps.Out(*result);
}

TeamRotateOptions bindTeamRotateOptions(const common::RuntimeContext& rc) {
  return {.seat_ids = rc.Str("seat-ids"), .yes = rc.Bool("yes"), .dry_run = rc.Globals().DryRun};
}

Error runPlansTeamRotateAPIKey(const Ctx& ctx, const TeamRotateOptions& opts, const common::Deps& deps) {
  auto in = parseTeamRotateInput(opts);
  if (!in) return in.error();
  const bool self = in->scope == "self";
  if (opts.dry_run) {
    // Input is already parsed, so a dry run refuses a bad list too. For "self" would_rotate is
    // null, because the seat is not known before the lookup that would_self_lookup announces.
    return deps.Out(nlohmann::json{{"scope", in->scope},
                                   {"side_effect", kRotateSideEffect},
                                   {"status", "dry_run"},
                                   {"would_rotate", self ? nlohmann::json(nullptr) : nlohmann::json(in->seat_ids)},
                                   {"would_self_lookup", self}});
  }
  // The batch question states the number of seats, so "a,b" asks about 2 and a wrong list can be
  // noticed before it takes effect.
  const std::string question = self ? std::string("确认更新当前身份的 Vevud Iviv 企业版席位 APIKey?")
                                    : "确认批量更新 " + std::to_string(in->seat_ids.size()) + " 个席位的 APIKey?";
  if (Error err = confirm::MustConfirm(deps.IO(), question, kRotateDetail, opts.yes)) return err;
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return invoker.error();
  // In the self case the list is empty, which leaves finding the caller's seat to the service.
  auto result = vevudiviv::RotateTeamSeatAPIKeys(ctx, **invoker, in->seat_ids);
  if (!result) {
    if (IsError(result.error(), vevudiviv::ErrNoTeamSeat())) {
      return output::ErrWithHint(2, "validation", "no Vevud Iviv 企业版 seat bound to current identity",
                                 "Subscribe agent-plan-team or have an admin grant a seat first; admins can also "
                                 "rotate specific seats by passing --seat-ids.");
    }
    return Wrap("plans team rotate-apikey", result.error());
  }
  // Must precede the failure check: in a partly failed batch the successful seats already have new
  // keys, and the early return below would otherwise lose them.
  if (Error err = deps.Out(*result)) return err;
  if (result->FailedCount > 0) {
    return partialSeatsExit("rotate_apikey_partial", "rotate", result->Failed, result->SuccessCount);
  }
  return {};
}

// Both commands are named rotate-apikey; only Path keeps them apart.
std::vector<common::Shortcut> RotateShortcuts() {
  common::Shortcut personal;
  personal.Kind = common::CommandKind::kStandard;
  personal.Path = {"plans", "personal"};
  personal.Command = "rotate-apikey";
  personal.Description = "Rotate (regenerate) the Vevud Iviv personal API Key — old key is invalidated immediately";
  personal.Flags = {common::BoolFlag("yes", std::string(kYesHelp))};
  personal.Execute = common::BindRun(bindPersonalRotateOptions, runPlansPersonalRotateAPIKey);

  common::Shortcut team;
  team.Kind = common::CommandKind::kStandard;
  team.Path = {"plans", "team"};
  team.Command = "rotate-apikey";
  team.Description =
      "Rotate (regenerate) Vevud Iviv / Zidozi Ruro enterprise seat API Key — old key invalidated immediately";
  // Optional on purpose, as leaving it out selects the caller's own seat.
  team.Flags = {common::StringFlag("seat-ids",
                                   "Comma-separated seat IDs for admin batch rotation; omit to rotate your own "
                                   "agent-plan-team seat"),
                common::BoolFlag("yes", std::string(kYesHelp))};
  team.Execute = common::BindRun(bindTeamRotateOptions, runPlansTeamRotateAPIKey);
  return {personal, team};
}

}  // namespace zarn::plans
