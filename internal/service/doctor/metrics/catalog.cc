/*
 * Turns metric entries, from YAML text or from a ready list, into a catalog that can be searched
 * by id. Both ways meet in catalogOf, which passes the entries through validateEntry one by one
 * and gives up at the first bad one, so a partly filled catalog is not handed out. The catalog
 * keeps the entries in their given order, with a sorted index from id to position beside them.
 */
#include "internal/service/doctor/metrics/catalog.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/service/doctor/metrics/query_template.h"
#include "internal/store/yaml_decode.h"

namespace zarn::doctor::metrics {

ZARN_RECORD_CODEC(ParamSpec);
ZARN_RECORD_CODEC(OutputSpec);
ZARN_RECORD_CODEC(SourceRef);
ZARN_RECORD_CODEC(Entry);
ZARN_RECORD_CODEC(EntrySummary);

namespace {

// The document as it is written: one list under "entries".
struct catalogDocument {
  std::vector<Entry> Entries;
};
ZARN_RECORD(catalogDocument, ZARN_FIELD(Entries, "entries"));

constexpr std::array<std::string_view, 5> kCalcKinds = {"rate", "gauge", "ratio", "increase_sum",
                                                         "histogram_quantile"};
constexpr std::array<std::string_view, 4> kAggKinds = {"max", "sum", "last", "mean"};
constexpr std::array<std::string_view, 5> kParamTypes = {"int", "duration", "quantile", "label_list",
                                                          "label_value"};

// Compares exactly, so case and surrounding spaces matter.
template <size_t N>
bool OneOf(const std::array<std::string_view, N>& kinds, std::string_view v) {
  return std::find(kinds.begin(), kinds.end(), v) != kinds.end();
}

// "[i]"; built up by appending, which g++ 12 at -O3 does not take for an
// overlapping copy as it does `"[" + std::to_string(i)`.
std::string At(size_t i) {
  std::string s(1, '[');
  s += std::to_string(i);
  s += ']';
  return s;
}

}  // namespace

// The pointer leads into the catalog's own storage and is valid only as long as that catalog
// lives; an unknown id gives null.
const Entry* Catalog::Get(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &entries_[it->second];
}

// Keeps the order of the entries as loaded, unlike IDs, which is sorted.
std::vector<EntrySummary> Catalog::List() const {
  std::vector<EntrySummary> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) {
    out.push_back(EntrySummary{e.ID, e.Summary, e.MetricFamily, e.CalcKind, e.Output.Unit});
  }
  return out;
}

std::vector<std::string> Catalog::IDs() const {
  std::vector<std::string> ids;
  ids.reserve(by_id_.size());
  for (const auto& [id, index] : by_id_) ids.push_back(id);  // the map keeps byte order
  return ids;
}

// Returns the first problem found, or an empty error for a valid entry. Parameters are checked
// before the template, because the placeholders are then matched against the declared ones.
Error validateEntry(const Entry* entry) {
  if (entry == nullptr) return Error::New("nil entry");
  const Entry& e = *entry;
  if (IsBlank(e.ID)) return Error::New("id is required");
  if (IsBlank(e.Summary)) return Error::New("summary is required");
  if (IsBlank(e.MetricFamily)) return Error::New("metric_family is required");
  if (IsBlank(e.Template)) return Error::New("template is required");
  if (!OneOf(kCalcKinds, e.CalcKind)) return Error::New("invalid calc_kind " + gofmt::Quote(e.CalcKind));
  if (!OneOf(kAggKinds, e.Output.AggregationHint)) {
    return Error::New("invalid output.aggregation_hint " + gofmt::Quote(e.Output.AggregationHint));
  }

  // Points into the entry's parameters, which stay unchanged while this runs.
  std::map<std::string, const ParamSpec*, std::less<>> declared;
  for (size_t i = 0; i < e.Params.size(); ++i) {
    const ParamSpec& p = e.Params[i];
    if (IsBlank(p.Name)) return Error::New("params" + At(i) + ": name is required");
    if (!OneOf(kParamTypes, p.Type)) {
      return Error::New("params" + At(i) + " (" + gofmt::Quote(p.Name) + "): invalid type " + gofmt::Quote(p.Type));
    }
    if (declared.contains(p.Name)) return Error::New("params" + At(i) + ": duplicate name " + gofmt::Quote(p.Name));
    // An empty default means that there is none; a given one must already fit its type, so a bad
    // default shows up at load time and not at query time.
    if (!p.Default.empty()) {
      if (Error err = validateParamValue(p.Type, p.Default)) {
        return Wrap("params" + At(i) + " (" + gofmt::Quote(p.Name) + "): default " + gofmt::Quote(p.Default) +
                        " invalid for type " + p.Type,
                    err);
      }
    }
    declared[p.Name] = &p;
  }

  auto placeholders = scanTemplatePlaceholders(e.Template);
  if (!placeholders) return Wrap("template", placeholders.error());

  // Template and declarations must match both ways: a placeholder needs a declared parameter of
  // the same type, and a declared parameter needs a placeholder. The same name may appear in the
  // template repeatedly, since the set records it once.
  std::set<std::string, std::less<>> used;
  for (const auto& ph : *placeholders) {
    auto it = declared.find(ph.Name);
    if (it == declared.end()) return Error::New("template references undeclared param " + gofmt::Quote(ph.Name));
    if (it->second->Type != ph.Type) {
      return Error::New("template uses ${" + ph.Name + ":" + ph.Type + "} but params declares it as " +
                        it->second->Type);
    }
    used.insert(ph.Name);
  }
  for (const auto& p : e.Params) {
    if (!used.contains(p.Name)) {
      return Error::New("params " + gofmt::Quote(p.Name) + " declared but not used in template");
    }
  }
  return {};
}

// Takes the entries by value so that it can move them into the catalog. An empty list is an error.
Result<Catalog> catalogOf(std::vector<Entry> entries) {
  if (entries.empty()) return Fail("metrics: catalog has no entries");
  Catalog cat;
  cat.entries_.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (Error err = validateEntry(&e)) {
      return Fail(Wrap("metrics: entry" + At(i) + " (" + gofmt::Quote(e.ID) + ")", err));
    }
    if (cat.by_id_.contains(e.ID)) return Fail("metrics: entry" + At(i) + ": duplicate id " + gofmt::Quote(e.ID));
    // Must come before the push: the current size is the position that the entry is about to take,
    // and the move below may leave its id empty.
    cat.by_id_[e.ID] = cat.entries_.size();
    cat.entries_.push_back(std::move(e));
  }
  return cat;
}

// Syntax errors get the parse prefix here, while faults in the entries are reported by catalogOf
// with their position and id.
Result<Catalog> loadCatalogFromBytes(std::string_view text) {
  catalogDocument doc;
  if (Error err = store::DecodeYAML(text, doc)) return Fail(Wrap("metrics: parse catalog", err));
  return catalogOf(std::move(doc.Entries));
}

}  // namespace zarn::doctor::metrics
