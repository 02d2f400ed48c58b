/*
 * Makes the one-time values of an OAuth sign-in from a random source passed in by the caller, so
 * tests can fix the bytes. A source that cannot deliver makes the whole call fail instead of
 * yielding a weak value.
 */
#include "internal/auth/pkce.h"

#include <openssl/sha.h>

#include "base/core/strings.h"
#include "internal/auth/base64.h"

namespace zarn::auth {
namespace {

Result<std::string> RandomBytes(const RandomSource& random, size_t n) {
  std::string out(n, '\0');
  if (!random.Fill({reinterpret_cast<uint8_t*>(out.data()), n})) return Fail("crypto/rand: no random bytes available");
  return out;
}

}  // namespace

std::string PKCEChallenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), Base64::kRawURL);
}

Result<PKCE> GeneratePKCE(const RandomSource& random) {
  auto raw = RandomBytes(random, 32);
  if (!raw) return Fail(raw.error());
  PKCE p;
  p.verifier = Base64Encode(*raw, Base64::kRawURL);
  // The hash is taken over the encoded verifier text, not the raw bytes, because that text is what
  // the service receives and hashes.
  p.challenge = PKCEChallenge(p.verifier);
  p.method = "S256";
  return p;
}

Result<std::string> GenerateState(const RandomSource& random) {
  auto raw = RandomBytes(random, 16);
  if (!raw) return Fail(raw.error());
  return HexEncode(*raw);
}

}  // namespace zarn::auth
