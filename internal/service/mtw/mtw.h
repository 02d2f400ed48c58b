// The metrics-workspace service: finds the managed metrics workspace that
// the platform's telemetry writes into, says why none is usable (no
// subscription, no cross-service role, nothing bound), binds one when asked
// (the account's first workspace, else a new "zarn_default"), and runs
// PromQL range queries in a workspace, decoding the matrix they answer.
// It never opens a subscription or creates a role for the user. It reaches
// the platform only through the invoker.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/clock.h"
#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/mtw/mtw.h"
#include "internal/apis/registry.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::mtw {

using TimePoint = std::chrono::system_clock::time_point;

struct QueryInput {
  std::string WorkspaceID;
  std::string PromQL;
  std::optional<TimePoint> Start;  // both required
  std::optional<TimePoint> End;
  std::chrono::nanoseconds Step{0};  // sent in whole seconds
};

// A sample as the reply's decoder reads it: the answer's series hold the
// decoder's own arrays.
using DataPoint = apis::mtw::DataPoint;

struct MetricSeries {
  std::map<std::string, std::string> Tags;
  std::vector<DataPoint> Points;
};
ZARN_RECORD(MetricSeries, ZARN_FIELD(Tags, "tags"), ZARN_FIELD(Points, "points"));

struct QueryOutput {
  std::vector<MetricSeries> Series;
};
ZARN_RECORD(QueryOutput, ZARN_FIELD(Series, "series", kOmitEmpty));

// Why the account has no usable workspace, or the one it has: either
// WorkspaceID is set, or Type, Message and Hint say what is missing
// ("mtw_not_open", "mtw_slr_missing" or "mtw_workspace_unbound").
struct PrecheckOutcome {
  std::string WorkspaceID;
  std::string Type;
  std::string Message;
  std::string Hint;

  // Exit code 2 with the outcome's type, message and hint as the detail.
  Error asExitError() const;
};

class Service {
 public:
  virtual ~Service() = default;
  // The bound workspace's id; without one (and with the subscription and
  // role in place) the first workspace of the account, or a new one, is
  // bound to the platform's telemetry first. A missing subscription or role
  // is an exit error (code 2) with the precheck's type, message and hint.
  virtual Result<std::string> EnsureWorkspaceBound(const Ctx& ctx) = 0;
  // What stands between the account and a usable workspace; the failure of
  // any lookup counts as the piece it looks for being missing.
  virtual Result<PrecheckOutcome> Precheck(const Ctx& ctx) = 0;
  // One range query; the reply must be a matrix.
  virtual Result<QueryOutput> Query(const Ctx& ctx, const QueryInput* input) = 0;
  // The workspace the platform's telemetry writes into; empty when none.
  virtual Result<std::string> ResolveWorkspaceID(const Ctx& ctx) = 0;
};

struct Options {
  // The run's environment: the console and metrics-write addresses.
  Env env;
  // Null: the system clock (the role check sends the current time).
  std::shared_ptr<const Clock> clock;
};

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, Options opts = {});

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

// The console page where the account opens cloud products (region
// cn-beijing).
std::string LinkOpenMgmtCloudProduct(const Env& env);

}  // namespace zarn::mtw
