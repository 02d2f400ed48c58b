// The media-asset domain's operation table: the asset quota of the account,
// a control-plane action.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/apis/registry.h"
#include "base/reflect/record.h"

namespace zarn::apis::mediaasset {

// An empty project name is dropped from the body, so a default request goes out as an empty
// object.
struct GetAssetQuotaRequest {
  std::string ProjectName;
};
ZARN_RECORD(GetAssetQuotaRequest, ZARN_FIELD(ProjectName, "project_name", kOmitEmpty));

// Only project_name is written when empty; a zero count or a false flag is dropped, so readers of
// the encoded form must take a missing key as 0 or false.
struct ProjectQuotaUsage {
  std::string ProjectName;
  int64_t Used = 0;
  // Needed beside Allocation: a project can arrive with allocated true and no allocation key,
  // which leaves Allocation at 0.
  bool Allocated = false;
  int64_t Allocation = 0;
};
ZARN_RECORD(ProjectQuotaUsage,
            ZARN_FIELD(ProjectName, "project_name"),
            ZARN_FIELD(Used, "used", kOmitEmpty),
            ZARN_FIELD(Allocated, "allocated", kOmitEmpty),
            ZARN_FIELD(Allocation, "allocation", kOmitEmpty));

// A default status encodes to {"tier":""}, since tier is the one key without kOmitEmpty.
struct AssetQuotaStatus {
  std::string Tier;
  int64_t WriteQPM = 0;
  int64_t MaxAssets = 0;
  int64_t UsedAssets = 0;
  int64_t SharedPoolMax = 0;
  int64_t SharedPoolUsed = 0;
  int64_t MaxAssetGroups = 0;
  int64_t UsedAssetGroups = 0;
  // These four flags stay false when the reply leaves them out, so a missing permission reads as
  // denied.
  bool LivenessWritable = false;
  bool LivenessReadable = false;
  bool AIGCWritable = false;
  bool AIGCReadable = false;
  int64_t UpdatedAtMs = 0;  // milliseconds since the epoch
  std::vector<ProjectQuotaUsage> Projects;
};
ZARN_RECORD(AssetQuotaStatus,
            ZARN_FIELD(Tier, "tier"),
            ZARN_FIELD(WriteQPM, "write_qpm", kOmitEmpty),
            ZARN_FIELD(MaxAssets, "max_assets", kOmitEmpty),
            ZARN_FIELD(UsedAssets, "used_assets", kOmitEmpty),
            ZARN_FIELD(SharedPoolMax, "shared_pool_max", kOmitEmpty),
            ZARN_FIELD(SharedPoolUsed, "shared_pool_used", kOmitEmpty),
            ZARN_FIELD(MaxAssetGroups, "max_asset_groups", kOmitEmpty),
            ZARN_FIELD(UsedAssetGroups, "used_asset_groups", kOmitEmpty),
            ZARN_FIELD(LivenessWritable, "liveness_writable", kOmitEmpty),
            ZARN_FIELD(LivenessReadable, "liveness_readable", kOmitEmpty),
            ZARN_FIELD(AIGCWritable, "aigc_writable", kOmitEmpty),
            ZARN_FIELD(AIGCReadable, "aigc_readable", kOmitEmpty),
            ZARN_FIELD(UpdatedAtMs, "updated_at_ms", kOmitEmpty),
            ZARN_FIELD(Projects, "projects", kOmitEmpty));

// The payload sits two levels down, at Result.quota, so callers read r->Result.Quota.
struct GetAssetQuotaResult {
  AssetQuotaStatus Quota;
};
ZARN_RECORD(GetAssetQuotaResult, ZARN_FIELD(Quota, "quota"));

// Other top-level keys of a reply, such as ResponseMetadata, have no field here and do not stop
// the decode. Result is held by value, so its absence has no state of its own.
struct GetAssetQuotaEnvelope {
  GetAssetQuotaResult Result;
};
ZARN_RECORD(GetAssetQuotaEnvelope, ZARN_FIELD(Result, "Result"));

using GetAssetQuotaOperation = Operation<GetAssetQuotaRequest, GetAssetQuotaEnvelope>;

// "mediaasset.get_asset_quota" (zarn_action "GetAssetQuota"), registered on
// first use.
const GetAssetQuotaOperation& GetAssetQuota();

// Registers every operation of the domain; the program calls it at start.
void RegisterOperations();

}  // namespace zarn::apis::mediaasset
