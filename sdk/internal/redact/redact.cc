/*
 * Masks secrets in JSON values, queries and form bodies, with IsSecretName as the one test of a
 * name. MaskBody tries JSON first, then uses MaskQuery for text shaped like a form, and otherwise
 * returns the text as it came. JSON is walked recursively and changed in place, while a query is
 * rebuilt pair by pair.
 */
#include "sdk/internal/redact/redact.h"

#include <strings.h>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"

namespace halvex::redact {
namespace {

// The result tells MaskBody whether it can return the original bytes. Since |= does not
// short-circuit, siblings after a masked field are still visited.
template <class J>
bool MaskValue(J& v) {
  bool masked = false;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (IsSecretName(it.key()) && (it.value().is_string() || it.value().is_number())) {
        it.value() = std::string(kMask);
        masked = true;
      } else {
        masked |= MaskValue(it.value());
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) masked |= MaskValue(e);
  }
  return masked;
}

bool LooksLikeForm(std::string_view s) {
  if (s.empty() || s.find('=') == std::string_view::npos) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c == '{' || c == '[' || c == '"' || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "ApiKey",        "Key",       "SecretAccessKey", "SecretKey", "SessionToken",    "Token",
      "Authorization", "X-Security-Token", "Signature", "X-Signature", "Password",    "AccessKeySecret",
      "client_secret", "RefreshToken"};
  for (auto n : kNames) {
    // Comparing lengths first makes this a match of whole names, so "Tokens" does not match
    // "Token".
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return true;
  }
  return false;
}

std::string MaskQuery(std::string_view raw_query) {
  std::string out;
  size_t start = 0;
  // start may equal the size, so the empty pair after a final '&' is handled and "a=1&" keeps its
  // last byte.
  while (start <= raw_query.size()) {
    size_t amp = raw_query.find('&', start);
    std::string_view pair = raw_query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // For "&a=1" out is still empty at the second pair, and start > 0 is what keeps the leading
    // '&'.
    if (!out.empty() || start > 0) out += '&';
    if (eq != std::string_view::npos && IsSecretName(key)) {
      out += std::string(key) + "=" + std::string(kMask);
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string MaskBody(std::string_view body) {
  if (body.empty()) return "";
  auto doc = zarn::jsonx::ParseOrdered(body);
  if (doc) {
    if (!MaskValue(*doc)) return std::string(body);
    return zarn::jsonx::Write(*doc, {.indent = 0, .escape_html = false, .trailing_newline = false});
  }
  if (LooksLikeForm(body)) return MaskQuery(body);
  return std::string(body);
}

void MaskJSON(nlohmann::ordered_json& v) { MaskValue(v); }
void MaskJSON(nlohmann::json& v) { MaskValue(v); }

}  // namespace halvex::redact
