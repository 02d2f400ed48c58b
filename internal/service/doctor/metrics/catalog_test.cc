/*
 * Holds the compiled-in catalog to the YAML document it is generated from, and pins the exact
 * messages of the loading and validation rules. The BuiltinCatalog tests reach the catalog through
 * Builtin(), which turns a failed load into a test failure and an empty catalog. The LoadCatalog
 * tests make small documents from OneEntry() and spoil them with Replace(); the ValidateEntry test
 * changes a GoodEntry() struct and needs no YAML. The entry count and the first and last ids are
 * written out here, so a change to catalog.yaml that moves them must change these tests too.
 */
#include "internal/service/doctor/metrics/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/service/doctor/metrics/query_template.h"

namespace zarn::doctor::metrics {

// catalog.yaml's own bytes, compiled into the tests only.
extern const std::string_view kCatalogYAML;

namespace {

// Moves on by one character after a hit, so overlapping hits would count separately. The texts
// counted below end in a character they do not start with, so they cannot overlap themselves.
size_t CountOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const Catalog& Builtin() {
  // A load error is recorded as a non-fatal failure and the caller still gets a catalog to work
  // on. The fallback is static because it is returned by reference.
  const auto& cat = BuiltinCatalog();
  if (!cat) ADD_FAILURE() << cat.error().Text();
  static const Catalog empty;
  return cat ? *cat : empty;
}

TEST(BuiltinCatalog, LoadsEveryEntrySortedByID) {
  const Catalog& cat = Builtin();
  // Both size checks are fatal because front() and back() on an empty vector are undefined.
  ASSERT_EQ(cat.Entries().size(), 36u);
  std::vector<std::string> ids = cat.IDs();
  ASSERT_EQ(ids.size(), 36u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.front(), "async.gateway.concurrent_requests");
  EXPECT_EQ(ids.back(), "request.tpm.output");
}

// The entries built into the program are catalog.yaml's, byte for byte
// (quotes, backslashes and multi-byte text included), in document order.
TEST(BuiltinCatalog, EntriesAreTheDocumentRead) {
  // Parses the document at run time with the same loader the generator uses, so any difference
  // from the built entries comes from writing them out as C++ or compiling them.
  auto read = loadCatalogFromBytes(kCatalogYAML);
  ASSERT_TRUE(read) << read.error().Text();
  const std::vector<Entry>& built = Builtin().Entries();
  ASSERT_EQ(built.size(), read->Entries().size());
  for (size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(read->Entries()[i].ID);
    // The defaulted operator== covers every field, including the parameter and source lists. A
    // failure prints only the id from the trace, not the field that differs.
    EXPECT_TRUE(built[i] == read->Entries()[i]);
  }
}

// Document order is not id order: request.rpm.by_api comes first here, while the sorted ids start
// with async.gateway.concurrent_requests. A listing built from the id index would fail on the
// first entry.
TEST(BuiltinCatalog, ListKeepsDocumentOrderAndUnits) {
  std::vector<EntrySummary> list = Builtin().List();
  ASSERT_EQ(list.size(), 36u);
  EXPECT_EQ(list.front().ID, "request.rpm.by_api");
  EXPECT_EQ(list.front().Summary, "接口 RPM (Requests per Minute), 按 api 维度拆分");
  EXPECT_EQ(list.front().MetricFamily, "zarn_api_proxy_request_total");
  EXPECT_EQ(list.front().CalcKind, "increase_sum");
  EXPECT_EQ(list.front().Unit, "req/min");
  EXPECT_EQ(list.back().ID, "content.gen.image.distribution.by_resolution");
  EXPECT_EQ(list.back().Unit, "images");
}

// An id is matched whole and untrimmed: a leading space finds nothing, and neither does
// request.duration, although it is a prefix of an existing id.
TEST(BuiltinCatalog, GetIsExact) {
  const Catalog& cat = Builtin();
  const Entry* e = cat.Get("request.duration.quantile");
  ASSERT_NE(e, nullptr);
  ASSERT_FALSE(e->Params.empty());
  EXPECT_EQ(e->Params[0].Name, "quantile");
  EXPECT_EQ(e->Params[0].Default, "0.99");
  EXPECT_EQ(e->Params[0].Desc, "分位点, e.g. 0.5 / 0.95 / 0.99");
  EXPECT_EQ(e->Output.AggregationHint, "mean");
  EXPECT_EQ(cat.Get(" request.duration.quantile"), nullptr);
  EXPECT_EQ(cat.Get("request.duration"), nullptr);
}

TEST(BuiltinCatalog, FirstEntryCarriesDescriptionsAndSource) {
  const Entry* e = Builtin().Get("request.rpm.by_api");
  ASSERT_NE(e, nullptr);
  // Fatal, because the lines below index into the vector up to element 4.
  ASSERT_EQ(e->Params.size(), 6u);
  EXPECT_EQ(e->Params[1].Desc, "Zarn API 名称, PromQL 正则");
  EXPECT_EQ(e->Params[4].Default, "1m");
  ASSERT_EQ(e->SourceRefs.size(), 1u);
  EXPECT_EQ(e->SourceRefs[0].File, "1.json");
  EXPECT_EQ(e->SourceRefs[0].Panel, "接口RPM（Requests per Minute）");
  // The template keeps its final newline through loading and code generation. Render is what trims
  // it, so the query does not end in one.
  EXPECT_TRUE(e->Template.ends_with(")\n"));
}

// Every entry reads its own metric, renders with its defaults, and accepts
// a filter in every selector.
TEST(BuiltinCatalog, EveryEntryRendersWithDefaultsAndFilters) {
  for (const Entry& e : Builtin().Entries()) {
    SCOPED_TRACE(e.ID);
    // Guards against an entry copied from another one with only its metric_family changed.
    EXPECT_NE(e.Template.find(e.MetricFamily), std::string::npos);
    auto plain = Render(&e, {}, {});
    ASSERT_TRUE(plain) << plain.error().Text();
    // Rendering with no parameters succeeds only if each declared parameter has a default, so a
    // built-in entry with a required parameter would fail this test.
    EXPECT_EQ(plain->find("${"), std::string::npos);
    auto filtered = Render(&e, {}, {{"region", "cn"}});
    ASSERT_TRUE(filtered) << filtered.error().Text();
    // In "${@filters}}" the first brace closes the directive and the second closes the selector.
    // After rendering, the same spot reads `, region=~"cn"}`, so equal counts mean that each such
    // directive was replaced.
    EXPECT_EQ(CountOf(*filtered, ", region=~\"cn\"}"), CountOf(e.Template, "${@filters}}"));
    // Without this, an entry with no directive would compare zero with zero above. Render would
    // also refuse the filter for such an entry.
    EXPECT_GT(CountOf(e.Template, "${@filters}"), 0u);
  }
}

// One well-formed entry in YAML, with one line replaced or added.
std::string OneEntry(std::string_view id = "x.y") {
  // The text is indented to stand directly under "entries:", and calls can be joined to make a
  // longer list. Both declared parameters are used in the template, because a declared but unused
  // one is an error.
  return "  - id: " + std::string(id) +
         "\n"
         "    summary: s\n"
         "    metric_family: m\n"
         "    calc_kind: rate\n"
         "    template: |\n"
         "      sum(rate(m{a=~\"${endpoint:label_value}\"${@filters}}[${range:duration}]))\n"
         "    params:\n"
         "      - name: endpoint\n"
         "        type: label_value\n"
         "        default: \".*\"\n"
         "      - name: range\n"
         "        type: duration\n"
         "        default: 1m\n"
         "    output:\n"
         "      unit: u\n"
         "      aggregation_hint: max\n";
}

// Changes the first occurrence only. A `from` that is not there fails the test, since otherwise
// the unspoilt entry would load and the case would fail for a misleading reason.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(LoadCatalog, BrokenCatalogsNameTheirFault) {
  struct Case {
    std::string name;
    std::string yaml;
    std::string want;
  };
  const std::string good = OneEntry();
  // Indexes in the messages count from 0: good, a.b, good puts the repeated id at entry[2]. Text
  // inserted before "    output:" becomes a third parameter, hence params[2]. The quantile
  // parameter is also unused in the template, yet its bad default is what gets reported, so
  // defaults are checked before use.
  const std::vector<Case> cases = {
      {"empty list", "entries: []\n", "metrics: catalog has no entries"},
      {"no entries key", "other: 1\n", "metrics: catalog has no entries"},
      {"empty document", "", "metrics: catalog has no entries"},
      {"duplicate id", "entries:\n" + good + OneEntry("a.b") + good, "metrics: entry[2]: duplicate id \"x.y\""},
      {"placeholder type differs from declaration",
       "entries:\n" + Replace(good, "[${range:duration}]", "[${range:int}]"),
       "metrics: entry[0] (\"x.y\"): template uses ${range:int} but params declares it as duration"},
      {"declared parameter unused",
       "entries:\n" + Replace(good, "    output:\n", "      - name: by\n        type: label_list\n        default: api\n    output:\n"),
       "metrics: entry[0] (\"x.y\"): params \"by\" declared but not used in template"},
      {"quantile default out of range",
       "entries:\n" + Replace(good, "    output:\n", "      - name: quantile\n        type: quantile\n        default: 1.5\n    output:\n"),
       "metrics: entry[0] (\"x.y\"): params[2] (\"quantile\"): default \"1.5\" invalid for type quantile: "
       "quantile \"1.5\" must be in [0,1] (e.g. 0.5, 0.99)"},
      {"aggregation hint avg", "entries:\n" + Replace(good, "aggregation_hint: max", "aggregation_hint: avg"),
       "metrics: entry[0] (\"x.y\"): invalid output.aggregation_hint \"avg\""},
      {"second entry broken", "entries:\n" + good + Replace(OneEntry("b.c"), "    summary: s\n", ""),
       "metrics: entry[1] (\"b.c\"): summary is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cat = loadCatalogFromBytes(c.yaml);
    // Fatal, since error() is read next and a catalog that loaded has none to show.
    ASSERT_FALSE(cat);
    EXPECT_EQ(cat.error().Text(), c.want);
  }
}

TEST(LoadCatalog, UndecodableDocumentIsAParseError) {
  // A mapping where a list belongs, a list that is never closed, and a list at the top level. Only
  // the prefix is compared, so the YAML reader's own wording may change.
  for (std::string_view text : {"entries: {a: 1}\n", "entries: [\n", "- 1\n"}) {
    SCOPED_TRACE(text);
    auto cat = loadCatalogFromBytes(text);
    ASSERT_FALSE(cat);
    EXPECT_TRUE(cat.error().Text().starts_with("metrics: parse catalog: yaml: ")) << cat.error().Text();
  }
}

TEST(LoadCatalog, UnknownKeysAreIgnored) {
  // One unknown key sits beside "entries" and one inside the entry, so both levels are covered.
  auto cat = loadCatalogFromBytes("version: 3\nentries:\n" + Replace(OneEntry(), "    output:\n", "    owner: me\n    output:\n"));
  ASSERT_TRUE(cat) << cat.error().Text();
  EXPECT_EQ(cat->IDs(), std::vector<std::string>{"x.y"});
}

// Returns a new entry each time, so a case can spoil its copy without touching the next. The
// parameter "by" has an empty default, which makes it required when rendering but is valid in a
// catalog.
Entry GoodEntry() {
  Entry e;
  e.ID = "x.y";
  e.Summary = "s";
  e.MetricFamily = "m";
  e.CalcKind = "gauge";
  e.Template = "sum(m{a=~\"${endpoint:label_value}\"${@filters}}) by (${by:label_list})\n";
  e.Params = {{"endpoint", "label_value", ".*", ""}, {"by", "label_list", "", ""}};
  e.Output = {"u", "last"};
  return e;
}

TEST(ValidateEntry, RulesInOrder) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(Entry&);
    std::string want;
  };
  // The messages carry no entry[i] prefix, which appears only when a whole document is loaded.
  // Removing the last parameter leaves ${by:label_list} in the template without a declaration, and
  // pushing a copy of the first makes the duplicate params[2].
  const std::vector<Case> cases = {
      {"good", [](Entry&) {}, ""},
      {"blank id", [](Entry& e) { e.ID = " \t"; }, "id is required"},
      {"blank id before blank summary", [](Entry& e) { e.ID = ""; e.Summary = ""; }, "id is required"},
      {"blank summary", [](Entry& e) { e.Summary = " "; }, "summary is required"},
      {"blank metric family", [](Entry& e) { e.MetricFamily = ""; }, "metric_family is required"},
      {"blank template", [](Entry& e) { e.Template = "\n"; }, "template is required"},
      {"calc kind in capitals", [](Entry& e) { e.CalcKind = "Rate"; }, "invalid calc_kind \"Rate\""},
      {"empty aggregation", [](Entry& e) { e.Output.AggregationHint = ""; }, "invalid output.aggregation_hint \"\""},
      {"blank parameter name", [](Entry& e) { e.Params[1].Name = " "; }, "params[1]: name is required"},
      {"unknown parameter type", [](Entry& e) { e.Params[1].Type = "float"; },
       "params[1] (\"by\"): invalid type \"float\""},
      {"duplicate parameter", [](Entry& e) { e.Params.push_back(e.Params[0]); },
       "params[2]: duplicate name \"endpoint\""},
      {"bad label list default", [](Entry& e) { e.Params[1].Default = "api,"; },
       "params[1] (\"by\"): default \"api,\" invalid for type label_list: label_list token \"\" is not a valid label name"},
      {"stray opening", [](Entry& e) { e.Template += "${x}"; },
       "template: malformed placeholder in template (expected ${name:type} or ${@filters}, got 1 unmatched)"},
      {"undeclared placeholder", [](Entry& e) { e.Params.pop_back(); },
       "template references undeclared param \"by\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e = GoodEntry();
    c.change(e);
    // No error reads as empty text, so the "good" case goes through the same comparison as the
    // failures.
    EXPECT_EQ(validateEntry(&e).Text(), c.want);
  }
  EXPECT_EQ(validateEntry(nullptr).Text(), "nil entry");
}

}  // namespace
}  // namespace zarn::doctor::metrics
