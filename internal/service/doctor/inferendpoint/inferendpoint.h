// The endpoint diagnosis: a read-only health report of one inference
// endpoint — whether it exists and runs, the model it serves, its usage in a
// look-back window, how many of its requests failed and with which codes
// (from the metrics workspace), and how close its traffic comes to its rate
// limits. Metric keys are written even when their data could not be read,
// so an agent can branch on the report.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/service/doctor/common/common.h"

namespace zarn::doctor::inferendpoint {

using WindowSummary = common::WindowSummary;
using EndpointUsage = common::UsageSummary;
using ErrorDistribution = common::ErrorDistribution;
using EndpointErrorBucket = common::ErrorBucket;
using EndpointErrors = common::Errors;
using ErrorRateMetric = common::ErrorRateMetric;
using EndpointErrorRate = common::ErrorRate;
using QuotaPressureMetric = common::QuotaPressureMetric;
using EndpointQuotaPressure = common::QuotaPressure;

struct DiagnoseInput {
  std::string EndpointID;
  std::chrono::nanoseconds Window{0};        // zero or less: 24 hours
  std::optional<common::TimePoint> Now;      // unset: the clock's time
  bool AutoBind = false;                     // bind a metrics workspace when none is bound
};

struct EndpointExists {
  bool Ok = false;
  std::string Name;
  bool NotFound = false;
  std::string Reason;
};
ZARN_RECORD(EndpointExists, ZARN_FIELD(Ok, "ok"), ZARN_FIELD(Name, "name", kOmitEmpty),
            ZARN_FIELD(NotFound, "not_found", kOmitEmpty), ZARN_FIELD(Reason, "reason", kOmitEmpty));

struct EndpointStatus {
  bool Healthy = false;
  std::string Status;
  std::string Reason;
};
ZARN_RECORD(EndpointStatus, ZARN_FIELD(Healthy, "healthy"), ZARN_FIELD(Status, "status"),
            ZARN_FIELD(Reason, "reason", kOmitEmpty));

struct EndpointModelInfo {
  std::string ModelType;
  std::string Name;
  std::string Version;
  std::string CustomModelID;
  std::string Modality;
};
ZARN_RECORD(EndpointModelInfo, ZARN_FIELD(ModelType, "model_type"), ZARN_FIELD(Name, "name", kOmitEmpty),
            ZARN_FIELD(Version, "version", kOmitEmpty), ZARN_FIELD(CustomModelID, "custom_model_id", kOmitEmpty),
            ZARN_FIELD(Modality, "modality", kOmitEmpty));

struct Diagnosis {
  std::string EndpointID;
  WindowSummary Window;
  EndpointExists Exists;
  std::optional<EndpointStatus> Status;
  std::optional<EndpointModelInfo> ModelInfo;
  std::optional<EndpointUsage> Usage;
  std::optional<EndpointErrors> Errors;
  std::optional<EndpointErrorRate> ErrorRate;
  std::optional<EndpointQuotaPressure> QuotaPressure;
};
ZARN_RECORD(Diagnosis, ZARN_FIELD(EndpointID, "endpoint_id"), ZARN_FIELD(Window, "window"),
            ZARN_FIELD(Exists, "exists"), ZARN_FIELD(Status, "status", kOmitEmpty),
            ZARN_FIELD(ModelInfo, "model_info", kOmitEmpty), ZARN_FIELD(Usage, "usage", kOmitEmpty),
            ZARN_FIELD(Errors, "errors", kOmitEmpty), ZARN_FIELD(ErrorRate, "error_rate", kOmitEmpty),
            ZARN_FIELD(QuotaPressure, "quota_pressure", kOmitEmpty));

class Service {
 public:
  virtual ~Service() = default;
  // The report; fails only for a blank id, a failed endpoint read that is
  // no not-found, and a metrics workspace that cannot be used.
  virtual Result<Diagnosis> Diagnose(const Ctx& ctx, const DiagnoseInput* input) = 0;
};

// The diagnoser over the services of `deps`.
std::shared_ptr<Service> New(common::Deps deps);

}  // namespace zarn::doctor::inferendpoint
