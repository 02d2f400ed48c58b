/*
 * Builds the account table's single operation on first use and gives its result a hand-written
 * codec, while the envelope around it takes the macro's.
 */
#include "internal/apis/account/account.h"

#include "internal/apis/lenient.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::account {

const Operation<GetVerifyInfoRequest, GetVerifyInfoEnvelope>& GetVerifyInfo() {
  static const auto op = NewOperation<GetVerifyInfoRequest, GetVerifyInfoEnvelope>(
      "account.get_verify_info", Road::kZarnAction, "GetVerifyInfo");
  return op;
}

void RegisterOperations() { (void)GetVerifyInfo(); }

reflect::Value ZarnEncode(const GetVerifyInfoResult& r) { return reflect::internal::RecordToValue(r); }

Error ZarnDecode(const nlohmann::json& j, GetVerifyInfoResult& out) {
  auto members = DecodeLenient(j, "account: decode verify info",
                               {LenientField(out.IsVerified, "IsVerified"),
                                LenientField(out.IdentityType, "IdentityType")});
  // A value that is no object ends here, before Extra is assigned, so Extra keeps what the caller
  // passed in.
  if (!members) return members.error();
  out.Extra = std::move(*members);
  return {};
}

ZARN_RECORD_CODEC(GetVerifyInfoEnvelope);

}  // namespace zarn::apis::account
