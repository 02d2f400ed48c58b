/*
 * Picks the address for each setting: an environment override when it passes the checks, else the
 * built-in value. Resolve does the choosing and reports a refused override as an error; Get turns
 * that error into one warning and the fallback, and ForRegion fills the region into what Get
 * returns. URLs are judged by CheckURL, hosts by their characters alone. The only state that lasts
 * is the set of variables already warned about, kept under a mutex.
 */
#include "base/hosts/hosts.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/core/strings.h"
#include "base/url/url.h"

namespace zarn::hosts {

namespace {

// Kept by hand: a new setting has to be added here, in declaration order, or All() will not list
// it. Resolve and Get take the setting itself and do not consult this table.
constexpr std::array kAll{kSignIn,        kOpenAPIHost,        kOpenAPISuffix,   kDualStackSuffix,
                          kGatewayDomain, kIAMHost,            kConsole,         kConsoleDomain,
                          kPreSign,       kDataPlane,          kCollector,       kRegistry,
                          kObjectStorage, kObjectStorageControl, kObjectStorageS3, kObjectStorageS3Internal,
                          kLogService,    kMetricsWrite,       kDatasetSearchMCP, kContextDBMCP,
                          kMCPServerRepo, kSkillsCollection,   kHermesInstallScript, kNodeJSSite,
                          kOrderPage,     kTermsDataAuth,      kTermsPlatform,   kTermsDisclaimer,
                          kTermsModelService, kTermsOpenSource, kTermsVoice,     kTermsBenefits,
                          kTermsEnterprise};

bool IsTemplate(Kind k) { return k == Kind::kURLTemplate || k == Kind::kHostTemplate; }
bool IsURLKind(Kind k) { return k == Kind::kURL || k == Kind::kURLTemplate; }

// Host names, IP literals and ports only; templates may hold "{region}".
bool IsBareHost(std::string_view h, bool allow_template) {
  if (h.empty()) return false;
  for (char c : h) {
    // Judges characters, not the shape of the name. "/" and "@" are not in the set, so a value
    // with a scheme, a path or user info is refused.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']' || c == '_';
    if (allow_template && (c == '{' || c == '}')) ok = true;
    if (!ok) return false;
  }
  return true;
}

// A refused value as messages show it: a URL without its user info, a host
// without anything up to an "@" (a password must not reach a warning).
std::string Shown(std::string_view value) {
  std::string v = url::StripUserInfo(value);
  if (v.find("://") == std::string::npos) {
    // Cuts at the last "@", since a password may hold one itself: "bob:a@b@host" is shown as
    // "host".
    if (auto at = v.rfind('@'); at != std::string::npos) v.erase(0, at + 1);
  }
  return v;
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

bool IsReservedExampleURL(std::string_view url) {
  auto u = url::ParseURL(url);
  if (!u) return false;
  std::string host = LowerASCII(u->Hostname());
  if (host.ends_with('.')) host.pop_back();
  // The leading dot matters: "a.example" matches while "myexample" does not.
  return host == "example" || host.ends_with(".example");
}

Error CheckURL(std::string_view what, std::string_view url) {
  // A template's "{region}" stands for a host-safe region.
  std::string text(url);
  static constexpr std::string_view kMark = "{region}";
  // Searching again from pos ends, because the inserted "region" holds no brace.
  for (auto pos = text.find(kMark); pos != std::string::npos; pos = text.find(kMark, pos)) {
    text.replace(pos, kMark.size(), "region");
  }
  auto u = url::ParseURL(text);
  // A URL that does not parse leaves both texts empty, so it falls through to the last error.
  std::string scheme = u ? u->Scheme : "";
  std::string host = u ? u->Hostname() : "";
  if (scheme == "https" && !host.empty()) return {};
  if (scheme == "http" && IsLoopbackHost(host)) return {};
  if (scheme == "http") {
    return Error::New(std::string(what) + ": plain http is only allowed for a loopback host, got \"" + Shown(url) +
                      "\"");
  }
  return Error::New(std::string(what) + ": want an https URL, got \"" + Shown(url) + "\"");
}

Result<std::string> Resolve(const Setting& s, const Env& env) {
  const std::string raw = env.Get(s.env);
  auto value = TrimSpace(raw);
  if (value.empty()) return std::string(s.fallback);
  if (IsURLKind(s.kind)) {
    std::string v(value);
    auto authority = v.find("://");
    while (authority != std::string::npos && v.size() > authority + 3 && v.back() == '/') v.pop_back();
    if (auto err = CheckURL(s.env, v)) return Fail(err);
    return v;
  }
  if (!IsBareHost(value, IsTemplate(s.kind))) {
    return Fail(std::string(s.env) + ": want a host name without scheme or path, got \"" + Shown(value) + "\"");
  }
  return std::string(value);
}

std::string Get(const Setting& s, const Env& env) {
  auto r = Resolve(s, env);
  if (r) return *r;
  static std::mutex mu;
  // Never freed, so it stays usable while the program shuts down. It holds views, so the env text
  // of a setting must live as long as the process, as the literals in the header do.
  static auto* warned = new std::set<std::string_view>();
  std::lock_guard lock(mu);
  if (warned->insert(s.env).second) {
    std::fprintf(stderr, "[zarncli] ignoring %s; using the built-in %s address\n", r.error().Text().c_str(),
                 std::string(s.name).c_str());
  }
  return std::string(s.fallback);
}

std::string ForRegion(const Setting& s, std::string_view region, const Env& env) {
  std::string v = Get(s, env);
  static constexpr std::string_view kMark = "{region}";
  // The search resumes behind the inserted region, so a region that itself held the mark could not
  // loop forever. "obx.{region}.halvex.example" with cn-beijing gives
  // "obx.cn-beijing.halvex.example"; a value without the mark comes back unchanged.
  for (auto pos = v.find(kMark); pos != std::string::npos; pos = v.find(kMark, pos + region.size())) {
    v.replace(pos, kMark.size(), region);
  }
  return v;
}

}  // namespace zarn::hosts
