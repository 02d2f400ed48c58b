#include "internal/apiclient/trace_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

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

// A scalar as the trace shows it; `secret`: it sits under a secret's name
// (directly, or in a list).
nlohmann::json MaskScalar(const nlohmann::json& v, bool secret) {
  if (!v.is_string()) return v;
  const auto& s = v.get_ref<const std::string&>();
  return secret ? text::MaskSecret(s, text::MaskRule::kMiddleChars) : StripPresignedQuery(s);
}

// A container of the value being copied, at the member `it`, and its copy,
// which gains no member while a member of it is open (so pointers to its
// members stay valid).
struct OpenContainer {
  nlohmann::json::const_iterator it, end;
  nlohmann::json* copy;
  bool secret;  // an array's elements sit under a secret's name
};

}  // namespace

// The copy is made without recursion, so that a value nested as deep as
// the JSON parser takes (10,000 levels) is traced on a thread with a small
// stack, as a fan-out's helpers have.
nlohmann::json MaskTraceValue(const nlohmann::json& value) {
  nlohmann::json out;
  std::vector<OpenContainer> open;
  const nlohmann::json* v = &value;
  nlohmann::json* slot = &out;
  bool secret = false;
  for (;;) {
    const bool container = v->is_object() || v->is_array();
    if (!container) {
      *slot = MaskScalar(*v, secret);
    } else {
      *slot = v->is_object() ? nlohmann::json::object() : nlohmann::json::array();
    }
    if (container && !v->empty()) {
      open.push_back({v->cbegin(), v->cend(), slot, secret});
    } else {
      // Every container whose last member this was is done.
      while (!open.empty() && ++open.back().it == open.back().end) open.pop_back();
      if (open.empty()) return out;
    }
    OpenContainer& top = open.back();
    v = &*top.it;
    if (top.copy->is_object()) {
      secret = IsSecretName(top.it.key());
      slot = &(*top.copy)[top.it.key()];
    } else {
      secret = top.secret;
      top.copy->push_back(nlohmann::json());
      slot = &top.copy->back();
    }
  }
}

}  // namespace zarn::apiclient
