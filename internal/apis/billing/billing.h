// The billing domain: the cloud billing service's split-bill listing, one
// row per billing item and resource with its settlement amounts and usage.
// The platform client sends "ListSplitBillDetail" to the billing service
// (version 2022-01-01) rather than to the platform's own; amounts and counts
// stay decimal texts as the service writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::billing {

struct ListSplitBillDetailRequest {
  std::string BillPeriod;   // "YYYY-MM"
  int64_t GroupPeriod = 0;  // 0 month (not sent), 1 day, 2 detail
  std::string ExpenseDate;  // "YYYY-MM-DD"
  std::string SplitDimension;  // JSON text: product code -> dimension
  std::string SplitItemID;     // an endpoint id or an API-key SID
  std::vector<std::string> Product;
  std::vector<std::string> Project;
  std::vector<std::string> BillCategory;
  std::vector<std::string> BillingMode;
  std::string InstanceNo;
  int64_t IgnoreZero = 0;
  int64_t Limit = 0;  // rows per call, at most 300
  int64_t Offset = 0;
  int64_t NeedRecordNum = 0;  // 1 asks for Total
};
ZARN_RECORD(ListSplitBillDetailRequest,
            ZARN_FIELD(BillPeriod, "BillPeriod"),
            ZARN_FIELD(GroupPeriod, "GroupPeriod", kOmitEmpty),
            ZARN_FIELD(ExpenseDate, "ExpenseDate", kOmitEmpty),
            ZARN_FIELD(SplitDimension, "SplitDimension", kOmitEmpty),
            ZARN_FIELD(SplitItemID, "SplitItemID", kOmitEmpty),
            ZARN_FIELD(Product, "Product", kOmitEmpty),
            ZARN_FIELD(Project, "Project", kOmitEmpty),
            ZARN_FIELD(BillCategory, "BillCategory", kOmitEmpty),
            ZARN_FIELD(BillingMode, "BillingMode", kOmitEmpty),
            ZARN_FIELD(InstanceNo, "InstanceNo", kOmitEmpty),
            ZARN_FIELD(IgnoreZero, "IgnoreZero", kOmitEmpty),
            ZARN_FIELD(Limit, "Limit"),
            ZARN_FIELD(Offset, "Offset", kOmitEmpty),
            ZARN_FIELD(NeedRecordNum, "NeedRecordNum", kOmitEmpty));

// One split-bill row; printed unchanged in the listing's items.
struct SplitBillDetailRecord {
  std::string BillPeriod;
  std::string BillingDate;
  std::string BusiPeriod;
  std::string Product;
  std::string ProductZh;
  std::string ConfigurationCode;
  std::string ConfigName;
  std::string ChargeItemCode;
  std::string SplitItemID;
  std::string SplitItemName;
  std::string BillingMode;
  std::string BillCategory;
  std::string BillingFunction;
  std::string BillingMethodCode;
  std::string BusinessMode;
  std::string Currency;
  std::string OriginalBillAmount;
  std::string PreferentialAmount;
  std::string PayableAmount;
  std::string CostUnit;
  std::string Count;
  std::string Unit;
  std::string InstanceNo;
  std::string BillID;
  std::string BillDetailId;
};
ZARN_RECORD(SplitBillDetailRecord,
            ZARN_FIELD(BillPeriod, "BillPeriod", kOmitEmpty),
            ZARN_FIELD(BillingDate, "BillingDate", kOmitEmpty),
            ZARN_FIELD(BusiPeriod, "BusiPeriod", kOmitEmpty),
            ZARN_FIELD(Product, "Product", kOmitEmpty),
            ZARN_FIELD(ProductZh, "ProductZh", kOmitEmpty),
            ZARN_FIELD(ConfigurationCode, "ConfigurationCode", kOmitEmpty),
            ZARN_FIELD(ConfigName, "ConfigName", kOmitEmpty),
            ZARN_FIELD(ChargeItemCode, "ChargeItemCode", kOmitEmpty),
            ZARN_FIELD(SplitItemID, "SplitItemID", kOmitEmpty),
            ZARN_FIELD(SplitItemName, "SplitItemName", kOmitEmpty),
            ZARN_FIELD(BillingMode, "BillingMode", kOmitEmpty),
            ZARN_FIELD(BillCategory, "BillCategory", kOmitEmpty),
            ZARN_FIELD(BillingFunction, "BillingFunction", kOmitEmpty),
            ZARN_FIELD(BillingMethodCode, "BillingMethodCode", kOmitEmpty),
            ZARN_FIELD(BusinessMode, "BusinessMode", kOmitEmpty),
            ZARN_FIELD(Currency, "Currency", kOmitEmpty),
            ZARN_FIELD(OriginalBillAmount, "OriginalBillAmount", kOmitEmpty),
            ZARN_FIELD(PreferentialAmount, "PreferentialAmount", kOmitEmpty),
            ZARN_FIELD(PayableAmount, "PayableAmount", kOmitEmpty),
            ZARN_FIELD(CostUnit, "CostUnit", kOmitEmpty),
            ZARN_FIELD(Count, "Count", kOmitEmpty),
            ZARN_FIELD(Unit, "Unit", kOmitEmpty),
            ZARN_FIELD(InstanceNo, "InstanceNo", kOmitEmpty),
            ZARN_FIELD(BillID, "BillID", kOmitEmpty),
            ZARN_FIELD(BillDetailId, "BillDetailId", kOmitEmpty));

struct ListSplitBillDetailResult {
  std::optional<int64_t> Total;  // absent or negative: unknown
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::vector<SplitBillDetailRecord> List;
};
ZARN_RECORD(ListSplitBillDetailResult,
            ZARN_FIELD(Total, "Total"),
            ZARN_FIELD(Limit, "Limit"),
            ZARN_FIELD(Offset, "Offset"),
            ZARN_FIELD(List, "List"));

struct ListSplitBillDetailEnvelope {
  std::optional<ListSplitBillDetailResult> Result;
};
ZARN_RECORD(ListSplitBillDetailEnvelope, ZARN_FIELD(Result, "Result"));

using ListSplitBillDetailOperation = Operation<ListSplitBillDetailRequest, ListSplitBillDetailEnvelope>;

// "billing.list_split_bill_detail" (zarn_action "ListSplitBillDetail"),
// registered on first use.
const ListSplitBillDetailOperation& ListSplitBillDetail();

// Registers every operation of the domain.
void RegisterOperations();

}  // namespace zarn::apis::billing
