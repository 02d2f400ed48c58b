// How a key or secret is shown to people: one masker, with one named rule for
// each place that shows one. A new command picks the rule of the place it
// resembles; it does not write a masker of its own.
#pragma once

#include <string>
#include <string_view>

namespace zarn::text {

enum class MaskRule {
  // Stored profile keys (summaries, details, key choices, their errors):
  // counted in bytes, the result as long as the key. Up to 4 bytes: one "*"
  // each; 5 to 8: the first and last byte with "*" between; longer: the first
  // 3 and the last 4 bytes with "*" between. Not trimmed.
  kMiddle,
  // Secrets in a debug trace: kMiddle counted in characters, so a multi-byte
  // character is never cut and the result has the secret's character count.
  kMiddleChars,
  // `config show`: trimmed; longer than 8 bytes: the first 4, "****" and the
  // last 4; otherwise one "*" per byte (empty stays empty).
  kConfigSecret,
  // A key the API-key lookups could not match: trimmed; empty stays empty;
  // longer than 8 bytes: the first 4, "****" and the last 4; 5 to 8: the first
  // 4 and "****"; up to 4: "****", so a short key is never shown in part.
  kListedKey,
  // Credentials in `auth status` and `auth whoami`: trimmed; empty stays
  // empty; longer than 8 bytes: "****" and the last 4; otherwise "****".
  kLastFour,
};

// `value` as `rule` shows it.
std::string MaskSecret(std::string_view value, MaskRule rule);

}  // namespace zarn::text
