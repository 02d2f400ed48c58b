/*
 * Turns a named or raw query into one range query and shapes its answer. Both entry points check
 * their input first and then fill one plan, which a shared private method completes with defaults,
 * a workspace and a time range before sending it. Errors travel back as results; only a catalog
 * that fails to load ends the process. The service holds its catalog by plain pointer and shares
 * ownership of the workspace service and the clock.
 */
#include "internal/service/doctor/metrics/service.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/service/doctor/metrics/query_template.h"

namespace zarn::doctor::metrics {

ZARN_RECORD_CODEC(WindowMeta);
ZARN_RECORD_CODEC(RunOutput);

namespace {

using namespace std::chrono_literals;

Error unknownQueryID(std::string id, const Catalog& catalog) {
  // The text is built before the id is moved into the payload; the other way round it would quote
  // a moved-from string.
  std::string text = "unknown query id " + gofmt::Quote(id);
  return Error::WithPayload(std::move(text), ErrUnknownQueryID{std::move(id), catalog.IDs()});
}

// One query as runMTW takes it: what to send and how to shape the answer.
struct queryPlan {
  std::string query_id;  // empty for raw queries
  std::string promql;
  std::chrono::nanoseconds window{0};
  std::chrono::nanoseconds step{0};
  std::string workspace_id;
  bool auto_bind = false;
  // Empty means "json".
  OutputFormat format;
  std::string unit;
  AggKind aggregation;  // empty: "mean"
};

// Keeps no state between calls beyond the three members set at construction.
class service final : public Service {
 public:
  service(const Catalog* catalog, std::shared_ptr<mtw::Service> mtw, std::shared_ptr<const Clock> clock)
      : catalog_(catalog), mtw_(std::move(mtw)), clock_(std::move(clock)) {}

  Result<Entry> Describe(const Ctx&, std::string_view id) override {
    const std::string trimmed = Trimmed(id);
    if (trimmed.empty()) return Fail("query id is required");
    const Entry* e = catalog_->Get(trimmed);
    if (e == nullptr) return Fail(unknownQueryID(trimmed, *catalog_));
    return *e;
  }

  std::vector<EntrySummary> List(const Ctx&) override { return catalog_->List(); }

  Result<RunOutput> Run(const Ctx& ctx, const RunInput* input) override {
    if (input == nullptr) return Fail("nil RunInput");
    if (IsBlank(input->ID)) return Fail("query id is required");
    // Exactly the id given: " request.rpm.by_api" is no id of the catalog.
    const Entry* e = catalog_->Get(input->ID);
    if (e == nullptr) return Fail(unknownQueryID(input->ID, *catalog_));
    // Rendering comes before the workspace lookup, so a bad parameter or filter is reported
    // without a precheck or a query.
    auto promql = Render(e, input->Params, input->ExtraFilters);
    if (!promql) return Fail(promql.error());
    return runMTW(ctx, {.query_id = e->ID,
                        .promql = std::move(*promql),
                        .window = input->Window,
                        .step = input->Step,
                        .workspace_id = input->WorkspaceID,
                        .auto_bind = input->AutoBind,
                        .format = input->Format,
                        .unit = e->Output.Unit,
                        .aggregation = e->Output.AggregationHint});
  }

  Result<RunOutput> Raw(const Ctx& ctx, const RawInput* input) override {
    if (input == nullptr) return Fail("nil RawInput");
    std::string promql = Trimmed(input->PromQL);
    if (promql.empty()) return Fail("--promql is required");
    // A plain substring test: the command stays on the platform's own
    // metrics, wherever in the text they are named.
    if (promql.find("zarn_") == std::string::npos) {
      return Fail("raw PromQL must reference at least one zarn_* metric");
    }
    // With no query id, unit or aggregation set, the output has no id and a scalar is the mean.
    return runMTW(ctx, {.promql = std::move(promql),
                        .window = input->Window,
                        .step = input->Step,
                        .workspace_id = input->WorkspaceID,
                        .auto_bind = input->AutoBind,
                        .format = input->Format});
  }

