/*
 * Takes URLs apart and joins them through libcurl's URL parser, and prepares URLs for error texts.
 * Parsing and resolving each use a handle of their own for one call, so calls share no state.
 * Failures that quote a URL pass it through RedactURL first, which keeps passwords and query
 * values out of messages.
 */
#include "internal/httpx/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "internal/base/strings.h"
#include "internal/httpx/httpx.h"

namespace zarn::httpx {
namespace internal {

namespace {
// Frees the handle on every return path. Copying one would free it twice, so it stays a local.
struct URLHandle {
  CURLU* h = curl_url();
  ~URLHandle() { curl_url_cleanup(h); }
};

// One part of a parsed URL, or "" when absent.
std::string Part(CURLU* h, CURLUPart what) {
  char* out = nullptr;
  if (curl_url_get(h, what, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}
}  // namespace

Result<URLParts> ParseURL(std::string_view url) {
  URLHandle u;
  std::string text(url);
  // NON_SUPPORT_SCHEME lets us report the scheme ourselves instead of
  // libcurl's generic refusal.
  auto rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Fail("parse \"" + RedactURL(url) + "\": " + curl_url_strerror(rc));
  URLParts p;
  p.scheme = LowerASCII(Part(u.h, CURLUPART_SCHEME));
  p.host = LowerASCII(Part(u.h, CURLUPART_HOST));
  p.port = Part(u.h, CURLUPART_PORT);
  // An IPv6 host comes back in brackets; "[::1]" becomes "::1".
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  bool web = p.scheme == "http" || p.scheme == "https";
  if (web && p.host.empty()) return Fail("parse \"" + RedactURL(url) + "\": missing host");
  return p;
}

Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  URLHandle u;
  std::string b(base), r(ref);
  if (curl_url_set(u.h, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return Fail("parse \"" + RedactURL(base) + "\": invalid URL");
  }
  auto rc = curl_url_set(u.h, CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc != CURLUE_OK) return Fail(curl_url_strerror(rc));
  return Part(u.h, CURLUPART_URL);
}

// "POST" and "post" both give "Post".
std::string MethodWord(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    out.push_back(static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c)));
  }
  return out;
}

}  // namespace internal

std::string RedactURL(std::string_view url) {
  std::string s(url.substr(0, url.find_first_of("?#")));
  auto sep = s.find("://");
  if (sep != std::string::npos) {
    auto start = sep + 3;
    auto end = s.find('/', start);
    auto at = s.rfind('@', end == std::string::npos ? s.size() : end);
    if (at != std::string::npos && at >= start) s.erase(start, at + 1 - start);
  }
  return s;
}

}  // namespace zarn::httpx
