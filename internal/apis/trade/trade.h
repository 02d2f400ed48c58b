// The trade domain's operations that plan detection reads: the listing of
// the account's subscriptions and the caller's seat of a team plan. Both go
// over "zarn_action" with the action as target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/apis/registry.h"
#include "base/reflect/record.h"

namespace zarn::apis::trade {

// A 64-bit integer that the platform sends as a number, as a decimal text
// or as an RFC 3339 time (then seconds since 1970-01-01 UTC); an empty or
// unreadable text is 0, any other kind of value a decoding error.
struct FlexInt64 {
  int64_t value = 0;
  bool operator==(const FlexInt64&) const = default;
};
reflect::Value ZarnEncode(const FlexInt64& v);
Error ZarnDecode(const nlohmann::json& j, FlexInt64& out);

struct ListSubscribeTradeRequest {
  std::vector<std::string> ResourceTypes;
  std::vector<std::string> ResourceNames;
  std::vector<std::string> BizInfos;
  std::string ProjectName;
};
ZARN_RECORD(ListSubscribeTradeRequest,
            ZARN_FIELD(ResourceTypes, "ResourceTypes", kOmitEmpty),
            ZARN_FIELD(ResourceNames, "ResourceNames", kOmitEmpty),
            ZARN_FIELD(BizInfos, "BizInfos", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

struct SubscribeTradeInfo {
  std::string Status;
  std::string BizInfo;
  std::string ResourceType;
  std::string ResourceName;
  std::string InstanceID;
  FlexInt64 EndTime;
};
ZARN_RECORD(SubscribeTradeInfo,
            ZARN_FIELD(Status, "Status", kOmitEmpty),
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(ResourceType, "ResourceType", kOmitEmpty),
            ZARN_FIELD(ResourceName, "ResourceName", kOmitEmpty),
            ZARN_FIELD(InstanceID, "InstanceID", kOmitEmpty),
            ZARN_FIELD(EndTime, "EndTime", kOmitEmpty));

struct ListSubscribeTradeResult {
  std::vector<SubscribeTradeInfo> InfoList;
};
ZARN_RECORD(ListSubscribeTradeResult, ZARN_FIELD(InfoList, "InfoList", kOmitEmpty));

struct ListSubscribeTradeEnvelope {
  std::optional<ListSubscribeTradeResult> Result;
};
ZARN_RECORD(ListSubscribeTradeEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct GetSeatInfoRequest {
  std::string SeatID;
  std::string ProjectName;
  std::string Scene;
};
ZARN_RECORD(GetSeatInfoRequest,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty));

struct SeatInfoExtraConfig {
  std::string ZarnCodeLatestMappingModelID;
};
ZARN_RECORD(SeatInfoExtraConfig,
            ZARN_FIELD(ZarnCodeLatestMappingModelID, "ZarnCodeLatestMappingModelID", kOmitEmpty));

struct GetSeatInfoResult {
  std::string SeatID;
  std::string ProjectName;
  std::string BizInfo;
  int64_t BillingStatus = 0;  // 2: the seat is running
  std::string Scene;
  std::string ApiKey;
  std::optional<SeatInfoExtraConfig> ExtraConfig;
  FlexInt64 ExpiredTime;
};
ZARN_RECORD(GetSeatInfoResult,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(BillingStatus, "BillingStatus", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty),
            ZARN_FIELD(ApiKey, "ApiKey", kOmitEmpty),
            ZARN_FIELD(ExtraConfig, "ExtraConfig", kOmitEmpty),
            ZARN_FIELD(ExpiredTime, "ExpiredTime", kOmitEmpty));

struct GetSeatInfoEnvelope {
  std::optional<GetSeatInfoResult> Result;
};
ZARN_RECORD(GetSeatInfoEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// 1 "Pending", 2 "Running", 3 "Expired", 4 "Reclaimed", else "Unknown".
std::string BillingStatusName(int64_t status);

// The typed handles, each registered on first use.
const Operation<ListSubscribeTradeRequest, ListSubscribeTradeEnvelope>& ListSubscribeTrade();  // "trade.list_subscribe"
const Operation<GetSeatInfoRequest, GetSeatInfoEnvelope>& GetSeatInfo();  // "trade.get_seat_info"

void RegisterOperations();

}  // namespace zarn::apis::trade
