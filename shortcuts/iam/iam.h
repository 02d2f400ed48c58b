// The `iam` shortcut group: `iam userid`, the IAM user ids behind user-name
// prefixes, or the signed-in identity's own.
#pragma once

#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::iamcmd {

std::vector<common::Shortcut> Shortcuts();

// The execute function of `iam userid`.
Error runIAMUserID(const Ctx& ctx, common::RuntimeContext& rc);

}  // namespace zarn::iamcmd
