// Proof Key for Code Exchange ("S256") and the state of an OAuth sign-in:
// the tool is a public client and proves with the verifier that it asked for
// the code it exchanges; the state ties the answer to the request.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/core/random.h"

namespace zarn::auth {

struct PKCE {
  std::string verifier;   // 32 random bytes, URL-safe Base64 without padding
  std::string challenge;  // URL-safe Base64 without padding of SHA-256(verifier)
  std::string method;     // "S256"
};
Result<PKCE> GeneratePKCE(const RandomSource& random = *SystemRandom());
std::string PKCEChallenge(std::string_view verifier);
// 16 random bytes as 32 lower-case hex digits.
Result<std::string> GenerateState(const RandomSource& random = *SystemRandom());

}  // namespace zarn::auth
