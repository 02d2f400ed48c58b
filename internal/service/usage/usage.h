// The usage service: how much of each subscription plan the signed-in user
// has used, the Vevud Iviv's per-model usage series, and the account's
// inference statistics. One object over the platform client; it keeps no
// state between calls and may be used from several tasks at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/core/clock.h"
#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"
#include "internal/apis/usage/usage.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::usage {

// --- Inference statistics. ---

struct QueryUsageInput {
  std::string StartTime;  // "YYYY-MM-DD"
  std::string EndTime;    // "YYYY-MM-DD"
  std::string Interval;   // "Day" or "Hour", any case; empty is "Day"
  std::string Endpoint;
  std::vector<std::string> Endpoints;
  std::string ModelName;
  std::string APIKey;  // a full key, matched exactly
  std::string APIKeySuffix;
  std::vector<std::string> APIKeySuffixes;  // one query per suffix
  std::string GroupBy;                      // comma-separated: model, endpoint, apikey
  std::vector<apis::usage::SplitWindow> SplitByWindows;
  std::optional<bool> ShowWindowDetail;
};

struct UsageField {
  std::string Name;
  std::string Type;
};
ZARN_RECORD(UsageField, ZARN_FIELD(Name, "name"), ZARN_FIELD(Type, "type"));

struct QueryUsageOutput {
  std::vector<UsageField> Fields;
  std::vector<std::map<std::string, std::string>> Records;  // field name to value text
  std::map<std::string, std::string> Totals;               // metric field to its integer sum
  int64_t DataCount = 0;
};
ZARN_RECORD(QueryUsageOutput,
            ZARN_FIELD(Fields, "fields"),
            ZARN_FIELD(Records, "records"),
            ZARN_FIELD(Totals, "totals", kOmitEmpty),
            ZARN_FIELD(DataCount, "data_count"));

// --- Plan usage. ---

struct PlanPeriod {
  std::string Label;  // "5h", "weekly", "monthly", "session" or the platform's level
  double Used = 0;
  double Total = 0;
  double Percent = 0;
  std::string ResetAt;  // FormatUnixMilliShanghai
};
ZARN_RECORD(PlanPeriod,
            ZARN_FIELD(Label, "label"),
            ZARN_FIELD(Used, "used", kOmitEmpty),
            ZARN_FIELD(Total, "total", kOmitEmpty),
            ZARN_FIELD(Percent, "percent"),
            ZARN_FIELD(ResetAt, "reset_at", kOmitEmpty));

struct PlanUsageItem {
  std::string Product;
  std::string Edition;  // "personal" or "team"
  std::string Tier;
  std::string SeatID;
  bool Subscribed = false;
  std::vector<PlanPeriod> Periods;
  int64_t UpdatedAt = 0;
  std::string Error;  // why this plan could not be read
};
ZARN_RECORD(PlanUsageItem,
            ZARN_FIELD(Product, "product"),
            ZARN_FIELD(Edition, "edition"),
            ZARN_FIELD(Tier, "tier", kOmitEmpty),
            ZARN_FIELD(SeatID, "seat_id", kOmitEmpty),
            ZARN_FIELD(Subscribed, "subscribed"),
            ZARN_FIELD(Periods, "periods", kOmitEmpty),
            ZARN_FIELD(UpdatedAt, "updated_at", kOmitEmpty),
            ZARN_FIELD(Error, "error", kOmitEmpty));

struct QueryPlanUsageInput {
  std::string Product;  // one of the four plan keys; empty: discover
  bool All = false;     // all four, held or not
  std::string Seat;     // the team seat; empty: the caller's own
};

struct QueryPlanUsageOutput {
  std::vector<PlanUsageItem> Items;
};
ZARN_RECORD(QueryPlanUsageOutput, ZARN_FIELD(Items, "items"));

// --- Vevud Iviv usage details. ---

