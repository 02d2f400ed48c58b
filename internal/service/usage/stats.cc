// Inference statistics: the checked query, its filters, one call (or one per
// API-key suffix), and the answer without rows of unknown billing status and
// with integer totals of the metric columns.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "base/core/saturating.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/call.h"
#include "internal/output/exit.h"
#include "internal/service/usage/queries.h"

namespace zarn::usage {
namespace {

namespace wire = apis::usage;

// Statuses that filterUsageTrackingData accepts on rows without a model unit. A status not entered
// here makes such rows vanish from both the records and the totals.
const std::set<std::string, std::less<>>& knownBillingStatuses() {
  static const std::set<std::string, std::less<>> s = {
      "no_need_billing", "free_for_model_unit", "free_for_free_quota", "free_for_limit_boundary", "normal",
      "free_for_viptier", "token_zero", "free_for_inference_foundry", "prepay_model_unit"};
  return s;
}

// Entries must be in the form normalizeFieldName produces, lower case without '_' or '-'; an entry
// such as "model_name" would never match.
const std::set<std::string, std::less<>>& nonMetricFields() {
  static const std::set<std::string, std::less<>> s = {"accountid",     "projectname", "billingstatus",
                                                       "day",           "hour",        "modelendpoint",
                                                       "modelname",     "modelunitid", "authtoken"};
  return s;
}

// Makes spellings of one column comparable: " Model_Unit-ID " becomes "modelunitid".
std::string normalizeFieldName(std::string_view name) {
  std::string out;
  for (char c : LowerASCII(TrimSpace(name))) {
    if (c != '_' && c != '-') out.push_back(c);
  }
  return out;
}

// The name is checked before the type, so an "Hour" column of type INT is not summed. The type
// must match a whole entry after trimming and upper-casing: "bigint" counts, "DECIMAL(10,2)" does
// not.
bool isMetricField(const UsageField& f) {
  if (nonMetricFields().contains(normalizeFieldName(f.Name))) return false;
  std::string type(TrimSpace(f.Type));
  // The unsigned char parameter matters, as toupper is undefined for negative char values.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  static const std::set<std::string, std::less<>> numeric = {"INT",    "BIGINT",  "INTEGER", "FLOAT",
                                                             "DOUBLE", "DECIMAL", "NUMBER"};
  return numeric.contains(type);
}

// Holds the trimmed texts as the user gave them, once they have parsed as dates; callOnce sends
// them unchanged.
struct DateRange {
  std::string start, end;
};

// A null input ends as the missing-dates error, and queryUsage relies on that before it
// dereferences the pointer.
Result<DateRange> normalizeDateRange(const QueryUsageInput* in) {
  std::string start = in ? std::string(TrimSpace(in->StartTime)) : "";
  std::string end = in ? std::string(TrimSpace(in->EndTime)) : "";
  if (start.empty() || end.empty()) return Fail("start and end date are required");
  auto s = parseDate(start);
  if (!s) return Fail(output::ErrValidation("invalid --start " + gofmt::Quote(start) + ", want YYYY-MM-DD"));
  auto e = parseDate(end);
  if (!e) return Fail(output::ErrValidation("invalid --end " + gofmt::Quote(end) + ", want YYYY-MM-DD"));
  if (*e < *s) return Fail(output::ErrValidation("end date must be greater than or equal to start date"));
  // The difference excludes the first day: 2025-01-01 to 2025-01-31 is 30 and passes, to
  // 2025-02-01 is 31 and is refused.
  if ((*e - *s).count() >= 31) return Fail(output::ErrValidation("time range must be less than 31 days"));
  return DateRange{std::move(start), std::move(end)};
}

// Gives the dimensions in lower case, in order of first appearance and without repeats:
// "Model,,apikey,model" becomes model, apikey. Blank text is valid and means no grouping. An
// unknown dimension is quoted as typed, spaces included.
Result<std::vector<std::string>> normalizeGroupBy(std::string_view value) {
  std::vector<std::string> out;
  if (IsBlank(value)) return out;
  size_t pos = 0;
  while (true) {
    const size_t comma = value.find(',', pos);
    const std::string_view piece = value.substr(pos, comma == std::string_view::npos ? value.npos : comma - pos);
    const std::string dim = LowerASCII(TrimSpace(piece));
    if (!dim.empty()) {
      if (dim != "model" && dim != "endpoint" && dim != "apikey") {
        return Fail("unsupported --by dimension " + gofmt::Quote(piece) + ", want model, endpoint, or apikey");
      }
      if (std::find(out.begin(), out.end(), dim) == out.end()) out.push_back(dim);
    }
    // Tested after the piece is handled, so the text behind the last comma is not lost.
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

bool hasGroupBy(const std::vector<std::string>& group_by, std::string_view dim) {
  return std::find(group_by.begin(), group_by.end(), dim) != group_by.end();
}

// Each dimension has up to three outcomes: a given value restricts it, grouping without a value
// sends the bare key, and otherwise it is left out. A given value takes precedence, so grouping by
// the same dimension adds no second filter.
std::vector<wire::InferenceUsageFilter> buildUsageFilters(const QueryUsageInput& in,
                                                          const std::vector<std::string>& group_by) {
  std::vector<wire::InferenceUsageFilter> filters;
  std::vector<std::string> endpoints{in.Endpoint};
  endpoints.insert(endpoints.end(), in.Endpoints.begin(), in.Endpoints.end());
  // An unset Endpoint entered the list as an empty string. Unless it is removed, the emptiness
  // check below could never choose the grouping branch.
  endpoints = dedupeNonEmpty(endpoints);
  if (!endpoints.empty()) {
    filters.push_back({.Key = "ModelEndpoint", .Values = std::move(endpoints)});
  } else if (hasGroupBy(group_by, "endpoint")) {
    filters.push_back({.Key = "ModelEndpoint"});
  }
  const std::string model(TrimSpace(in.ModelName));
  if (!model.empty()) {
    filters.push_back({.Key = "ModelName", .Values = {model}});
    // The unit key goes along with the model in both branches; filterUsageTrackingData looks for a
    // ModelUnitID column when it decides which rows to keep.
    filters.push_back({.Key = "ModelUnitID"});
  } else if (hasGroupBy(group_by, "model")) {
    filters.push_back({.Key = "ModelName"});
    filters.push_back({.Key = "ModelUnitID"});
  }
  const std::string suffix(TrimSpace(in.APIKeySuffix)), key(TrimSpace(in.APIKey));
  // A suffix wins over a full key: if both are set, the key is ignored. The suffix goes into
  // ValueLike, the full key into Values.
  if (!suffix.empty()) {
    filters.push_back({.Key = "AuthToken", .ValueLike = suffix});
  } else if (!key.empty()) {
    filters.push_back({.Key = "AuthToken", .Values = {key}});
  } else if (hasGroupBy(group_by, "apikey")) {
    filters.push_back({.Key = "AuthToken"});
  }
  // Sent whatever the user asked for, since the rows are later filtered by a column of this name,
  // which is then removed from the answer.
  filters.push_back({.Key = "BillingStatus"});
  return filters;
}

// Finds the first exact match, case included, unlike the looser comparison in isMetricField.
// Callers must test for -1 before using the result as an index.
int fieldIndex(const std::vector<wire::InferenceUsageField>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

// Must run before stripBillingStatusField, which removes the column that decides here. If there
// are no fields, no rows or no such column, the result stays as it came, including its DataCount.
void filterUsageTrackingData(wire::InferenceUsageResult& r) {
  if (r.Fields.empty() || r.Data.empty()) return;
  const int status = fieldIndex(r.Fields, "BillingStatus");
  if (status < 0) return;
  const int unit = fieldIndex(r.Fields, "ModelUnitID");
  std::vector<std::vector<std::string>> kept;
  for (auto& row : r.Data) {
    const bool has_unit = unit >= 0 && static_cast<size_t>(unit) < row.size() && !row[unit].empty();
    const std::string value = static_cast<size_t>(status) < row.size() ? row[status] : std::string();
    // A row with a model unit stays whatever its status, even "free_for_coding_plan". Without a
    // unit, an empty status or a cell missing from a short row is kept, and any other status must
    // be a known one.
    const bool keep = has_unit || (value != "free_for_coding_plan" &&
                                   (value.empty() || knownBillingStatuses().contains(value)));
    if (keep) kept.push_back(std::move(row));
  }
  r.Data = std::move(kept);
  // Rows may have been dropped, so the count from the answer no longer fits and is replaced by the
  // number kept.
  r.DataCount = static_cast<int64_t>(r.Data.size());
}

// Removes the header and the cell at the same index in each row, because buildOutput pairs them by
// position. With fields Day, BillingStatus, Count, the row 1, normal, 7 becomes 1, 7. Rows too
// short to reach the column are left alone.
void stripBillingStatusField(wire::InferenceUsageResult& r) {
  const int status = fieldIndex(r.Fields, "BillingStatus");
  if (status < 0) return;
  r.Fields.erase(r.Fields.begin() + status);
  for (auto& row : r.Data) {
    if (static_cast<size_t>(status) < row.size()) row.erase(row.begin() + status);
  }
}

QueryUsageOutput buildOutput(const wire::GetInferenceUsageEnvelope& answer) {
  QueryUsageOutput out;
  if (!answer.Result) return out;
  // Works on a copy, as the next two steps change the result in place and the answer is const.
  wire::InferenceUsageResult r = *answer.Result;
  filterUsageTrackingData(r);
  stripBillingStatusField(r);
  for (const auto& f : r.Fields) out.Fields.push_back({f.Name, f.Type});
  for (const auto& row : r.Data) {
    std::map<std::string, std::string> record;
    // A short row gives a record without the trailing fields, and cells beyond the last field are
    // ignored.
    for (size_t i = 0; i < r.Fields.size() && i < row.size(); ++i) record[r.Fields[i].Name] = row[i];
    out.Records.push_back(std::move(record));
  }
  out.Totals = computeTotals(out.Fields, out.Records);
  out.DataCount = r.DataCount;
  return out;
}

// One value of a metric column as an integer: exact for integer texts,
// rounded half away from zero for others; nothing for texts that are no
// number or whose rounded value leaves the 64-bit range.
std::optional<int64_t> metricValue(std::string_view text) {
  // Tried first because a double holds integers exactly only up to 2^53; 9007199254740993 would
  // otherwise lose its last digit.
  if (auto v = ParseInt64(text)) return v;
  const std::string s(text);
  // A hexadecimal float needs its binary exponent ("0x1p4"); "0x10" is no number.
  if (s.find_first_of("xX") != std::string::npos && s.find_first_of("pP") == std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double x = std::strtod(s.c_str(), &end);
  // Requires the whole text to be consumed, so "12abc" is refused. strtod also accepts "inf" and
  // "nan" and turns "1e999" into infinity, which the finite check rejects.
  if (end != s.c_str() + s.size() || s.empty() || !std::isfinite(x)) return std::nullopt;
  // Adding the half with the sign of x and then cutting gives 2.5 to 3, -2.5 to -3 and 2.4 to 2.
  const double r = std::trunc(x >= 0 ? x + 0.5 : x - 0.5);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(r);
}

// Only the single APIKeySuffix of the input reaches the filters. The list in APIKeySuffixes is not
// read here, so the caller must already have split it up.
Result<wire::GetInferenceUsageEnvelope> callOnce(const Ctx& ctx, apis::RawInvoker& invoker, const QueryUsageInput& in,
                                                  const std::string& interval, const DateRange& range,
                                                  const std::vector<std::string>& group_by) {
  wire::GetInferenceUsageRequest req{.QueryInterval = interval,
                                     .StartTime = range.start,
                                     .EndTime = range.end,
                                     .Filters = buildUsageFilters(in, group_by),
                                     .ShowWindowDetail = in.ShowWindowDetail,
                                     .SplitByWindows = in.SplitByWindows};
  return apis::Call(ctx, invoker, wire::GetInferenceUsage(), req);
}

}  // namespace

// Each value is rounded before it is added: "3", "" and "1.5" total 5, and two values of "0.5"
// total 2. Missing, blank and non-numeric values are skipped.
std::map<std::string, std::string> computeTotals(const std::vector<UsageField>& fields,
                                                 const std::vector<std::map<std::string, std::string>>& records) {
  std::map<std::string, std::string> totals;
  if (records.empty() || fields.empty()) return totals;
  for (const auto& f : fields) {
    if (!isMetricField(f)) continue;
    // Stays unset until a usable value is found, so a column without one gets no total instead of
    // a misleading "0".
    std::optional<int64_t> sum;
    for (const auto& rec : records) {
      auto it = rec.find(f.Name);
      if (it == rec.end()) continue;
      const std::string_view v = TrimSpace(it->second);
      if (v.empty()) continue;
      if (auto n = metricValue(v)) sum = SatAdd(sum.value_or(0), *n);
    }
    if (sum) totals[f.Name] = std::to_string(*sum);
  }
  return totals;
}

// All checks come before the first call, so a bad argument costs no request. Several suffixes mean
// one call each, made in turn; otherwise there is a single call.
Result<QueryUsageOutput> queryUsage(const Ctx& ctx, apis::RawInvoker& invoker, const QueryUsageInput* input) {
  auto range = normalizeDateRange(input);
  if (!range) return Fail(range.error());
  QueryUsageInput in = *input;
  if (!in.SplitByWindows.empty() && in.ShowWindowDetail) {
    return Fail("SplitByWindows and ShowWindowDetail are mutually exclusive");
  }
  auto interval = normalizeInterval(in.Interval);
  if (!interval) return Fail(interval.error());
  auto group_by = normalizeGroupBy(in.GroupBy);
  if (!group_by) return Fail(group_by.error());

  std::vector<std::string> suffixes = dedupeNonEmpty(in.APIKeySuffixes);
  if (!IsBlank(in.APIKeySuffix)) {
    suffixes.insert(suffixes.begin(), std::string(TrimSpace(in.APIKeySuffix)));
    // The single suffix may also be in the list. Without this second pass it would be queried
    // twice and its rows counted twice in the totals.
    suffixes = dedupeNonEmpty(suffixes);
  }
  if (suffixes.size() > 1) {
    QueryUsageOutput merged;
    const size_t n = suffixes.size();
    for (size_t i = 0; i < n; ++i) {
      QueryUsageInput one = in;
      one.APIKeySuffix = suffixes[i];
      one.APIKeySuffixes.clear();
      auto answer = callOnce(ctx, invoker, one, *interval, *range, *group_by);
      if (!answer) {
        // One failed suffix discards the parts already read, as totals over some of the keys would
        // look complete. The position is counted from 1, so the second of three reads "2/3".
        return Fail(Wrap("query usage for apikey suffix " + std::to_string(i + 1) + "/" + std::to_string(n),
                         answer.error()));
      }
      QueryUsageOutput part = buildOutput(*answer);
      // Columns come from the first part that has any, so an answer without a result does not
      // leave the merged output without fields.
      if (merged.Fields.empty()) merged.Fields = std::move(part.Fields);
      merged.Records.insert(merged.Records.end(), std::make_move_iterator(part.Records.begin()),
                            std::make_move_iterator(part.Records.end()));
      merged.DataCount = SatAdd(merged.DataCount, part.DataCount);
    }
    // Computed afresh over all the records rather than by adding the totals of the parts, which
    // are decimal texts.
    merged.Totals = computeTotals(merged.Fields, merged.Records);
    return merged;
  }
  // A lone suffix may have come from the list, so it is moved to the field that buildUsageFilters
  // reads.
  if (suffixes.size() == 1) in.APIKeySuffix = suffixes[0];
  auto answer = callOnce(ctx, invoker, in, *interval, *range, *group_by);
  if (!answer) return Fail(answer.error());
  return buildOutput(*answer);
}

}  // namespace zarn::usage
