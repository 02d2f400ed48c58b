/*
 * Turns the words and flags of `doctor metrics` into calls on the metrics service, and its answers
 * into JSON or a table. A callback copies the flag values into an options record; the run function
 * then obtains the service, checks the flags, and either prints a dry-run preview or makes the
 * call. Errors from queries and catalog lookups pass through translateMetricsError, which adds a
 * hint for an unknown query id. The bare form and raw share their common flags, the checks on
 * them, the preview and the rendering, while list and describe print through DoctorOptions::Print.
 */
#include "cmd/doctor/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/text/utf8.h"
#include "cmd/doctor/diagnose.h"
#include "internal/output/exit.h"
#include "internal/output/print.h"
#include "internal/service/doctor/metrics/query_template.h"

namespace zarn::cmd::doctor {

namespace metricssvc = ::zarn::doctor::metrics;

namespace {

constexpr std::string_view kMetricsLong =
    "Run named PromQL queries against your MTW (managed Prometheus) workspace.\n"
    "在用户的 MTW 工作区上执行具名 PromQL 查询.\n"
    "\n"
    "The catalog is compiled into zarncli: every entry declares its PromQL template,\n"
    "its parameters, its unit and how a result folds into one number (aggregation\n"
    "hint). 查询目录编译在 CLI 内, 每个条目声明模板 / 参数 / 单位 / 聚合方式.\n"
    "Read-only and JSON-first; the rendered PromQL is always echoed back.\n"
    "只读, 默认输出 JSON, 并总是回显实际执行的 PromQL.\n"
    "\n"
    "  zarncli doctor metrics <id> [--param key=value ...] [--filter label=value ...]\n"
    "  zarncli doctor metrics list\n"
    "  zarncli doctor metrics describe <id>\n"
    "  zarncli doctor metrics raw --promql ...   (must reference a zarn_* metric)\n"
    "\n"
    "MTW precheck: 该命令依赖账号已开通 MTW + 已建立跨服务授权 (SLR) +\n"
    "zarn telemetry 已绑定一个 MTW workspace. 缺其中任意一步, 命令直接报\n"
    "ExitError 并打出云产品开通页跳转链接 (LinkOpenMgmtCloudProduct).\n"
    "\n"
    "  --auto-bind: 当账号订阅 + SLR 都已开通, 但 telemetry 未绑定 MTW workspace\n"
    "  时, 复用账号下首个 workspace, 没有就建 zarn_default (mtw.standard.15d /\n"
    "  防误删), 再调 CreateTelemetryConfig 绑到 zarn telemetry. 订阅 / SLR 缺失时\n"
    "  仍只给跳转链接, 不会替用户开通.\n"
    "  --workspace-id: an explicit workspace skips the precheck. 显式指定则跳过预检.";

constexpr std::string_view kJSONOnly =
    "\n"
    "\n"
    "Output is always JSON — the parent's --format json|scalar|table flag does NOT\n"
    "apply here (it scopes only the bare form 'zarncli doctor metrics <id>' and the\n"
    "'raw --promql' subcommand). Pass --format json (or omit) only.";

constexpr std::string_view kWindowHelp = "Lookback window (Go duration; '7d' not supported)";

const cmdutil::GlobalOptions& globalsOf(const DoctorOptions& opts) { return opts.Globals(); }

// Results of the bare form and of raw are JSON whatever the global format
// says (their own --format chose); the global --transform still applies.
Error printJSON(const DoctorOptions& opts, const reflect::Value& value) {
  auto r = output::PrintValue(value, "json", globalsOf(opts).Transform, &opts.io->Out());
  return r ? Error() : r.error();
}

// What the bare form and raw share once their flags are read.
struct checkedQuery {
  std::chrono::nanoseconds window{0};
  // Zero means that no step was given; parseStep returns it for an empty --step, and the preview
  // shows it as "auto".
  std::chrono::nanoseconds step{0};
  std::string format;
};

// Window, step and format are checked in that order and the first refusal ends the check, so of
// several bad flags one is reported.
Result<checkedQuery> checkQueryFlags(const MetricsOptions& opts) {
  checkedQuery q;
  auto window = parseWindow(opts.window);
  if (!window) return Fail(window.error());
  q.window = *window;
  auto step = parseStep(opts.step);
  if (!step) return Fail(step.error());
  q.step = *step;
  auto format = parseMetricsFormat(opts.format);
  if (!format) return Fail(format.error());
  q.format = std::move(*format);
  return q;
}

// The preview of a dry run; its keys come out in alphabetical order.
Error printPreview(const MetricsOptions& opts, std::string_view command, const std::string* query_id,
                   const std::string& promql, const checkedQuery& q,
                   const std::optional<std::map<std::string, std::string>>& params,
                   const std::optional<std::map<std::string, std::string>>& filters) {
  const std::string window = gofmt::Duration(q.window);
  const std::string step = q.step > std::chrono::nanoseconds::zero() ? gofmt::Duration(q.step) : "auto";
  // An id of spaces alone counts as absent, in line with the real run, which trims the id before
  // passing it on.
  const bool literal = !IsBlank(opts.workspace_id);
  std::vector<std::string> would_call;
  // With an explicit id there is nothing to resolve, so the plan holds one call instead of two.
  if (!literal) would_call.push_back("Zarn ListTelemetryConfigs (resolve MTW workspace_id)");
  would_call.push_back("MTW QueryRange (window=" + window + ", step=" + step + ")");
  nlohmann::json preview = {
      {"dry_run", true},
      {"command", command},
      {"promql", promql},
      {"window", window},
      {"step", step},
      {"workspace_id", opts.workspace_id},
      {"workspace_resolve", literal ? "literal (--workspace-id)" : "auto-resolve via Zarn ListTelemetryConfigs"},
      {"format", q.format},
      {"would_call", std::move(would_call)},
  };
  // These three keys are left out, not set to null, when there is nothing to show. A raw query has
  // none of them, and the bare form omits params or filters when the flag was not given.
  if (query_id != nullptr) preview["query_id"] = *query_id;
  if (params) preview["params"] = *params;
  if (filters) preview["filters"] = *filters;
  return printJSON(opts, reflect::ToValue(preview));
}

// `v` with every number JSON cannot hold (NaN, the infinities) as null: a
// workspace may answer one such point, and the rest of its series and the
// other series still print.
reflect::Value finiteOrNull(const reflect::Value& v) {
  using Kind = reflect::Value::Kind;
  // Containers are rebuilt from the inside out with the same order and keys: {"v": [1.5, NaN]}
  // becomes {"v": [1.5, null]}. Putting null in the place of a bad number, instead of dropping it,
  // keeps the positions of the items after it.
  switch (v.kind()) {
    case Kind::kFloat:
      return std::isfinite(v.AsFloat()) ? v : reflect::Value::Null();
    case Kind::kList: {
      std::vector<reflect::Value> items;
      items.reserve(v.Items().size());
      for (const auto& item : v.Items()) items.push_back(finiteOrNull(item));
      return reflect::Value::List(std::move(items));
    }
    case Kind::kObject: {
      std::vector<reflect::Value::Member> members;
      members.reserve(v.Members().size());
      for (const auto& m : v.Members()) members.push_back({m.key, finiteOrNull(m.value)});
      return reflect::Value::Object(std::move(members));
    }
    case Kind::kRecord: {
      std::vector<reflect::Value::Field> fields;
      fields.reserve(v.Fields().size());
      // Name, key and flags are carried over, so the copied field differs from the original in its
      // value alone.
      for (const auto& f : v.Fields()) fields.push_back({f.name, f.key, f.flags, finiteOrNull(f.value)});
      return reflect::Value::Record(v.AsString(), std::move(fields));
    }
    default:
      return v;
  }
}

// "scalar" takes the JSON path as well; the format went to the service together with the query, so
// here it just separates the table from the rest.
Error renderMetricsResult(const MetricsOptions& opts, const std::string& format, const metricssvc::RunOutput& out) {
  if (format == "table") {
    printMetricsTable(opts.io->Out(), out);
    return {};
  }
  return printJSON(opts, finiteOrNull(reflect::ToValue(out)));
}

// "did you mean: a, b ?" or where to look.
std::string buildUnknownIDHint(const metricssvc::ErrUnknownQueryID& e) {
  // Without candidates there is neither a name to suggest nor a count to quote.
  if (e.Candidates.empty()) return "run `zarncli doctor metrics list` to see all available queries.";
  const auto picks = suggestByPrefix(e.ID, e.Candidates);
  if (picks.empty()) {
    return "run `zarncli doctor metrics list` to see all " + std::to_string(e.Candidates.size()) +
           " available queries.";
  }
  return "did you mean: " + Join(picks, ", ") + " ?";
}

// "a.b" as {"a", "b"}; pieces are kept as they are.
std::vector<std::string> splitDots(std::string_view s) {
  std::vector<std::string> out;
  // There is always at least one piece: "" gives {""}, and "a." gives {"a", ""}. The last piece is
  // added before the return, which is why the loop has no condition of its own.
  for (size_t start = 0;;) {
    const size_t dot = s.find('.', start);
    out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

Result<std::shared_ptr<metricssvc::Service>> serviceOf(const DoctorOptions& opts) {
  // The factory must not be null here; unlike Globals and Environment, this has no fallback.
  return opts.factory->Service<metricssvc::Service>();
}

// The flags the bare form and raw have in common.
struct queryFlags {
  // These point at flags registered on a command, and the callback holding them belongs to that
  // same command. The code relies on the addresses staying valid while further flags are added.
  cmdtree::Flag* window;
  cmdtree::Flag* step;
  cmdtree::Flag* workspace_id;
  cmdtree::Flag* format;
  cmdtree::Flag* auto_bind;

  // Call this from the callback, once the command line is parsed; before that the flags hold just
  // their defaults.
  void Fill(MetricsOptions& opts) const {
    opts.window = window->Str();
    opts.step = step->Str();
    opts.workspace_id = workspace_id->Str();
    opts.format = format->Str();
    opts.auto_bind = auto_bind->Bool();
  }
};

std::unique_ptr<cmdtree::Command> newListCommand(const std::shared_ptr<cmdutil::Factory>& f) {
  auto cmd = std::make_unique<cmdtree::Command>(
      "list", "List all named PromQL queries in the catalog (json output only)",
      "List all named PromQL queries in the catalog." + std::string(kJSONOnly));
  cmd->args = cmdtree::NoArgs();
  cmd->run = [f](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    DoctorOptions opts;
    FillOptions(opts, f, c);
    return metricsListRun(opts);
  };
  return cmd;
}

std::unique_ptr<cmdtree::Command> newDescribeCommand(const std::shared_ptr<cmdutil::Factory>& f) {
  auto cmd = std::make_unique<cmdtree::Command>(
      "describe <id>", "Show one catalog entry's full metadata (json output only)",
      "Show one catalog entry's full metadata." + std::string(kJSONOnly));
  cmd->args = cmdtree::ExactArgs(1);
  cmd->run = [f](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    DoctorOptions opts;
    FillOptions(opts, f, c);
    return metricsDescribeRun(opts, args.at(0));
  };
  return cmd;
}

std::unique_ptr<cmdtree::Command> newRawCommand(const std::shared_ptr<cmdutil::Factory>& f) {
  auto cmd = std::make_unique<cmdtree::Command>(
      "raw", "Run an arbitrary PromQL query (must reference an zarn_* metric)",
      "Escape hatch for queries not yet in the catalog. The PromQL must mention\n"
      "at least one zarn_* metric — node_*, kube_*, up{} etc. are rejected to keep\n"
      "this command scoped to zarn observability.");
  // The query comes in through --promql, so a stray word, such as part of an unquoted expression,
  // is refused.
  cmd->args = cmdtree::NoArgs();
  auto& fl = cmd->Flags();
  auto& promql = fl.AddString("promql", "", "", "PromQL expression (required)");
  promql.required = true;
  // The default of one hour is set on the flag. parseWindow's own default of 24 hours therefore
  // applies just when --window is given an empty value.
  const queryFlags flags{
      &fl.AddString("window", "", "1h", std::string(kWindowHelp)),
      &fl.AddString("step", "", "", "Sample step (Go duration; default auto)"),
      &fl.AddString("workspace-id", "", "", "MTW workspace UUID (default: auto-resolve)"),
      &fl.AddString("format", "", "json", "Output shape: json | scalar | table"),
      &fl.AddBool("auto-bind", "", false, "MTW 未绑定 workspace 时自动建 zarn_default + 绑 zarn telemetry"),
  };
  // promql is a reference to the flag and not a copy of its text, because the text is not known
  // until the command line is parsed, after this function has returned.
  cmd->run = [f, flags, &promql](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    MetricsOptions opts;
    FillOptions(opts, f, c);
    opts.promql = promql.Str();
    flags.Fill(opts);
    return metricsRawRun(opts);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cmdtree::Command> NewCmdMetrics(std::shared_ptr<cmdutil::Factory> f) {
  auto cmd = std::make_unique<cmdtree::Command>("metrics <id>", "Query named PromQL metrics from MTW (catalog-driven)",
                                                std::string(kMetricsLong));
  // No argument is allowed as well as one, so that a bare `doctor metrics` reaches the callback,
  // which prints the help and reports success.
  cmd->args = cmdtree::MaximumNArgs(1);
  auto& fl = cmd->Flags();
  auto& params = fl.AddStringArray("param", "", {}, "Bind a catalog parameter (repeatable, key=value)");
  auto& filters = fl.AddStringArray(
      "filter", "", {},
      "Inject an extra label-matcher (repeatable, label=value); template must declare a ${@filters} directive");
  const queryFlags flags{
      &fl.AddString("window", "", "1h", std::string(kWindowHelp)),
      &fl.AddString("step", "", "", "Sample step (Go duration; default = window/60 clamped to [10s,60s])"),
      &fl.AddString("workspace-id", "", "", "MTW workspace UUID (default: auto-resolve via zarn telemetry config)"),
      &fl.AddString("format", "", "json",
                    "Output shape (bare-form 'metrics <id>' only — list/describe always print json): json | scalar | "
                    "table"),
      &fl.AddBool("auto-bind", "", false,
                  "MTW 未绑定 workspace 时自动建 zarn_default + 绑 zarn telemetry (订阅 / 跨服务授权缺失时仍给 "
                  "LinkOpenMgmtCloudProduct 链接, 不会替用户开通)"),
  };
  cmd->run = [f, flags, &params, &filters](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    if (args.empty()) {
      c.PrintHelp();
      return {};
    }
    MetricsOptions opts;
    FillOptions(opts, f, c);
    opts.id = args.at(0);
    opts.params = params.Strs();
    opts.filters = filters.Strs();
    flags.Fill(opts);
    return metricsRun(opts);
  };
  cmd->AddCommand(newListCommand(f));
  cmd->AddCommand(newDescribeCommand(f));
  cmd->AddCommand(newRawCommand(f));
  return cmd;
}

Error metricsRun(const MetricsOptions& opts) {
  // The service is needed for a dry run too, since the preview reads the catalog. If it cannot be
  // made, its error is returned before the flags are looked at.
  auto svc = serviceOf(opts);
  if (!svc) return svc.error();
  auto params = parseKVPairs("--param", opts.params);
  if (!params) return params.error();
  auto filters = parseKVPairs("--filter", opts.filters);
  if (!filters) return filters.error();
  auto q = checkQueryFlags(opts);
  if (!q) return q.error();
  // Absent pairs become an empty map for the service, while the preview receives the optional
  // itself and can tell "not given" apart.
  static const std::map<std::string, std::string> kNone;

  // The preview looks up the entry and renders its template, so an unknown id or a template that
  // cannot be rendered is reported as an error and not shown as a plan.
  if (globalsOf(opts).DryRun) {
    auto entry = (*svc)->Describe(opts.ctx, opts.id);
    if (!entry) return translateMetricsError(entry.error());
    auto promql = metricssvc::Render(&*entry, params->value_or(kNone), filters->value_or(kNone));
    if (!promql) return translateMetricsError(promql.error());
    return printPreview(opts, "doctor metrics", &opts.id, *promql, *q, *params, *filters);
  }

  // Format goes along with the query, though the rendering below reads it again from the checked
  // flags. Both must come from the same q, or the answer and its rendering could disagree.
  metricssvc::RunInput in{.ID = opts.id,
                          .Params = params->value_or(kNone),
                          .ExtraFilters = filters->value_or(kNone),
                          .Window = q->window,
                          .Step = q->step,
                          .WorkspaceID = Trimmed(opts.workspace_id),
                          .Format = q->format,
                          .AutoBind = opts.auto_bind};
  auto out = (*svc)->Run(opts.ctx, &in);
  if (!out) return translateMetricsError(out.error());
  return renderMetricsResult(opts, q->format, *out);
}

Error metricsRawRun(const MetricsOptions& opts) {
  // As in the bare form, a service that cannot be made is reported ahead of a bad flag, in a dry
  // run too.
  auto svc = serviceOf(opts);
  if (!svc) return svc.error();
  auto q = checkQueryFlags(opts);
  if (!q) return q.error();
  // Trimmed once, so that the preview and the real call use the same text.
  const std::string promql = Trimmed(opts.promql);
  if (globalsOf(opts).DryRun) {
    return printPreview(opts, "doctor metrics raw", nullptr, promql, *q, std::nullopt, std::nullopt);
  }
  metricssvc::RawInput in{.PromQL = promql,
                          .Window = q->window,
                          .Step = q->step,
                          .WorkspaceID = Trimmed(opts.workspace_id),
                          .Format = q->format,
                          .AutoBind = opts.auto_bind};
  auto out = (*svc)->Raw(opts.ctx, &in);
  if (!out) return translateMetricsError(out.error());
  return renderMetricsResult(opts, q->format, *out);
}

Error metricsListRun(const DoctorOptions& opts) {
  auto svc = serviceOf(opts);
  if (!svc) return svc.error();
  return opts.Print(reflect::ToValue((*svc)->List(opts.ctx)));
}

Error metricsDescribeRun(const DoctorOptions& opts, const std::string& id) {
  auto svc = serviceOf(opts);
  if (!svc) return svc.error();
  auto entry = (*svc)->Describe(opts.ctx, id);
  // A mistyped id gets the same suggestions here as in the bare form.
  if (!entry) return translateMetricsError(entry.error());
  return opts.Print(reflect::ToValue(*entry));
}

Result<std::optional<std::map<std::string, std::string>>> parseKVPairs(std::string_view flag,
                                                                      const std::vector<std::string>& items) {
  // No items gives an empty optional and not an empty map, which lets the preview leave the key
  // out.
  if (items.empty()) return std::optional<std::map<std::string, std::string>>();
  std::map<std::string, std::string> out;
  for (const std::string& item : items) {
    const size_t eq = item.find('=');
    // The first "=" separates key from value, so "a=b=c" is key "a" with value "b=c". "abc" and
    // "=v" are both refused here.
    if (eq == std::string::npos || eq == 0) {
      return Fail(output::ErrValidation(std::string(flag) + " " + gofmt::Quote(item) + " must be key=value"));
    }
    // Keys are trimmed, and one made of spaces alone, as in " =v", passes the test above and is
    // caught by the next line.
    std::string key = Trimmed(std::string_view(item).substr(0, eq));
    if (key.empty()) return Fail(output::ErrValidation(std::string(flag) + " " + gofmt::Quote(item) + " has empty key"));
    // The value keeps its spaces and may be empty, as in "k=". When a key is repeated, the last
    // value wins.
    out[std::move(key)] = item.substr(eq + 1);
  }
  return std::optional(std::move(out));
}

Result<std::chrono::nanoseconds> parseStep(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  // An empty step is not an error but the request for the automatic one, passed on as zero. That
  // is why an explicit 0 has to be refused below: it would otherwise mean the same.
  if (trimmed.empty()) return std::chrono::nanoseconds::zero();
  auto d = gofmt::ParseDuration(trimmed);
  if (!d) return Fail(output::ErrValidation("invalid --step " + gofmt::Quote(trimmed) + ": " + d.error().Text()));
  // Tested before the one-second minimum, so "-5s" is told that it must be positive, and "500ms"
  // that it is too short.
  if (*d <= std::chrono::nanoseconds::zero()) return Fail(output::ErrValidation("--step must be > 0"));
  // The workspace takes the step in whole seconds: 500ms would go out as 0s.
  if (*d < std::chrono::seconds(1)) {
    return Fail(output::ErrValidation("--step must be at least 1s (steps are sent in whole seconds)"));
  }
  return *d;
}

Result<std::string> parseMetricsFormat(std::string_view text) {
  // Case and outer spaces do not matter: " Table " is taken as "table". The refusal below quotes
  // this normalised text, so "XML" is reported as "xml".
  std::string f = LowerASCII(TrimSpace(text));
  if (f.empty() || f == "json") return std::string("json");
  if (f == "table" || f == "scalar") return f;
  return Fail(output::ErrValidation("--format must be one of json|scalar|table, got " + gofmt::Quote(f)));
}

Error translateMetricsError(const Error& err) {
  if (!err) return {};
  const auto* unknown = AsError<metricssvc::ErrUnknownQueryID>(err);
  // Other errors pass through untouched, which keeps an exit code and type they already carry.
  if (unknown == nullptr) return err;
  return output::ErrWithHint(2, "unknown_query_id", err.Text(), buildUnknownIDHint(*unknown));
}

std::vector<std::string> suggestByPrefix(std::string_view id, const std::vector<std::string>& candidates, int limit) {
  // A negative limit must stop here: cast to size_t in the last loop, it would become a huge
  // number and let every candidate through.
  if (limit < 1 || candidates.empty()) return {};
  const std::vector<std::string> asked = splitDots(id);
  struct scored {
    int score;
    // Points into candidates, which outlives this function's work; the chosen names are copied at
    // the end.
    const std::string* id;
  };
  std::vector<scored> all;
  all.reserve(candidates.size());
  for (const std::string& c : candidates) {
    const std::vector<std::string> parts = splitDots(c);
    int score = 0;
    // The score is the number of leading pieces that are equal as a whole. For "a.b.x", the
    // candidate "a.b.c" scores 2, "a.c" scores 1 and "ab.b" scores 0. Both lengths are tested
    // before the comparison, so neither list is read past its end.
    while (static_cast<size_t>(score) < parts.size() && static_cast<size_t>(score) < asked.size() &&
           parts[score] == asked[score]) {
      ++score;
    }
    all.push_back({score, &c});
  }
  // Ties are broken by name because std::sort does not keep the input order of equal elements;
  // without this the suggestions could vary for the same id.
  std::sort(all.begin(), all.end(), [](const scored& a, const scored& b) {
    return a.score != b.score ? a.score > b.score : *a.id < *b.id;
  });
  std::vector<std::string> out;
  // Candidates with score 0 are not filtered out, so an id that matches nothing still gets
  // suggestions, the first names in alphabetical order.
  for (size_t i = 0; i < all.size() && out.size() < static_cast<size_t>(limit); ++i) out.push_back(*all[i].id);
  return out;
}

void printMetricsTable(std::ostream& out, const metricssvc::RunOutput& result) {
  if (!result.QueryID.empty()) out << "# " << result.QueryID << "\n";
  out << "# " << result.PromQL << "\n";
  out << "# window: " << result.Window.Start << " → " << result.Window.End << ", step " << result.Window.Step << "\n\n";
  // The query and window are already printed at this point, so an empty result still shows what
  // was asked.
  if (result.Table.empty()) {
    out << "(no data)\n";
    return;
  }
  std::vector<std::string> tags;
  tags.reserve(result.Table.size());
  // The length of the heading "TAGS", so that the column is never narrower than its title.
  size_t width = 4;
  // The first pass builds the tag texts and finds the widest, because the width must be known
  // before the heading is printed. Tags a and b with values 1 and 2 read "a=1, b=2".
  for (const auto& row : result.Table) {
    std::string text;
    for (const auto& [k, v] : row.Tags) {  // ascending key order
      if (!text.empty()) text += ", ";
      text += k + "=" + v;
    }
    if (text.empty()) text = "(no tags)";
    // Counted in characters and not bytes: "m=é" is 3 wide but takes 4 bytes in UTF-8, and a byte
    // count would widen the column for nothing.
    width = std::max(width, text::RuneCount(text));
    tags.push_back(std::move(text));
  }
  // Numbers are right-aligned in ten places. That is a minimum, so a longer one is printed in full
  // and shifts the rest of its row.
  out << gofmt::PadRight("TAGS", width) << fmt::format("  {:>10}  {:>10}  {:>10}\n", "LATEST", "MEAN", "MAX");
  for (size_t i = 0; i < tags.size(); ++i) {
    // The first pass added one text per row in order, so the same index names the same row in both
    // lists.
    const auto& row = result.Table[i];
    out << gofmt::PadRight(tags[i], width)
        << fmt::format("  {:>10}  {:>10}  {:>10}\n", metricssvc::formatTableNumber(row.Latest),
                       metricssvc::formatTableNumber(row.Mean), metricssvc::formatTableNumber(row.Max));
  }
}

}  // namespace zarn::cmd::doctor
