/*
 * Pins the text that Render produces and the exact error messages of rendering, scanning and value
 * checks. Some tests take entries from the built-in catalog through CatalogEntry(), so their
 * expected queries depend on the templates and defaults in catalog.yaml. Others use Plain(), a
 * small entry made by hand that has a required parameter and no filter directive, which the
 * built-in entries do not offer. The tests at the end call the scanner, the value check and the
 * filter rendering directly, with tables of accepted and refused input.
 */
#include "internal/service/doctor/metrics/query_template.h"

#include <gtest/gtest.h>

namespace zarn::doctor::metrics {
namespace {

// An unknown id or a failed load is recorded as a failure and yields an empty entry, so callers
// can take the address of the result without a null check. That entry is static because a
// reference to it is returned.
const Entry& CatalogEntry(std::string_view id) {
  static const Entry missing;
  const auto& cat = BuiltinCatalog();
  if (!cat) {
    ADD_FAILURE() << cat.error().Text();
    return missing;
  }
  const Entry* e = cat->Get(id);
  if (e == nullptr) ADD_FAILURE() << "no entry " << id;
  return e ? *e : missing;
}

// Counts overlapping hits as well, since it moves on by one character only.
size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Render, NamedQueryWithDefaults) {
  auto q = Render(&CatalogEntry("request.rpm.by_api"), {}, {});
  ASSERT_TRUE(q) << q.error().Text();
  // With no filters the directive disappears entirely, leaving no comma before the closing brace.
  EXPECT_EQ(*q,
            "sum(increase_pure(zarn_api_proxy_request_total{zarn_endpoint=~\".*\",api=~\".*\",base_model=~\".*\","
            "base_model_version=~\".*\"}[1m])) by (api)");
}

TEST(Render, ParameterAndFilterLandInPlace) {
  auto q = Render(&CatalogEntry("request.rpm.by_api"), {{"range", "5m"}}, {{"region", "cn"}});
  ASSERT_TRUE(q) << q.error().Text();
  // The filter lands after the template's own matchers and brings its own comma, while the given
  // range replaces the default of 1m.
  EXPECT_EQ(*q,
            "sum(increase_pure(zarn_api_proxy_request_total{zarn_endpoint=~\".*\",api=~\".*\",base_model=~\".*\","
            "base_model_version=~\".*\", region=~\"cn\"}[5m])) by (api)");
}

TEST(Render, RatioGetsTheFilterInBothSelectors) {
  // The filters are given with region first but come out with api first, because the map orders
  // them by name.
  auto q = Render(&CatalogEntry("request.error.rate"), {{"by", "api, code"}}, {{"region", "cn"}, {"api", "chat|embed"}});
  ASSERT_TRUE(q) << q.error().Text();
  // The searched text runs on through the closing brace and the range, so it also shows that the
  // filters come last in both selectors.
  EXPECT_EQ(Occurrences(*q, ", api=~\"chat|embed\", region=~\"cn\"}[120s])"), 2u) << *q;
  // A label list goes in as written, spaces and all.
  EXPECT_EQ(Occurrences(*q, "by (api, code)"), 2u) << *q;
  EXPECT_EQ(q->find("${"), std::string::npos);
}

TEST(Render, FilterValueWithDollarReachesTheQueryUnchanged) {
  // The value pattern allows a dollar sign but no brace, so "a$b" is accepted and cannot form an
  // opening. It is also inserted literally, not read as a reference to something else.
  auto q = Render(&CatalogEntry("realtime.connections"), {{"endpoint", "ep-1"}}, {{"zone", "a$b"}});
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(*q, "sum(zarn_api_proxy_realtime_connection_counts{zarn_endpoint=~\"ep-1\", zone=~\"a$b\"})");
}

// An entry without a directive and with a required parameter.
Entry Plain() {
  // The empty default makes "job" required, while "n" falls back to 0. The spaces at the front and
  // the newline at the end of the template are there to be trimmed.
  Entry e;
  e.ID = "p.q";
  e.Template = "  up{job=\"${job:label_value}\"} > ${n:int}\n";
  e.Params = {{"job", "label_value", "", ""}, {"n", "int", "0", ""}};
  return e;
}

TEST(Render, PlainEntryTrimsAndSubstitutes) {
  Entry e = Plain();
  // The minus sign passes the int check, and the value goes into a place outside quotes.
  auto q = Render(&e, {{"job", "api"}, {"n", "-3"}}, {});
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(*q, "up{job=\"api\"} > -3");
}

TEST(Render, Failures) {
  const Entry& rpm = CatalogEntry("request.rpm.by_api");
  // Declared before the table because the cases keep pointers to it.
  const Entry plain = Plain();
  struct Case {
    std::string name;
    const Entry* entry;
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> filters;
    std::string want;
  };
  // The cases also show which check comes first. The filter case for Plain() passes "job", since
  // the missing parameter would otherwise be reported before the missing directive. The value with
  // "} in it would close both the string and the selector if it were inserted, and its quote is
  // enough to have it refused.
  const std::vector<Case> cases = {
      {"no entry", nullptr, {}, {}, "render: nil entry"},
      {"duration with trailing space", &rpm, {{"range", "5m "}}, {},
       "param \"range\" (entry request.rpm.by_api): duration \"5m \" must match ^\\d+[smhd]$ (e.g. 1m, 30s, 2h)"},
      {"compound duration", &rpm, {{"range", "1h30m"}}, {},
       "param \"range\" (entry request.rpm.by_api): duration \"1h30m\" must match ^\\d+[smhd]$ (e.g. 1m, 30s, 2h)"},
      {"given empty label value does not fall back to the default", &rpm, {{"api", ""}}, {},
       "param \"api\" (entry request.rpm.by_api): label_value must not be empty (use \".*\" to match all)"},
      {"undeclared parameter", &rpm, {{"regoin", "cn"}}, {}, "unknown param \"regoin\" (entry request.rpm.by_api)"},
      {"matcher injection through a parameter", &rpm, {{"api", "x\"} or vector(1) #"}}, {},
       "param \"api\" (entry request.rpm.by_api): label_value \"x\\\"} or vector(1) #\" contains characters outside "
       "whitelist"},
      {"filter key not a label name", &rpm, {}, {{"1abc", "x"}}, "--filter key \"1abc\" is not a valid label name"},
      {"filter value with a space", &rpm, {}, {{"region", "c n"}},
       "--filter region: label_value \"c n\" contains characters outside whitelist"},
      {"filter value with a quote", &rpm, {}, {{"region", "c\"n"}},
       "--filter region: label_value \"c\\\"n\" contains characters outside whitelist"},
      {"empty filter value", &rpm, {}, {{"region", ""}},
       "--filter region: label_value must not be empty (use \".*\" to match all)"},
      {"required parameter missing", &plain, {}, {}, "param \"job\" is required (entry p.q)"},
      {"filter without a directive", &plain, {{"job", "a"}}, {{"region", "cn"}},
       "entry p.q does not support --filter (template has no ${@filters} directive); use `metrics raw` for ad-hoc "
       "filtering"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = Render(c.entry, c.params, c.filters);
    // Prints the query that was rendered by mistake, which tells more than the missing error.
    ASSERT_FALSE(q) << *q;
    EXPECT_EQ(q.error().Text(), c.want);
  }
}

TEST(Render, StrayOpeningIsAScanError) {
  Entry e = Plain();
  e.Template += " ${x}";
  // "job" has to be given, because parameters are settled before the template is scanned.
  auto q = Render(&e, {{"job", "a"}}, {});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().Text(), "malformed placeholder in template (expected ${name:type} or ${@filters}, got 1 unmatched)");
}

TEST(ScanTemplatePlaceholders, FindsEachOccurrenceInOrder) {
  // Holds four openings, of which three are placeholders. The directive is accepted but not
  // listed, and ${b:label_value} appears twice in the result because occurrences are not merged.
  auto found = scanTemplatePlaceholders("a{x=\"${b:label_value}\"${@filters}}[${r:duration}] ${b:label_value}");
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].Raw, "${b:label_value}");
  EXPECT_EQ((*found)[0].Name, "b");
  EXPECT_EQ((*found)[0].Type, "label_value");
  EXPECT_EQ((*found)[1].Raw, "${r:duration}");
  EXPECT_EQ((*found)[2].Name, "b");
}

