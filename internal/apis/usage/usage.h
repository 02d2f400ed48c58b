// The usage domain: the platform's actions that report how much of a plan or
// of inference the account has used (personal and team plan quotas, plan
// usage details, inference statistics, seat usage listings) with their
// request and answer records. Every operation goes over "zarn_action" with
// the action as target; each answer is an envelope whose only member is an
// optional Result, absent when the answer has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/reflect/record.h"
#include "internal/apis/registry.h"
#include "internal/apis/trade/trade.h"

namespace zarn::apis::usage {

// --- Personal Vevud Iviv. ---

// Sent as an empty object.
struct GetAFPUsageRequest {};
// A struct without fields gets a hand-written encoder instead of ZARN_RECORD. It returns an empty
// object rather than null, so the request still travels as {}. Being inline lets several source
// files include the definition.
inline reflect::Value ZarnEncode(const GetAFPUsageRequest&) { return reflect::Value::Object({}); }
// Ignores its input and reports success, since an empty Error means no failure. Whatever JSON is
// given, there is no field to fill.
inline Error ZarnDecode(const nlohmann::json&, GetAFPUsageRequest&) { return {}; }

// One quota window. The personal result and the per-seat item both embed this record, so a change
// here alters the JSON of both.
struct AFPUsageInfo {
  double Quota = 0;
  double Used = 0;
  int64_t SubscribeTime = 0;
  int64_t ResetTime = 0;  // Unix milliseconds
};
// Quota and Used are written even at zero, while a zero time is left out. A default record
// therefore encodes as {"Quota":0,"Used":0}.
ZARN_RECORD(AFPUsageInfo,
            ZARN_FIELD(Quota, "Quota"),
            ZARN_FIELD(Used, "Used"),
            ZARN_FIELD(SubscribeTime, "SubscribeTime", kOmitEmpty),
            ZARN_FIELD(ResetTime, "ResetTime", kOmitEmpty));

// The four windows are plain members, not optionals, so a window the answer lacks cannot be told
// from one whose numbers are all zero.
struct AFPUsageResult {
  std::string PlanType;
  AFPUsageInfo AFPFiveHour;
  AFPUsageInfo AFPWeekly;
  AFPUsageInfo AFPMonthly;
  AFPUsageInfo AFPDaily;
};
ZARN_RECORD(AFPUsageResult,
            ZARN_FIELD(PlanType, "PlanType", kOmitEmpty),
            ZARN_FIELD(AFPFiveHour, "AFPFiveHour"),
            ZARN_FIELD(AFPWeekly, "AFPWeekly"),
            ZARN_FIELD(AFPMonthly, "AFPMonthly"),
            ZARN_FIELD(AFPDaily, "AFPDaily"));

struct GetAFPUsageEnvelope {
  std::optional<AFPUsageResult> Result;
};
ZARN_RECORD(GetAFPUsageEnvelope, ZARN_FIELD(Result, "Result"));

// --- Personal Zidozi Ruro. ---

struct GetZidoziRuroUsageRequest {
  // An empty SeatID is left out, so a default request encodes as {}.
  std::string SeatID;
  // A plain bool under kOmitEmpty can only be sent as true: false drops the key. Compare
  // ShowWindowDetail below, which is optional so that an explicit false can be sent.
  bool IgnoreSeatStatus = false;
};
ZARN_RECORD(GetZidoziRuroUsageRequest,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(IgnoreSeatStatus, "IgnoreSeatStatus", kOmitEmpty));

struct ZidoziRuroUsage {
  std::string Level;  // "session", "weekly", "monthly" or another name
  double Percent = 0;
  // Seconds here, but milliseconds in AFPUsageInfo::ResetTime. The same instant is 1700000000 in
  // this field and 1700000000000 in that one, so code that handles both must convert by 1000.
  int64_t ResetTimestamp = 0;  // Unix seconds
};
ZARN_RECORD(ZidoziRuroUsage,
            ZARN_FIELD(Level, "Level"),
            ZARN_FIELD(Percent, "Percent"),
            ZARN_FIELD(ResetTimestamp, "ResetTimestamp", kOmitEmpty));

struct ZidoziRuroUsageResult {
  std::string Status;
  int64_t UpdateTimestamp = 0;
  // One entry per level, told apart by Level. Since Level may carry a name outside the known
  // three, look entries up by name rather than by position.
  std::vector<ZidoziRuroUsage> QuotaUsage;
};
ZARN_RECORD(ZidoziRuroUsageResult,
            ZARN_FIELD(Status, "Status", kOmitEmpty),
            ZARN_FIELD(UpdateTimestamp, "UpdateTimestamp", kOmitEmpty),
            ZARN_FIELD(QuotaUsage, "QuotaUsage", kOmitEmpty));

struct GetZidoziRuroUsageEnvelope {
  std::optional<ZidoziRuroUsageResult> Result;
};
ZARN_RECORD(GetZidoziRuroUsageEnvelope, ZARN_FIELD(Result, "Result"));

// --- Inference statistics. ---

struct InferenceUsageFilter {
  std::string Key;
  std::vector<std::string> Values;
  std::string ValueLike;  // a match on the value's ending
  bool IgnoreEmpty = false;
};
// Values has no kOmitEmpty, so it goes out as [] even when just ValueLike is used. A filter with
// Key "k" and ValueLike "x" encodes as {"Key":"k","Values":[],"ValueLike":"x"}.
ZARN_RECORD(InferenceUsageFilter,
            ZARN_FIELD(Key, "Key"),
            ZARN_FIELD(Values, "Values"),
            ZARN_FIELD(ValueLike, "ValueLike", kOmitEmpty),
            ZARN_FIELD(IgnoreEmpty, "IgnoreEmpty", kOmitEmpty));

struct SplitWindow {
  std::string WindowDescription;
  int64_t WindowMatchOrder = 0;
  int64_t MaxInputTokens = 0;
  int64_t MaxOutputTokens = 0;
};
// The description and the order are written even when empty or zero, so order 0 is sent as a real
// value. A token limit of 0 drops its key: limits of 32000 and 0 send MaxInputTokens alone.
ZARN_RECORD(SplitWindow,
            ZARN_FIELD(WindowDescription, "WindowDescription"),
            ZARN_FIELD(WindowMatchOrder, "WindowMatchOrder"),
            ZARN_FIELD(MaxInputTokens, "MaxInputTokens", kOmitEmpty),
            ZARN_FIELD(MaxOutputTokens, "MaxOutputTokens", kOmitEmpty));

// Callers fill this with designated initialisers, which C++ requires in declaration order. Moving
// a member can therefore stop such code from compiling, and adding a constructor would end
// aggregate initialisation altogether.
struct GetInferenceUsageRequest {
  std::string QueryInterval;
  std::string StartTime;
  std::string EndTime;
  std::string ProjectName;
  std::vector<InferenceUsageFilter> Filters;
  // Three states: unset leaves the key out, while true and false are both sent.
  std::optional<bool> ShowWindowDetail;
  std::vector<SplitWindow> SplitByWindows;
};
// The interval and the two times are written even when empty. Nothing here checks them, so a
// caller that forgets one sends an empty text rather than getting a local error.
ZARN_RECORD(GetInferenceUsageRequest,
            ZARN_FIELD(QueryInterval, "QueryInterval"),
            ZARN_FIELD(StartTime, "StartTime"),
            ZARN_FIELD(EndTime, "EndTime"),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(Filters, "Filters", kOmitEmpty),
            ZARN_FIELD(ShowWindowDetail, "ShowWindowDetail", kOmitEmpty),
            ZARN_FIELD(SplitByWindows, "SplitByWindows", kOmitEmpty));

struct InferenceUsageField {
  std::string Name;
  std::string Type;
};
ZARN_RECORD(InferenceUsageField, ZARN_FIELD(Name, "Name"), ZARN_FIELD(Type, "Type"));

// A small table: the text at position i of a row belongs to the entry at position i of Fields.
// With Fields holding ReqCnt of type BIGINT and Data holding [["12"]], the request count is the
// text "12".
struct InferenceUsageResult {
  std::vector<InferenceUsageField> Fields;
  // Numbers stay texts too, so a caller converts them by the field's Type before doing arithmetic.
  std::vector<std::vector<std::string>> Data;  // rows, one text per field
  int64_t DataCount = 0;
};
ZARN_RECORD(InferenceUsageResult,
            ZARN_FIELD(Fields, "Fields"),
            ZARN_FIELD(Data, "Data"),
            ZARN_FIELD(DataCount, "DataCount"));

struct GetInferenceUsageEnvelope {
  std::optional<InferenceUsageResult> Result;
};
ZARN_RECORD(GetInferenceUsageEnvelope, ZARN_FIELD(Result, "Result"));

// --- Team Vevud Iviv. ---

struct GetSeatAFPUsageRequest {
  std::vector<std::string> SeatIDs;
};
// SeatIDs is written even when empty, as []. ListSeatInfosFilter below drops the key instead.
ZARN_RECORD(GetSeatAFPUsageRequest, ZARN_FIELD(SeatIDs, "SeatIDs"));

// Holds the same windows as AFPUsageResult plus the seat they belong to. The lookup by seat ids
// and the paged listing both return it, so a field added here appears in both answers.
struct SeatAFPUsageItem {
  std::string SeatID;
  std::string PlanType;
  AFPUsageInfo AFPFiveHour;
  AFPUsageInfo AFPWeekly;
  AFPUsageInfo AFPMonthly;
  AFPUsageInfo AFPDaily;
};
ZARN_RECORD(SeatAFPUsageItem,
            ZARN_FIELD(SeatID, "SeatID"),
            ZARN_FIELD(PlanType, "PlanType", kOmitEmpty),
            ZARN_FIELD(AFPFiveHour, "AFPFiveHour"),
            ZARN_FIELD(AFPWeekly, "AFPWeekly"),
            ZARN_FIELD(AFPMonthly, "AFPMonthly"),
            ZARN_FIELD(AFPDaily, "AFPDaily"));

// Match entries to the requested seats by SeatID. Nothing in the record promises the order of the
// request or an entry for each id.
struct GetSeatAFPUsageResult {
  std::vector<SeatAFPUsageItem> SeatAFPUsages;
};
ZARN_RECORD(GetSeatAFPUsageResult, ZARN_FIELD(SeatAFPUsages, "SeatAFPUsages", kOmitEmpty));

struct GetSeatAFPUsageEnvelope {
  std::optional<GetSeatAFPUsageResult> Result;
};
ZARN_RECORD(GetSeatAFPUsageEnvelope, ZARN_FIELD(Result, "Result"));

// --- Seat lookups reachable by name only. ---

// GetSeatInfo is the trade action of the same name, so it carries the trade
// records.
using GetSeatInfoRequest = trade::GetSeatInfoRequest;
using GetSeatInfoResult = trade::GetSeatInfoResult;
using GetSeatInfoEnvelope = trade::GetSeatInfoEnvelope;

struct ListSeatInfosFilter {
  std::vector<std::string> SeatIDs;
};
ZARN_RECORD(ListSeatInfosFilter, ZARN_FIELD(SeatIDs, "SeatIDs", kOmitEmpty));

struct ListSeatInfosRequest {
  // Left out while unset, so a listing without a filter sends no Filter key.
  std::optional<ListSeatInfosFilter> Filter;
  // Zero drops the key, so a caller cannot ask for page size 0 or page number 0 through this
  // record; either reads as not given.
  int64_t PageSize = 0;
  int64_t PageNum = 0;
  std::string SortOrder;
  std::string SortBy;
  std::string Scene;
  // The record accepts a page number and a token together and does not check the combination.
  std::string NextToken;
  std::string ProjectName;
};
ZARN_RECORD(ListSeatInfosRequest,
            ZARN_FIELD(Filter, "Filter", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(PageNum, "PageNum", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty),
            ZARN_FIELD(NextToken, "NextToken", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// Carries just the count and the continuation token, so this typed result can drive paging or
// counting but does not list the seats themselves.
struct ListSeatInfosResult {
  int64_t Total = 0;
  std::string NextToken;
};
ZARN_RECORD(ListSeatInfosResult,
            ZARN_FIELD(Total, "Total", kOmitEmpty),
            ZARN_FIELD(NextToken, "NextToken", kOmitEmpty));

struct ListSeatInfosEnvelope {
  std::optional<ListSeatInfosResult> Result;
};
ZARN_RECORD(ListSeatInfosEnvelope, ZARN_FIELD(Result, "Result"));

// --- Team Zidozi Ruro. ---

struct GetSeatInfoUsageRequest {
  std::string SeatID;
  std::string ProjectName;
  std::string Scene;
};
// Each member is dropped when empty, SeatID included, so an unfilled request encodes as {} without
// any local complaint.
ZARN_RECORD(GetSeatInfoUsageRequest,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty));

// Describes a single seat, so the seat's identity and its usage sit side by side.
// SeatInfoUsageItem repeats these fields for the listing and adds AccountID; keep the two in step
// when one changes.
struct GetSeatInfoUsageResult {
  std::string SeatID;
  std::string ProjectName;
  std::string UserID;
  std::string UserName;
  int64_t MonthlySubscribeMilestone = 0;
  int64_t MonthlyResetMilestone = 0;  // Unix seconds
  double ShortTermUsage = 0;          // percent of each quota used
  double WeeklyUsage = 0;
  double MonthlyUsage = 0;
};
// The three percentages are written even at zero, so an unused quota shows as 0 instead of
// vanishing. The identity and milestone fields are dropped when empty or zero.
ZARN_RECORD(GetSeatInfoUsageResult,
            ZARN_FIELD(SeatID, "SeatID", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(UserID, "UserID", kOmitEmpty),
            ZARN_FIELD(UserName, "UserName", kOmitEmpty),
            ZARN_FIELD(MonthlySubscribeMilestone, "MonthlySubscribeMilestone", kOmitEmpty),
            ZARN_FIELD(MonthlyResetMilestone, "MonthlyResetMilestone", kOmitEmpty),
            ZARN_FIELD(ShortTermUsage, "ShortTermUsage"),
            ZARN_FIELD(WeeklyUsage, "WeeklyUsage"),
            ZARN_FIELD(MonthlyUsage, "MonthlyUsage"));

struct GetSeatInfoUsageEnvelope {
  std::optional<GetSeatInfoUsageResult> Result;
};
ZARN_RECORD(GetSeatInfoUsageEnvelope, ZARN_FIELD(Result, "Result"));

// --- Usage details. ---

struct UsageDetailItem {
  int64_t Time = 0;
  std::string ObjectName;
  // An integer amount whose meaning depends on Unit, so entries should be summed only when their
  // units agree.
  int64_t Usage = 0;
  std::string Unit;
  std::string BillingType;
};
ZARN_RECORD(UsageDetailItem,
            ZARN_FIELD(Time, "Time"),
            ZARN_FIELD(ObjectName, "ObjectName"),
            ZARN_FIELD(Usage, "Usage"),
            ZARN_FIELD(Unit, "Unit"),
            ZARN_FIELD(BillingType, "BillingType"));

struct SeatUsageDetailsFilter {
  std::vector<std::string> ObjectName;
  std::vector<std::string> UserName;
  std::vector<std::string> UserID;
  // Plan types are numbers in this filter and in UsageDetailsFilter, but texts in
  // ListSeatAFPUsageFilter and in the PlanType members of the answers. They cannot be passed from
  // one to the other without a mapping.
  std::vector<int64_t> PlanType;
  std::string StartTime;
  std::string EndTime;
};
// Once a filter is set, both times are written even when empty, while empty lists are dropped. A
// filter holding just times "s" and "e" encodes as {"StartTime":"s","EndTime":"e"}.
ZARN_RECORD(SeatUsageDetailsFilter,
            ZARN_FIELD(ObjectName, "ObjectName", kOmitEmpty),
            ZARN_FIELD(UserName, "UserName", kOmitEmpty),
            ZARN_FIELD(UserID, "UserID", kOmitEmpty),
            ZARN_FIELD(PlanType, "PlanType", kOmitEmpty),
            ZARN_FIELD(StartTime, "StartTime"),
            ZARN_FIELD(EndTime, "EndTime"));

struct GetSeatUsageDetailsRequest {
  std::vector<std::string> SeatIDs;
  std::optional<SeatUsageDetailsFilter> Filter;
  std::string QueryInterval;
};
// Filter is the one part that can be absent; the seat list and the interval are written even when
// empty.
ZARN_RECORD(GetSeatUsageDetailsRequest,
            ZARN_FIELD(SeatIDs, "SeatIDs"),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty),
            ZARN_FIELD(QueryInterval, "QueryInterval"));

// Groups the entries of one seat. A seat without entries is written with its SeatID alone, since
// an empty Details is dropped.
struct SeatUsageDetailsItem {
  std::string SeatID;
  std::vector<UsageDetailItem> Details;
};
ZARN_RECORD(SeatUsageDetailsItem,
            ZARN_FIELD(SeatID, "SeatID"),
            ZARN_FIELD(Details, "Details", kOmitEmpty));

struct GetSeatUsageDetailsResult {
  std::vector<SeatUsageDetailsItem> SeatUsageDetails;
};
ZARN_RECORD(GetSeatUsageDetailsResult, ZARN_FIELD(SeatUsageDetails, "SeatUsageDetails", kOmitEmpty));

struct GetSeatUsageDetailsEnvelope {
  std::optional<GetSeatUsageDetailsResult> Result;
};
ZARN_RECORD(GetSeatUsageDetailsEnvelope, ZARN_FIELD(Result, "Result"));

// The same as SeatUsageDetailsFilter without the user names and ids. The time range lives in the
// filter, so a request that leaves the filter unset sends no time range at all.
struct UsageDetailsFilter {
  std::vector<std::string> ObjectName;
  std::vector<int64_t> PlanType;
  std::string StartTime;
  std::string EndTime;
};
ZARN_RECORD(UsageDetailsFilter,
            ZARN_FIELD(ObjectName, "ObjectName", kOmitEmpty),
            ZARN_FIELD(PlanType, "PlanType", kOmitEmpty),
            ZARN_FIELD(StartTime, "StartTime"),
            ZARN_FIELD(EndTime, "EndTime"));

struct GetUsageDetailsRequest {
  std::optional<UsageDetailsFilter> Filter;
  std::string QueryInterval;
};
ZARN_RECORD(GetUsageDetailsRequest,
            ZARN_FIELD(Filter, "Filter", kOmitEmpty),
            ZARN_FIELD(QueryInterval, "QueryInterval"));

// A flat list: unlike the per-seat result, an entry here carries no seat id.
struct GetUsageDetailsResult {
  std::vector<UsageDetailItem> Details;
};
ZARN_RECORD(GetUsageDetailsResult, ZARN_FIELD(Details, "Details", kOmitEmpty));

struct GetUsageDetailsEnvelope {
  std::optional<GetUsageDetailsResult> Result;
};
ZARN_RECORD(GetUsageDetailsEnvelope, ZARN_FIELD(Result, "Result"));

// --- Seat usage listings. ---

struct ListSeatAFPUsageFilter {
  std::vector<std::string> PlanType;
  std::vector<std::string> UserNames;
  std::vector<std::string> SeatIDs;
};
ZARN_RECORD(ListSeatAFPUsageFilter,
            ZARN_FIELD(PlanType, "PlanType", kOmitEmpty),
            ZARN_FIELD(UserNames, "UserNames", kOmitEmpty),
            ZARN_FIELD(SeatIDs, "SeatIDs", kOmitEmpty));

struct ListSeatAFPUsageRequest {
  std::string ProjectName;
  std::optional<ListSeatAFPUsageFilter> Filter;
  int64_t PageSize = 0;
  // Called PageNumber on this action but PageNum in ListSeatInfosRequest. The quoted names are the
  // wire names, so they must not be unified.
  int64_t PageNumber = 0;
  std::string SortOrder;
  std::string SortBy;
};
// ProjectName is written even when empty, whereas the other requests here that have one drop it.
ZARN_RECORD(ListSeatAFPUsageRequest,
            ZARN_FIELD(ProjectName, "ProjectName"),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty));

// Page number and size sit beside TotalCount, so a caller can work out what remains: with 45 items
// and a page size of 20, page 3 holds the last 5.
struct ListSeatAFPUsageResult {
  std::string ProjectName;
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::vector<SeatAFPUsageItem> Items;
};
ZARN_RECORD(ListSeatAFPUsageResult,
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(TotalCount, "TotalCount", kOmitEmpty),
            ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(Items, "Items", kOmitEmpty));

struct ListSeatAFPUsageEnvelope {
  std::optional<ListSeatAFPUsageResult> Result;
};
ZARN_RECORD(ListSeatAFPUsageEnvelope, ZARN_FIELD(Result, "Result"));

struct ListSeatInfoUsagesRequest {
  std::vector<std::string> SeatIDs;
  std::string Scene;
  std::string ProjectName;
};
// The seat list goes out even when empty, as []; scene and project are dropped when empty.
ZARN_RECORD(ListSeatInfoUsagesRequest,
            ZARN_FIELD(SeatIDs, "SeatIDs"),
            ZARN_FIELD(Scene, "Scene", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

struct SeatInfoUsageItem {
  std::string SeatID;
  int64_t AccountID = 0;
  std::string ProjectName;
  std::string UserID;
  std::string UserName;
  int64_t MonthlySubscribeMilestone = 0;
  int64_t MonthlyResetMilestone = 0;
  double ShortTermUsage = 0;
  double WeeklyUsage = 0;
  double MonthlyUsage = 0;
};
// SeatID is written even when empty here, while GetSeatInfoUsageResult drops an empty one. The
// percentages keep their zeros in both.
ZARN_RECORD(SeatInfoUsageItem,
            ZARN_FIELD(SeatID, "SeatID"),
            ZARN_FIELD(AccountID, "AccountID", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(UserID, "UserID", kOmitEmpty),
            ZARN_FIELD(UserName, "UserName", kOmitEmpty),
            ZARN_FIELD(MonthlySubscribeMilestone, "MonthlySubscribeMilestone", kOmitEmpty),
            ZARN_FIELD(MonthlyResetMilestone, "MonthlyResetMilestone", kOmitEmpty),
            ZARN_FIELD(ShortTermUsage, "ShortTermUsage"),
            ZARN_FIELD(WeeklyUsage, "WeeklyUsage"),
            ZARN_FIELD(MonthlyUsage, "MonthlyUsage"));

struct ListSeatInfoUsagesResult {
  std::vector<SeatInfoUsageItem> Data;
  int64_t Total = 0;
};
ZARN_RECORD(ListSeatInfoUsagesResult,
            ZARN_FIELD(Data, "Data", kOmitEmpty),
            ZARN_FIELD(Total, "Total", kOmitEmpty));

struct ListSeatInfoUsagesEnvelope {
  std::optional<ListSeatInfoUsagesResult> Result;
};
ZARN_RECORD(ListSeatInfoUsagesEnvelope, ZARN_FIELD(Result, "Result"));

// --- The typed handles, each registered on first use. ---

const Operation<GetAFPUsageRequest, GetAFPUsageEnvelope>& GetAFPUsage();  // "usage.get_afp_usage"
// The handles come back by const reference to an object that lives until the program ends, so
// callers need neither copy nor free them.
const Operation<GetZidoziRuroUsageRequest, GetZidoziRuroUsageEnvelope>&
GetZidoziRuroUsage();  // "usage.get_coding_plan_usage"
const Operation<GetInferenceUsageRequest, GetInferenceUsageEnvelope>&
GetInferenceUsage();  // "usage.get_inference_usage"
const Operation<GetSeatAFPUsageRequest, GetSeatAFPUsageEnvelope>& GetSeatAFPUsage();  // "usage.get_seat_afp_usage"
const Operation<GetSeatInfoRequest, GetSeatInfoEnvelope>& GetSeatInfo();  // "usage.get_seat_info"
const Operation<GetSeatInfoUsageRequest, GetSeatInfoUsageEnvelope>&
GetSeatInfoUsage();  // "usage.get_seat_info_usage"
const Operation<GetSeatUsageDetailsRequest, GetSeatUsageDetailsEnvelope>&
GetSeatUsageDetails();  // "usage.get_seat_usage_details"
const Operation<GetUsageDetailsRequest, GetUsageDetailsEnvelope>& GetUsageDetails();  // "usage.get_usage_details"
const Operation<ListSeatAFPUsageRequest, ListSeatAFPUsageEnvelope>&
ListSeatAFPUsage();  // "usage.list_seat_afp_usage"
const Operation<ListSeatInfoUsagesRequest, ListSeatInfoUsagesEnvelope>&
ListSeatInfoUsages();  // "usage.list_seat_info_usages"
const Operation<ListSeatInfosRequest, ListSeatInfosEnvelope>& ListSeatInfos();  // "usage.list_seat_infos"

// Registers all eleven.
void RegisterOperations();

}  // namespace zarn::apis::usage
