/*
 * Chooses the proxy for a URL from environment variables and hands out curl transports that use
 * that choice. The variables are read once and the bypass list is parsed into entries; the
 * resulting function then checks each URL against loopback hosts and those entries, where an empty
 * result means no proxy. Transports are shared through a process-wide map guarded by a mutex,
 * keyed by the same variables that decide the proxy.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/httpx/httpx.h"

namespace zarn::httpx {

namespace {

// An empty variable counts as unset, so an empty upper-case name still falls through to the
// lower-case one.
std::string Either(const zarn::Env& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (std::string v = env.Get(name); !v.empty()) return v;
  }
  return {};
}

std::string Trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// One NO_PROXY entry: a CIDR range, an IP, or a domain (with its
// sub-domains), each with an optional port.
struct Bypass {
  bool all = false;
  std::string domain;  // lower case, without a leading "."
  std::string port;
  bool is_cidr = false;
  int family = 0;
  unsigned char addr[16] = {};
  // Prefix length to compare; a single address gets 32 or 128, so it goes through the same test as
  // a range.
  int bits = 0;

  bool Matches(const std::string& host, const std::string& host_port) const {
    if (all) return true;
    if (!port.empty() && port != host_port) return false;
    // Host names are not resolved here: a name parses as neither family, leaves fam at 0 and
    // cannot match an address entry.
    if (is_cidr || family != 0) {
      unsigned char a[16] = {};
      int fam = inet_pton(AF_INET, host.c_str(), a) == 1 ? AF_INET
                : inet_pton(AF_INET6, host.c_str(), a) == 1 ? AF_INET6 : 0;
      if (fam != family) return false;
      int full = bits / 8, rest = bits % 8;
      if (std::memcmp(a, addr, full) != 0) return false;
      // Must come before the masked compare: with 128 bits, full is 16 and a[full] would lie past
      // the array.
      if (rest == 0) return true;
      unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
      return (a[full] & mask) == (addr[full] & mask);
    }
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
  }
};

std::vector<Bypass> ParseNoProxy(const std::string& text) {
  std::vector<Bypass> out;
  size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    std::string entry = LowerASCII(Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    // Going one past the end stops the loop after the last entry.
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    if (entry.empty()) continue;
    Bypass b;
    if (entry == "*") {
      b.all = true;
      out.push_back(b);
      continue;
    }
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      std::string ip = entry.substr(0, slash);
      int fam = inet_pton(AF_INET, ip.c_str(), b.addr) == 1 ? AF_INET
                : inet_pton(AF_INET6, ip.c_str(), b.addr) == 1 ? AF_INET6 : 0;
      if (fam == 0) continue;
      b.family = fam;
      b.is_cidr = true;
      b.bits = std::atoi(entry.c_str() + slash + 1);
      out.push_back(b);
      continue;
    }
    std::string host = entry;
    // "[::1]:8080" gives host "::1" and port "8080". Without brackets, only a single colon marks a
    // port, so a bare IPv6 address stays whole.
    if (!host.empty() && host.front() == '[') {
      auto close = host.find(']');
      if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':') b.port = host.substr(close + 2);
      host = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
      b.port = host.substr(host.find(':') + 1);
      host = host.substr(0, host.find(':'));
    }
    if (inet_pton(AF_INET, host.c_str(), b.addr) == 1) {
      b.family = AF_INET;
      b.bits = 32;
    } else if (inet_pton(AF_INET6, host.c_str(), b.addr) == 1) {
      b.family = AF_INET6;
      b.bits = 128;
    } else {
      while (!host.empty() && (host.front() == '.' || host.front() == '*')) host.erase(0, 1);
      b.domain = host;
    }
    out.push_back(b);
  }
  return out;
}

std::string WithScheme(std::string proxy) {
  if (proxy.empty() || proxy.find("://") != std::string::npos) return proxy;
  return "http://" + proxy;
}

}  // namespace

std::function<std::string(std::string_view url)> ProxyFromEnvironment(const zarn::Env& env) {
  // Under CGI, HTTP_PROXY can carry a request's Proxy header, so REQUEST_METHOD being set turns
  // off the plain-HTTP proxy.
  std::string http =
      env.vars.contains("REQUEST_METHOD") ? std::string() : WithScheme(Either(env, "HTTP_PROXY", "http_proxy"));
  std::string https = WithScheme(Either(env, "HTTPS_PROXY", "https_proxy"));
  auto bypass = ParseNoProxy(Either(env, "NO_PROXY", "no_proxy"));
  // Captures copies, so the function does not depend on env afterwards.
  return [http, https, bypass](std::string_view url) -> std::string {
    auto p = url::ParseURL(url);
    if (!p) return {};
    const std::string& proxy = p->Scheme == "https" ? https : http;
    std::string host = LowerASCII(p->Hostname());
    if (proxy.empty() || hosts::IsLoopbackHost(host)) return {};
    // The scheme's default port is filled in so that an entry such as "example.com:443" also
    // matches an https URL without a port.
    std::string port = p->Port().empty() ? (p->Scheme == "https" ? "443" : "80") : p->Port();
    for (const auto& b : bypass) {
      if (b.Matches(host, port)) return {};
    }
    return proxy;
  };
}

std::shared_ptr<Transport> EnvironmentTransport(const zarn::Env& env) {
  // One transport per set of proxy variables, kept for the process, so that
  // the clients of one run share their connections.
  using Key = std::tuple<bool, std::string, std::string, std::string>;
  Key key{env.vars.contains("REQUEST_METHOD"), Either(env, "HTTP_PROXY", "http_proxy"),
          Either(env, "HTTPS_PROXY", "https_proxy"), Either(env, "NO_PROXY", "no_proxy")};
  static std::mutex mu;
  static auto* made = new std::map<Key, std::shared_ptr<Transport>>();
  std::lock_guard lock(mu);
  // A new key inserts a null pointer, which the block below fills while the lock is still held, so
  // concurrent callers get the same transport.
  auto& t = (*made)[key];
  if (!t) {
    TransportOptions opts;
    opts.proxy = ProxyFromEnvironment(env);
    t = NewCurlTransport(std::move(opts));
  }
  return t;
}

}  // namespace zarn::httpx
