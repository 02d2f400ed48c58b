// Whether the account has passed real-name verification.
#pragma once

#include <string>

#include "internal/apis/registry.h"
#include "base/core/ctx.h"
#include "base/core/error.h"

namespace zarn::account {

struct VerificationStatus {
  bool Verified = false;
  std::string IdentityType;
};

// One verification lookup; an answer without a result is an error.
Result<VerificationStatus> DescribeVerification(const Ctx& ctx, apis::RawInvoker& invoker);

}  // namespace zarn::account
