/*
 * Splits, resolves and redacts URLs, the first two through libcurl's URL functions as reached
 * through LoadCurl. ParseURL and ResolveReference each make a handle of their own, so calls share
 * no parse state. Error texts that quote a URL pass it through RedactURL first, which keeps user
 * info, query and fragment out of them.
 */
#include "base/httpx/url.h"

#include <cctype>
#include <memory>

#include "base/core/strings.h"
#include "base/httpx/curl_api.h"
#include "base/httpx/httpx.h"

namespace zarn::httpx {
namespace internal {

namespace {
// Owns one CURLU for a scope. Copying is deleted because two copies would clean up the same
// handle; the function table is held by reference and must outlive this object.
struct URLHandle {
  explicit URLHandle(const CurlApi& api) : c(api), h(api.url()) {}
  ~URLHandle() { c.url_cleanup(h); }
  URLHandle(const URLHandle&) = delete;
  URLHandle& operator=(const URLHandle&) = delete;

  // One part of the parsed URL, or "" when absent.
  std::string Part(CURLUPart what) const {
    char* out = nullptr;
    if (c.url_get(h, what, &out, 0) != CURLUE_OK || !out) return {};
    std::string s(out);
    // libcurl allocated the text, so its own free releases it, after the copy is made.
    c.free(out);
    return s;
  }

  const CurlApi& c;
  CURLU* h;
};
}  // namespace

Result<URLParts> ParseURL(std::string_view url) {
  auto api = LoadCurl();
  if (!api) return Fail(api.error());
  URLHandle u(**api);
  std::string text(url);
  // NON_SUPPORT_SCHEME lets us report the scheme ourselves instead of
  // libcurl's generic refusal.
  auto rc = u.c.url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Fail("parse \"" + RedactURL(url) + "\": " + u.c.url_strerror(rc));
  URLParts p;
  p.scheme = LowerASCII(u.Part(CURLUPART_SCHEME));
  p.host = LowerASCII(u.Part(CURLUPART_HOST));
  p.port = u.Part(CURLUPART_PORT);
  // An IPv6 host comes back in brackets: "[::1]" is stored as "::1".
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  bool web = p.scheme == "http" || p.scheme == "https";
  if (web && p.host.empty()) return Fail("parse \"" + RedactURL(url) + "\": missing host");
  return p;
}

Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  auto api = LoadCurl();
  if (!api) return Fail(api.error());
  URLHandle u(**api);
  std::string b(base), r(ref);
  if (u.c.url_set(u.h, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return Fail("parse \"" + RedactURL(base) + "\": invalid URL");
  }
  auto rc = u.c.url_set(u.h, CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc != CURLUE_OK) return Fail(u.c.url_strerror(rc));
  return u.Part(CURLUPART_URL);
}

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
  // Cut first, so that an '@' or "://" inside a query is not taken for part of the authority.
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
