// The SDK's default endpoint rule: for a fixed table of the cloud's service
// codes it knows whether a service is global or regional, and builds a host
// from the code, the region and the open-API domain, but only in bootstrap
// regions; everywhere else it answers the default open-API host.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "sdk/halvex/logger.h"

namespace halvex::halvexutil {

using RegionEndpointMap = std::map<std::string, std::string>;

struct ServiceEndpointInfo {
  std::string Service;
  bool IsGlobal = false;
  std::string GlobalEndpoint;
  std::optional<halvexutil::RegionEndpointMap> RegionEndpointMap;
};

// The built-in service table, keyed by the code exactly as clients name it.
const std::map<std::string, ServiceEndpointInfo>& DefaultEndpointMap();
// The five built-in bootstrap regions.
const std::set<std::string>& BootstrapRegions();

// The host for a service in a region; never empty, never fails.
std::shared_ptr<std::string> GetDefaultEndpointByServiceInfo(const std::string& service, const std::string& region,
                                                            const std::optional<std::set<std::string>>& bootstrap,
                                                            const std::optional<bool>& use_dual_stack,
                                                            const LoggerPtr& logger);

// Whether hosts are built in this region: the file named by
// HALV_BOOTSTRAP_REGION_LIST_CONF, the built-in set, then `bootstrap`.
bool inBootstrapRegionList(const std::string& region, const std::optional<std::set<std::string>>& bootstrap);

// Lower case, "_" replaced by "-".
std::string standardizeDomainServiceCode(const std::string& code);

// The default open-API host and the two suffixes (settings of the tool).
std::string DefaultOpenAPIHost();
std::string RegularSuffix();
std::string DualStackSuffix();

}  // namespace halvex::halvexutil
