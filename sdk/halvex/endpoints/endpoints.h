// Package endpoints: the resolver interface with its options, the resolver
// that reads the endpoint configuration file (YAML), and AddScheme.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "sdk/halvex/halvexutil/endpoint.h"

namespace halvex::endpoints {

struct ResolvedEndpoint {
  std::string URL;
  std::string SigningRegion;
  std::string SigningName;
  bool SigningNameDerived = false;
  std::string SigningMethod;
};

struct Options {
  bool DisableSSL = false;
  bool UseDualStack = false;
  bool StrictMatching = false;
  bool ResolveUnknownService = false;
  std::string Site;
  std::string IPVersion;
  std::string RunningEnvironment;

  // Applies the options in the order given.
  void Set(const std::vector<std::function<void(Options&)>>& opts);
};

using Option = std::function<void(Options&)>;
Option WithSite(std::string site);
Option WithIPVersion(std::string version);
Option WithRunningEnvironment(std::string env);

class Resolver {
 public:
  virtual ~Resolver();
  virtual zarn::Result<ResolvedEndpoint> EndpointFor(const std::string& service, const std::string& region,
                                                     const std::vector<Option>& opts = {}) = 0;
  // The type's name as the configuration dump shows it.
  virtual std::string TypeName() const = 0;
};

using ServiceEndpointInfo = halvexutil::ServiceEndpointInfo;

// Hosts per service from a YAML file of
//   <service>: {Service, IsGlobal, GlobalEndpoint, RegionEndpointMap: {<region>: <host>}}
class FileEndpointConfigResolver : public Resolver {
 public:
  explicit FileEndpointConfigResolver(std::string path = "") : Path(std::move(path)) {}

  // Reads Path; a read or YAML failure is returned and the table kept.
  zarn::Error Load();
  zarn::Result<ResolvedEndpoint> EndpointFor(const std::string& service, const std::string& region,
                                             const std::vector<Option>& opts = {}) override;
  std::string TypeName() const override { return "FileEndpointConfigResolver"; }

  std::string Path;
  std::optional<std::map<std::string, ServiceEndpointInfo>> EndpointConfig;
};

// The endpoint with "https://" (or "http://" with plain_http) in front,
// unless it already starts with a scheme and "://".
std::string AddScheme(const std::string& endpoint, bool plain_http);

}  // namespace halvex::endpoints
