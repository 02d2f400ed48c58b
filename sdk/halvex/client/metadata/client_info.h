// What a client knows of the service it talks to.
#pragma once

#include <string>

namespace halvex::metadata {

struct ClientInfo {
  std::string ServiceName;
  std::string ServiceID;
  std::string APIVersion;
  std::string Endpoint;  // base URL of the service
  std::string SigningName;
  std::string SigningRegion;
  std::string JSONVersion;
  std::string TargetPrefix;
};

}  // namespace halvex::metadata
