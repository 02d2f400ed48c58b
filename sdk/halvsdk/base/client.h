// Package base of the older signing SDK: how to reach one service (its
// record, with the signing credentials), the APIs it offers, and the small
// client frame over one shared HTTP client. Only the STS instance is built
// from it, and no request is ever sent through it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "sdk/halvex/base/signer.h"
#include "sdk/internal/nethttp/http.h"
#include "sdk/internal/nethttp/url.h"

namespace halvsdk::base {

namespace nethttp = halvex::nethttp;

struct ServiceInfo {
  std::chrono::milliseconds Timeout{0};
  std::string Scheme;  // "http" or "https"; empty means "http"
  std::string Host;
  std::optional<nethttp::Header> Header;  // may be missing
  halvex::base::Credentials Credentials;

  // The same time-out, scheme, host and credentials, and a deep copy of the
  // header set (a missing one stays missing).
  ServiceInfo Clone() const;
};

struct ApiInfo {
  std::string Method;
  std::string Path;
  nethttp::Values Query;
  nethttp::Values Form;
  std::chrono::milliseconds Timeout{0};
  nethttp::Header Header;
};

struct Client {
  nethttp::ClientPtr Client;
  std::string SdkVersion;
  base::ServiceInfo ServiceInfo;
  std::map<std::string, ApiInfo> ApiInfoList;
};

// The client holds a clone of the service record; credentials come from
// HALV_ACCESSKEY and HALV_SECRETKEY when both are set, else from the JSON
// file $HOME/.halv/config ("ak", "sk"); a readable ./VERSION sets
// SdkVersion and the User-Agent header. Nothing here reports a failure.
Client NewClient(const ServiceInfo& info, std::map<std::string, ApiInfo> apis);

// The product token of the User-Agent header.
inline constexpr const char* kProductToken = "halvsdk-cpp";

// The one HTTP client every Client shares: a large idle pool, no overall
// time-out and no proxy.
const nethttp::ClientPtr& SharedHTTPClient();

}  // namespace halvsdk::base
