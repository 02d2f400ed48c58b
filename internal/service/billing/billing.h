// The billing service: the account's split-bill detail for one month or a
// range of months. It checks the period and the filters, splits the query
// per resource (endpoint or API key) and per month, runs the pieces at once
// (at most four resources, every month of a resource together), pages each
// piece under a page cap, and returns one flat list with a summary of what
// is missing, or writes the list to a file. One object over the platform
// client; it keeps no state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/billing/billing.h"
#include "internal/apis/registry.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::billing {

using apis::billing::SplitBillDetailRecord;

// Rows per call, also the largest Limit the billing service takes.
inline constexpr int64_t kPageSize = 300;
// The longest range of months one query may span.
inline constexpr int kMaxMonths = 24;
// Resources queried at once.
inline constexpr size_t kMaxResourcesInFlight = 4;
// Page caps per month and resource: printed listings, and listings that go
// to a file.
inline constexpr int64_t kDefaultPageCap = 10;
inline constexpr int64_t kOutputFilePageCap = 1000;

struct ListSplitBillDetailInput {
  std::string BillPeriod;   // start month "YYYY-MM" (required)
  std::string EndPeriod;    // end month, inclusive; empty for one month
  std::string Interval;     // "month" (or empty), "day" ("daily") or "detail"
  std::string ExpenseDate;  // one day "YYYY-MM-DD"
  // The split dimension when no resources are named: empty or "none",
  // "apikey" ("api-key", "api_key"), "endpoint".
  std::string GroupBy;
  std::vector<std::string> EndpointIDs;  // one resource each
  std::vector<std::string> APIKeySIDs;   // one resource each
  std::vector<std::string> Products;
  std::vector<std::string> Projects;
  std::vector<std::string> BillCategories;
  std::vector<std::string> BillingModes;
  std::string InstanceNo;
  bool IgnoreZero = false;
  int64_t MaxPages = 0;  // page cap per month and resource; 0 or less: the default
  int64_t Limit = 0;     // with Offset: one window per piece; both 0: everything
  int64_t Offset = 0;
  std::string OutputFile;  // write the listing here instead of printing the rows
};

// A piece (one month of one resource) that returned fewer rows than exist.
struct FanoutFailure {
  std::string Period;    // the month
  std::string Resource;  // the endpoint id or SID, when several resources were queried
  int64_t Total = 0;
  int64_t Returned = 0;
  std::string Reason;
};
ZARN_RECORD(FanoutFailure,
            ZARN_FIELD(Period, "period", kOmitEmpty),
            ZARN_FIELD(Resource, "resource", kOmitEmpty),
            ZARN_FIELD(Total, "total", kOmitEmpty),
            ZARN_FIELD(Returned, "returned", kOmitEmpty),
            ZARN_FIELD(Reason, "reason"));

struct ListSplitBillDetailOutput {
  // Resource order, then month order, then page order; null once the rows
  // went to OutputFile.
  std::optional<std::vector<SplitBillDetailRecord>> Items;
  int64_t TotalRecords = 0;  // sum of the server's totals; -1 when one is unknown
  int64_t Returned = 0;      // rows returned (also when they went to the file)
  bool IsTruncated = false;
  int64_t Limit = 0;  // the window, echoed in windowed mode
  int64_t Offset = 0;
  std::vector<FanoutFailure> PartialFailures;
  std::string OutputFile;
};
ZARN_RECORD(ListSplitBillDetailOutput,
            ZARN_FIELD(Items, "items"),
            ZARN_FIELD(TotalRecords, "total_records"),
            ZARN_FIELD(Returned, "returned"),
            ZARN_FIELD(IsTruncated, "is_truncated"),
            ZARN_FIELD(Limit, "limit", kOmitEmpty),
            ZARN_FIELD(Offset, "offset", kOmitEmpty),
            ZARN_FIELD(PartialFailures, "partial_failures", kOmitEmpty),
            ZARN_FIELD(OutputFile, "output_file", kOmitEmpty));

class Service {
 public:
  virtual ~Service() = default;
  // Refused input is a validation error (exit code 2); a failed call keeps
  // the platform's error in its chain. A null input is an empty one.
  virtual Result<ListSplitBillDetailOutput> ListSplitBillDetail(const Ctx& ctx,
                                                                const ListSplitBillDetailInput* input) = 0;
};

// The Service over `invoker`; it only keeps the invoker.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

// The billing products of the platform itself (the subscription product is
// not among them), the products a query without its own covers.
const std::vector<std::string>& DefaultProductCodes();

}  // namespace zarn::billing
