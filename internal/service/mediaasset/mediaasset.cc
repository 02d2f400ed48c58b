/*
 * Reads the asset quota from the platform and reshapes it for callers. GetAssetQuota sends the
 * request through the shared invoker, and summarize converts the wire status, using newQuotaPair
 * to derive the remaining amount and percentage of each limit. Call errors are returned with the
 * action's name added.
 */
#include "internal/service/mediaasset/mediaasset.h"

#include "base/core/saturating.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/mediaasset/mediaasset.h"
#include "internal/core/config.h"

namespace zarn::mediaasset {

ZARN_RECORD_CODEC(QuotaPair);
ZARN_RECORD_CODEC(ProjectQuota);
ZARN_RECORD_CODEC(GetAssetQuotaOutput);

namespace {

namespace wire = apis::mediaasset;

GetAssetQuotaOutput summarize(const wire::AssetQuotaStatus& q) {
  GetAssetQuotaOutput out{.Tier = q.Tier,
                          .Assets = newQuotaPair(q.MaxAssets, q.UsedAssets),
                          .AssetGroups = newQuotaPair(q.MaxAssetGroups, q.UsedAssetGroups),
                          .WriteQPM = q.WriteQPM,
                          .UpdatedAtMs = q.UpdatedAtMs};
  // SharedPool is left unset when both numbers are zero. Usage alone is enough to report it, even
  // with a maximum of 0.
  if (q.SharedPoolMax > 0 || q.SharedPoolUsed > 0) out.SharedPool = newQuotaPair(q.SharedPoolMax, q.SharedPoolUsed);
  std::map<std::string, bool> on;
  for (const auto& [name, flag] : {std::pair{"liveness_writable", q.LivenessWritable},
                                   {"liveness_readable", q.LivenessReadable},
                                   {"aigc_writable", q.AIGCWritable},
                                   {"aigc_readable", q.AIGCReadable}}) {
    // Only granted capabilities are listed, so a missing name means false, and with none granted
    // the whole map stays unset.
    if (flag) on[name] = true;
  }
  if (!on.empty()) out.Capabilities = std::move(on);
  for (const auto& p : q.Projects) {
    out.Projects.push_back(
        {.ProjectName = p.ProjectName, .Used = p.Used, .Allocated = p.Allocated, .Allocation = p.Allocation});
  }
  return out;
}

class ServiceImpl final : public Service {
 public:
  explicit ServiceImpl(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}

  Result<GetAssetQuotaOutput> GetAssetQuota(const Ctx& ctx, const GetAssetQuotaInput* input) override {
    // A null input is allowed and is treated like an empty project name.
    wire::GetAssetQuotaRequest req{.ProjectName = input ? input->ProjectName : std::string()};
    // The account-wide marker names no project; the platform client then
    // stamps the profile's own, as for every control-plane call.
    if (req.ProjectName == core::kAccountWideProject) req.ProjectName.clear();
    auto r = apis::Call(ctx, *invoker_, wire::GetAssetQuota(), req);
    if (!r) return Fail(Wrap("GetAssetQuota", r.error()));
    return summarize(r->Result.Quota);
  }

 private:
  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

// A total of 200 with 50 used gives 150 remaining and 25 percent. A total of zero or less gives 0
// percent, which avoids dividing by zero. The percentage isn't capped: 12 used of 10 gives 120.
QuotaPair newQuotaPair(int64_t total, int64_t used) {
  return QuotaPair{.Total = total,
                   .Used = used,
                   .Remaining = SatSub(total, used),
                   .Percent = total > 0 ? static_cast<double>(used) / static_cast<double>(total) * 100 : 0};
}

// The service shares ownership of the invoker, which must not be null because GetAssetQuota
// dereferences it unchecked.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<ServiceImpl>(std::move(invoker));
}

}  // namespace zarn::mediaasset
