// Control-plane bodies carry the profile's project where they name none.
#pragma once

#include <string_view>

#include "base/core/json_library.h"
#include "internal/apis/registry.h"

namespace zarn::apiclient {

// Adds `project` (trimmed) as "ProjectName" to a body object of `road`
// whose ProjectName is missing, not a string, or blank. Data-plane and
// identity bodies are left alone, and so is every body when the project is
// blank. An account-wide project is never sent: ListApiKeys and GetSeatInfo
// get "default" instead, other targets nothing.
void StampProjectName(std::string_view project, apis::Road road, std::string_view target,
                      nlohmann::json& body);

}  // namespace zarn::apiclient
