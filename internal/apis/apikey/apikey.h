// The API-key domain's operation table: the control-plane listing of the
// account's API keys. (The other key actions join this table as the
// commands that use them are built.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/apis/registry.h"
#include "base/reflect/record.h"

namespace zarn::apis::apikey {

struct ListApiKeyFilter {
  std::optional<std::string> AccessType;
  std::optional<std::vector<std::string>> Ids;
  std::optional<std::vector<std::string>> Statuses;
  std::optional<bool> AllowAll;
  std::optional<int64_t> UserId;
  std::optional<std::string> Scene;
};
ZARN_RECORD(ListApiKeyFilter,
            ZARN_FIELD(AccessType, "AccessType", kOmitEmpty),
            ZARN_FIELD(Ids, "Ids", kOmitEmpty),
            ZARN_FIELD(Statuses, "Statuses", kOmitEmpty),
            ZARN_FIELD(AllowAll, "AllowAll", kOmitEmpty),
            ZARN_FIELD(UserId, "UserId", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty));

struct ListApiKeysRequest {
  std::string ProjectName;  // always sent, may be empty
  std::optional<int64_t> PageNumber;
  std::optional<int64_t> PageSize;
  std::optional<std::string> SortBy;
  std::optional<std::string> SortOrder;
  std::optional<ListApiKeyFilter> Filter;
};
ZARN_RECORD(ListApiKeysRequest,
            ZARN_FIELD(ProjectName, "ProjectName"),
            ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty));

struct ApiKeyTag {
  std::string Key;
  std::string Value;
};
ZARN_RECORD(ApiKeyTag, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Value, "Value"));

// One listed key. Key is the key as the listing shows it (often masked).
struct ApiKeyItem {
  int64_t Id = 0;
  std::optional<std::string> SID;
  std::string Name;
  std::string Key;
  std::string ProjectName;
  int64_t AccountId = 0;
  int64_t UserId = 0;
  std::string Status;  // "Active" marks a usable key
  std::string CreateTime;
  std::string UpdateTime;
  std::string LastAccessTime;
  nlohmann::json AccessControlInfo;  // kept as received
  nlohmann::json IPWhiteListInfo;    // kept as received
  std::vector<ApiKeyTag> Tags;
  std::vector<nlohmann::json> ResourceInstances;
};
ZARN_RECORD(ApiKeyItem,
            ZARN_FIELD(Id, "Id"),
            ZARN_FIELD(SID, "SID", kOmitEmpty),
            ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(Key, "Key"),
            ZARN_FIELD(ProjectName, "ProjectName"),
            ZARN_FIELD(AccountId, "AccountId"),
            ZARN_FIELD(UserId, "UserId"),
            ZARN_FIELD(Status, "Status"),
            ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(UpdateTime, "UpdateTime"),
            ZARN_FIELD(LastAccessTime, "LastAccessTime"),
            ZARN_FIELD(AccessControlInfo, "AccessControlInfo", kOmitEmpty),
            ZARN_FIELD(IPWhiteListInfo, "IPWhiteListInfo", kOmitEmpty),
            ZARN_FIELD(Tags, "Tags"),
            ZARN_FIELD(ResourceInstances, "ResourceInstances"));

struct ListApiKeysResult {
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::vector<ApiKeyItem> Items;
};
ZARN_RECORD(ListApiKeysResult,
            ZARN_FIELD(TotalCount, "TotalCount"),
            ZARN_FIELD(PageNumber, "PageNumber"),
            ZARN_FIELD(PageSize, "PageSize"),
            ZARN_FIELD(Items, "Items"));

// A missing Result decodes to an absent result, never to an error.
struct ListApiKeysEnvelope {
  std::optional<ListApiKeysResult> Result;
};
ZARN_RECORD(ListApiKeysEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

using ListApiKeysOperation = Operation<ListApiKeysRequest, ListApiKeysEnvelope>;

// "apikey.list" (zarn_action "ListApiKeys"), registered on first use.
const ListApiKeysOperation& ListApiKeys();

// Registers every operation of the table.
void RegisterOperations();

}  // namespace zarn::apis::apikey
