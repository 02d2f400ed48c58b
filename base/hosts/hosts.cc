#include "base/hosts/hosts.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/core/strings.h"

namespace zarn::hosts {

namespace {

constexpr std::array kAll{kSignIn,        kOpenAPIHost,        kOpenAPISuffix,   kDualStackSuffix,
                          kGatewayDomain, kIAMHost,            kConsole,         kConsoleDomain,
                          kPreSign,       kDataPlane,          kCollector,       kRegistry,
                          kObjectStorage, kObjectStorageControl, kObjectStorageS3, kObjectStorageS3Internal,
                          kLogService,    kMetricsWrite,       kDatasetSearchMCP, kContextDBMCP,
                          kMCPServerRepo, kSkillsCollection};

bool IsTemplate(Kind k) { return k == Kind::kURLTemplate || k == Kind::kHostTemplate; }
bool IsURLKind(Kind k) { return k == Kind::kURL || k == Kind::kURLTemplate; }

// Host names, IP literals and ports only; templates may hold "{region}".
bool IsBareHost(std::string_view h, bool allow_template) {
  if (h.empty()) return false;
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']' || c == '_';
    if (allow_template && (c == '{' || c == '}')) ok = true;
    if (!ok) return false;
  }
  return true;
}

// Splits "scheme://authority/rest" into scheme and host (no port, no
// brackets). Empty scheme when there is no "://".
struct URLParts {
  std::string scheme;
  std::string host;
  bool has_path = false;
};

URLParts SplitURL(std::string_view url) {
  URLParts p;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return p;
  p.scheme = LowerASCII(url.substr(0, sep));
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  p.has_path = end != std::string_view::npos;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    p.host = std::string(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    p.host = std::string(authority.substr(0, authority.find(':')));
  }
  return p;
}

}  // namespace

std::span<const Setting> All() { return kAll; }

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string h = LowerASCII(host);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Error CheckURL(std::string_view what, std::string_view url) {
  auto p = SplitURL(url);
  if (p.scheme == "https" && !p.host.empty()) return {};
  if (p.scheme == "http" && IsLoopbackHost(p.host)) return {};
  if (p.scheme == "http") {
    return Error::New(std::string(what) + ": plain http is only allowed for a loopback host, got \"" +
                      std::string(url) + "\"");
  }
  return Error::New(std::string(what) + ": want an https URL, got \"" + std::string(url) + "\"");
}

Result<std::string> Resolve(const Setting& s) {
  const char* raw = std::getenv(std::string(s.env).c_str());
  auto value = TrimSpace(raw ? std::string_view(raw) : std::string_view());
  if (value.empty()) return std::string(s.fallback);
  if (IsURLKind(s.kind)) {
    std::string v(value);
    auto authority = v.find("://");
    while (authority != std::string::npos && v.size() > authority + 3 && v.back() == '/') v.pop_back();
    if (auto err = CheckURL(s.env, v)) return Fail(err);
    return v;
  }
  if (!IsBareHost(value, IsTemplate(s.kind))) {
    return Fail(std::string(s.env) + ": want a host name without scheme or path, got \"" + std::string(value) + "\"");
  }
  return std::string(value);
}

std::string Get(const Setting& s) {
  auto r = Resolve(s);
  if (r) return *r;
  static std::mutex mu;
  static auto* warned = new std::set<std::string_view>();
  std::lock_guard lock(mu);
  if (warned->insert(s.env).second) {
    std::fprintf(stderr, "[zarncli] ignoring %s; using the built-in %s address\n", r.error().Text().c_str(),
                 std::string(s.name).c_str());
  }
  return std::string(s.fallback);
}

std::string ForRegion(const Setting& s, std::string_view region) {
  std::string v = Get(s);
  static constexpr std::string_view kMark = "{region}";
  for (auto pos = v.find(kMark); pos != std::string::npos; pos = v.find(kMark, pos + region.size())) {
    v.replace(pos, kMark.size(), region);
  }
  return v;
}

}  // namespace zarn::hosts
