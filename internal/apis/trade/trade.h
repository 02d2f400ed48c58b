// The trade domain: the platform's subscription and seat actions (orders,
// renewals, price estimates, seat creation, listing and granting, seat key
// rotation) with their request and answer records. Every operation goes over
// "zarn_action" with the action as target; each answer arrives as an
// envelope whose only member is an optional Result, absent when the answer
// has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::trade {

// A 64-bit integer that the platform sends as a number, as a decimal text
// or as an RFC 3339 time (then seconds since 1970-01-01 UTC); an empty or
// unreadable text is 0, any other kind of value a decoding error.
struct FlexInt64 {
  // 0 is also what an empty or unreadable text decodes to, so a reader can't tell a missing time
  // from a real 0. Code that compares this value with the current time has to decide first what 0
  // means for it.
  int64_t value = 0;
  // Compares only the number, not the form it arrived in: 86400 sent as a number, as the text
  // "86400" or as "1970-01-02T00:00:00Z" gives three equal objects. In C++20 this also supplies
  // the != operator.
  bool operator==(const FlexInt64&) const = default;
};
// Takes only the decoded number, so the form in which the platform first sent the value can't be
// restored from the record. Both functions stand in the namespace of FlexInt64, where
// argument-dependent lookup finds them for this type.
reflect::Value ZarnEncode(const FlexInt64& v);
// Reports a failure through the returned Error and the number through out, so the caller has to
// look at the Error before it uses out. An unreadable text is not a failure here: it comes back as
// 0.
Error ZarnDecode(const nlohmann::json& j, FlexInt64& out);

