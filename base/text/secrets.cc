/*
 * Keeps secret values sorted by length and replaces them in text one after another, under a mutex
 * that adding and masking share.
 */
#include "base/text/secrets.h"

#include <algorithm>

#include "base/text/mask.h"

namespace zarn::text {

void SecretSet::Add(std::string_view value) {
  if (value.size() < kMinSecretBytes) return;
  std::lock_guard lock(mu_);
  if (std::ranges::find(values_, value) != values_.end()) return;
  // Inserting before the first shorter value keeps the order longest first; equal lengths stay in
  // order of arrival.
  auto at = std::ranges::find_if(values_, [&](const std::string& v) { return v.size() < value.size(); });
  values_.insert(at, std::string(value));
}

std::string SecretSet::Mask(std::string_view text) const {
  std::string out(text);
  std::lock_guard lock(mu_);
  for (const std::string& secret : values_) {
    std::string masked;
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      if (masked.empty()) masked = MaskSecret(secret, MaskRule::kMiddleChars);
      out.replace(at, secret.size(), masked);
      // Resumes after the replacement, so masked text isn't searched again for the same secret.
      at += masked.size();
    }
  }
  return out;
}

SecretSet& RunSecrets() {
  // Never destroyed: background senders may still add to it at exit.
  static auto* set = new SecretSet();
  return *set;
}

}  // namespace zarn::text
