/*
 * Checks the reductions, the rounding, the cell text and the table rows on small literal series.
 * The local types stand in for the workspace's records, since the templates ask only for tags and
 * points. Most tests walk a table of cases with a scoped trace, so a failure names its case.
 */
#include "internal/service/doctor/metrics/reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarn::doctor::metrics {
namespace {

// The shape of the metrics workspace's decoded series.
struct point {
  int64_t Timestamp = 0;
  double Value = 0;
};
struct series {
  std::map<std::string, std::string> Tags;
  std::vector<point> Points;
};

TEST(ReduceMatrix, ByAggregation) {
  // At time 100 the two series add up to 1 + 3 = 4 and at 160 only 2 is left, so "max" is 4. "sum"
  // is 6, "last" is 2 + 3 = 5, and "mean" divides 6 by three points, not by two series.
  const std::vector<series> two = {{{{"api", "chat"}}, {{100, 1}, {160, 2}}}, {{{"api", "embed"}}, {{100, 3}}}};
  const std::vector<series> pointless = {{{{"api", "chat"}}, {}}};
  // The sums are -6 at time 100 and -2 at 160. A maximum that started from 0 instead of the first
  // sum would wrongly give 0.
  const std::vector<series> negative = {{{}, {{100, -5}, {160, -2}}}, {{}, {{100, -1}}}};
  struct Case {
    std::string name;
    const std::vector<series>* data;
    std::string agg;
    double want;
  };
  const std::vector<Case> cases = {
      {"max adds series at one time", &two, "max", 4},
      {"sum", &two, "sum", 6},
      {"last adds each series' last point", &two, "last", 5},
      {"mean over every point", &two, "mean", 2},
      {"unknown aggregation", &two, "avg", 0},
      {"max below zero stays below zero", &negative, "max", -2},
      {"mean below zero", &negative, "mean", -8.0 / 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(reduceMatrix(*c.data, c.agg), c.want);
  }
  for (std::string_view agg : {"max", "sum", "last", "mean"}) {
    SCOPED_TRACE(agg);
    EXPECT_EQ(reduceMatrix(std::vector<series>{}, agg), 0);
    EXPECT_EQ(reduceMatrix(pointless, agg), 0);
  }
}

// "max" lines the series up by timestamp whatever their grids: offsets,
// gaps, points out of order or repeated, and a NaN sum that stands first in
// time (it stays) or later (it is passed over).
TEST(ReduceMatrix, MaxSumsByTimestampOnAnyGrid) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the first case the sums by time are 100, 1, 12, 3 and 1, so the lone early point wins. In
  // the repeated case time 180 collects 1 + 4 - 10 = -5 and time 60 collects 3.
  struct Case {
    std::string name;
    std::vector<series> data;
    double want;
  } cases[] = {
      {"offset grids and gaps",
       {{{}, {{60, 1}, {120, 2}, {180, 3}}}, {{}, {{120, 10}, {240, 1}}}, {{}, {{30, 100}}}},
       100},
      {"a later series misses the first times", {{{}, {{60, 1}, {120, 1}, {180, 1}}}, {{}, {{120, 5}, {180, 5}}}}, 6},
      {"a later series reaches past the first", {{{}, {{60, 1}}}, {{}, {{60, 1}, {120, 7}}}}, 7},
      {"points out of order and repeated",
       {{{}, {{180, 1}, {60, 2}, {180, 4}}}, {{}, {{60, 1}, {180, -10}}}},
       3},
      {"a NaN later in time is passed over", {{{}, {{60, 1}, {120, nan}, {180, 2}}}}, 2},
      {"a NaN first in time stays", {{{}, {{120, 5}, {60, nan}}}}, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = reduceMatrix(c.data, "max");
    // NaN compares unequal even to itself, so this case can't go through EXPECT_EQ.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(RoundTo4, HalvesAwayFromZero) {
  struct Case {
    double in;
    double want;
  };
  // The 1e300 case would overflow a rounding that went through an integer type.
  const std::vector<Case> cases = {
      {2.71828, 2.7183}, {-1.23456, -1.2346}, {0.00005, 0.0001}, {-0.00005, -0.0001},
      {0.00004, 0},      {12345.678, 12345.678}, {2, 2},          {1e300, 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_DOUBLE_EQ(roundTo4(c.in), c.want);
  }
}

TEST(FormatTableNumber, FourSignificantDigits) {
  struct Case {
    double in;
    std::string want;
  };
  // 1234.5 lies exactly between two four-digit results and goes to the even one, "1234".
  const std::vector<Case> cases = {
      {12345.678, "1.235e+04"}, {2.71828, "2.718"}, {2, "2"},       {0, "0"},
      {-0.5, "-0.5"},           {0.0001234, "0.0001234"}, {0.00001234, "1.234e-05"}, {1234.5, "1234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatTableNumber(c.in), c.want);
  }
}

TEST(BuildTable, OneRowPerSeriesInAnswerOrder) {
  // The first mean is 6.23456 / 3 = 2.07819, rounded to 2.0782. The second series has no points
  // but still keeps its row.
  const std::vector<series> data = {
      {{{"api", "chat"}, {"base_model", "m"}}, {{100, 1.23456}, {160, 3}, {220, 2}}},
      {{{"api", "embed"}}, {}},
      {{}, {{100, -1}, {160, -3}}},
  };
  std::vector<TableRow> rows = buildTable(data);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Tags, (std::map<std::string, std::string>{{"api", "chat"}, {"base_model", "m"}}));
  EXPECT_DOUBLE_EQ(rows[0].Latest, 2);
  EXPECT_DOUBLE_EQ(rows[0].Mean, 2.0782);
  EXPECT_DOUBLE_EQ(rows[0].Max, 3);
  EXPECT_EQ(rows[1].Tags.at("api"), "embed");
  EXPECT_EQ(rows[1].Latest, 0);
  EXPECT_EQ(rows[1].Mean, 0);
  EXPECT_EQ(rows[1].Max, 0);
  EXPECT_TRUE(rows[2].Tags.empty());
  EXPECT_DOUBLE_EQ(rows[2].Max, -1);  // the largest point, even below zero
  EXPECT_DOUBLE_EQ(rows[2].Mean, -2);
  EXPECT_TRUE(buildTable(std::vector<series>{}).empty());
}

}  // namespace
}  // namespace zarn::doctor::metrics