TEST(ScanTemplatePlaceholders, CountsUnmatchedOpenings) {
  struct Case {
    std::string tmpl;
    int unmatched;
  };
  // In the case with two unmatched openings there are four in all: ${a:int} and the directive
  // match, while the bare "${ " and the unclosed "${b:int" do not. The last case has dollars and
  // braces but no "${", so there is nothing to complain about.
  const std::vector<Case> cases = {
      {"${x}", 1},
      {"${1x:int}", 1},          // a name starts with a letter or underscore
      {"${x:Int}", 1},           // types are lower case
      {"${@filter}", 1},         // the directive is spelt exactly
      {"${a:int} ${ ${@filters} ${b:int", 2},
      {"$ {a:int} $x {b}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    auto found = scanTemplatePlaceholders(c.tmpl);
    if (c.unmatched == 0) {
      EXPECT_TRUE(found);
      // A template without stray openings has no error text to compare.
      continue;
    }
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text(), "malformed placeholder in template (expected ${name:type} or ${@filters}, got " +
                                        std::to_string(c.unmatched) + " unmatched)");
  }
}

TEST(ValidateParamValue, ByType) {
  struct Case {
    std::string type;
    std::string value;
    std::string want;  // empty: accepted
  };
  // The refused values sit close to accepted ones: 1.0 against 1.01 for a quantile, 90s against
  // 1.5m for a duration. "5m\n" makes sure that a final newline is not overlooked at the end of
  // the pattern. In a label list, spaces around a name are accepted but an empty name is not,
  // whether in the middle or at the end.
  const std::vector<Case> cases = {
      {"int", "42", ""},
      {"int", "-7", ""},
      {"int", "+7", "int \"+7\" must match ^-?\\d+$"},
      {"int", "", "int \"\" must match ^-?\\d+$"},
      {"int", "٣", "int \"٣\" must match ^-?\\d+$"},  // digits are ASCII only
      {"duration", "90s", ""},
      {"duration", "7d", ""},
      {"duration", "1h30m", "duration \"1h30m\" must match ^\\d+[smhd]$ (e.g. 1m, 30s, 2h)"},
      {"duration", "5m\n", "duration \"5m\\n\" must match ^\\d+[smhd]$ (e.g. 1m, 30s, 2h)"},
      {"duration", "1.5m", "duration \"1.5m\" must match ^\\d+[smhd]$ (e.g. 1m, 30s, 2h)"},
      {"quantile", "0", ""},
      {"quantile", "1", ""},
      {"quantile", "0.5", ""},
      {"quantile", ".99", ""},
      {"quantile", "1.0", ""},
      {"quantile", "1.5", "quantile \"1.5\" must be in [0,1] (e.g. 0.5, 0.99)"},
      {"quantile", "0.", "quantile \"0.\" must be in [0,1] (e.g. 0.5, 0.99)"},
      {"quantile", "1.01", "quantile \"1.01\" must be in [0,1] (e.g. 0.5, 0.99)"},
      {"label_list", "api", ""},
      {"label_list", "api, le ,code", ""},
      {"label_list", "", "label_list must not be empty"},
      {"label_list", "api,,le", "label_list token \"\" is not a valid label name"},
      {"label_list", "api,", "label_list token \"\" is not a valid label name"},
      {"label_list", "api,1le", "label_list token \"1le\" is not a valid label name"},
      {"label_list", "api,l-e", "label_list token \"l-e\" is not a valid label name"},
      {"label_value", ".*", ""},
      {"label_value", "ep-(a|b)[0-9]+$", ""},
      {"label_value", "", "label_value must not be empty (use \".*\" to match all)"},
      {"label_value", "a b", "label_value \"a b\" contains characters outside whitelist"},
      {"label_value", "a\\b", "label_value \"a\\\\b\" contains characters outside whitelist"},
      {"label_value", "a{1}", "label_value \"a{1}\" contains characters outside whitelist"},
      {"label_value", "模型", "label_value \"模型\" contains characters outside whitelist"},
      {"float", "1", "unknown param type \"float\""},
  };
  for (const auto& c : cases) {
    // Type and value together identify the case, as several types share a value such as the empty
    // one.
    SCOPED_TRACE(c.type + " " + c.value);
    // An accepted value gives no error, whose text is empty, so one comparison serves both
    // outcomes.
    EXPECT_EQ(validateParamValue(c.type, c.value).Text(), c.want);
  }
}

TEST(RenderFilters, NameOrderAndEmpty) {
  auto none = renderFilters({});
  ASSERT_TRUE(none);
  // No filters is a success with empty text, which is what lets Render call this for each template
  // that has the directive.
  EXPECT_EQ(*none, "");
  auto two = renderFilters({{"model", "x"}, {"api", "chat"}});
  ASSERT_TRUE(two) << two.error().Text();
  // Each filter starts with its own comma, the first one included, and the order follows the names
  // rather than the order given.
  EXPECT_EQ(*two, ", api=~\"chat\", model=~\"x\"");
}

}  // namespace
}  // namespace zarn::doctor::metrics
