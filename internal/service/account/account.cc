/*
 * Asks the platform once whether the account is verified and reduces the reply to a flag and an
 * identity type; a failed call or missing result becomes an error.
 */
#include "internal/service/account/account.h"

#include "internal/apis/account/account.h"
#include "internal/apis/call.h"

namespace zarn::account {

Result<VerificationStatus> DescribeVerification(const Ctx& ctx, apis::RawInvoker& invoker) {
  auto resp = apis::Call(ctx, invoker, apis::account::GetVerifyInfo(), apis::account::GetVerifyInfoRequest{});
  if (!resp) return Fail(resp.error());
  if (!resp->Result) return Fail(std::string("account: GetVerifyInfo returned empty result"));
  return VerificationStatus{resp->Result->IsVerified, resp->Result->IdentityType};
}

}  // namespace zarn::account
