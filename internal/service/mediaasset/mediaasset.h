// The media-asset service: how much of the platform's media-asset library
// the account has used (assets, asset groups, the shared pool and each
// project's allocation), as one summary. It keeps no state between calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::mediaasset {

struct GetAssetQuotaInput {
  std::string ProjectName;  // empty or the account-wide marker: the profile's
};

// One allowance: remaining = total − used; percent is used / total × 100,
// 0 without a total.
struct QuotaPair {
  int64_t Total = 0;
  int64_t Used = 0;
  int64_t Remaining = 0;
  double Percent = 0;
};
ZARN_RECORD(QuotaPair,
            ZARN_FIELD(Total, "total"),
            ZARN_FIELD(Used, "used"),
            ZARN_FIELD(Remaining, "remaining"),
            ZARN_FIELD(Percent, "percent"));

QuotaPair newQuotaPair(int64_t total, int64_t used);

struct ProjectQuota {
  std::string ProjectName;
  int64_t Used = 0;
  bool Allocated = false;
  int64_t Allocation = 0;
};
ZARN_RECORD(ProjectQuota,
            ZARN_FIELD(ProjectName, "project_name"),
            ZARN_FIELD(Used, "used", kOmitEmpty),
            ZARN_FIELD(Allocated, "allocated"),
            ZARN_FIELD(Allocation, "allocation", kOmitEmpty));

struct GetAssetQuotaOutput {
  std::string Tier;
  QuotaPair Assets;
  QuotaPair AssetGroups;
  std::optional<QuotaPair> SharedPool;
  int64_t WriteQPM = 0;
  std::optional<std::map<std::string, bool>> Capabilities;  // the capabilities that are on
  std::vector<ProjectQuota> Projects;
  int64_t UpdatedAtMs = 0;
};
ZARN_RECORD(GetAssetQuotaOutput,
            ZARN_FIELD(Tier, "tier"),
            ZARN_FIELD(Assets, "assets"),
            ZARN_FIELD(AssetGroups, "asset_groups"),
            ZARN_FIELD(SharedPool, "shared_pool", kOmitEmpty),
            ZARN_FIELD(WriteQPM, "write_qpm", kOmitEmpty),
            ZARN_FIELD(Capabilities, "capabilities", kOmitEmpty),
            ZARN_FIELD(Projects, "projects", kOmitEmpty),
            ZARN_FIELD(UpdatedAtMs, "updated_at_ms", kOmitEmpty));

class Service {
 public:
  virtual ~Service() = default;
  // The account's media-asset quota; a missing input counts as empty.
  virtual Result<GetAssetQuotaOutput> GetAssetQuota(const Ctx& ctx, const GetAssetQuotaInput* input) = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::mediaasset
