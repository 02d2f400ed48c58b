// Base64 of the sign-in texts (PKCE values, pasted sign-in codes): the
// ground floor's codec under the names the sign-in code uses.
#pragma once

#include "base/text/base64.h"

namespace zarn::auth {

using text::Base64;
using text::Base64Decode;
using text::Base64Encode;

}  // namespace zarn::auth
