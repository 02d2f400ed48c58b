#include "internal/apis/mediaasset/mediaasset.h"

namespace zarn::apis::mediaasset {

const GetAssetQuotaOperation& GetAssetQuota() {
  static const GetAssetQuotaOperation op = NewOperation<GetAssetQuotaRequest, GetAssetQuotaEnvelope>(
      "mediaasset.get_asset_quota", std::string(kZarnAction), "GetAssetQuota");
  return op;
}

void RegisterOperations() { (void)GetAssetQuota(); }

}  // namespace zarn::apis::mediaasset
