// What a [debug] trace may show of a value: secrets masked at any depth,
// presigned URLs without their query.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn::apiclient {

// The value with every string under a secret's name (ApiKey, Key,
// SecretAccessKey, SecretKey, SessionToken, Token, Authorization,
// X-Security-Token; compared without case, "-" or "_"), directly or in a
// list, masked, and the query of every presigned http(s) URL removed.
nlohmann::json MaskTraceValue(const nlohmann::json& value);
// An API key or secret shown as its first and last characters only: three
// and four of a secret longer than eight characters, one and one of five to
// eight, none of a shorter one.
std::string MaskSecret(std::string_view secret);

}  // namespace zarn::apiclient
