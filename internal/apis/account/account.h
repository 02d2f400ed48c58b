// The account domain's operation table: the real-name verification of the
// account. The action goes over "zarn_action"; the platform client routes it
// to the account-verification service.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::account {

// No fields of its own: an empty object that the invoker completes with the
// profile's project.
using GetVerifyInfoRequest = EmptyRequest;

// Decoded leniently, like an identity project: a known member of the wrong
// type stays in Extra; Extra is never written back out.
struct GetVerifyInfoResult {
  bool IsVerified = false;
  std::string IdentityType;
  std::map<std::string, nlohmann::json> Extra;
};
ZARN_RECORD(GetVerifyInfoResult,
            ZARN_FIELD(IsVerified, "IsVerified"),
            ZARN_FIELD(IdentityType, "IdentityType"),
            ZARN_FIELD(Extra, "Extra", kSkip));
reflect::Value ZarnEncode(const GetVerifyInfoResult& r);
// Fails with "account: decode verify info: ..." when the value is not an object.
Error ZarnDecode(const nlohmann::json& j, GetVerifyInfoResult& out);

struct GetVerifyInfoEnvelope {
  std::optional<GetVerifyInfoResult> Result;
};
ZARN_RECORD(GetVerifyInfoEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// "account.get_verify_info" (zarn_action "GetVerifyInfo"), registered on first use.
const Operation<GetVerifyInfoRequest, GetVerifyInfoEnvelope>& GetVerifyInfo();

void RegisterOperations();

}  // namespace zarn::apis::account
