// Team seats: binding seats of a team plan to sub-users of the account (the
// user's login name looked up in the identity service when not given), one
// page of a team plan's seats, and the one-line summary of the seats a
// platform call failed for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"
#include "internal/service/vevudiviv/order.h"

namespace zarn::vevudiviv {

// One requested binding; UserName empty means "look it up by UserID".
struct AssignBinding {
  std::string SeatID;
  std::string UserID;  // the numeric id of the sub-user, as text
  std::string UserName;
};

// A seat the platform bound; the key it issued for the seat is printed
// whole, since handing it over is what the command is for.
struct AssignSeatSuccessEntry {
  std::string SeatID;
  std::string UserID;
  std::string ApiKeySID;
  std::string ApiKey;
};
ZARN_RECORD(AssignSeatSuccessEntry,
            ZARN_FIELD(SeatID, "seat_id"),
            ZARN_FIELD(UserID, "user_id", kOmitEmpty),
            ZARN_FIELD(ApiKeySID, "api_key_sid", kOmitEmpty),
            ZARN_FIELD(ApiKey, "api_key", kOmitEmpty));

// A seat the platform refused, with its reason when it gave one (also the
// failed entries of a seat key rotation).
struct AssignSeatFailedEntry {
  std::string SeatID;
  std::string Reason;
};
ZARN_RECORD(AssignSeatFailedEntry, ZARN_FIELD(SeatID, "seat_id"), ZARN_FIELD(Reason, "reason", kOmitEmpty));

struct AssignSeatsResult {
  PlanKey Plan;
  std::string ProjectName;  // the project sent
  int64_t SuccessCount = 0;
  int64_t FailedCount = 0;
  std::vector<AssignSeatSuccessEntry> Success;
  std::vector<AssignSeatFailedEntry> Failed;
};
ZARN_RECORD(AssignSeatsResult,
            ZARN_FIELD(Plan, "plan"),
            ZARN_FIELD(ProjectName, "project_name"),
            ZARN_FIELD(SuccessCount, "success_count"),
            ZARN_FIELD(FailedCount, "failed_count"),
            ZARN_FIELD(Success, "success"),
            ZARN_FIELD(Failed, "failed"));

// One seat of a listing, its statuses by name.
struct SeatListItem {
  std::string SeatID;
  std::string Tier;
  std::string SeatStatus;
  std::string BillingStatus;
  std::string UserID;
  std::string UserName;
  std::string ProjectName;
  std::string InstanceID;
  int64_t OrderTime = 0;
  int64_t ExpiredTime = 0;
  int64_t CreateTime = 0;
  int64_t UpdateTime = 0;
};
ZARN_RECORD(SeatListItem,
            ZARN_FIELD(SeatID, "seat_id"),
            ZARN_FIELD(Tier, "tier", kOmitEmpty),
            ZARN_FIELD(SeatStatus, "seat_status"),
            ZARN_FIELD(BillingStatus, "billing_status"),
            ZARN_FIELD(UserID, "user_id", kOmitEmpty),
            ZARN_FIELD(UserName, "user_name", kOmitEmpty),
            ZARN_FIELD(ProjectName, "project_name", kOmitEmpty),
            ZARN_FIELD(InstanceID, "instance_id", kOmitEmpty),
            ZARN_FIELD(OrderTime, "order_time", kOmitEmpty),
            ZARN_FIELD(ExpiredTime, "expired_time", kOmitEmpty),
            ZARN_FIELD(CreateTime, "create_time", kOmitEmpty),
            ZARN_FIELD(UpdateTime, "update_time", kOmitEmpty));

struct SeatListResult {
  PlanKey Plan;
  std::string Scene;  // the Vevud Iviv team's trade scene; none for the Zidozi Ruro team
  int64_t Total = 0;  // seats matching the filter over all pages
  std::vector<SeatListItem> Seats;
};
ZARN_RECORD(SeatListResult,
            ZARN_FIELD(Plan, "plan"),
            ZARN_FIELD(Scene, "scene", kOmitEmpty),
            ZARN_FIELD(Total, "total"),
            ZARN_FIELD(Seats, "seats"));

// The filters and page of a seat listing; an empty text or a 0 means "not
// given".
struct TeamSeatQuery {
  std::string Tier;
  std::vector<std::string> SeatIDs;
  std::string UserName;
  int64_t SeatStatus = 0;
  int64_t BillingStatus = 0;
  std::string ProjectName;  // "default" when empty
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
};

// The most seat ids one platform call takes.
inline constexpr size_t kMaxSeatIDsPerCall = 1000;

// Binds the seats in one GrantSeats call, in project `project` ("default"
// when empty). Bindings without a name get the login name of their user id
// from the account's user list, read at most once per call; a failed lookup
// sends nothing. Seats the platform refuses are in the result, not an error.
Result<AssignSeatsResult> AssignTeamSeats(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                          const std::vector<AssignBinding>& bindings, std::string_view project);

// One page of a team plan's seats.
Result<SeatListResult> ListTeamSeats(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                     const TeamSeatQuery& query);

// "Failed seats: <seat>: <reason or unknown>; ..." in list order; "" for none.
std::string summarizeFailures(const std::vector<AssignSeatFailedEntry>& failed);

}  // namespace zarn::vevudiviv
