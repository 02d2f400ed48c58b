// The model diagnosis: a read-only report on one foundation model across
// the account — whether it exists, how many endpoints serve it and in which
// states, its usage in a look-back window, how its requests failed (from
// the metrics workspace) and how close the account comes to the model's
// rate limits. The twin of the endpoint diagnosis, with which it shares its
// records, window, queries and computations.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/service/doctor/common/common.h"

namespace zarn::doctor::model {

using WindowSummary = common::WindowSummary;
using ModelUsage = common::UsageSummary;
using ModelErrorDistribution = common::ErrorDistribution;
using ModelErrorBucket = common::ErrorBucket;
using ModelErrors = common::Errors;
using ErrorRateMetric = common::ErrorRateMetric;
using ModelErrorRate = common::ErrorRate;
using QuotaPressureMetric = common::QuotaPressureMetric;
using ModelQuotaPressure = common::QuotaPressure;

struct DiagnoseInput {
  std::string ModelName;
  std::chrono::nanoseconds Window{0};    // zero or less: 24 hours
  std::optional<common::TimePoint> Now;  // unset: the clock's time
  bool AutoBind = false;                 // bind a metrics workspace when none is bound
};

struct ModelExists {
  bool Ok = false;
  std::string Name;
  bool NotFound = false;
  std::string Reason;
  std::string Modality;
  std::string Vendor;
  std::string DisplayName;
  std::string PrimaryVersion;
};
ZARN_RECORD(ModelExists, ZARN_FIELD(Ok, "ok"), ZARN_FIELD(Name, "name", kOmitEmpty),
            ZARN_FIELD(NotFound, "not_found", kOmitEmpty), ZARN_FIELD(Reason, "reason", kOmitEmpty),
            ZARN_FIELD(Modality, "modality", kOmitEmpty), ZARN_FIELD(Vendor, "vendor", kOmitEmpty),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(PrimaryVersion, "primary_version", kOmitEmpty));

struct EndpointTotal {
  int64_t Total = 0;
};
ZARN_RECORD(EndpointTotal, ZARN_FIELD(Total, "total"));

struct EndpointStateBucket {
  std::string Status;
  int64_t Count = 0;
  double Percent = 0;
};
ZARN_RECORD(EndpointStateBucket, ZARN_FIELD(Status, "status"), ZARN_FIELD(Count, "count"),
            ZARN_FIELD(Percent, "percent"));

struct EndpointStateDistribution {
  int64_t Total = 0;
  std::vector<EndpointStateBucket> Buckets;  // never null
};
ZARN_RECORD(EndpointStateDistribution, ZARN_FIELD(Total, "total"), ZARN_FIELD(Buckets, "buckets"));

struct Diagnosis {
  std::string ModelName;
  WindowSummary Window;
  ModelExists Exists;
  std::optional<model::EndpointTotal> Endpoints;
  std::optional<model::EndpointStateDistribution> StateDistribution;
  std::optional<ModelUsage> Usage;
  std::optional<ModelErrors> Errors;
  std::optional<ModelErrorRate> ErrorRate;
  std::optional<ModelQuotaPressure> AccountQuotaPressure;
};
ZARN_RECORD(Diagnosis, ZARN_FIELD(ModelName, "model_name"), ZARN_FIELD(Window, "window"),
            ZARN_FIELD(Exists, "exists"), ZARN_FIELD(Endpoints, "endpoint_total", kOmitEmpty),
            ZARN_FIELD(StateDistribution, "endpoint_state_distribution", kOmitEmpty),
            ZARN_FIELD(Usage, "usage", kOmitEmpty), ZARN_FIELD(Errors, "errors", kOmitEmpty),
            ZARN_FIELD(ErrorRate, "error_rate", kOmitEmpty),
            ZARN_FIELD(AccountQuotaPressure, "account_quota_pressure", kOmitEmpty));

class Service {
 public:
  virtual ~Service() = default;
  // The report; fails only for a blank name, a failed model read that is no
  // not-found, and a metrics workspace that cannot be used.
  virtual Result<Diagnosis> Diagnose(const Ctx& ctx, const DiagnoseInput* input) = 0;
};

// The diagnoser over the services of `deps`.
std::shared_ptr<Service> New(common::Deps deps);

}  // namespace zarn::doctor::model
