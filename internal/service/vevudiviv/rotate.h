// Plan API-key rotation: the platform issues a new key and the old one stops
// working at once. The personal Vevud Iviv's key is an ordinary API key of
// the account marked with the plan's scene; team seats' keys are rotated
// through the trade action, for the caller's own seat or for named seats.
// New keys are returned whole and stored nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"
#include "internal/service/vevudiviv/team.h"

namespace zarn::vevudiviv {

// The API-key scene of the personal Vevud Iviv's key.
inline constexpr std::string_view kPersonalKeyScene = "RealVevudIvivPersonal";

struct RotateResult {
  std::string Status;  // "success"
  int64_t KeyID = 0;
  std::string ApiKey;  // the new key in clear
};
ZARN_RECORD(RotateResult,
            ZARN_FIELD(Status, "status"),
            ZARN_FIELD(KeyID, "key_id"),
            ZARN_FIELD(ApiKey, "api_key"));

struct RotateSeatAPIKeyEntry {
  std::string SeatID;
  std::string ApiKey;  // the seat's new key in clear
  std::string ApiKeySID;
};
ZARN_RECORD(RotateSeatAPIKeyEntry,
            ZARN_FIELD(SeatID, "seat_id"),
            ZARN_FIELD(ApiKey, "api_key"),
            ZARN_FIELD(ApiKeySID, "api_key_sid", kOmitEmpty));

struct RotateTeamSeatAPIKeysResult {
  std::string Scope;  // "self" (the caller's own seat) or "admin" (named seats)
  int64_t SuccessCount = 0;
  int64_t FailedCount = 0;
  std::vector<RotateSeatAPIKeyEntry> Success;
  std::vector<AssignSeatFailedEntry> Failed;
};
ZARN_RECORD(RotateTeamSeatAPIKeysResult,
            ZARN_FIELD(Scope, "scope"),
            ZARN_FIELD(SuccessCount, "success_count"),
            ZARN_FIELD(FailedCount, "failed_count"),
            ZARN_FIELD(Success, "success"),
            ZARN_FIELD(Failed, "failed"));

// Regenerates the personal Vevud Iviv's key (the first one listed under its
// scene) and reads the new key back. ErrNoPersonalAPIKey() when there is none.
Result<RotateResult> RotateVevudIvivPersonalAPIKey(const Ctx& ctx, apis::RawInvoker& invoker);

// Regenerates the keys of `seat_ids` in one call, or with none the key of the
// caller's own Vevud Iviv team seat (ErrNoTeamSeat() when there is none).
// Blank or repeated ids are refused before anything is sent; seats the
// platform refuses are in the result, not an error.
Result<RotateTeamSeatAPIKeysResult> RotateTeamSeatAPIKeys(const Ctx& ctx, apis::RawInvoker& invoker,
                                                          const std::vector<std::string>& seat_ids);

}  // namespace zarn::vevudiviv
