// `plans team seat-assign` and `plans team seat-list`.
#include "shortcuts/plans/team.h"

#include <limits>
#include <set>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/service/vevudiviv/order.h"
#include "internal/service/vevudiviv/vevudiviv.h"

namespace zarn::plans {
namespace {

// The --plan of a seat command: one of the two team keys, lower-cased and
// trimmed; `command` names the command in the refusal of a personal key.
Result<std::string> parseTeamPlanFlag(std::string_view value, std::string_view command) {
  // Normalised first, so " Agent-Plan-Team " passes the key checks below and callers get the
  // canonical form.
  std::string plan(TrimSpace(LowerASCII(value)));
  if (plan.empty()) return Fail(output::ErrValidation("--plan is required"));
  // Tested before the team check so that a misspelt name is told the valid keys; otherwise it
  // would be described as a plan that is not a team plan.
  if (!vevudiviv::IsPlanKey(plan)) {
    return Fail(output::ErrValidation("--plan must be one of agent-plan-team / coding-plan-team, got " +
                                      gofmt::Quote(plan)));
  }
  // Only the personal keys get this far and fail, for example "agent-plan".
  if (!vevudiviv::IsTeamPlan(plan)) {
    return Fail(output::ErrValidation("--plan " + gofmt::Quote(plan) + " is not a team plan; " + std::string(command) +
                                      " only supports agent-plan-team / coding-plan-team"));
  }
  return plan;
}

// An integer flag that, when set, must lie in [lo, hi].
Error checkSetRange(const std::optional<int64_t>& v, int64_t lo, int64_t hi, std::string_view message) {
  // An unset flag passes, and both bounds are allowed values. The number is appended directly, so
  // `message` has to end in "got " or similar.
  if (v && (*v < lo || *v > hi)) return output::ErrValidation(std::string(message) + std::to_string(*v));
  return {};
}

std::string seatIDsLimitMessage(size_t count) {
  // parseTeamRotateInput builds the same sentence itself, so new wording here does not reach that
  // command.
  return "--seat-ids exceeds single-call limit " + std::to_string(vevudiviv::kMaxSeatIDsPerCall) + " (got " +
         std::to_string(count) + ")";
}

}  // namespace

// Ends a batch in which some seats failed, with exit code 5 and the failures summed up as the
// hint. Callers print the full result first. The failure number is the size of `failed`: two
// entries and three successes give "rotate had 2 failure(s) (success=3)".
Error partialSeatsExit(std::string_view type, std::string_view what,
                       const std::vector<vevudiviv::AssignSeatFailedEntry>& failed, int64_t success_count) {
  return output::ErrWithHint(5, std::string(type),
                             std::string(what) + " had " + std::to_string(failed.size()) +
                                 " failure(s) (success=" + std::to_string(success_count) + ")",
                             vevudiviv::summarizeFailures(failed));
}

// Cuts at the first `=`, then cuts the right side at its first `:`, trimming each piece. " s1 = u1
// : bob " gives seat s1, user u1 and name bob; later separators stay in the last piece, so
// "s1=u1:a:b" gives the name "a:b".
Result<vevudiviv::AssignBinding> parseBindArg(std::string_view value) {
  const std::string text(TrimSpace(value));
  const std::string quoted = gofmt::Quote(text);
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    return Fail(output::ErrValidation("--bind " + quoted + " must be in the form seat-id=user-id[:user-name]"));
  }
  vevudiviv::AssignBinding b;
  b.SeatID = std::string(TrimSpace(std::string_view(text).substr(0, eq)));
  const std::string user(TrimSpace(std::string_view(text).substr(eq + 1)));
  // Looks at the whole right side, so "s1=" fails here, while "s1=:bob" passes with ":bob" and is
  // refused by the user-id check further down.
  if (b.SeatID.empty() || user.empty()) {
    return Fail(output::ErrValidation("--bind " + quoted + " must have non-empty seat-id and user-id on both sides of `=`"));
  }
  const size_t colon = user.find(':');
  if (colon == std::string::npos) {
    // Without a colon UserName stays empty, the same result as a trailing colon as in "s1=u1:".
    b.UserID = user;
    return b;
  }
  b.UserID = std::string(TrimSpace(std::string_view(user).substr(0, colon)));
  b.UserName = std::string(TrimSpace(std::string_view(user).substr(colon + 1)));
  if (b.UserID.empty()) return Fail(output::ErrValidation("--bind " + quoted + " has empty user-id (left side of `:`)"));
  return b;
}

