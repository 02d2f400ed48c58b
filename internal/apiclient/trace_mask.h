// What a [debug] trace may show of a value: secrets masked at any depth,
// presigned URLs without their query.
#pragma once

#include "base/core/json_library.h"

namespace zarn::apiclient {

// The value with every string under a secret's name (ApiKey, Key,
// SecretAccessKey, SecretKey, SessionToken, Token, Authorization,
// X-Security-Token; compared without case, "-" or "_"), directly or in a
// list, masked (text::MaskRule::kMiddleChars), and the query of every
// presigned http(s) URL removed.
nlohmann::json MaskTraceValue(const nlohmann::json& value);

}  // namespace zarn::apiclient
