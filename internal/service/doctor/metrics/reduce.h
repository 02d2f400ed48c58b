// Shapes a range-query answer for `doctor metrics`: one number by the entry's
// aggregation, or one table row per series. The series are the metrics
// workspace's own records; any type with `Tags` (label name to value) and
// `Points` (each with `Timestamp` and `Value`) serves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/reflect/record.h"
#include "internal/service/doctor/metrics/catalog.h"

namespace zarn::doctor::metrics {

// One number and how it was reached.
struct ScalarValue {
  double Value = 0;
  std::string Unit;
  AggKind Aggregation;
};

// One series of the answer, summarised.
struct TableRow {
  std::map<std::string, std::string> Tags;
  double Latest = 0;
  double Mean = 0;
  double Max = 0;
};

ZARN_RECORD(ScalarValue,
  ZARN_FIELD(Value, "value"),
  ZARN_FIELD(Unit, "unit", kOmitEmpty),
  ZARN_FIELD(Aggregation, "aggregation"));
ZARN_RECORD(TableRow,
  ZARN_FIELD(Tags, "tags"),
  ZARN_FIELD(Latest, "latest"),
  ZARN_FIELD(Mean, "mean"),
  ZARN_FIELD(Max, "max"));

template <class S>
concept SeriesLike = requires(const S& s) {
  s.Tags.begin();
  { s.Points.front().Timestamp } -> std::convertible_to<int64_t>;
  { s.Points.front().Value } -> std::convertible_to<double>;
};

// Rounded to 4 decimal places, halves away from zero.
double roundTo4(double v);

// A number of the text table: four significant digits as %.4g writes them
// (12345.678 is "1.235e+04", 2.5 is "2.5"); a NaN or an infinity, which
// has no such text, is an empty cell.
std::string formatTableNumber(double v);

// The series reduced to one number (0 for no series or no points):
// "max" is the largest of the sums across series at one timestamp, "sum"
// adds every point, "last" adds each series' last point, "mean" averages
// every point. Any other aggregation gives 0.
template <SeriesLike S>
double reduceMatrix(const std::vector<S>& series, std::string_view agg) {
  if (agg == "max") {
    // One sum per timestamp, each added to in series order. The series of
    // one answer mostly share one grid of timestamps, so a point is first
    // looked for in the slot after its predecessor's; the index finds the
    // rest. The sums are then taken in time order.
    std::vector<std::pair<int64_t, double>> at_time;
    std::unordered_map<int64_t, size_t> slot_of;
    for (const auto& s : series) {
      size_t next = 0;
      for (const auto& p : s.Points) {
        const auto ts = static_cast<int64_t>(p.Timestamp);
        size_t slot = next;
        if (slot >= at_time.size() || at_time[slot].first != ts) {
          auto [it, added] = slot_of.try_emplace(ts, at_time.size());
          if (added) at_time.emplace_back(ts, 0.0);
          slot = it->second;
        }
        at_time[slot].second += static_cast<double>(p.Value);
        next = slot + 1;
      }
    }
    if (at_time.empty()) return 0;
    std::sort(at_time.begin(), at_time.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double best = at_time.front().second;
    for (const auto& [ts, sum] : at_time) best = sum > best ? sum : best;
    return best;
  }
  if (agg == "sum" || agg == "mean") {
    double total = 0;
    size_t count = 0;
    for (const auto& s : series) {
      for (const auto& p : s.Points) {
        total += static_cast<double>(p.Value);
        ++count;
      }
    }
    if (agg == "sum") return total;
    return count == 0 ? 0 : total / static_cast<double>(count);
  }
  if (agg == "last") {
    double total = 0;
    for (const auto& s : series) {
      if (!s.Points.empty()) total += static_cast<double>(s.Points.back().Value);
    }
    return total;
  }
  return 0;
}

// One row per series in answer order: its tags and its last, mean and
// largest value, each rounded to 4 places (zeros for a series without
// points).
template <SeriesLike S>
std::vector<TableRow> buildTable(const std::vector<S>& series) {
  std::vector<TableRow> rows;
  rows.reserve(series.size());
  for (const auto& s : series) {
    TableRow row;
    row.Tags = std::map<std::string, std::string>(s.Tags.begin(), s.Tags.end());
    if (!s.Points.empty()) {
      double sum = 0;
      double max = static_cast<double>(s.Points.front().Value);
      for (const auto& p : s.Points) {
        double v = static_cast<double>(p.Value);
        sum += v;
        max = v > max ? v : max;
      }
      row.Latest = roundTo4(static_cast<double>(s.Points.back().Value));
      row.Mean = roundTo4(sum / static_cast<double>(s.Points.size()));
      row.Max = roundTo4(max);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zarn::doctor::metrics
