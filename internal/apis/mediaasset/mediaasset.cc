/*
 * Builds the asset-quota operation as a function-local static, once and on first use, and
 * generates the JSON codecs of the domain's records.
 */
#include "internal/apis/mediaasset/mediaasset.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::mediaasset {

const GetAssetQuotaOperation& GetAssetQuota() {
  static const GetAssetQuotaOperation op = NewOperation<GetAssetQuotaRequest, GetAssetQuotaEnvelope>(
      "mediaasset.get_asset_quota", Road::kZarnAction, "GetAssetQuota");
  return op;
}

// The returned reference is dropped; the call only forces the static to be built.
void RegisterOperations() { (void)GetAssetQuota(); }

}  // namespace zarn::apis::mediaasset

namespace zarn::apis::mediaasset {

ZARN_RECORD_CODEC(GetAssetQuotaRequest);
ZARN_RECORD_CODEC(ProjectQuotaUsage);
ZARN_RECORD_CODEC(AssetQuotaStatus);
ZARN_RECORD_CODEC(GetAssetQuotaResult);
ZARN_RECORD_CODEC(GetAssetQuotaEnvelope);

}  // namespace zarn::apis::mediaasset
