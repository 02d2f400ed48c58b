// The `iam` shortcut group: `iam userid`, the IAM user ids behind user-name
// prefixes, or the signed-in identity's own.
#pragma once

#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::iamcmd {

std::vector<common::Shortcut> Shortcuts();

// What `iam userid` works from; the flag layer fills it.
struct UserIDOptions {
  std::string username;  // --username as given: comma-separated prefixes
};
UserIDOptions bindUserIDOptions(const common::RuntimeContext& rc);
Error runIAMUserID(const Ctx& ctx, const UserIDOptions& opts, const common::Deps& deps);

}  // namespace zarn::iamcmd
