// The secrets of a run known by their values, and the masker that hides
// them in text that came from outside. A peer's error message may echo what
// the request carried (a session token, an API key, a bearer token), under
// any name or none; masking by field names cannot see that, so every text
// the tool prints from a peer also passes here.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::text {

// A value shorter than this is never taken as a secret: masking it would
// garble ordinary words of the text, and no credential of the platform is
// that short.
inline constexpr size_t kMinSecretBytes = 8;

// A set of secret values; safe to use from several tasks at once.
class SecretSet {
 public:
  // Remembers `value` (ignored when shorter than kMinSecretBytes).
  void Add(std::string_view value);
  // `text` with every occurrence of a remembered value masked as a debug
  // trace masks a secret (MaskRule::kMiddleChars); longer values first, so
  // a secret that holds another is masked whole.
  std::string Mask(std::string_view text) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> values_;  // longest first, each once
};

// The secrets of this process's run: the credentials the HTTP layer has
// sent and the keys the signers used.
SecretSet& RunSecrets();

}  // namespace zarn::text