Result<SeatAssignInput> parseSeatAssignInput(const SeatAssignOptions& opts) {
  SeatAssignInput in;
  auto plan = parseTeamPlanFlag(opts.plan, "seat-assign");
  if (!plan) return Fail(plan.error());
  in.plan = std::move(*plan);
  if (opts.binds.empty()) {
    return Fail(output::ErrValidation("--bind is required (use --bind seat-id=user-id, repeatable for batch)"));
  }
  // Holds the trimmed seat IDs seen so far, so "a=u1" and " a =u2" collide. Case is kept, which
  // makes "A" and "a" different seats.
  std::set<std::string> seats;
  for (const auto& value : opts.binds) {
    auto b = parseBindArg(value);
    if (!b) return Fail(b.error());
    // `second` is false when the ID was already in the set. The set stores its own copy, so the
    // binding can be moved away below.
    if (!seats.insert(b->SeatID).second) {
      return Fail(output::ErrValidation("--bind specifies SeatID " + gofmt::Quote(b->SeatID) +
                                        " more than once; server rejects duplicates"));
    }
    // Keeps the order of the command line, which the dry-run output shows as well.
    in.bindings.push_back(std::move(*b));
  }
  in.project_name = std::string(TrimSpace(opts.project_name));
  return in;
}

SeatAssignOptions bindSeatAssignOptions(const common::RuntimeContext& rc) {
  return {.plan = rc.Str("plan"),
          .binds = rc.Strs("bind"),
          .project_name = rc.Str("project-name"),
          .dry_run = rc.Globals().DryRun};
}

Error runPlansTeamSeatAssign(const Ctx& ctx, const SeatAssignOptions& opts, const common::Deps& deps) {
  auto in = parseSeatAssignInput(opts);
  if (!in) return in.error();
  // Follows the parsing, so a dry run reports the same input errors as a real run, but needs no
  // invoker.
  if (opts.dry_run) {
    nlohmann::json would = nlohmann::json::array();
    for (const auto& b : in->bindings) {
      // The JSON library reads a list of pairs that start with strings as an object, so each
      // binding becomes one object with three keys.
      would.push_back({{"seat_id", b.SeatID}, {"user_id", b.UserID}, {"user_name", b.UserName}});
    }
    return deps.Out(nlohmann::json{
        {"plan", in->plan}, {"project_name", in->project_name}, {"status", "dry_run"}, {"would_bind", would}});
  }
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return invoker.error();
  auto result = vevudiviv::AssignTeamSeats(ctx, **invoker, in->plan, in->bindings, in->project_name);
  if (!result) return Wrap("plans team seat-assign", result.error());
  // Printed even when some seats failed, since the others are already assigned; the non-zero exit
  // follows.
  if (Error err = deps.Out(*result)) return err;
  if (result->FailedCount > 0) {
    return partialSeatsExit("grant_seats_partial", "grant_seats", result->Failed, result->SuccessCount);
  }
  return {};
}

// Builds a query in which 0 or empty text stands for a filter that was not given. The range checks
// keep this unambiguous by refusing a 0 that the user typed, so they have to stay ahead of the
// value_or(0) lines.
Result<SeatListInput> parseSeatListInput(const SeatListOptions& opts) {
  SeatListInput in;
  auto plan = parseTeamPlanFlag(opts.plan, "seat-list");
  if (!plan) return Fail(plan.error());
  in.plan = std::move(*plan);
  auto& q = in.query;
  q.Tier = std::string(TrimSpace(LowerASCII(opts.tier)));
  // Depends on the plan and so needs in.plan to be set: "lite" is refused for agent-plan-team but
  // accepted for coding-plan-team. An empty tier skips the check.
  if (!q.Tier.empty() && !vevudiviv::TierAllowed(in.plan, q.Tier)) {
    return Fail(output::ErrValidation("--type " + gofmt::Quote(q.Tier) + " not allowed for --plan " +
                                      gofmt::Quote(in.plan) +
                                      " (agent-plan-team takes small/medium/large/max; coding-plan-team takes lite/pro)"));
  }
  // An empty list is accepted here, unlike in parseTeamRotateInput, because the IDs only narrow a
  // listing.
  q.SeatIDs = vevudiviv::splitSeatIDs(opts.seat_ids);
  if (q.SeatIDs.size() > vevudiviv::kMaxSeatIDsPerCall) {
    return Fail(output::ErrValidation(seatIDsLimitMessage(q.SeatIDs.size())));
  }
  // Trimmed but not lower-cased, unlike the tier, so the case of the name is preserved.
  q.UserName = std::string(TrimSpace(opts.user_name));
  if (Error err = checkSetRange(opts.seat_status, 1, 2, "--seat-status must be 1 (Idle) or 2 (Active), got ")) {
    return Fail(err);
  }
  if (Error err = checkSetRange(opts.billing_status, 1, 4,
                                "--billing-status must be 1 (Pending) / 2 (Running) / 3 (Expired) / 4 (Reclaimed), "
                                "got ")) {
    return Fail(err);
  }
  q.SeatStatus = opts.seat_status.value_or(0);
  q.BillingStatus = opts.billing_status.value_or(0);
  q.ProjectName = std::string(TrimSpace(opts.project_name));
  // No int64_t exceeds this, so for the paging flags only the lower bound can fail, and the
  // messages name only that one.
  constexpr int64_t kNoUpperBound = std::numeric_limits<int64_t>::max();
  if (Error err = checkSetRange(opts.page_number, 1, kNoUpperBound, "--page-number must be >= 1, got ")) return Fail(err);
  if (Error err = checkSetRange(opts.page_size, 1, kNoUpperBound, "--page-size must be >= 1, got ")) return Fail(err);
  q.PageNumber = opts.page_number.value_or(0);
  q.PageSize = opts.page_size.value_or(0);
  return in;
}

