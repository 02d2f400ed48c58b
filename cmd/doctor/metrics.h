// `doctor metrics`: run a named PromQL query of the built-in catalog with
// parameters and extra label filters (`doctor metrics <id>`), list or
// describe the catalog, or run a raw PromQL text that reads the platform's
// own metrics (`doctor metrics raw`). Results are JSON, or a text table;
// under --dry-run the commands print what they would send and send nothing.
#pragma once

#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "cmd/doctor/doctor.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/service/doctor/metrics/service.h"

namespace zarn::cmd::doctor {

// The `metrics` command with `list`, `describe` and `raw` below it.
std::unique_ptr<cmdtree::Command> NewCmdMetrics(std::shared_ptr<cmdutil::Factory> f);

// The flags of the bare form and of `raw`, as typed. The bare form's
// --format is its own and shadows the global one.
struct MetricsOptions : DoctorOptions {
  std::string id;      // the bare form's argument, as typed
  std::string promql;  // raw's --promql
  std::vector<std::string> params;
  std::vector<std::string> filters;
  std::string window = "1h";
  std::string step;
  std::string workspace_id;
  std::string format = "json";
  bool auto_bind = false;
};

Error metricsRun(const MetricsOptions& opts);
Error metricsRawRun(const MetricsOptions& opts);
// Printed with the run's global --format and --transform.
Error metricsListRun(const DoctorOptions& opts);
Error metricsDescribeRun(const DoctorOptions& opts, const std::string& id);

// --param / --filter items "key=value": the key trimmed and not empty, the
// value everything after the first "=" (a later key wins). No items give
// no map.
Result<std::optional<std::map<std::string, std::string>>> parseKVPairs(std::string_view flag,
                                                                      const std::vector<std::string>& items);
// --step: blank is none (the service's default); else a duration of at
// least one second, since the workspace takes whole seconds.
Result<std::chrono::nanoseconds> parseStep(std::string_view text);
// --format: "json" (also for blank), "scalar" or "table", in any case.
Result<std::string> parseMetricsFormat(std::string_view text);

// An unknown query id becomes the user's exit error with suggestions;
// anything else passes unchanged.
Error translateMetricsError(const Error& err);
// Up to `limit` catalog ids that share the most leading dot-separated
// segments with `id`, ties in id order.
std::vector<std::string> suggestByPrefix(std::string_view id, const std::vector<std::string>& candidates,
                                         int limit = 5);

// The text table of a result: a header of comments, then one row per
// series (tags, latest, mean, max) or "(no data)".
void printMetricsTable(std::ostream& out, const ::zarn::doctor::metrics::RunOutput& result);

}  // namespace zarn::cmd::doctor
