#include "internal/apiclient/trace_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "base/core/strings.h"
#include "base/text/mask.h"

namespace zarn::apiclient {
namespace {

std::string Normalize(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Member names whose values are secrets, compared without case, "-" or "_".
bool IsSecretName(std::string_view name) {
  static const std::array<std::string_view, 12> kNames{
      "apikey",        "key",           "secretaccesskey", "secretkey",    "sessiontoken", "token",
      "authorization", "xsecuritytoken", "password",       "accesskeysecret", "clientsecret", "refreshtoken"};
  std::string n = Normalize(name);
  return std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

// A presigned URL: an http(s) URL whose query carries a signature.
std::string StripPresignedQuery(const std::string& s) {
  if (!s.starts_with("http://") && !s.starts_with("https://")) return s;
  auto q = s.find('?');
  if (q == std::string::npos) return s;
  if (LowerASCII(std::string_view(s).substr(q)).find("signature") == std::string::npos) return s;
  return s.substr(0, q);
}

// `secret`: the value sits under a secret's name (directly, or in a list).
nlohmann::json Mask(const nlohmann::json& v, bool secret = false) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, member] : v.items()) out[k] = Mask(member, IsSecretName(k));
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(Mask(e, secret));
    return out;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return secret ? text::MaskSecret(s, text::MaskRule::kMiddleChars) : StripPresignedQuery(s);
  }
  return v;
}

}  // namespace

nlohmann::json MaskTraceValue(const nlohmann::json& value) { return Mask(value); }

}  // namespace zarn::apiclient