struct QueryVevudIvivUsageDetailsInput {
  std::string StartTime;  // "YYYY-MM-DD"
  std::string EndTime;    // "YYYY-MM-DD"; empty: today in UTC
  std::string Interval;
  std::vector<std::string> Models;
  std::vector<int64_t> PlanTypes;
  std::string Product;  // "agent-plan" (or empty) or "agent-plan-team"
  std::vector<std::string> SeatIDs;
  bool AllSeats = false;
  std::vector<std::string> SeatUserIDs;
  std::vector<std::string> SeatUserNames;
};

struct UsageDetail {
  int64_t Time = 0;
  std::string ObjectName;
  int64_t Usage = 0;
  std::string Unit;
  std::string BillingType;
  std::string SeatID;
};
ZARN_RECORD(UsageDetail,
            ZARN_FIELD(Time, "time"),
            ZARN_FIELD(ObjectName, "object_name"),
            ZARN_FIELD(Usage, "usage"),
            ZARN_FIELD(Unit, "unit"),
            ZARN_FIELD(BillingType, "billing_type"),
            ZARN_FIELD(SeatID, "seat_id", kOmitEmpty));

struct QueryVevudIvivUsageDetailsOutput {
  std::vector<UsageDetail> Details;
};
ZARN_RECORD(QueryVevudIvivUsageDetailsOutput, ZARN_FIELD(Details, "details"));

// --- Team seat listing. ---

struct ListPlanSeatsInput {
  std::string Product;      // "agent-plan-team" or "coding-plan-team"
  std::string ProjectName;  // the account-wide marker means none
  std::string BizInfo;      // tier filter; empty for none
  std::vector<std::string> BillingStatus;  // names
  std::string SeatStatus;                  // a name; empty for none
  std::vector<std::string> UserIDs;
  std::vector<std::string> UserNames;
  std::vector<std::string> SeatIDs;
  bool PageAll = false;
  int64_t PageSize = 0;  // 0 or less: 100
  int64_t PageNum = 0;   // 0 or less: every page, by continuation token
  std::string SortOrder;
  std::string SortBy;
  bool WithUsage = false;  // join each seat's usage of its quota
};

struct SeatAFPUsage {
  std::string PlanType;
  std::vector<PlanPeriod> Periods;
};
ZARN_RECORD(SeatAFPUsage, ZARN_FIELD(PlanType, "plan_type", kOmitEmpty), ZARN_FIELD(Periods, "periods", kOmitEmpty));

struct SeatCodingUsage {
  std::vector<PlanPeriod> Periods;
};
ZARN_RECORD(SeatCodingUsage, ZARN_FIELD(Periods, "periods", kOmitEmpty));

struct SeatRow {
  std::string SeatID;
  std::string AccountID;
  std::string ProjectName;
  std::string BizInfo;
  std::string BillingStatus;  // its name
  std::string SeatStatus;     // its name
  std::string IdentityType;
  std::string UserID;
  std::string UserName;
  std::string InstanceID;
  int64_t OrderTime = 0;
  int64_t ExpiredTime = 0;
  int64_t BindCount = 0;
  int64_t CreateTime = 0;
  int64_t UpdateTime = 0;
  std::optional<SeatAFPUsage> AFPUsage;
  std::optional<SeatCodingUsage> CodingUsage;
};
ZARN_RECORD(SeatRow,
            ZARN_FIELD(SeatID, "seat_id"),
            ZARN_FIELD(AccountID, "account_id", kOmitEmpty),
            ZARN_FIELD(ProjectName, "project_name", kOmitEmpty),
            ZARN_FIELD(BizInfo, "biz_info", kOmitEmpty),
            ZARN_FIELD(BillingStatus, "billing_status", kOmitEmpty),
            ZARN_FIELD(SeatStatus, "seat_status", kOmitEmpty),
            ZARN_FIELD(IdentityType, "identity_type", kOmitEmpty),
            ZARN_FIELD(UserID, "user_id", kOmitEmpty),
            ZARN_FIELD(UserName, "user_name", kOmitEmpty),
            ZARN_FIELD(InstanceID, "instance_id", kOmitEmpty),
            ZARN_FIELD(OrderTime, "order_time", kOmitEmpty),
            ZARN_FIELD(ExpiredTime, "expired_time", kOmitEmpty),
            ZARN_FIELD(BindCount, "bind_count", kOmitEmpty),
            ZARN_FIELD(CreateTime, "create_time", kOmitEmpty),
            ZARN_FIELD(UpdateTime, "update_time", kOmitEmpty),
            ZARN_FIELD(AFPUsage, "afp_usage", kOmitEmpty),
            ZARN_FIELD(CodingUsage, "coding_usage", kOmitEmpty));

