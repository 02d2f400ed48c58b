// The shared text helpers under this package's name, for callers that still
// spell them auth::TrimSpace and auth::ParseInt64.
#pragma once

#include "internal/base/strings.h"

namespace zarn::auth {

using ::zarn::ParseInt64;
using ::zarn::TrimSpace;

}  // namespace zarn::auth
