// The catalog of named PromQL queries behind `doctor metrics`: one YAML
// document (catalog.yaml), read and checked when the program is built and
// compiled into it as code.
// Each entry carries its template (query_template.h), its typed parameters,
// and the unit and reduction of a single-number result.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::doctor::metrics {

// "rate", "gauge", "ratio", "increase_sum" or "histogram_quantile".
using CalcKind = std::string;
// "int", "duration", "quantile", "label_list" or "label_value".
using ParamType = std::string;
// "max", "sum", "last" or "mean": how a result becomes one number.
using AggKind = std::string;

struct ParamSpec {
  std::string Name;
  ParamType Type;
  std::string Default;  // empty: the parameter must be given
  std::string Desc;

  bool operator==(const ParamSpec&) const = default;
};

struct OutputSpec {
  std::string Unit;
  AggKind AggregationHint;

  bool operator==(const OutputSpec&) const = default;
};

// Where a query came from.
struct SourceRef {
  std::string File;
  std::string Panel;

  bool operator==(const SourceRef&) const = default;
};

struct Entry {
  std::string ID;
  std::string Summary;
  std::string MetricFamily;
  metrics::CalcKind CalcKind;
  std::string Template;
  std::vector<ParamSpec> Params;
  OutputSpec Output;
  std::vector<SourceRef> SourceRefs;

  bool operator==(const Entry&) const = default;
};

// One line of the listing.
struct EntrySummary {
  std::string ID;
  std::string Summary;
  std::string MetricFamily;
  metrics::CalcKind CalcKind;
  std::string Unit;
};

ZARN_RECORD(ParamSpec,
  ZARN_FIELD(Name, "name"),
  ZARN_FIELD(Type, "type"),
  ZARN_FIELD(Default, "default", kOmitEmpty),
  ZARN_FIELD(Desc, "desc", kOmitEmpty));
ZARN_RECORD(OutputSpec,
  ZARN_FIELD(Unit, "unit"),
  ZARN_FIELD(AggregationHint, "aggregation_hint"));
ZARN_RECORD(SourceRef,
  ZARN_FIELD(File, "file"),
  ZARN_FIELD(Panel, "panel", kOmitEmpty));
ZARN_RECORD(Entry,
  ZARN_FIELD(ID, "id"),
  ZARN_FIELD(Summary, "summary"),
  ZARN_FIELD(MetricFamily, "metric_family"),
  ZARN_FIELD(CalcKind, "calc_kind"),
  ZARN_FIELD(Template, "template"),
  ZARN_FIELD(Params, "params"),
  ZARN_FIELD(Output, "output"),
  ZARN_FIELD(SourceRefs, "source_refs", kOmitEmpty));
ZARN_RECORD(EntrySummary,
  ZARN_FIELD(ID, "id"),
  ZARN_FIELD(Summary, "summary"),
  ZARN_FIELD(MetricFamily, "metric_family"),
  ZARN_FIELD(CalcKind, "calc_kind"),
  ZARN_FIELD(Unit, "unit", kOmitEmpty));

// The loaded entries, by id and in document order.
class Catalog {
 public:
  // The entry with exactly this id, or nullptr.
  const Entry* Get(std::string_view id) const;
  // Every entry's summary, in document order.
  std::vector<EntrySummary> List() const;
  // Every id in ascending byte order.
  std::vector<std::string> IDs() const;

  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  friend Result<Catalog> catalogOf(std::vector<Entry> entries);

  std::vector<Entry> entries_;
  std::map<std::string, size_t, std::less<>> by_id_;
};

// Reads and checks a catalog document; the first entry that breaks a rule
// ends the loading ("metrics: entry[2] ("x.y"): summary is required").
Result<Catalog> loadCatalogFromBytes(std::string_view text);

// The catalog of these entries, in this order, each checked as
// loadCatalogFromBytes checks them.
Result<Catalog> catalogOf(std::vector<Entry> entries);

// The first rule the entry breaks, or no error.
Error validateEntry(const Entry* entry);

// The entries of catalog.yaml, turned into code when the program is built
// (catalog_gen.cc), in document order.
std::vector<Entry> builtinEntries();

// The built-in catalog, made from the compiled-in entries on first use and
// kept for the process.
const Result<Catalog>& BuiltinCatalog();

}  // namespace zarn::doctor::metrics
