// The API-key domain's operation table: the control-plane actions on the
// account's API keys (listing, clear-text read, key-to-SID lookup, update).
// Every row goes over "zarn_action" with the action as target.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::apikey {

// Every condition is optional and left out of the JSON while unset, so a caller sets just the ones
// to filter by.
struct ListApiKeyFilter {
  std::optional<std::string> AccessType;
  std::optional<std::vector<std::string>> Ids;
  std::optional<std::vector<std::string>> Statuses;
  // Optional rather than plain bool, so that "not asked" and false stay two different states.
  std::optional<bool> AllowAll;
  std::optional<int64_t> UserId;
  std::optional<std::string> Scene;
};
// The quoted text is the JSON member name; it must match the service's spelling even if the C++
// member is renamed.
ZARN_RECORD(ListApiKeyFilter,
            ZARN_FIELD(AccessType, "AccessType", kOmitEmpty),
            ZARN_FIELD(Ids, "Ids", kOmitEmpty),
            ZARN_FIELD(Statuses, "Statuses", kOmitEmpty),
            ZARN_FIELD(AllowAll, "AllowAll", kOmitEmpty),
            ZARN_FIELD(UserId, "UserId", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty));

struct ListApiKeysRequest {
  std::string ProjectName;  // always sent, may be empty
  // Unset paging and sorting fields are not sent, which leaves the choice to the service.
  std::optional<int64_t> PageNumber;
  std::optional<int64_t> PageSize;
  std::optional<std::string> SortBy;
  std::optional<std::string> SortOrder;
  std::optional<ListApiKeyFilter> Filter;
};
// ProjectName has no kOmitEmpty, so an empty one still goes out as "ProjectName":"".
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
  // The number that GetRawApiKeyRequest.Id and UpdateApiKeyRequest.Id take; the SID below is a
  // separate, textual identifier.
  int64_t Id = 0;
  std::optional<std::string> SID;
  std::string Name;
  // Since this text may be masked, read the clear key with GetRawApiKey before passing it to
  // GetApiKeySID.
  std::string Key;
  std::string ProjectName;
  int64_t AccountId = 0;
  int64_t UserId = 0;
  std::string Status;  // "Active" marks a usable key
  std::string CreateTime;
  std::string UpdateTime;
  std::string LastAccessTime;
  // Raw JSON here, although the update request has a typed record of the same name; a listed value
  // must be converted before it can be sent back. It is null when the answer has no such member.
  nlohmann::json AccessControlInfo;  // kept as received
  nlohmann::json IPWhiteListInfo;    // kept as received
  std::vector<ApiKeyTag> Tags;
  std::vector<nlohmann::json> ResourceInstances;
};
// Fields without kOmitEmpty are written even at their defaults, so an unset AccountId prints as 0,
// while an unset SID leaves no member at all.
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
  // Plain integers, so a count or page the answer leaves out reads as 0 and can't be told from a
  // real 0.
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
  // A call can succeed with this unset, as a null answer is no error either; check it before
  // reading Items.
  std::optional<ListApiKeysResult> Result;
};
ZARN_RECORD(ListApiKeysEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

using ListApiKeysOperation = Operation<ListApiKeysRequest, ListApiKeysEnvelope>;

// "apikey.get_sid": the SID behind a key in clear.
struct GetApiKeySIDRequest {
  std::string ApiKey;  // always sent
};
ZARN_RECORD(GetApiKeySIDRequest, ZARN_FIELD(ApiKey, "ApiKey"));

// All three members are optional: a present Result does not promise a SID, so test the SID itself
// before using it.
struct GetApiKeySIDResult {
  std::optional<std::string> SID;
  std::optional<std::string> ProjectName;
  std::optional<std::string> Status;
};
ZARN_RECORD(GetApiKeySIDResult,
            ZARN_FIELD(SID, "SID", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(Status, "Status", kOmitEmpty));

// Two levels can be absent here, the Result and then each member inside it.
struct GetApiKeySIDEnvelope {
  std::optional<GetApiKeySIDResult> Result;
};
ZARN_RECORD(GetApiKeySIDEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// "apikey.get_raw": the clear text of one listed key.
struct GetRawApiKeyRequest {
  // The default 0 is sent like any other number, so forgetting to set it raises no error on this
  // side.
  int64_t Id = 0;  // always sent
  // Left out while unset, unlike the listing's ProjectName, which is sent even when empty.
  std::optional<std::string> ProjectName;
};
ZARN_RECORD(GetRawApiKeyRequest, ZARN_FIELD(Id, "Id"), ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// ApiKey is a plain string, so an answer without it gives an empty text, whereas a missing SID
// shows as an unset optional.
struct GetRawApiKeyResult {
  std::string ApiKey;
  std::optional<std::string> SID;
};
ZARN_RECORD(GetRawApiKeyResult, ZARN_FIELD(ApiKey, "ApiKey"), ZARN_FIELD(SID, "SID", kOmitEmpty));

struct GetRawApiKeyEnvelope {
  std::optional<GetRawApiKeyResult> Result;
};
ZARN_RECORD(GetRawApiKeyEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// "apikey.list_mcp": the keys of the MCP scene; the answer is kept as it came.
struct ListMCPAPIKeysRequest {
  // Paging is all this request can carry; with both fields unset its body has no members.
  std::optional<int64_t> PageNumber;
  std::optional<int64_t> PageSize;
};
ZARN_RECORD(ListMCPAPIKeysRequest,
            ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty));

struct ListMCPAPIKeysEnvelope {
  // Default-constructed JSON is null, so a missing Result and an explicit null look the same to
  // the caller.
  nlohmann::json Result;
};
ZARN_RECORD(ListMCPAPIKeysEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// "apikey.update": renames, disables or regenerates one key.
struct AccessRule {
  std::string Effect;
  // Written even when false, so every rule states it; Ids appears only when set.
  bool EffectToAll = false;
  std::optional<std::vector<std::string>> Ids;
};
ZARN_RECORD(AccessRule,
            ZARN_FIELD(Effect, "Effect"),
            ZARN_FIELD(EffectToAll, "EffectToAll"),
            ZARN_FIELD(Ids, "Ids", kOmitEmpty));

struct AccessControlInfo {
  bool AllowAll = false;  // always sent
  // std::map keeps one rule per key and iterates in key order, so the same rules give the same
  // sequence whatever order they were added in.
  std::optional<std::map<std::string, AccessRule>> AccessRules;
};
ZARN_RECORD(AccessControlInfo,
            ZARN_FIELD(AllowAll, "AllowAll"),
            ZARN_FIELD(AccessRules, "AccessRules", kOmitEmpty));

// A record around a single text, so that each entry is written as an object with an "IP" member
// and not as a bare string.
struct IPWhiteContent {
  std::string IP;
};
ZARN_RECORD(IPWhiteContent, ZARN_FIELD(IP, "IP"));

// Enabled goes out whenever this record does, so a default-built one says false. To say nothing
// about the white list, leave the update request's optional unset instead.
struct IPWhiteListInfo {
  bool Enabled = false;  // always sent
  std::optional<std::vector<IPWhiteContent>> Contents;
};
ZARN_RECORD(IPWhiteListInfo, ZARN_FIELD(Enabled, "Enabled"), ZARN_FIELD(Contents, "Contents", kOmitEmpty));

// Only Id is sent unconditionally; the rest appears when set. With Id 7 and Disable true the body
// is {"Id":7,"Disable":true}.
struct UpdateApiKeyRequest {
  int64_t Id = 0;  // always sent
  // For Regen and Disable, unset means the request does not mention them, which is not the same
  // state as false.
  std::optional<bool> Regen;
  std::optional<std::string> Name;
  std::optional<bool> Disable;
  // The type is spelled out in full because the member has the same name; unqualified, the name
  // would change its meaning inside the struct, which C++ does not allow.
  std::optional<::zarn::apis::apikey::AccessControlInfo> AccessControlInfo;
  std::optional<::zarn::apis::apikey::IPWhiteListInfo> IPWhiteListInfo;
  std::optional<std::string> ProjectName;
};
ZARN_RECORD(UpdateApiKeyRequest,
            ZARN_FIELD(Id, "Id"),
            ZARN_FIELD(Regen, "Regen", kOmitEmpty),
            ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(Disable, "Disable", kOmitEmpty),
            ZARN_FIELD(AccessControlInfo, "AccessControlInfo", kOmitEmpty),
            ZARN_FIELD(IPWhiteListInfo, "IPWhiteListInfo", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

struct UpdateApiKeyEnvelope {
  nlohmann::json Result;  // a free object, possibly absent
};
ZARN_RECORD(UpdateApiKeyEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// The typed handles, each registered on first use.
const ListApiKeysOperation& ListApiKeys();  // "apikey.list"
// Needs the key in clear; a masked ApiKeyItem.Key will not do.
const Operation<GetApiKeySIDRequest, GetApiKeySIDEnvelope>& GetApiKeySID();      // "apikey.get_sid"
const Operation<GetRawApiKeyRequest, GetRawApiKeyEnvelope>& GetRawApiKey();      // "apikey.get_raw"
const Operation<ListMCPAPIKeysRequest, ListMCPAPIKeysEnvelope>& ListMCPAPIKeys();  // "apikey.list_mcp"
const Operation<UpdateApiKeyRequest, UpdateApiKeyEnvelope>& UpdateApiKey();      // "apikey.update"

// Registers every operation of the table.
void RegisterOperations();

}  // namespace zarn::apis::apikey
