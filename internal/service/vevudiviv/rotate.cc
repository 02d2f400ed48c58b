/*
 * Replaces plan API keys and hands the new ones back to the caller. The personal path depends on
 * three calls in strict order: find the key's id under its scene, regenerate that key, then read
 * its raw value. The team path makes one regenerate call, either for named seats that pass a local
 * check or for the seat looked up as the caller's own. A failed call ends either path with an
 * error naming that step.
 */
#include "internal/service/vevudiviv/rotate.h"

#include <set>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/apikey/apikey.h"
#include "internal/apis/call.h"
#include "internal/apis/trade/trade.h"
#include "internal/service/vevudiviv/vevudiviv.h"

namespace zarn::vevudiviv {

ZARN_RECORD_CODEC(RotateResult);
ZARN_RECORD_CODEC(RotateSeatAPIKeyEntry);
ZARN_RECORD_CODEC(RotateTeamSeatAPIKeysResult);

// Built on first use, so it does not depend on the initialisation order of statics in other files.
// Callers can recognise it with IsError, as the test does.
const Error& ErrNoPersonalAPIKey() {
  static const Error err =
      Error::New("no Vevud Iviv 个人版 API Key found under scene " + gofmt::Quote(kPersonalKeyScene));
  return err;
}

const Error& ErrNoTeamSeat() {
  static const Error err = Error::New("no Vevud Iviv 企业版 seat bound to current identity");
  return err;
}

namespace {

namespace apikey = apis::apikey;
namespace trade = apis::trade;

// The id of the personal plan's key: the first key listed under its scene,
// whatever its status.
Result<int64_t> lookupVevudIvivPersonalKeyID(const Ctx& ctx, apis::RawInvoker& invoker) {
  apikey::ListApiKeysRequest req;
  apikey::ListApiKeyFilter filter;
  filter.Scene = std::string(kPersonalKeyScene);
  req.Filter = std::move(filter);
  auto resp = apis::Call(ctx, invoker, apikey::ListApiKeys(), req);
  if (!resp) return Fail(Wrap("ListApiKeys(scene=" + std::string(kPersonalKeyScene) + ")", resp.error()));
  // An answer without Result and an empty list both mean no key. This check must come before
  // front(), which is undefined on an empty vector.
  if (!resp->Result || resp->Result->Items.empty()) return Fail(ErrNoPersonalAPIKey());
  return resp->Result->Items.front().Id;
}

// Blank or repeated ids (compared trimmed) are refused: the platform would
// reject the whole call.
Error checkSeatIDs(const std::vector<std::string>& seat_ids) {
  std::set<std::string, std::less<>> seen;
  for (const auto& id : seat_ids) {
    std::string_view trimmed = TrimSpace(id);
    if (trimmed.empty()) return Error::New("RotateTeamSeatAPIKeys: SeatIDs contains empty entry");
    // The set holds the trimmed text, so " a" and "a " both become "a" and the second insertion
    // fails.
    if (!seen.emplace(trimmed).second) {
      return Error::New("RotateTeamSeatAPIKeys: duplicate SeatID " + gofmt::Quote(trimmed) + " in input");
    }
  }
  // A default Error tests false, which the caller reads as all ids accepted.
  return {};
}

}  // namespace

Result<RotateResult> RotateVevudIvivPersonalAPIKey(const Ctx& ctx, apis::RawInvoker& invoker) {
  auto id = lookupVevudIvivPersonalKeyID(ctx, invoker);
  if (!id) return Fail(id.error());

  apikey::UpdateApiKeyRequest update;
  update.Id = *id;
  update.Regen = true;
  if (auto r = apis::Call(ctx, invoker, apikey::UpdateApiKey(), update); !r) {
    return Fail(Wrap("UpdateApiKey", r.error()));
  }
  // From here on the old key no longer works.
  apikey::GetRawApiKeyRequest raw;
  // The id stays the same through the regeneration, so it also fetches the new value. If this read
  // fails, the regeneration has still happened, and running the function again regenerates once
  // more.
  raw.Id = *id;
  auto key = apis::Call(ctx, invoker, apikey::GetRawApiKey(), raw);
  if (!key) return Fail(Wrap("GetRawApiKey", key.error()));
  if (!key->Result || key->Result->ApiKey.empty()) {
    return Fail("GetRawApiKey: empty ApiKey in response (Id=" + std::to_string(*id) + ")");
  }
  return RotateResult{"success", *id, key->Result->ApiKey};
}

Result<RotateTeamSeatAPIKeysResult> RotateTeamSeatAPIKeys(const Ctx& ctx, apis::RawInvoker& invoker,
                                                          const std::vector<std::string>& seat_ids) {
  RotateTeamSeatAPIKeysResult out;
  trade::RegenerateEnterpriseZidoziRuroApikeyRequest req;
  if (!seat_ids.empty()) {
    if (Error err = checkSeatIDs(seat_ids)) return Fail(err);
    // The ids go out as the caller wrote them; trimming served only the check.
    req.SeatIDs = seat_ids;
    out.Scope = "admin";
  } else {
    // The lookup's error is passed on unwrapped.
    auto self = LookupSelfVevudIvivTeamSeatID(ctx, invoker);
    if (!self) return Fail(self.error());
    req.SeatIDs = {*self};
    out.Scope = "self";
  }
  auto resp = apis::Call(ctx, invoker, trade::RegenerateEnterpriseZidoziRuroApikey(), req);
  if (!resp) return Fail(Wrap("RegenerateEnterpriseZidoziRuroApikey", resp.error()));
  if (resp->Result) {
    for (const auto& s : resp->Result->SuccessItems) out.Success.push_back({s.SeatID, s.ApiKey, s.ApiKeySID});
    for (const auto& f : resp->Result->FailedItems) out.Failed.push_back({f.SeatID, f.FailedReason});
  }
  // Counted from the copied lists, so an answer without Result gives 0 and 0 and still succeeds.
  out.SuccessCount = static_cast<int64_t>(out.Success.size());
  out.FailedCount = static_cast<int64_t>(out.Failed.size());
  return out;
}

}  // namespace zarn::vevudiviv
