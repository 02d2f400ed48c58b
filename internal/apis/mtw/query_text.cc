// A range answer read straight from its text. A day of one-minute samples
// over fifty series is some 72,000 pairs; as a JSON tree every pair is three
// allocated values, which cost far more than reading the samples. The
// reader takes the common shape only and leaves everything else to the
// tree and the record codec, so that errors and odd answers read exactly as
// they always did.
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "base/jsonx/json.h"
#include "base/jsonx/scan.h"
#include "base/text/utf8.h"
#include "internal/apis/call_raw.h"
#include "internal/apis/mtw/metric_value.h"
#include "internal/apis/mtw/mtw.h"

namespace zarn::apis::mtw {

namespace {

// Where a value stands in the answer; the reader knows nothing else.
enum class Slot {
  kDocument,   // the whole answer: an object
  kQuery,      // its "Result": the query's result, an object
  kType,       // "ResultType": a string
  kSeriesList, // the result's "Result": a list of series
  kSeries,     // one series: an object
  kMetric,     // "Metric": an object of label strings
  kLabel,      // one label's value
  kValues,     // "Values": a list of pairs
  kPair,       // one [timestamp, "value"] pair
  kTimestamp,  // the pair's first item
  kSample,     // the pair's second item
  kSkipped,    // "ResponseMetadata" and all within it: read by no record
  kRefused,    // anything else
};

// Timestamps are taken as integers of at most 15 digits: exact as doubles,
// so they are what the codec's truncation of the double gives.
constexpr size_t kMostTimestampDigits = 15;

// The text of a string as the JSON reader gives it (quotes excluded).
void stringText(std::string_view body, bool escaped, std::string& out) {
  if (!escaped && text::ValidUTF8(body)) {
    out.assign(body);
  } else {
    jsonx::Unquote(body, &out);
  }
}

// Follows the scanner's events; the first thing it is not sure of makes it
// stop taking notice, and the answer is left to the codec.
class queryReader {
 public:
  explicit queryReader(std::string_view text) : t_(text) {}

  bool accepted() const { return ok_ && done_; }
  QueryResponse take() { return std::move(out_); }

  void BeginObject(size_t) {
    if (!ok_) return;
    switch (const Slot s = open()) {
      case Slot::kSeries:
        out_.Result.Result.emplace_back();
        return push(s);
      case Slot::kDocument:
      case Slot::kQuery:
      case Slot::kMetric:
      case Slot::kSkipped: return push(s);
      default: return refuse();
    }
  }
  void BeginArray(size_t) {
    if (!ok_) return;
    switch (const Slot s = open()) {
      case Slot::kSeriesList:
      case Slot::kValues:
      case Slot::kPair:
      case Slot::kSkipped: return push(s);
      default: return refuse();
    }
  }
  void EndObject(size_t) { close(); }
  void EndArray(size_t) { close(); }

  void Key(size_t b, size_t e, bool escaped) {
    if (!ok_) return;
    Frame& in = stack_.back();
    if (in.slot == Slot::kSkipped) return;
    std::string_view body = t_.substr(b + 1, e - b - 2);
    if (in.slot == Slot::kMetric) {
      stringText(body, escaped, label_);
      next_ = Slot::kLabel;
      return;
    }
    // Record keys are taken only as the records spell them; another
    // spelling may still match one by letter case, which the codec decides.
    if (escaped) return refuse();
    switch (in.slot) {
      case Slot::kDocument:
        if (body == "Result") return field(in, 0, Slot::kQuery);
        if (body == "ResponseMetadata") return field(in, 1, Slot::kSkipped);
        return refuse();
      case Slot::kQuery:
        if (body == "ResultType") return field(in, 0, Slot::kType);
        if (body == "Result") return field(in, 1, Slot::kSeriesList);
        return refuse();
      case Slot::kSeries:
        if (body == "Metric") return field(in, 0, Slot::kMetric);
        if (body == "Values") return field(in, 1, Slot::kValues);
        return refuse();
      default: return refuse();
    }
  }

  void String(size_t b, size_t e, bool escaped) {
    if (!ok_) return;
    std::string_view body = t_.substr(b + 1, e - b - 2);
    switch (open()) {
      case Slot::kType: return stringText(body, escaped, out_.Result.ResultType);
      case Slot::kLabel: {
        std::string value;
        stringText(body, escaped, value);
        if (!out_.Result.Result.back().Metric.emplace(std::move(label_), std::move(value)).second) refuse();
        return;
      }
      case Slot::kSample:
        // A text that is no number is the pair's fault, which the codec words.
        if (escaped || !internal::ParseMetricValue(body, point_.Value)) refuse();
        return;
      case Slot::kSkipped: return;
      default: return refuse();
    }
  }

  void Number(size_t b, size_t e) {
    if (!ok_) return;
    std::string_view s = t_.substr(b, e - b);
    switch (open()) {
      case Slot::kTimestamp: {
        const size_t digits = s.size() - (s.front() == '-' ? 1 : 0);
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), point_.Timestamp);
        if (digits > kMostTimestampDigits || ec != std::errc() || end != s.data() + s.size()) refuse();
        return;
      }
      case Slot::kSkipped:
        // The tree refuses a number beyond a double wherever it stands.
        if (!jsonx::ParseDouble(s)) refuse();
        return;
      default: return refuse();
    }
  }

  void Literal(jsonx::LiteralKind, size_t, size_t) {
    if (ok_ && open() != Slot::kSkipped) refuse();
  }

 private:
  struct Frame {
    Slot slot;
    unsigned seen = 0;  // the record fields met so far, one bit each; a pair's items counted
  };

  // The slot of the value that begins now.
  Slot open() {
    if (stack_.empty()) return done_ ? Slot::kRefused : Slot::kDocument;
    Frame& in = stack_.back();
    switch (in.slot) {
      case Slot::kSeriesList: return Slot::kSeries;
      case Slot::kValues: return Slot::kPair;
      case Slot::kPair: return ++in.seen == 1 ? Slot::kTimestamp : in.seen == 2 ? Slot::kSample : Slot::kRefused;
      case Slot::kSkipped: return Slot::kSkipped;
      default: return next_;  // an object's member: its key said which
    }
  }
  void refuse() { ok_ = false; }

  // The record's field `bit` comes next as `slot`; a field twice is left to
  // the codec.
  void field(Frame& in, unsigned bit, Slot slot) {
    if (in.seen & (1u << bit)) return refuse();
    in.seen |= 1u << bit;
    next_ = slot;
  }
  void push(Slot s) { stack_.push_back(Frame{s}); }
  void close() {
    if (!ok_) return;
    const Frame& in = stack_.back();
    if (in.slot == Slot::kPair) {
      if (in.seen != 2) return refuse();
      out_.Result.Result.back().Values.Points.push_back(point_);
    }
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
  }

  std::string_view t_;
  QueryResponse out_;
  bool ok_ = true;
  bool done_ = false;
  std::vector<Frame> stack_;
  Slot next_ = Slot::kRefused;
  std::string label_;
  DataPoint point_;
};

}  // namespace

std::optional<QueryResponse> ReadQueryResponse(std::string_view text) {
  queryReader reader(text);
  if (jsonx::Scan(text, jsonx::ScanOptions{}, reader) || !reader.accepted()) return std::nullopt;
  return reader.take();
}

Result<QueryResponse> CallQuery(const Ctx& ctx, RawInvoker& invoker, const QueryRequest& request) {
  return CallReadingText(ctx, invoker, Query(), request, &ReadQueryResponse);
}

}  // namespace zarn::apis::mtw
