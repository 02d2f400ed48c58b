// The team-seat and key-rotation commands of the `plans` group:
// `plans team seat-assign` (bind seats to sub-users), `plans team seat-list`
// (one page of a team plan's seats), `plans personal rotate-apikey` and
// `plans team rotate-apikey` (issue new plan keys, the old ones stop working
// at once). Seat assignment and team rotation print their result and exit
// with code 5 when the platform failed some of the seats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/vevudiviv/team.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::plans {

// The seat commands' and the rotations' records.
std::vector<common::Shortcut> TeamShortcuts();
std::vector<common::Shortcut> RotateShortcuts();

// The exit (code 5, `type`) of a call that failed some seats:
// "<what> had <n> failure(s) (success=<m>)", the failed seats as the hint.
Error partialSeatsExit(std::string_view type, std::string_view what,
                       const std::vector<vevudiviv::AssignSeatFailedEntry>& failed, int64_t success_count);

// --- plans team seat-assign ---

struct SeatAssignOptions {
  std::string plan;                // --plan as given
  std::vector<std::string> binds;  // each --bind, whole
  std::string project_name;        // the command's own --project-name
  bool dry_run = false;            // the global --dry-run
};
SeatAssignOptions bindSeatAssignOptions(const common::RuntimeContext& rc);
Error runPlansTeamSeatAssign(const Ctx& ctx, const SeatAssignOptions& opts, const common::Deps& deps);

struct SeatAssignInput {
  std::string plan;
  std::vector<vevudiviv::AssignBinding> bindings;
  std::string project_name;  // trimmed; empty when not given
};
Result<SeatAssignInput> parseSeatAssignInput(const SeatAssignOptions& opts);
// "seat=user-id" or "seat=user-id:user-name", each part trimmed; the name
// may itself hold ":" and may be empty (then it is looked up).
Result<vevudiviv::AssignBinding> parseBindArg(std::string_view value);

// --- plans team seat-list ---

struct SeatListOptions {
  std::string plan;
  std::string tier;  // --type
  std::string seat_ids;
  std::string user_name;
  std::optional<int64_t> seat_status;  // set on the command line only
  std::optional<int64_t> billing_status;
  std::string project_name;
  std::optional<int64_t> page_number;
  std::optional<int64_t> page_size;
};
SeatListOptions bindSeatListOptions(const common::RuntimeContext& rc);
Error runPlansTeamSeatList(const Ctx& ctx, const SeatListOptions& opts, const common::Deps& deps);

struct SeatListInput {
  std::string plan;
  vevudiviv::TeamSeatQuery query;
};
Result<SeatListInput> parseSeatListInput(const SeatListOptions& opts);

// --- plans personal rotate-apikey, plans team rotate-apikey ---

struct PersonalRotateOptions {
  bool yes = false;
  bool dry_run = false;
};
PersonalRotateOptions bindPersonalRotateOptions(const common::RuntimeContext& rc);
Error runPlansPersonalRotateAPIKey(const Ctx& ctx, const PersonalRotateOptions& opts, const common::Deps& deps);

struct TeamRotateOptions {
  std::string seat_ids;  // --seat-ids as given
  bool yes = false;
  bool dry_run = false;
};
TeamRotateOptions bindTeamRotateOptions(const common::RuntimeContext& rc);
Error runPlansTeamRotateAPIKey(const Ctx& ctx, const TeamRotateOptions& opts, const common::Deps& deps);

struct TeamRotateInput {
  std::vector<std::string> seat_ids;  // none for the scope "self"
  std::string scope;                  // "self" or "admin"
};
Result<TeamRotateInput> parseTeamRotateInput(const TeamRotateOptions& opts);

}  // namespace zarn::plans
