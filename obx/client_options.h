// What the client is made of that the parts below it need too: the
// transport's settings (proxy, client certificate, time-outs) and the URL
// style. Nothing here knows the client, so the transport and the request
// builder take these without including it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::obx {

// A proxy address: scheme and host, port, optional user and password.
struct Proxy {
  std::string proxyHost;
  std::string proxyUserName;
  std::string proxyPassword;
  int proxyPort = 0;

  // "scheme://[user[:password]@]host:port"; empty when it does not parse.
  std::string Url() const;
  void WithAuth(std::string user_name, std::string password) {
    proxyUserName = std::move(user_name);
    proxyPassword = std::move(password);
  }
};

// A client certificate and its key, as PEM files that were checked to load
// and match.
struct ClientCertificate {
  std::string cert_file;
  std::string key_file;
};

struct TransportConfig {
  int64_t MaxIdleConns = 1024;
  int64_t MaxIdleConnsPerHost = 1024;
  int64_t MaxConnsPerHost = 1024;
  std::chrono::nanoseconds DialTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds KeepAlive = std::chrono::seconds(30);
  std::chrono::nanoseconds IdleConnTimeout = std::chrono::seconds(60);
  std::chrono::nanoseconds TLSHandshakeTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds ResponseHeaderTimeout = std::chrono::seconds(60);
  std::chrono::nanoseconds ExpectContinueTimeout = std::chrono::seconds(3);
  std::chrono::nanoseconds ReadTimeout = std::chrono::seconds(30);
  std::chrono::nanoseconds WriteTimeout = std::chrono::seconds(30);
  std::chrono::nanoseconds DNSCacheTime = std::chrono::minutes(15);
  std::optional<Proxy> proxy;
  std::optional<int64_t> HighLatencyLogThreshold = 100;
  // Chooses the proxy URL per request URL ("" for none); wins over `proxy`.
  std::function<std::string(std::string_view url)> ProxyFunc;
  // Trusted roots instead of the system's, as PEM text.
  std::optional<std::string> RootCAs;
  std::optional<ClientCertificate> Certificate;
  int64_t FollowRedirectTimes = 0;
};

TransportConfig DefaultTransportConfig();

enum class UrlMode { kVirtualHost = 0, kPath = 1 };

}  // namespace zarn::obx
