// The account's OpenNorrel libraries (the context database) and the access
// key of one of them, as the plan's data-plane MCP server needs it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/apis/registry.h"

namespace zarn::opennorrel {

struct Resource {
  std::string Name;
  std::string ResourceID;
  std::string Project;
};

// The libraries with a resource id, in the order the service lists them.
Result<std::vector<Resource>> List(const Ctx& ctx, apis::RawInvoker& invoker);

enum class PickStatus { kNone = 0, kOne = 1, kSeveral = 2 };
struct Picked {
  Resource resource;  // set for kOne
  PickStatus status = PickStatus::kNone;
};
// The library named `want` (by name or resource id); without a name the
// only library, or kSeveral. A name that matches none is a plain error
// listing the names.
Result<Picked> Pick(const std::vector<Resource>& resources, std::string_view want);

// The library's access key; empty (and no error) when the answer holds none.
Result<std::string> FetchKey(const Ctx& ctx, apis::RawInvoker& invoker, const Resource& resource);

std::vector<std::string> Names(const std::vector<Resource>& resources);

}  // namespace zarn::opennorrel
