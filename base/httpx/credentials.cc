#include "base/httpx/credentials.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/core/strings.h"
#include "base/url/url.h"

namespace zarn::httpx {
namespace {

bool NameHasAny(std::string_view name, std::span<const std::string_view> parts) {
  const std::string n = LowerASCII(name);
  return std::ranges::any_of(parts, [&](std::string_view p) { return n.find(p) != std::string::npos; });
}

// Names whose values are the secret itself.
bool IsSecretValueName(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kParts{"token", "secret", "apikey", "api-key", "api_key", "password"};
  return NameHasAny(name, kParts);
}

void RememberAuthorization(std::string_view value, text::SecretSet& secrets) {
  value = TrimSpace(value);
  const size_t space = value.find(' ');
  if (space == std::string_view::npos) {
    secrets.Add(value);  // a bare key
    return;
  }
  // One token ("Bearer <token>", "Basic <base64>"), padding at most at its
  // end; parameters ("a=b, c=d") are a signature's.
  std::string_view credential = TrimSpace(value.substr(space + 1));
  std::string_view body = credential.substr(0, credential.find_last_not_of('=') + 1);
  if (body.find_first_of(" \t,=") != std::string_view::npos) return;
  secrets.Add(credential);
}

void RememberQuery(std::string_view raw_url, text::SecretSet& secrets) {
  auto u = url::ParseURL(raw_url);
  if (!u || u->RawQuery.empty()) return;
  std::string_view query = u->RawQuery;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = url::QueryUnescape(pair.substr(0, eq));
    if (!name || !IsSecretValueName(*name)) continue;
    std::string_view written = pair.substr(eq + 1);
    secrets.Add(written);
    if (auto decoded = url::QueryUnescape(written)) secrets.Add(*decoded);
  }
}

}  // namespace

bool IsCredentialHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kExact{"authorization", "proxy-authorization", "www-authenticate",
                                                          "cookie", "cookie2"};
  static constexpr std::array<std::string_view, 9> kParts{"token",  "secret",  "signature", "credential", "apikey",
                                                          "api-key", "api_key", "session",   "password"};
  const std::string n = LowerASCII(name);
  return std::ranges::find(kExact, n) != kExact.end() || NameHasAny(n, kParts);
}

void RememberCredentials(const Request& req, text::SecretSet& secrets) {
  for (const auto& [name, value] : req.header.Fields()) {
    const std::string n = LowerASCII(name);
    if (n == "authorization" || n == "proxy-authorization") {
      RememberAuthorization(value, secrets);
    } else if (IsSecretValueName(n)) {
      secrets.Add(value);
    }
  }
  RememberQuery(req.url, secrets);
}

}  // namespace zarn::httpx
