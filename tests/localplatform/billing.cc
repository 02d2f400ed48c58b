// The local platform's billing service: six months of split bills (this
// month and the five before it) for the first seeded endpoint, two charge
// items (input and output tokens) a day, answered from ListSplitBillDetail
// in pages of at most 300 rows. The account's bill_months and own_endpoints
// bill more months and more endpoints.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "base/core/json_library.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {
namespace {

using nlohmann::json;
namespace chrono = std::chrono;

constexpr int64_t kMaxLimit = 300;

// A member of the request, or `fallback` when it is absent or of another kind.
int64_t intMember(const json& body, const char* key, int64_t fallback) {
  auto it = body.find(key);
  return it != body.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}
std::string textMember(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string monthText(chrono::year_month ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
  return buf;
}

std::string amount(int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100), static_cast<long long>(cents % 100));
  return buf;
}


// The rows of one billed month of `model`'s endpoint, or none for a month
// outside the billed ones; detail ids are numbered from `first_detail`.
json monthRows(const Account& a, const json& body, const CatalogModel& model, int first_detail) {
  json rows = json::array();
  const std::string period = textMember(body, "BillPeriod");
  const auto today = chrono::year_month_day(chrono::floor<chrono::days>(chrono::system_clock::now()));
  const chrono::year_month current(today.year(), today.month());
  std::optional<chrono::year_month> billed;
  for (int back = 0; back < a.bill_months; ++back) {
    const chrono::year_month ym = current - chrono::months(back);
    if (monthText(ym) == period) billed = ym;
  }
  if (!billed) return rows;
  if (!FilterAdmits(body, "Product", "zarn_house") || !FilterAdmits(body, "Project", a.project)) return rows;
  const std::string item = textMember(body, "SplitItemID");
  if (!item.empty() && item != model.endpoint) return rows;

  const int64_t group = intMember(body, "GroupPeriod", 0);
  const std::string day_filter = textMember(body, "ExpenseDate");
  const unsigned last_day = static_cast<unsigned>(chrono::year_month_day_last(billed->year(), chrono::month_day_last(billed->month())).day());
  const unsigned days = *billed == current ? static_cast<unsigned>(today.day()) : last_day;
  auto row = [&](const std::string& date, const char* charge, int64_t tokens, int64_t cents, int n) {
    return json{{"BillPeriod", period},
                {"BillingDate", date},
                {"BusiPeriod", period},
                {"Product", "zarn_house"},
                {"ConfigName", model.name},
                {"ChargeItemCode", charge},
                {"SplitItemID", model.endpoint},
                {"SplitItemName", std::string(model.name) + "-endpoint"},
                {"BillingMode", "2"},
                {"BillCategory", "consume-use"},
                {"Currency", "CNY"},
                {"OriginalBillAmount", amount(cents)},
                {"PreferentialAmount", "0.00"},
                {"PayableAmount", amount(cents)},
                {"Count", std::to_string(tokens)},
                {"Unit", "tokens"},
                {"InstanceNo", model.endpoint},
                {"BillID", "bill-" + period},
                {"BillDetailId", "detail-" + period + "-" + std::to_string(first_detail + n)}};
  };
  if (group == 0) {
    rows.push_back(row("", "input_tokens", 120000 * days, 96 * days, 0));
    rows.push_back(row("", "output_tokens", 30000 * days, 48 * days, 1));
    return rows;
  }
  for (unsigned d = 1; d <= days; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "%s-%02u", period.c_str(), d);
    if (!day_filter.empty() && day_filter != date) continue;
    rows.push_back(row(date, "input_tokens", 100000 + 1000 * d, 80 + d, static_cast<int>(2 * d)));
    rows.push_back(row(date, "output_tokens", 25000 + 250 * d, 40 + d, static_cast<int>(2 * d + 1)));
  }
  return rows;
}

}  // namespace

std::optional<json> BillingAnswer(const Account& a, std::string_view action, const json& body) {
  if (action != "ListSplitBillDetail") return std::nullopt;
  // A month has at most 64 rows an endpoint, so the endpoints' detail ids
  // stay apart.
  json rows = json::array();
  const size_t billed = std::min(Catalog().size(), static_cast<size_t>(std::max(1, a.own_endpoints)));
  for (size_t k = 0; k < billed; ++k) {
    for (json& row : monthRows(a, body, Catalog()[k], static_cast<int>(100 * k))) rows.push_back(std::move(row));
  }
  const int64_t limit = std::clamp<int64_t>(intMember(body, "Limit", kMaxLimit), 1, kMaxLimit);
  const int64_t offset = std::max<int64_t>(intMember(body, "Offset", 0), 0);
  const auto total = static_cast<int64_t>(rows.size());
  json list = json::array();
  for (int64_t i = offset; i < total && i < offset + limit; ++i) list.push_back(rows[static_cast<size_t>(i)]);
  json result = {{"Limit", limit}, {"Offset", offset}, {"List", list}};
  if (intMember(body, "NeedRecordNum", 0) == 1) result["Total"] = total;
  return result;
}

}  // namespace zarn::localplatform
