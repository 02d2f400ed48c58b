// Facts about the signed-in user read from the two signed texts of the
// sign-in service, without checking any signature: the ID token (a JWT) and
// the STS session token (whose second segment is a protobuf message).
#pragma once

#include <cstdint>
#include <optional>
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

// --- Internals, exposed for tests. ---

// The user id inside the "msg" claim: Base64 of a gzip stream of a protobuf
// message whose field 2 is the user info, whose field 2 is the user id. A
// stream that inflates past 64 KiB is refused.
Result<int64_t> parseUserIDFromMsg(std::string_view msg);

// Protobuf wire-format walk over the outermost fields of `bytes`: the first
// varint (or length-delimited) field with the wanted number. Never reads
// past the end; a malformed field ends the walk without a match.
std::optional<uint64_t> pbFindVarintField(std::string_view bytes, uint64_t field);
std::optional<std::string_view> pbFindLenField(std::string_view bytes, uint64_t field);

}  // namespace zarn::auth
