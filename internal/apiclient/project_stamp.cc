#include "internal/apiclient/project_stamp.h"

#include <string>

#include "base/core/strings.h"
#include "internal/apiclient/roads.h"
#include "internal/core/config.h"

namespace zarn::apiclient {
namespace {

// Targets that get the project "default" when the profile works account-wide.
bool StampsDefaultForAccountWide(std::string_view target) {
  return target == "ListApiKeys" || target == "GetSeatInfo";
}

bool HasProjectName(const nlohmann::json& body) {
  auto it = body.find("ProjectName");
  return it != body.end() && it->is_string() && !TrimSpace(it->get_ref<const std::string&>()).empty();
}

}  // namespace

void StampProjectName(std::string_view project_in, Road road, std::string_view target, nlohmann::json& body) {
  if (road == Road::kZarnRuntime || road == Road::kHalvIAMAction) return;
  if (!body.is_object()) return;
  const std::string project(TrimSpace(project_in));
  if (project.empty()) return;
  if (core::IsAccountWideProject(project)) {
    // The marker itself is never sent; two listings want a real project.
    if (StampsDefaultForAccountWide(target) && !HasProjectName(body)) body["ProjectName"] = core::kDefaultProject;
    return;
  }
  if (!HasProjectName(body)) body["ProjectName"] = project;
}

}  // namespace zarn::apiclient
