/*
 * Looks up an account's libraries, and the access key of one of them, through the invoker the
 * caller passes in. List turns the service's answer into Resource values, Pick chooses among them
 * without a call, and FetchKey sends the chosen one's id and project back for its key. Nothing is
 * kept between calls, so the caller carries the Resource along and checks Picked's status before
 * using it.
 */
#include "internal/service/opennorrel/opennorrel.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/call.h"
#include "internal/apis/opennorrel/opennorrel.h"
#include "internal/core/config.h"

namespace zarn::opennorrel {

namespace wire = apis::opennorrel;

Result<std::vector<Resource>> List(const Ctx& ctx, apis::RawInvoker& invoker) {
  // Both request fields stay empty: the platform client fills the project
  // of the profile in.
  auto resp = apis::Call(ctx, invoker, wire::ListCollections(), wire::ListOpenNorrelCollectionsRequest{});
  if (!resp) return Fail(resp.error());
  std::vector<Resource> out;
  for (const auto& c : resp->CollectionsFlat()) {
    // FetchKey identifies the library by this id, so a row without one could be listed but not
    // opened.
    if (IsBlank(c.ResourceID)) continue;
    out.push_back({.Name = c.Name, .ResourceID = c.ResourceID, .Project = c.Project});
  }
  return out;
}

std::vector<std::string> Names(const std::vector<Resource>& resources) {
  std::vector<std::string> out;
  for (const auto& r : resources) out.push_back(r.Name);
  return out;
}

Result<Picked> Pick(const std::vector<Resource>& resources, std::string_view want) {
  // Tested before the name: an empty list gives kNone even when a name was asked for, not the
  // error below.
  if (resources.empty()) return Picked{};
  std::string_view name = TrimSpace(want);
  if (!name.empty()) {
    for (const auto& r : resources) {
      // The first match in list order wins, so of two libraries sharing a name the later is
      // reachable by its id.
      if (r.Name == name || r.ResourceID == name) return Picked{.resource = r, .status = PickStatus::kOne};
    }
    return Fail("未找到名为 " + gofmt::Quote(name) + " 的 OpenNorrel 库;可选: [" + Join(Names(resources), ", ") + "]");
  }
  if (resources.size() == 1) return Picked{.resource = resources.front(), .status = PickStatus::kOne};
  return Picked{.status = PickStatus::kSeveral};
}

Result<std::string> FetchKey(const Ctx& ctx, apis::RawInvoker& invoker, const Resource& resource) {
  std::string project(TrimSpace(resource.Project));
  if (project.empty()) project = std::string(core::kDefaultProject);
  wire::AccessOpenNorrelApiKeyRequest req{
      .ResourceID = resource.ResourceID, .UserID = "default", .ProjectName = project, .Project = project};
  auto resp = apis::Call(ctx, invoker, wire::AccessAPIKey(), req);
  if (!resp) return Fail(resp.error());
  return resp->Key();
}

}  // namespace zarn::opennorrel