struct SeatBizSummaryRow {
  std::string BizInfo;
  int64_t TotalCount = 0;
  int64_t ActiveCount = 0;
};
ZARN_RECORD(SeatBizSummaryRow,
            ZARN_FIELD(BizInfo, "biz_info"),
            ZARN_FIELD(TotalCount, "total_count"),
            ZARN_FIELD(ActiveCount, "active_count"));

struct ListPlanSeatsOutput {
  std::vector<SeatRow> Items;
  int64_t Total = 0;  // one user query: the platform's; several: the merged rows
  std::vector<SeatBizSummaryRow> BizSummaries;
};
ZARN_RECORD(ListPlanSeatsOutput,
            ZARN_FIELD(Items, "items"),
            ZARN_FIELD(Total, "total", kOmitEmpty),
            ZARN_FIELD(BizSummaries, "biz_summaries", kOmitEmpty));

class Service {
 public:
  virtual ~Service() = default;
  // The seats of one team plan, every page or one, merged over the user
  // queries, with their usage on request. A missing input counts as empty.
  virtual Result<ListPlanSeatsOutput> ListPlanSeats(const Ctx& ctx, const ListPlanSeatsInput* input) = 0;
  virtual Result<QueryVevudIvivUsageDetailsOutput> QueryVevudIvivUsageDetails(
      const Ctx& ctx, const QueryVevudIvivUsageDetailsInput* input) = 0;
  virtual Result<QueryPlanUsageOutput> QueryPlanUsage(const Ctx& ctx, const QueryPlanUsageInput* input) = 0;
  virtual Result<QueryUsageOutput> QueryUsage(const Ctx& ctx, const QueryUsageInput* input) = 0;
};

// The service over `invoker`; `clock` (null: the system clock) gives "today"
// to the date checks.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker,
                                    std::shared_ptr<const Clock> clock = nullptr);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

// --- Helpers shared with the other usage views. ---

// One Vevud Iviv quota period: used, allowance, share used in percent (0
// without an allowance) and the reset time.
PlanPeriod afpPeriod(std::string label, const apis::usage::AFPUsageInfo& info);
// Unix milliseconds as RFC 3339 at whole seconds in "Asia/Shanghai" (a fixed
// +08:00 "CST" when the zone data lacks it).
std::string formatUnixMilliShanghai(int64_t millis);
// Empty for 0 or less, else formatUnixMilliShanghai.
std::string formatPlanResetAt(int64_t millis);
// Seconds to milliseconds when above zero; other values unchanged.
int64_t epochSecToMs(int64_t seconds);

// The integer sums of the metric columns (see stats.cc).
std::map<std::string, std::string> computeTotals(const std::vector<UsageField>& fields,
                                                 const std::vector<std::map<std::string, std::string>>& records);

// "Day" or "Hour" from an interval in any case (empty is "Day").
Result<std::string> normalizeInterval(std::string_view interval);
// Values trimmed, empty ones and later repeats dropped, first order kept.
std::vector<std::string> dedupeNonEmpty(const std::vector<std::string>& values);

}  // namespace zarn::usage
