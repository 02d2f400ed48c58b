/*
 * Defines the metrics-workspace operations and the codec between a series' [timestamp, "value"]
 * pairs and its samples. Decoding runs from ZarnDecode through readPair to ParseMetricValue, which
 * tries an exact short-decimal path before std::from_chars. Faults take two ways: a list of the
 * wrong JSON kind is returned as the decoding error, while a pair that is no sample is stored in
 * the record's Fault.
 */
#include "internal/apis/mtw/mtw.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/core/json_library.h"
#include "base/core/rounding.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/mtw/metric_value.h"

namespace zarn::apis::mtw {

namespace internal {

namespace {

// Indexed by the number of fraction digits. shortDecimal wants at least one whole digit and at
// most 15 in total, so the index stays within 14.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The common "-12.345": at most 15 digits, so the digits as an integer and
// the power of ten are exact doubles and their quotient, one rounding, is
// the correctly rounded value from_chars gives. False for anything else.
bool shortDecimal(std::string_view text, double& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  // More digits than 15 wrap the integer around; such texts are refused below.
  uint64_t digits = 0;
  // Called before and after the point, it adds to the same integer and moves p: "12.345" leaves
  // digits 12345, whole 2 and fraction 3.
  const auto run = [&] {
    const char* from = p;
    // The cast turns characters below '0' into large values, so one comparison refuses both sides
    // of the digit range.
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
      digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    return static_cast<size_t>(p - from);
  };
  const size_t whole = run();
  size_t fraction = 0;
  if (p != end && *p == '.') {
    ++p;
    fraction = run();
    if (fraction == 0) return false;
  }
  // Left for from_chars are texts with something left over (the "e3" of "1e3"), with no digit
  // before the point (".5") or with more than 15 digits.
  if (p != end || whole == 0 || whole + fraction > 15) return false;
  const double v = static_cast<double>(digits) / kPowersOfTen[fraction];
  // The sign is put on the double, not the integer, so that "-0" keeps its negative zero.
  out = negative ? -v : v;
  return true;
}

}  // namespace

// Nothing is built unless it fails.
bool ParseMetricValue(std::string_view text, double& out) {
  // from_chars takes no leading plus, which the "+Inf" that ZarnEncode writes has.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (shortDecimal(text, out)) return true;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character that does not fit and still reports success, so "1,5"
  // is refused only because the end was not reached.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace internal

namespace {

// Called once ParseMetricValue has failed; it converts again just to tell a number too large for a
// double, such as "1e999", from bad syntax. The message quotes the text with its plus.
Error valueFault(const std::string& text) {
  std::string_view t = text;
  if (t.starts_with('+')) t.remove_prefix(1);
  double ignored = 0;
  const bool out_of_range =
      std::from_chars(t.data(), t.data() + t.size(), ignored).ec == std::errc::result_out_of_range;
  return Error::New("strconv.ParseFloat: parsing " + gofmt::Quote(text) + ": " +
                    (out_of_range ? "value out of range" : "invalid syntax"));
}

// The fault of the pair at `i`, or none when it is a sample (then in `p`).
Error readPair(const nlohmann::json& pair, size_t i, DataPoint& p) {
  // A lambda, so that the prefix is built only for a fault and not for each good pair.
  const auto at = [i] { return "value[" + std::to_string(i) + "]: "; };
  static const nlohmann::json::array_t kNone;
  // A null pair counts as an empty list and is reported as "got 0". Anything else must be an array
  // by now, which ZarnDecode checks before calling.
  const auto& items = pair.is_null() ? kNone : pair.get_ref<const nlohmann::json::array_t&>();
  if (items.size() != 2) {
    return Error::New(at() + "want 2 elements [timestamp, value], got " + std::to_string(items.size()));
  }
  const nlohmann::json& ts = items[0];
  const nlohmann::json& value = items[1];
  if (!ts.is_number()) return Error::New(at() + "timestamp not a number: " + gofmt::TypeName(ts));
  if (!value.is_string()) return Error::New(at() + "value not a string: " + gofmt::TypeName(value));
  const std::string& text = value.get_ref<const std::string&>();
  // On failure p.Value may hold anything; ZarnDecode drops the samples in that case.
  if (!internal::ParseMetricValue(text, p.Value)) return Wrap(at() + "parse value " + gofmt::Quote(text), valueFault(text));
  p.Timestamp = TruncToInt64(ts.get<double>());
  return {};
}

// The record path is the one reply that carries these lists, so a list of
// the wrong kind reads as the generic decoder words it for that field.
Error shapeError(const nlohmann::json& j, const char* go_type) {
  return reflect::internal::TypeError(j, {"QueryResponse", "Result.Result.Values"}, go_type);
}

}  // namespace

reflect::Value ZarnEncode(const MatrixValues& v) {
  std::vector<reflect::Value> pairs;
  pairs.reserve(v.Points.size());
  for (const DataPoint& p : v.Points) {
    std::string text;
    // to_chars would write "nan" and "inf", so the service's spellings are set by hand.
    if (std::isnan(p.Value)) {
      text = "NaN";
    } else if (std::isinf(p.Value)) {
      text = p.Value > 0 ? "+Inf" : "-Inf";
    } else {
      char buf[32];
      // The shortest text that reads back as the same double, at most 24 characters, so the buffer
      // cannot run out and ec needs no check.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, p.Value);
      text.assign(buf, end);
    }
    pairs.push_back(reflect::Value::List({reflect::Value::Int(p.Timestamp), reflect::Value::String(std::move(text))}));
  }
  return reflect::Value::List(std::move(pairs));
}

Error ZarnDecode(const nlohmann::json& j, MatrixValues& out) {
  // Clears the samples and the fault of an earlier list when the record is reused.
  out = MatrixValues{};
  if (j.is_null()) return {};
  if (!j.is_array()) return shapeError(j, "[][]interface {}");
  const auto& pairs = j.get_ref<const nlohmann::json::array_t&>();
  out.Points.resize(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const nlohmann::json& pair = pairs[i];
    // Checked before the skip below, so a pair of the wrong kind fails the decoding even after a
    // fault: [[1,"two"],5] returns the shape error.
    if (!pair.is_array() && !pair.is_null()) return shapeError(pair, "[]interface {}");
    if (out.Fault) continue;
    out.Fault = readPair(pair, i, out.Points[i]);
  }
  // The list was sized up front, so without this the unread slots would pass for samples at time
  // 0.
  if (out.Fault) out.Points.clear();
  return {};
}

// Like the accessors below, it builds its operation once, in a function-local static, so the
// reference stays valid and concurrent first calls are fine.
const Operation<CreateTelemetryConfigRequest, CreateTelemetryConfigEnvelope>& CreateTelemetryConfig() {
  static const auto op = NewOperation<CreateTelemetryConfigRequest, CreateTelemetryConfigEnvelope>(
      "mtw.create_telemetry_config", Road::kZarnAction, "CreateTelemetryConfig");
  return op;
}

const Operation<CreateWorkspaceRequest, CreateWorkspaceEnvelope>& CreateWorkspace() {
  static const auto op = NewOperation<CreateWorkspaceRequest, CreateWorkspaceEnvelope>(
      "mtw.create_workspace", Road::kZarnAction, "CreateWorkspace");
  return op;
}

const Operation<GetSubscriptionRequest, GetSubscriptionEnvelope>& GetSubscription() {
  static const auto op = NewOperation<GetSubscriptionRequest, GetSubscriptionEnvelope>(
      "mtw.get_subscription", Road::kZarnAction, "GetSubscription");
  return op;
}

const Operation<ListTelemetryConfigsRequest, ListTelemetryConfigsEnvelope>& ListTelemetryConfigs() {
  static const auto op = NewOperation<ListTelemetryConfigsRequest, ListTelemetryConfigsEnvelope>(
      "mtw.list_telemetry_configs", Road::kZarnAction, "ListTelemetryConfigs");
  return op;
}

const Operation<ListWorkspacesRequest, ListWorkspacesEnvelope>& ListWorkspaces() {
  static const auto op = NewOperation<ListWorkspacesRequest, ListWorkspacesEnvelope>(
      "mtw.list_workspaces", Road::kZarnAction, "ListWorkspaces");
  return op;
}

// The handle's name and the action differ here: "mtw.query" sends "QueryRange".
const Operation<QueryRequest, QueryResponse>& Query() {
  static const auto op =
      NewOperation<QueryRequest, QueryResponse>("mtw.query", Road::kZarnAction, "QueryRange");
  return op;
}

// An accessor not called here has its operation built only at its first use.
void RegisterOperations() {
  (void)CreateTelemetryConfig();
  (void)CreateWorkspace();
  (void)GetSubscription();
  (void)ListTelemetryConfigs();
  (void)ListWorkspaces();
  (void)Query();
}

// Each ZARN_RECORD of the header has a line here. MatrixValues has none, because its ZarnEncode
// and ZarnDecode are written by hand above.
ZARN_RECORD_CODEC(CreateTelemetryConfigMonitoring);
ZARN_RECORD_CODEC(CreateTelemetryConfigTelemetry);
ZARN_RECORD_CODEC(CreateTelemetryConfigRequest);
ZARN_RECORD_CODEC(CreateTelemetryConfigResult);
ZARN_RECORD_CODEC(CreateTelemetryConfigEnvelope);
ZARN_RECORD_CODEC(TelemetryMonitoring);
ZARN_RECORD_CODEC(TelemetryConfig);
ZARN_RECORD_CODEC(ListTelemetryConfigsResult);
ZARN_RECORD_CODEC(ListTelemetryConfigsEnvelope);
ZARN_RECORD_CODEC(GetSubscriptionResult);
ZARN_RECORD_CODEC(GetSubscriptionEnvelope);
ZARN_RECORD_CODEC(CreateWorkspaceRequest);
ZARN_RECORD_CODEC(CreateWorkspaceResult);
ZARN_RECORD_CODEC(CreateWorkspaceEnvelope);
ZARN_RECORD_CODEC(ListWorkspacesFilters);
ZARN_RECORD_CODEC(ListWorkspacesRequest);
ZARN_RECORD_CODEC(Workspace);
ZARN_RECORD_CODEC(ListWorkspacesResult);
ZARN_RECORD_CODEC(ListWorkspacesEnvelope);
ZARN_RECORD_CODEC(QueryRequest);
ZARN_RECORD_CODEC(DataPoint);
ZARN_RECORD_CODEC(MatrixSeries);
ZARN_RECORD_CODEC(QueryResult);
ZARN_RECORD_CODEC(QueryResponse);

}  // namespace zarn::apis::mtw
