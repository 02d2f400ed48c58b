// The doctor metrics service: lists and describes the catalog's named
// queries, renders one with the user's parameters and filters (or takes a
// raw PromQL text that reads the platform's own metrics), finds the metrics
// workspace, runs one range query through the metrics-workspace service and
// shapes the answer as series, one number or a table.
#pragma once

#include <chrono>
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
#include "internal/service/doctor/metrics/catalog.h"
#include "internal/service/doctor/metrics/reduce.h"
#include "internal/service/mtw/mtw.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::doctor::metrics {

// "json", "scalar" or "table".
using OutputFormat = std::string;

// A named query. A window or step of zero or less takes the default (one
// hour; the window over 60, kept within 10 to 60 seconds); an empty
// workspace id is found through the platform's telemetry.
struct RunInput {
  std::string ID;
  std::map<std::string, std::string> Params;
  std::map<std::string, std::string> ExtraFilters;
  std::chrono::nanoseconds Window{0};
  std::chrono::nanoseconds Step{0};
  std::string WorkspaceID;
  OutputFormat Format;
  bool AutoBind = false;  // bind a workspace when none is bound
};

// A PromQL text of the user's own, with the same meanings.
struct RawInput {
  std::string PromQL;
  std::chrono::nanoseconds Window{0};
  std::chrono::nanoseconds Step{0};
  std::string WorkspaceID;
  OutputFormat Format;
  bool AutoBind = false;
};

// The range that was queried: RFC 3339 times in UTC and the step as "60s".
struct WindowMeta {
  std::string Start;
  std::string End;
  std::string Step;
};
ZARN_RECORD(WindowMeta, ZARN_FIELD(Start, "start"), ZARN_FIELD(End, "end"), ZARN_FIELD(Step, "step"));

// What a query gives, by format: the series ("json"), one number with its
// unit and reduction, written at this level ("scalar"), or a row per series
// ("table").
struct RunOutput {
  std::string QueryID;  // empty for raw queries
  std::string PromQL;
  WindowMeta Window;
  std::vector<mtw::MetricSeries> Series;
  std::optional<ScalarValue> Scalar;
  std::vector<TableRow> Table;
};
ZARN_RECORD(RunOutput,
  ZARN_FIELD(QueryID, "query_id", kOmitEmpty),
  ZARN_FIELD(PromQL, "promql"),
  ZARN_FIELD(Window, "window"),
  ZARN_FIELD(Series, "series", kOmitEmpty),
  ZARN_FIELD(Scalar, "", kOmitEmpty | kEmbed),
  ZARN_FIELD(Table, "table", kOmitEmpty));

// The payload of "unknown query id %q": the id asked for and every id of
// the catalog, sorted, from which the commands pick suggestions.
struct ErrUnknownQueryID {
  std::string ID;
  std::vector<std::string> Candidates;
};

class Service {
 public:
  virtual ~Service() = default;
  // The entry of the trimmed id.
  virtual Result<Entry> Describe(const Ctx& ctx, std::string_view id) = 0;
  // Every entry's summary, in catalog order.
  virtual std::vector<EntrySummary> List(const Ctx& ctx) = 0;
  // A raw query; it must name a zarn_ metric somewhere.
  virtual Result<RunOutput> Raw(const Ctx& ctx, const RawInput* input) = 0;
  // A named query; the id must match an entry exactly (untrimmed).
  virtual Result<RunOutput> Run(const Ctx& ctx, const RunInput* input) = 0;
};

// The service over the built-in catalog and a metrics-workspace service.
// The catalog is part of the program: one that does not load stops the
// program (CatalogOrExit). A null clock is the system clock.
std::shared_ptr<Service> NewService(std::shared_ptr<mtw::Service> mtw, std::shared_ptr<const Clock> clock = nullptr);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

// The catalog of `loaded`; when it did not load, "metrics: load catalog:
// <error>" goes to standard error and the process ends with status 2.
const Catalog& CatalogOrExit(const Result<Catalog>& loaded);

}  // namespace zarn::doctor::metrics