 private:
  Result<RunOutput> runMTW(const Ctx& ctx, queryPlan plan) {
    // The window is settled first because the default step is derived from it.
    if (plan.window <= 0s) plan.window = 1h;
    // 5 minutes over 60 is 5s, raised to 10s; 90 minutes over 60 is 90s, cut to 60s. A positive
    // step from the caller is kept even outside these bounds.
    if (plan.step <= 0s) plan.step = std::clamp<std::chrono::nanoseconds>(plan.window / 60, 10s, 60s);
    if (plan.format.empty()) plan.format = "json";

    // A given workspace skips both the precheck and auto-bind; one made of blanks counts as not
    // given.
    std::string workspace = Trimmed(plan.workspace_id);
    if (workspace.empty()) {
      auto found = resolveWorkspaceWithPrecheck(ctx, plan.auto_bind);
      if (!found) return Fail(found.error());
      workspace = std::move(*found);
    }

    // The clock is read once, so the range sent and the range reported agree and span exactly one
    // window.
    const mtw::TimePoint end = ClockOr(clock_).Now();
    const mtw::TimePoint start = end - std::chrono::duration_cast<mtw::TimePoint::duration>(plan.window);
    // The PromQL is copied here because the plan's own text is moved into the output after the
    // query.
    mtw::QueryInput query{
        .WorkspaceID = workspace, .PromQL = plan.promql, .Start = start, .End = end, .Step = plan.step};
    auto answer = mtw_->Query(ctx, &query);
    if (!answer) return Fail(answer.error());

    RunOutput out;
    out.QueryID = std::move(plan.query_id);
    out.PromQL = std::move(plan.promql);
    // The cast drops fractions: a step of 1500ms is sent as it is but shown as "1s".
    out.Window = {.Start = gofmt::RFC3339(start),
                  .End = gofmt::RFC3339(end),
                  .Step = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(plan.step).count()) + "s"};
    const AggKind aggregation = plan.aggregation.empty() ? AggKind("mean") : plan.aggregation;
    // Only the field of the chosen format is filled; the others stay empty and are left out of the
    // JSON.
    if (plan.format == "json") {
      out.Series = std::move(answer->Series);
    } else if (plan.format == "table") {
      out.Table = buildTable(answer->Series);
    } else if (plan.format == "scalar") {
      // Rounding comes after the reduction, so the points are added at full precision.
      out.Scalar = ScalarValue{.Value = roundTo4(reduceMatrix(answer->Series, aggregation)),
                               .Unit = std::move(plan.unit),
                               .Aggregation = aggregation};
    } else {
      return Fail("unsupported format " + gofmt::Quote(plan.format));
    }
    return out;
  }

  // The workspace to query: bound on the way with auto-bind; else the
  // precheck's, and what it found missing is the user's exit error.
  Result<std::string> resolveWorkspaceWithPrecheck(const Ctx& ctx, bool auto_bind) {
    if (auto_bind) return mtw_->EnsureWorkspaceBound(ctx);
    auto outcome = mtw_->Precheck(ctx);
    // The prefix marks a precheck that could not be carried out, as opposed to one that ran and
    // found no workspace.
    if (!outcome) return Fail(Wrap("mtw precheck", outcome.error()));
    if (!outcome->WorkspaceID.empty()) return outcome->WorkspaceID;
    return Fail(outcome->asExitError());
  }

  // Not owned: the catalog must outlive the service.
  const Catalog* catalog_;
  std::shared_ptr<mtw::Service> mtw_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace

const Catalog& CatalogOrExit(const Result<Catalog>& loaded) {
  if (loaded) return *loaded;
  // The catalog is part of the program, so this is a broken build rather
  // than anything a user did; nothing above could carry on without it.
  std::cout.flush();
  // _exit runs no exit handlers and flushes no stdio buffers, so pending output has to be written
  // out first.
  std::fflush(stdout);
  std::cerr << "metrics: load catalog: " << loaded.error().Text() << "\n";
  std::cerr.flush();
  ::_exit(2);
}

std::shared_ptr<Service> NewService(std::shared_ptr<mtw::Service> mtw, std::shared_ptr<const Clock> clock) {
  // Keeps the address of the built-in catalog rather than a copy.
  return std::make_shared<service>(&CatalogOrExit(BuiltinCatalog()), std::move(mtw), std::move(clock));
}

}  // namespace zarn::doctor::metrics
