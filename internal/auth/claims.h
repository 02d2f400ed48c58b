// Facts about the signed-in user read from the two signed texts of the
// sign-in service, without checking any signature: the ID token (a JWT) and
// the STS session token (whose second segment is a protobuf message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::auth {

struct IDTokenClaims {
  std::string AccountID;  // "sub"
  std::string Name;       // "name", else "username"
  std::string UserID;     // decoded from "msg"; empty when it cannot be
  std::string Qrn;        // "qrn"

  // The qrn, trimmed, ends with ":root".
  bool IsRoot() const;
};

// The claims of an ID token. Neither the signature nor any time claim is
// checked.
Result<IDTokenClaims> ParseIDTokenClaims(std::string_view token);

// The user id (unsigned decimal) in field 6 of the session token's second
// segment.
Result<std::string> ParseUserIDFromSessionToken(std::string_view token);

}  // namespace zarn::auth