// The three lists and the project name narrow the query. Each one left empty is dropped from the
// request by kOmitEmpty, so a default-built request carries no condition at all.
struct ListSubscribeTradeRequest {
  std::vector<std::string> ResourceTypes;
  std::vector<std::string> ResourceNames;
  std::vector<std::string> BizInfos;
  std::string ProjectName;
};
// Ties each member to its key in the JSON. The quoted text is what travels, so renaming a member
// is a local matter while changing the quoted key changes the protocol. A new member needs its own
// ZARN_FIELD line here as well.
ZARN_RECORD(ListSubscribeTradeRequest,
            ZARN_FIELD(ResourceTypes, "ResourceTypes", kOmitEmpty),
            ZARN_FIELD(ResourceNames, "ResourceNames", kOmitEmpty),
            ZARN_FIELD(BizInfos, "BizInfos", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// One subscription in the answer. InstanceID is the value that the renewal and price requests
// below also carry, so it has to be kept unchanged when a caller goes on from this list to one of
// them.
struct SubscribeTradeInfo {
  std::string Status;
  std::string BizInfo;
  std::string ResourceType;
  std::string ResourceName;
  std::string InstanceID;
  // FlexInt64 rather than int64_t, so that a number, a decimal text and an RFC 3339 time all end
  // up as seconds since 1970 and can be compared directly.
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

// The pattern that the typed answers below follow. An answer without a Result decodes to an empty
// optional, which is not the same as a Result with an empty list; test the optional before reading
// through it, since dereferencing an empty one is undefined behaviour.
struct ListSubscribeTradeEnvelope {
  std::optional<ListSubscribeTradeResult> Result;
};
ZARN_RECORD(ListSubscribeTradeEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Asks about one seat, unlike ListSeatInfosRequest, which filters and pages over many. Empty
// members are left out of the request.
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

// The detail view of one seat. It shares several members with SeatBaseInfo, but adds the key and
// the extra configuration and reads its expiry more leniently, so the two records are not
// interchangeable.
struct GetSeatInfoResult {
  std::string SeatID;
  std::string ProjectName;
  std::string BizInfo;
  // Uses the numbering of BillingStatusName, so 1 is pending and 3 is expired. The default 0 is
  // none of the four known states and is named "Unknown".
  int64_t BillingStatus = 0;  // 2: the seat is running
  std::string Scene;
  // An ordinary member of the record, so encoding or printing the whole answer writes the key out
  // along with everything else.
  std::string ApiKey;
  // Optional because the answer may lack it; check it before reading the model ID inside.
  std::optional<SeatInfoExtraConfig> ExtraConfig;
  // Accepts text and time forms, while the member of the same name in SeatBaseInfo is a plain
  // int64_t. Move .value between the two, not the object itself.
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

// --- Items used inside the lists below. ---

struct EnterpriseTradeItem {
  // Spelled SeatId here and in the other order and estimate items, but SeatID in the seat records.
  // The keys on the wire differ in the same way, so making the spelling uniform would change the
  // JSON.
  std::string SeatId;
  std::string Period;
  // Goes together with Period. At 0 the key is left out of the request instead of being sent as 0,
  // so a caller who forgets to set it sends an order item without a count.
  int64_t Times = 0;
  // The one member of this item without kOmitEmpty: false is written out, so the request states
  // the choice explicitly either way.
  bool EnableAutoRenew = false;
};
ZARN_RECORD(EnterpriseTradeItem,
            ZARN_FIELD(SeatId, "SeatId", kOmitEmpty),
            ZARN_FIELD(Period, "Period", kOmitEmpty),
            ZARN_FIELD(Times, "Times", kOmitEmpty),
            ZARN_FIELD(EnableAutoRenew, "EnableAutoRenew"));

// Like EnterpriseTradeItem but without the auto-renew flag, so a renewal can't change that setting
// through its items.
struct EnterpriseRenewItem {
  std::string SeatId;
  std::string Period;
  int64_t Times = 0;
};
ZARN_RECORD(EnterpriseRenewItem,
            ZARN_FIELD(SeatId, "SeatId", kOmitEmpty),
            ZARN_FIELD(Period, "Period", kOmitEmpty),
            ZARN_FIELD(Times, "Times", kOmitEmpty));

// Repeats the seat's ID next to the instance, which lets a caller match each result to its seat by
// SeatId instead of relying on the order of the list. The record has no member for an error.
struct EnterpriseTradeItemResult {
  std::string SeatId;
  std::string InstanceID;
  std::string BizInfo;
  std::string ProjectName;
};
ZARN_RECORD(EnterpriseTradeItemResult,
            ZARN_FIELD(SeatId, "SeatId", kOmitEmpty),
            ZARN_FIELD(InstanceID, "InstanceID", kOmitEmpty),
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// Used by both team estimates, the one for new orders and the general one. Unlike the order items
// it also carries BizInfo.
struct EstimateVevudIvivEnterprisePriceItem {
  std::string SeatId;
  std::string BizInfo;
  std::string Period;
  int64_t Times = 0;
};
ZARN_RECORD(EstimateVevudIvivEnterprisePriceItem,
            ZARN_FIELD(SeatId, "SeatId", kOmitEmpty),
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(Period, "Period", kOmitEmpty),
            ZARN_FIELD(Times, "Times", kOmitEmpty));

// Amounts of the team estimates arrive as decimal text.
struct EstimateVevudIvivEnterprisePriceItemResult {
  std::string SeatId;
  std::string InstanceID;
  std::string BizInfo;
  // A number here, whereas Scene in the order and seat records is a text. The two don't share a
  // set of values or a type.
  int64_t Scene = 0;
  // Kept as text, so the decimal digits survive exactly as sent; converting to double for a sum
  // would bring in binary rounding. Check ErrorMessage first, as an item that failed has no price
  // to read.
  std::string TotalAmount;
  std::string OriginalAmount;
  std::string ErrorMessage;  // set when this item could not be priced
};
ZARN_RECORD(EstimateVevudIvivEnterprisePriceItemResult,
            ZARN_FIELD(SeatId, "SeatId", kOmitEmpty),
            ZARN_FIELD(InstanceID, "InstanceID", kOmitEmpty),
            ZARN_FIELD(BizInfo, "BizInfo"),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty),
            ZARN_FIELD(TotalAmount, "TotalAmount"),
            ZARN_FIELD(OriginalAmount, "OriginalAmount", kOmitEmpty),
            ZARN_FIELD(ErrorMessage, "ErrorMessage", kOmitEmpty));

struct EstimateSubscribeNewOrderPriceItem {
  std::string BizInfo;
  std::string ResourceType;
  std::string ResourceName;
  std::string Period;
  int64_t Times = 0;
};
ZARN_RECORD(EstimateSubscribeNewOrderPriceItem,
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(ResourceType, "ResourceType", kOmitEmpty),
            ZARN_FIELD(ResourceName, "ResourceName", kOmitEmpty),
            ZARN_FIELD(Period, "Period", kOmitEmpty),
            ZARN_FIELD(Times, "Times", kOmitEmpty));

// Here the amounts are numbers, while the team estimates above give text, so code that shows both
// kinds of estimate needs two paths.
struct EstimateSubscribeNewOrderPriceItemResult {
  std::string BizInfo;
  // The default 0 is also what stays when no amount arrives, so a 0 by itself doesn't prove that
  // the item is free; look at ErrorMessage as well.
  double TotalAmount = 0;
  double OriginalAmount = 0;
  std::string ResourceType;
  std::string ResourceName;
  std::string ErrorMessage;
};
ZARN_RECORD(EstimateSubscribeNewOrderPriceItemResult,
            ZARN_FIELD(BizInfo, "BizInfo"),
            ZARN_FIELD(TotalAmount, "TotalAmount"),
            ZARN_FIELD(OriginalAmount, "OriginalAmount", kOmitEmpty),
            ZARN_FIELD(ResourceType, "ResourceType", kOmitEmpty),
            ZARN_FIELD(ResourceName, "ResourceName", kOmitEmpty),
            ZARN_FIELD(ErrorMessage, "ErrorMessage", kOmitEmpty));

// The answer of the single-subscription estimate. It names its amounts Price and OriginalPrice
// instead of TotalAmount and OriginalAmount, and has no error member of its own.
struct SubscribePriceItem {
  std::string ResourceType;
  std::string ResourceName;
  std::string BizInfo;
  double Price = 0;
  double OriginalPrice = 0;
};
ZARN_RECORD(SubscribePriceItem,
            ZARN_FIELD(ResourceType, "ResourceType"),
            ZARN_FIELD(ResourceName, "ResourceName"),
            ZARN_FIELD(BizInfo, "BizInfo"),
            ZARN_FIELD(Price, "Price"),
            ZARN_FIELD(OriginalPrice, "OriginalPrice", kOmitEmpty));

// One pairing of a seat with a user. None of the three keys is omitted when empty, so a missing
// user name travels as an empty text.
struct GrantSeatEntity {
  std::string SeatID;
  std::string UserID;
  std::string UserName;
};
ZARN_RECORD(GrantSeatEntity,
            ZARN_FIELD(SeatID, "SeatID"),
            ZARN_FIELD(UserID, "UserID"),
            ZARN_FIELD(UserName, "UserName"));

// Returned for a seat that was granted. It holds the key itself next to ApiKeySID, so handle the
// whole record as a secret when storing or printing it.
struct GrantSeatSuccessItem {
  std::string SeatID;
  std::string UserID;
  std::string ApiKeySID;
  std::string ApiKey;
};
ZARN_RECORD(GrantSeatSuccessItem,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(UserID, "UserID", kOmitEmpty),
            ZARN_FIELD(ApiKeySID, "ApiKeySID", kOmitEmpty),
            ZARN_FIELD(ApiKey, "ApiKey", kOmitEmpty));

// Shared by granting and key rotation, so a change here alters the answers of both operations.
struct GrantSeatFailedItem {
  std::string SeatID;
  std::string FailedReason;
};
ZARN_RECORD(GrantSeatFailedItem,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(FailedReason, "FailedReason", kOmitEmpty));

struct RegenerateEnterpriseZidoziRuroApikeyItem {
  std::string SeatID;
  std::string ApiKeySID;
  std::string ApiKey;
};
ZARN_RECORD(RegenerateEnterpriseZidoziRuroApikeyItem,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(ApiKeySID, "ApiKeySID", kOmitEmpty),
            ZARN_FIELD(ApiKey, "ApiKey", kOmitEmpty));

// One row of the seat list. BillingStatus and SeatStatus are separate numberings: 2 is "Running"
// in the first and "Active" in the second, so each needs its own name function.
struct SeatBaseInfo {
  std::string SeatID;
  std::string AccountID;
  std::string ProjectName;
  std::string BizInfo;
  int64_t BillingStatus = 0;
  int64_t SeatStatus = 0;
  std::string InstanceID;
  int64_t OrderTime = 0;
  // This and the other times of the record are plain integers; the text and RFC 3339 handling of
  // FlexInt64 does not apply to them.
  int64_t ExpiredTime = 0;
  std::string IdentityType;
  std::string IdentityId;
  std::string IdentityDetail;
  int64_t BindCount = 0;
  int64_t CreateTime = 0;
  int64_t UpdateTime = 0;
  std::string Scene;
  int64_t Version = 0;
};
ZARN_RECORD(SeatBaseInfo,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(AccountID, "AccountID", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(BillingStatus, "BillingStatus", kOmitEmpty),
            ZARN_FIELD(SeatStatus, "SeatStatus", kOmitEmpty),
            ZARN_FIELD(InstanceID, "InstanceID", kOmitEmpty),
            ZARN_FIELD(OrderTime, "OrderTime", kOmitEmpty),
            ZARN_FIELD(ExpiredTime, "ExpiredTime", kOmitEmpty),
            ZARN_FIELD(IdentityType, "IdentityType", kOmitEmpty),
            ZARN_FIELD(IdentityId, "IdentityId", kOmitEmpty),
            ZARN_FIELD(IdentityDetail, "IdentityDetail", kOmitEmpty),
            ZARN_FIELD(BindCount, "BindCount", kOmitEmpty),
            ZARN_FIELD(CreateTime, "CreateTime", kOmitEmpty),
            ZARN_FIELD(UpdateTime, "UpdateTime", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty),
            ZARN_FIELD(Version, "Version", kOmitEmpty));

// Counts for one BizInfo value. A count of 0 and a count missing from the answer look alike after
// decoding.
struct SeatInfoBizSummary {
  std::string BizInfo;
  int64_t TotalCount = 0;
  int64_t ActiveCount = 0;
};
ZARN_RECORD(SeatInfoBizSummary,
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(TotalCount, "TotalCount", kOmitEmpty),
            ZARN_FIELD(ActiveCount, "ActiveCount", kOmitEmpty));

// Unset optionals and empty lists add no condition. The optionals keep "not asked for" apart from
// a real value such as 0 or an empty text, which a plain member could not do.
struct ListSeatInfosFilter {
  std::vector<std::string> SeatIDs;
  std::optional<std::string> BizInfo;
  std::optional<int64_t> SeatStatus;
  // A list, so several states can be asked for at once: {1, 2} names pending and running seats.
  // SeatStatus above takes a single state. Don't put in the 0 that BillingStatusFromName returns
  // for an unknown name, since it stands for no state.
  std::vector<int64_t> BillingStatus;
  std::optional<std::string> UserID;
  std::optional<std::string> UserName;
};
ZARN_RECORD(ListSeatInfosFilter,
            ZARN_FIELD(SeatIDs, "SeatIDs", kOmitEmpty),
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(SeatStatus, "SeatStatus", kOmitEmpty),
            ZARN_FIELD(BillingStatus, "BillingStatus", kOmitEmpty),
            ZARN_FIELD(UserID, "UserID", kOmitEmpty),
            ZARN_FIELD(UserName, "UserName", kOmitEmpty));

// --- Orders. ---

struct CreateVevudIvivEnterpriseTradeRequest {
  std::vector<EnterpriseTradeItem> Items;
  std::string Scene;
  // Written even when false, so the request always says whether to pay automatically.
  bool IsAutoPay = false;
};
ZARN_RECORD(CreateVevudIvivEnterpriseTradeRequest,
            ZARN_FIELD(Items, "Items", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty),
            ZARN_FIELD(IsAutoPay, "IsAutoPay"));

// Also the answer of the team renewal, through the aliases further down; a member added for new
// orders appears in renewals too.
struct CreateVevudIvivEnterpriseTradeResult {
  std::string OrderNumber;
  // A single text in spite of its plural name, so it can't be walked like a list.
  std::string PreOrderNumbers;
  // A present Result doesn't mean that the order is settled: when this is true, payment is still
  // due.
  bool NeedPay = false;
  std::vector<EnterpriseTradeItemResult> Results;
};
ZARN_RECORD(CreateVevudIvivEnterpriseTradeResult,
            ZARN_FIELD(OrderNumber, "OrderNumber", kOmitEmpty),
            ZARN_FIELD(PreOrderNumbers, "PreOrderNumbers", kOmitEmpty),
            ZARN_FIELD(NeedPay, "NeedPay", kOmitEmpty),
            ZARN_FIELD(Results, "Results", kOmitEmpty));

struct CreateVevudIvivEnterpriseTradeEnvelope {
  std::optional<CreateVevudIvivEnterpriseTradeResult> Result;
};
ZARN_RECORD(CreateVevudIvivEnterpriseTradeEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct CreateSeatInfoRequest {
  std::string ProjectName;
  std::string BizInfo;
  int64_t SeatCount = 0;
  std::string Scene;
};
ZARN_RECORD(CreateSeatInfoRequest,
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(SeatCount, "SeatCount", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty));

// A present Result is not yet a success. Creation can fail inside it, with ErrCode giving the
// reason, so check that before using SeatIDs.
struct CreateSeatInfoResult {
  std::vector<std::string> SeatIDs;
  std::string ErrCode;  // why no seat was created
};
ZARN_RECORD(CreateSeatInfoResult,
            ZARN_FIELD(SeatIDs, "SeatIDs", kOmitEmpty),
            ZARN_FIELD(ErrCode, "ErrCode", kOmitEmpty));

struct CreateSeatInfoEnvelope {
  std::optional<CreateSeatInfoResult> Result;
};
ZARN_RECORD(CreateSeatInfoEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// ResourceName is written also when empty (the personal Zidozi Ruro has
// none); RemainAutoRenewNums -1 means no limit.
struct CreateSubscribeTradeRequest {
  std::string ResourceType;
  std::string ResourceName;
  std::string BizInfo;
  int64_t Quantity = 0;
  std::string Period;
  int64_t Times = 0;
  bool IsAutoPay = false;
  bool EnableAutoRenew = false;
  // Left out of the request at 0, as is RemainAutoRenewNums. The value -1 of the latter is not
  // empty and is sent, so "no limit" has to be set explicitly and can't be had by leaving the
  // default.
  int64_t AutoRenewTimes = 0;
  int64_t RemainAutoRenewNums = 0;
};
ZARN_RECORD(CreateSubscribeTradeRequest,
            ZARN_FIELD(ResourceType, "ResourceType", kOmitEmpty),
            ZARN_FIELD(ResourceName, "ResourceName"),
            ZARN_FIELD(BizInfo, "BizInfo", kOmitEmpty),
            ZARN_FIELD(Quantity, "Quantity", kOmitEmpty),
            ZARN_FIELD(Period, "Period", kOmitEmpty),
            ZARN_FIELD(Times, "Times", kOmitEmpty),
            ZARN_FIELD(IsAutoPay, "IsAutoPay"),
            ZARN_FIELD(EnableAutoRenew, "EnableAutoRenew"),
            ZARN_FIELD(AutoRenewTimes, "AutoRenewTimes", kOmitEmpty),
            ZARN_FIELD(RemainAutoRenewNums, "RemainAutoRenewNums", kOmitEmpty));

struct CreateSubscribeTradeResult {
  std::string InstanceID;
  std::string OrderNumber;
  std::string PreOrderNumbers;
  bool NeedPay = false;
  int64_t ScaleQuantity = 0;
};
ZARN_RECORD(CreateSubscribeTradeResult,
            ZARN_FIELD(InstanceID, "InstanceID", kOmitEmpty),
            ZARN_FIELD(OrderNumber, "OrderNumber", kOmitEmpty),
            ZARN_FIELD(PreOrderNumbers, "PreOrderNumbers", kOmitEmpty),
            ZARN_FIELD(NeedPay, "NeedPay", kOmitEmpty),
            ZARN_FIELD(ScaleQuantity, "ScaleQuantity", kOmitEmpty));

struct CreateSubscribeTradeEnvelope {
  std::optional<CreateSubscribeTradeResult> Result;
};
ZARN_RECORD(CreateSubscribeTradeEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Mirrors the team order request but takes EnterpriseRenewItem entries. IsAutoPay is again written
// even when false.
struct RenewVevudIvivEnterpriseTradeRequest {
  std::vector<EnterpriseRenewItem> Items;
  std::string Scene;
  bool IsAutoPay = false;
};
ZARN_RECORD(RenewVevudIvivEnterpriseTradeRequest,
            ZARN_FIELD(Items, "Items", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty),
            ZARN_FIELD(IsAutoPay, "IsAutoPay"));

using RenewVevudIvivEnterpriseTradeResult = CreateVevudIvivEnterpriseTradeResult;
using RenewVevudIvivEnterpriseTradeEnvelope = CreateVevudIvivEnterpriseTradeEnvelope;

// Identifies the subscription by InstanceID alone; there is no member for the resource or the
// quantity. InstanceID is dropped when empty, so an unset one leaves the request without any
// target.
struct RenewSubscribeTradeRequest {
  std::string InstanceID;
  std::string Period;
  int64_t Times = 0;
  bool IsAutoPay = false;
};
ZARN_RECORD(RenewSubscribeTradeRequest,
            ZARN_FIELD(InstanceID, "InstanceID", kOmitEmpty),
            ZARN_FIELD(Period, "Period", kOmitEmpty),
            ZARN_FIELD(Times, "Times", kOmitEmpty),
            ZARN_FIELD(IsAutoPay, "IsAutoPay"));

// Matches CreateSubscribeTradeResult except for ScaleQuantity, and is a type of its own, unlike
// the team renewal, which reuses the order's answer.
struct RenewSubscribeTradeResult {
  std::string InstanceID;
  std::string OrderNumber;
  std::string PreOrderNumbers;
  bool NeedPay = false;
};
ZARN_RECORD(RenewSubscribeTradeResult,
            ZARN_FIELD(InstanceID, "InstanceID", kOmitEmpty),
            ZARN_FIELD(OrderNumber, "OrderNumber", kOmitEmpty),
            ZARN_FIELD(PreOrderNumbers, "PreOrderNumbers", kOmitEmpty),
            ZARN_FIELD(NeedPay, "NeedPay", kOmitEmpty));

struct RenewSubscribeTradeEnvelope {
  std::optional<RenewSubscribeTradeResult> Result;
};
ZARN_RECORD(RenewSubscribeTradeEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- Price estimates. ---

// The kind of a team price estimate, written as a number; renewals are 2.
using VevudIvivEnterprisePriceScene = int64_t;
// The alias above is plain int64_t, so the compiler takes any integer as a kind of estimate; using
// this constant for renewals keeps the meaning visible at the call.
inline constexpr VevudIvivEnterprisePriceScene kEnterpriseRenewScene = 2;

// Estimates new team orders only, so it has no numeric kind. Its Scene is a text, whereas the same
// key in EstimateVevudIvivEnterprisePriceRequest is a number. Items is written even when empty.
struct EstimateVevudIvivEnterpriseNewOrderPriceRequest {
  std::vector<EstimateVevudIvivEnterprisePriceItem> Items;
  std::string Scene;
};
ZARN_RECORD(EstimateVevudIvivEnterpriseNewOrderPriceRequest,
            ZARN_FIELD(Items, "Items"),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty));

struct EstimateVevudIvivEnterpriseNewOrderPriceResult {
  std::vector<EstimateVevudIvivEnterprisePriceItemResult> Results;
};
ZARN_RECORD(EstimateVevudIvivEnterpriseNewOrderPriceResult, ZARN_FIELD(Results, "Results", kOmitEmpty));

struct EstimateVevudIvivEnterpriseNewOrderPriceEnvelope {
  std::optional<EstimateVevudIvivEnterpriseNewOrderPriceResult> Result;
};
ZARN_RECORD(EstimateVevudIvivEnterpriseNewOrderPriceEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct EstimateVevudIvivEnterprisePriceRequest {
  std::vector<EstimateVevudIvivEnterprisePriceItem> Items;
  // Written even at 0, so a caller who forgets it sends the number 0 and not a request without a
  // kind. A renewal estimate needs kEnterpriseRenewScene here.
  VevudIvivEnterprisePriceScene Scene = 0;
  // Holds the text that other team requests put in Scene, because that key is taken by the number
  // in this request.
  std::string TradeScene;  // the kind of team plan
};
ZARN_RECORD(EstimateVevudIvivEnterprisePriceRequest,
            ZARN_FIELD(Items, "Items"),
            ZARN_FIELD(Scene, "Scene"),
            ZARN_FIELD(TradeScene, "TradeScene", kOmitEmpty));

struct EstimateVevudIvivEnterprisePriceResult {
  std::vector<EstimateVevudIvivEnterprisePriceItemResult> Results;
  VevudIvivEnterprisePriceScene Scene = 0;
};
ZARN_RECORD(EstimateVevudIvivEnterprisePriceResult,
            ZARN_FIELD(Results, "Results", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty));

struct EstimateVevudIvivEnterprisePriceEnvelope {
  std::optional<EstimateVevudIvivEnterprisePriceResult> Result;
};
ZARN_RECORD(EstimateVevudIvivEnterprisePriceEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct EstimateSubscribeNewOrderPriceRequest {
  std::vector<EstimateSubscribeNewOrderPriceItem> Items;
};
ZARN_RECORD(EstimateSubscribeNewOrderPriceRequest, ZARN_FIELD(Items, "Items"));

struct EstimateSubscribeNewOrderPriceResult {
  std::vector<EstimateSubscribeNewOrderPriceItemResult> Results;
};
ZARN_RECORD(EstimateSubscribeNewOrderPriceResult, ZARN_FIELD(Results, "Results", kOmitEmpty));

struct EstimateSubscribeNewOrderPriceEnvelope {
  std::optional<EstimateSubscribeNewOrderPriceResult> Result;
};
ZARN_RECORD(EstimateSubscribeNewOrderPriceEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Prices one subscription, new or existing. The resource type, resource name and BizInfo are sent
// even when empty, while the remaining members vanish at their empty value.
struct EstimateSubscribePriceRequest {
  std::string InstanceID;
  std::string ResourceType;
  std::string ResourceName;
  std::string BizInfo;
  int64_t Quantity = 0;
  std::string Period;
  int64_t Times = 0;
  // Omitted when false, so only a renewal shows this key; a new order and a forgotten flag look
  // the same on the wire.
  bool IsRenew = false;
  int64_t EndTime = 0;
};
ZARN_RECORD(EstimateSubscribePriceRequest,
            ZARN_FIELD(InstanceID, "InstanceID", kOmitEmpty),
            ZARN_FIELD(ResourceType, "ResourceType"),
            ZARN_FIELD(ResourceName, "ResourceName"),
            ZARN_FIELD(BizInfo, "BizInfo"),
            ZARN_FIELD(Quantity, "Quantity", kOmitEmpty),
            ZARN_FIELD(Period, "Period", kOmitEmpty),
            ZARN_FIELD(Times, "Times", kOmitEmpty),
            ZARN_FIELD(IsRenew, "IsRenew", kOmitEmpty),
            ZARN_FIELD(EndTime, "EndTime", kOmitEmpty));

struct EstimateSubscribePriceResult {
  // A second optional inside the envelope's: both Result and Price have to be checked before an
  // amount is read.
  std::optional<SubscribePriceItem> Price;
};
ZARN_RECORD(EstimateSubscribePriceResult, ZARN_FIELD(Price, "Price", kOmitEmpty));

struct EstimateSubscribePriceEnvelope {
  std::optional<EstimateSubscribePriceResult> Result;
};
ZARN_RECORD(EstimateSubscribePriceEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- Seats. ---

struct GetGlobalSeatInfoRequest {
  int64_t AccountId = 0;
};
ZARN_RECORD(GetGlobalSeatInfoRequest, ZARN_FIELD(AccountId, "AccountId", kOmitEmpty));

// Nothing reads this answer; its Result is kept as a free object.
struct GetGlobalSeatInfoEnvelope {
  // A default-built json is null, so this member starts as null and needs is_null() where the
  // other envelopes need has_value().
  nlohmann::json Result;
};
ZARN_RECORD(GetGlobalSeatInfoEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct GrantSeatsRequest {
  std::vector<GrantSeatEntity> Datas;
  std::string ProjectName;
};
ZARN_RECORD(GrantSeatsRequest, ZARN_FIELD(Datas, "Datas"), ZARN_FIELD(ProjectName, "ProjectName"));

// Seats are judged one by one, so one answer can hold successes and failures together. Read both
// lists: a non-empty SuccessItems doesn't mean that every seat was granted.
struct GrantSeatsResult {
  std::vector<GrantSeatSuccessItem> SuccessItems;
  std::vector<GrantSeatFailedItem> FailedItems;
};
ZARN_RECORD(GrantSeatsResult,
            ZARN_FIELD(SuccessItems, "SuccessItems", kOmitEmpty),
            ZARN_FIELD(FailedItems, "FailedItems", kOmitEmpty));

struct GrantSeatsEnvelope {
  std::optional<GrantSeatsResult> Result;
};
ZARN_RECORD(GrantSeatsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct ListSeatInfosRequest {
  // Sent even without any condition in it, unlike the optional members below, which are left out
  // when unset.
  ListSeatInfosFilter Filter;
  std::optional<int64_t> PageNum;
  std::optional<int64_t> PageSize;
  std::optional<std::string> SortBy;
  std::optional<std::string> SortOrder;
  std::optional<std::string> Scene;
  // Takes the NextToken of the previous answer to go on from there; leave it unset for the first
  // call and keep the filter the same between calls.
  std::optional<std::string> NextToken;
  std::optional<std::string> ProjectName;
};
ZARN_RECORD(ListSeatInfosRequest,
            ZARN_FIELD(Filter, "Filter"),
            ZARN_FIELD(PageNum, "PageNum", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty),
            ZARN_FIELD(NextToken, "NextToken", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

struct ListSeatInfosResult {
  // Can be larger than the number of entries in Data. With 45 matching seats and 20 to a page,
  // Total is 45 while the pages hold 20, 20 and 5.
  int64_t Total = 0;  // seats matching the request, over all pages
  std::vector<SeatBaseInfo> Data;
  std::vector<SeatInfoBizSummary> BizSummaries;
  std::string NextToken;  // empty on the last page
};
ZARN_RECORD(ListSeatInfosResult,
            ZARN_FIELD(Total, "Total", kOmitEmpty),
            ZARN_FIELD(Data, "Data", kOmitEmpty),
            ZARN_FIELD(BizSummaries, "BizSummaries", kOmitEmpty),
            ZARN_FIELD(NextToken, "NextToken", kOmitEmpty));

struct ListSeatInfosEnvelope {
  std::optional<ListSeatInfosResult> Result;
};
ZARN_RECORD(ListSeatInfosEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct RegenerateEnterpriseZidoziRuroApikeyRequest {
  // Has no kOmitEmpty, so an empty list is sent as such.
  std::vector<std::string> SeatIDs;
};
ZARN_RECORD(RegenerateEnterpriseZidoziRuroApikeyRequest, ZARN_FIELD(SeatIDs, "SeatIDs"));

// Split like GrantSeatsResult: some seats may have new keys while others failed. The new keys are
// in SuccessItems, so save those even when FailedItems is not empty.
struct RegenerateEnterpriseZidoziRuroApikeyResult {
  std::vector<RegenerateEnterpriseZidoziRuroApikeyItem> SuccessItems;
  std::vector<GrantSeatFailedItem> FailedItems;
};
ZARN_RECORD(RegenerateEnterpriseZidoziRuroApikeyResult,
            ZARN_FIELD(SuccessItems, "SuccessItems", kOmitEmpty),
            ZARN_FIELD(FailedItems, "FailedItems", kOmitEmpty));

struct RegenerateEnterpriseZidoziRuroApikeyEnvelope {
  std::optional<RegenerateEnterpriseZidoziRuroApikeyResult> Result;
};
ZARN_RECORD(RegenerateEnterpriseZidoziRuroApikeyEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- Status names. ---

// 1 "Pending", 2 "Running", 3 "Expired", 4 "Reclaimed", else "Unknown".
std::string BillingStatusName(int64_t status);
// 1 "Idle", 2 "Active", else "Unknown".
std::string SeatStatusName(int64_t status);
// A name from a command line, trimmed and compared in lower case ("pending",
// "running", "expired", "reclaimed"; "idle", "active"); 0 for any other name.
int64_t BillingStatusFromName(std::string_view name);
// For example " Active " is trimmed and lowered to "active" and gives 2, while "running" gives 0
// here because it names a billing state. As 0 is no valid status, callers can use it to reject the
// input.
int64_t SeatStatusFromName(std::string_view name);

// --- The typed handles, each registered on first use. ---

const Operation<CreateVevudIvivEnterpriseTradeRequest, CreateVevudIvivEnterpriseTradeEnvelope>&
CreateVevudIvivEnterpriseTrade();  // "trade.create_agent_plan_enterprise_trade"
// The handle's type joins the request to its envelope, so passing the record of another operation
// doesn't compile. It is returned by const reference; bind it to a reference too.
const Operation<CreateSeatInfoRequest, CreateSeatInfoEnvelope>& CreateSeatInfo();  // "trade.create_seat_info"
const Operation<CreateSubscribeTradeRequest, CreateSubscribeTradeEnvelope>& CreateSubscribeTrade();  // "trade.create_subscribe"
const Operation<EstimateVevudIvivEnterpriseNewOrderPriceRequest, EstimateVevudIvivEnterpriseNewOrderPriceEnvelope>&
EstimateVevudIvivEnterpriseNewOrderPrice();  // "trade.estimate_agent_plan_enterprise_new_order_price"
// Chooses the kind of estimate through the numeric Scene, whereas the handle above covers new
// orders only; renewals go through this one.
const Operation<EstimateVevudIvivEnterprisePriceRequest, EstimateVevudIvivEnterprisePriceEnvelope>&
EstimateVevudIvivEnterprisePrice();  // "trade.estimate_agent_plan_enterprise_price"
const Operation<EstimateSubscribeNewOrderPriceRequest, EstimateSubscribeNewOrderPriceEnvelope>&
EstimateSubscribeNewOrderPrice();  // "trade.estimate_subscribe_new_order_price"
const Operation<EstimateSubscribePriceRequest, EstimateSubscribePriceEnvelope>&
EstimateSubscribePrice();  // "trade.estimate_subscribe_price"
const Operation<GetGlobalSeatInfoRequest, GetGlobalSeatInfoEnvelope>& GetGlobalSeatInfo();  // "trade.get_global_seat_info"
const Operation<GetSeatInfoRequest, GetSeatInfoEnvelope>& GetSeatInfo();  // "trade.get_seat_info"
const Operation<GrantSeatsRequest, GrantSeatsEnvelope>& GrantSeats();  // "trade.grant_seats"
const Operation<ListSeatInfosRequest, ListSeatInfosEnvelope>& ListSeatInfos();  // "trade.list_seat_infos"
const Operation<ListSubscribeTradeRequest, ListSubscribeTradeEnvelope>& ListSubscribeTrade();  // "trade.list_subscribe"
// The registered name says "seat_apikey" and does not follow the function name, so search for the
// quoted text when looking it up by name.
const Operation<RegenerateEnterpriseZidoziRuroApikeyRequest, RegenerateEnterpriseZidoziRuroApikeyEnvelope>&
RegenerateEnterpriseZidoziRuroApikey();  // "trade.regenerate_enterprise_seat_apikey"
const Operation<RenewVevudIvivEnterpriseTradeRequest, RenewVevudIvivEnterpriseTradeEnvelope>&
RenewVevudIvivEnterpriseTrade();  // "trade.renew_agent_plan_enterprise_trade"
// Because a handle is registered only when first used, one that nobody has called yet is not in
// the registry; RegisterOperations below makes the whole set present at once.
const Operation<RenewSubscribeTradeRequest, RenewSubscribeTradeEnvelope>& RenewSubscribeTrade();  // "trade.renew_subscribe"

// Registers all fifteen.
void RegisterOperations();

}  // namespace zarn::apis::trade