// OptionalInt keeps "not set" apart from 0, which parseSeatListInput relies on to refuse
// `--page-size 0` and still allow its absence.
SeatListOptions bindSeatListOptions(const common::RuntimeContext& rc) {
  return {.plan = rc.Str("plan"),
          .tier = rc.Str("type"),
          .seat_ids = rc.Str("seat-ids"),
          .user_name = rc.Str("user-name"),
          .seat_status = common::OptionalInt(rc, "seat-status"),
          .billing_status = common::OptionalInt(rc, "billing-status"),
          .project_name = rc.Str("project-name"),
          .page_number = common::OptionalInt(rc, "page-number"),
          .page_size = common::OptionalInt(rc, "page-size")};
}

Error runPlansTeamSeatList(const Ctx& ctx, const SeatListOptions& opts, const common::Deps& deps) {
  auto in = parseSeatListInput(opts);
  if (!in) return in.error();
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return invoker.error();
  auto result = vevudiviv::ListTeamSeats(ctx, **invoker, in->plan, in->query);
  if (!result) return Wrap("plans team seat-list", result.error());
  return deps.Out(*result);
}

// Builds the two seat commands; Path places them under `plans team`, and the binder given to
// BindRun must read flags by the names declared here.
std::vector<common::Shortcut> TeamShortcuts() {
  using common::IntFlag;
  using common::StringFlag;
  const std::string plan_help = "Plan name: agent-plan-team | coding-plan-team";
  const std::string project_help = "Project name (default: default)";

  common::Shortcut assign;
  assign.Kind = common::CommandKind::kStandard;
  assign.Path = {"plans", "team"};
  assign.Command = "seat-assign";
  assign.Description =
      "Assign (bind) enterprise plan seats to sub-users via GrantSeats — supports batch via repeated --bind";
  common::Flag bind = common::StringSliceFlag(
      "bind",
      "Seat-to-user binding (repeatable). Format: --bind seat-001=user-123  OR --bind seat-001=user-123:user-name "
      "(skips IAM lookup)");
  // Set before the flag list is built, because the list takes a copy of `bind` and a later change
  // would not reach it.
  bind.Required = true;
  assign.Flags = {StringFlag("plan", plan_help, true), bind, StringFlag("project-name", project_help)};
  assign.Execute = common::BindRun(bindSeatAssignOptions, runPlansTeamSeatAssign);

  common::Shortcut list;
  list.Kind = common::CommandKind::kStandard;
  list.Path = {"plans", "team"};
  list.Command = "seat-list";
  list.Description = "List enterprise plan seats (Vevud Iviv Team / Zidozi Ruro Team) with filters";
  // Only the plan is marked as required; the rest are filters or paging values that may be left
  // out.
  list.Flags = {
      StringFlag("plan", plan_help, true),
      StringFlag("type", "Tier filter: small/medium/large/max (agent-plan-team) | lite/pro (coding-plan-team)"),
      StringFlag("seat-ids", "Comma-separated seat IDs (max 1000), e.g. seat-001,seat-002"),
      StringFlag("user-name", "Filter by bound sub-user name"),
      IntFlag("seat-status", "Seat binding status: 1=Idle, 2=Active"),
      IntFlag("billing-status", "Billing status: 1=Pending, 2=Running, 3=Expired, 4=Reclaimed"),
      StringFlag("project-name", project_help),
      IntFlag("page-number", "Page number (>=1)"),
      IntFlag("page-size", "Page size"),
  };
  list.Execute = common::BindRun(bindSeatListOptions, runPlansTeamSeatList);
  return {assign, list};
}

}  // namespace zarn::plans
