#include "internal/service/billing/billing.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>

#include "base/core/json_library.h"
#include "base/core/saturating.h"
#include "base/core/strings.h"
#include "base/core/workers.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/jsonx/walk.h"
#include "base/reflect/record_codec.h"
#include "base/reflect/record_text.h"
#include "internal/apis/call.h"
#include "internal/apis/call_raw.h"
#include "internal/output/atomic_write.h"
#include "internal/output/exit.h"
#include "internal/service/pagination/pagination.h"

namespace zarn::billing {

ZARN_RECORD_CODEC(FanoutFailure);
ZARN_RECORD_CODEC(ListSplitBillDetailOutput);

namespace {

namespace wire = apis::billing;
using Request = wire::ListSplitBillDetailRequest;
using Rows = std::vector<SplitBillDetailRecord>;

constexpr std::string_view kDimAPIKey = "apikey_id";
constexpr std::string_view kDimEndpoint = "endpoint_id";

// One resource of the fan-out: a split dimension ("" for none) and the one
// item it names ("" for the whole account).
struct resourceFilter {
  std::string dim;
  std::string splitItemID;
};

// The rows of every piece handed on in the listing's order (resource, then
// month, then page) while the pieces run at once: the piece whose turn it is
// passes its pages straight on; a piece ahead of its turn keeps one page and
// waits for its turn before it reads the next, so what is held stays within
// a page per piece in flight.
class orderedRows {
 public:
  using Put = std::function<Error(Rows&)>;
  orderedRows(size_t pieces, Put put) : held_(pieces), done_(pieces, false), put_(std::move(put)) {}

  // One page of piece `i`. An error ends the piece: the rows could not be
  // written, or the run ended while the piece waited for its turn.
  Error Add(const Ctx& ctx, size_t i, Rows rows) {
    std::unique_lock lock(mu_);
    while (!err_ && i != turn_ && !held_[i].empty()) {
      if (ctx.Done()) return ctx.Err();
      turned_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (err_) return err_;
    if (i != turn_) {
      held_[i] = std::move(rows);
      return {};
    }
    return put(rows);
  }

  // Piece `i` has ended, with or without its rows.
  void Done(size_t i) {
    std::lock_guard lock(mu_);
    done_[i] = true;
    while (turn_ < done_.size() && done_[turn_]) {
      ++turn_;
      if (turn_ < held_.size() && !held_[turn_].empty()) {
        Rows rows = std::move(held_[turn_]);
        held_[turn_].clear();
        (void)put(rows);
      }
    }
    turned_.notify_all();
  }

  // The first failure to write, if any.
  Error Err() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  // Under mu_.
  Error put(Rows& rows) {
    if (err_) return err_;
    err_ = put_(rows);
    turned_.notify_all();
    return err_;
  }

  std::mutex mu_;
  std::condition_variable turned_;
  std::vector<Rows> held_;
  std::vector<bool> done_;
  size_t turn_ = 0;
  Put put_;
  Error err_;
};

// How every piece is read: all pages under a cap, or one window; its rows
// kept, or handed to `sink` as they come.
struct pieceOptions {
  int64_t cap = kDefaultPageCap;
  bool windowed = false;
  int64_t limit = 0;
  int64_t offset = 0;
  orderedRows* sink = nullptr;
};

// What one piece, or a join of pieces, gave; `err` ends the listing.
struct fetched {
  Rows rows;          // empty when a sink took them
  int64_t count = 0;  // rows returned
  int64_t total = 0;
  std::vector<FanoutFailure> failures;
  Error err;
};

// Where a page of piece `piece` goes: to the sink, or kept.
Error keepRows(const Ctx& ctx, const pieceOptions& opts, size_t piece, fetched& out, Rows rows) {
  out.count = SatAdd(out.count, static_cast<int64_t>(rows.size()));
  if (opts.sink != nullptr) return opts.sink->Add(ctx, piece, std::move(rows));
  out.rows.insert(out.rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return {};
}

// A sum of the service's totals: unknown (-1) as soon as one is.
int64_t addTotals(int64_t a, int64_t b) { return a < 0 || b < 0 ? -1 : SatAdd(a, b); }

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

int digitsValue(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "YYYY-MM" exactly (a two-digit month 01..12) as year * 12 + month - 1.
std::optional<int> parseMonth(std::string_view s) {
  if (s.size() != 7 || s[4] != '-' || !allDigits(s.substr(0, 4)) || !allDigits(s.substr(5, 2))) return std::nullopt;
  const int month = digitsValue(s.substr(5, 2));
  if (month < 1 || month > 12) return std::nullopt;
  return digitsValue(s.substr(0, 4)) * 12 + month - 1;
}

std::string formatMonth(int index) { return fmt::format("{:04d}-{:02d}", index / 12, index % 12 + 1); }

// "YYYY-MM-DD" exactly, a day that the month has.
bool isDay(std::string_view s) {
  if (s.size() != 10 || s[7] != '-' || !parseMonth(s.substr(0, 7)) || !allDigits(s.substr(8, 2))) return false;
  const std::chrono::year_month_day ymd{std::chrono::year(digitsValue(s.substr(0, 4))),
                                        std::chrono::month(static_cast<unsigned>(digitsValue(s.substr(5, 2)))),
                                        std::chrono::day(static_cast<unsigned>(digitsValue(s.substr(8, 2))))};
  return ymd.ok();
}

Result<std::vector<std::string>> expandPeriods(std::string_view start_text, std::string_view end_text) {
  const std::string start = Trimmed(start_text);
  const std::string end = Trimmed(end_text);
  if (start.empty()) return Fail(output::ErrValidation("billing: --start (YYYY-MM) is required"));
  const auto from = parseMonth(start);
  if (!from) return Fail(output::ErrValidation("billing: --start " + gofmt::Quote(start) + " must be YYYY-MM (e.g. 2026-05)"));
  if (end.empty()) return std::vector<std::string>{start};
  const auto to = parseMonth(end);
  if (!to) return Fail(output::ErrValidation("billing: --end " + gofmt::Quote(end) + " must be YYYY-MM (e.g. 2026-05)"));
  if (*to < *from) {
    return Fail(output::ErrValidation("billing: --end " + gofmt::Quote(end) + " must be >= --start " + gofmt::Quote(start)));
  }
  std::vector<std::string> months;
  for (int m = *from; m <= *to; ++m) {
    if (static_cast<int>(months.size()) == kMaxMonths) {
      return Fail(output::ErrValidation(fmt::format(
          "billing: range {}..{} exceeds {} months (halv spec limits BillPeriod to within 24 months)", start, end,
          kMaxMonths)));
    }
    months.push_back(formatMonth(m));
  }
  return months;
}

Result<int64_t> groupPeriodFor(std::string_view interval) {
  const std::string v = LowerASCII(TrimSpace(interval));
  if (v.empty() || v == "month") return 0;
  if (v == "day" || v == "daily") return 1;
  if (v == "detail") return 2;
  return Fail(output::ErrValidation("billing: unsupported --interval " + gofmt::Quote(interval) +
                                    " (allowed: month, day, detail)"));
}

Error checkDay(const std::string& day, int64_t group, const std::vector<std::string>& months) {
  if (day.empty()) return {};
  if (!isDay(day)) return output::ErrValidation("billing: --day " + gofmt::Quote(day) + " must be YYYY-MM-DD");
  if (group == 0) {
    return output::ErrValidation(
        "billing: --day requires --interval=day or --interval=detail (ExpenseDate is ignored on monthly aggregate)");
  }
  if (months.size() != 1) {
    return output::ErrValidation(
        "billing: --day is single-day, incompatible with --start/--end range (drop --end or drop --day)");
  }
  if (day.substr(0, 7) != months.front()) {
    return output::ErrValidation("billing: --day " + gofmt::Quote(day) + " must be in the same month as --start " +
                                 gofmt::Quote(months.front()));
  }
  return {};
}

// Each value trimmed, blank ones dropped, order kept.
std::vector<std::string> trimAll(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (!IsBlank(v)) out.push_back(Trimmed(v));
  }
  return out;
}

Result<std::vector<resourceFilter>> resolveResources(std::string_view group_by,
                                                     const std::vector<std::string>& endpoint_ids,
                                                     const std::vector<std::string>& api_key_sids) {
  const auto endpoints = trimAll(endpoint_ids);
  const auto sids = trimAll(api_key_sids);
  if (!endpoints.empty() && !sids.empty()) {
    return Fail(output::ErrValidation(
        "billing: EndpointIDs and APIKeySIDs are mutually exclusive (SplitItemID is single-valued per wire call)"));
  }
  std::vector<resourceFilter> filters;
  for (const auto& sid : sids) filters.push_back({std::string(kDimAPIKey), sid});
  for (const auto& id : endpoints) filters.push_back({std::string(kDimEndpoint), id});
  if (!filters.empty()) return filters;
  const std::string g = LowerASCII(TrimSpace(group_by));
  if (g.empty() || g == "none") return std::vector<resourceFilter>{{}};
  if (g == "apikey" || g == "api-key" || g == "api_key") {
    return std::vector<resourceFilter>{{std::string(kDimAPIKey), ""}};
  }
  if (g == "endpoint") return std::vector<resourceFilter>{{std::string(kDimEndpoint), ""}};
  return Fail(output::ErrValidation("billing: unsupported --split-dim " + gofmt::Quote(group_by) +
                                    " (allowed: apikey, endpoint)"));
}

// The request of one resource, made from a copy of the shared one.
Result<Request> applyResourceDim(const resourceFilter& filter, Request req) {
  if (filter.dim.empty()) {
    if (req.Product.empty()) req.Product = DefaultProductCodes();
  } else if (filter.dim == kDimAPIKey) {
    // Every product of the platform splits by key, whatever Product holds.
    nlohmann::json dims = nlohmann::json::object();
    for (const auto& code : DefaultProductCodes()) dims[code] = kDimAPIKey;
    req.SplitDimension = jsonx::Marshal(dims);
    if (req.Product.empty()) req.Product = DefaultProductCodes();
  } else if (filter.dim != kDimEndpoint) {
    return Fail("billing: unsupported split dim " + gofmt::Quote(filter.dim) + " (internal)");
  }
  req.SplitItemID = filter.splitItemID;
  return req;
}

Error callError(int64_t offset, const Error& cause) {
  return Wrap("ListSplitBillDetail (offset=" + std::to_string(offset) + ")", cause);
}

// A page read straight from the answer's text: as a JSON tree every value
// of a page is an allocation of its own, and a listing of many months built
// and dropped one tree per piece, on as many threads at once. Nothing for a
// text the record reader refuses (the call then reads it through the tree).
std::optional<wire::ListSplitBillDetailEnvelope> readPage(std::string_view text) {
  wire::ListSplitBillDetailEnvelope out{};
  size_t end = 0;
  if (reflect::recordtext::Reader(text).Decode(jsonx::SkipSpaceAt(text, 0), out, &end)) return std::nullopt;
  return out;
}

Result<wire::ListSplitBillDetailEnvelope> callPage(const Ctx& ctx, apis::RawInvoker& invoker, const Request& req) {
  return apis::CallReadingText(ctx, invoker, wire::ListSplitBillDetail(), req, &readPage);
}

// Every page of one month and resource, one after another, under the cap.
fetched fetchAllPages(const Ctx& ctx, apis::RawInvoker& invoker, Request req, const pieceOptions& opts, size_t piece) {
  const int64_t cap = opts.cap;
  fetched out;
  std::optional<int64_t> known_total;
  Rows previous;       // the page before, to tell a page served again
  bool ended = false;  // an empty or short page, or no result, came before the cap
  for (int64_t page = 0; page < cap && !ended; ++page) {
    req.Limit = kPageSize;
    req.Offset = SatMul(kPageSize, page);
    req.NeedRecordNum = page == 0 ? 1 : 0;
    auto answer = callPage(ctx, invoker, req);
    if (!answer) {
      out.err = callError(req.Offset, answer.error());
      return out;
    }
    auto& result = answer->Result;
    if (page == 0 && result && result->Total && *result->Total >= 0) {
      const int64_t total = *result->Total;
      // Rows beyond the cap would be cut anyway: say so after one call
      // instead of reading the whole cap first.
      if (SatMul(cap, kPageSize) < total) {
        const int64_t needed = total / kPageSize + (total % kPageSize != 0 ? 1 : 0);
        out.total = total;
        out.failures.push_back(
            {.Total = total,
             .Reason = fmt::format(
                 "preflight: {} total rows would need {} pages (cap={}, {} rows). Items not fetched. Options: --output "
                 "FILE to land full JSON to disk; --split-dim apikey|endpoint to aggregate server-side; "
                 "--endpoint/--apikey to narrow scope; --page-limit={} to raise the cap and stream into stdout (mind "
                 "context size)",
                 total, needed, cap, SatMul(cap, kPageSize), needed)});
        return out;
      }
      known_total = total;
    }
    if (!result) {
      ended = true;
      break;
    }
    // At most the rows asked of a page; a page that repeats the one before
    // it means the peer has no more; the known total, once reached, ends
    // the fetch.
    auto& list = result->List;
    if (static_cast<int64_t>(list.size()) > kPageSize) list.resize(static_cast<size_t>(kPageSize));
    if (page > 0 && !list.empty() && list.size() <= previous.size() &&
        pagination::SamePage(std::span<const SplitBillDetailRecord>(list),
                             std::span<const SplitBillDetailRecord>(previous).last(list.size()))) {
      ended = true;
      break;
    }
    ended = static_cast<int64_t>(list.size()) < kPageSize;
    if (!ended) previous = list;
    if (Error err = keepRows(ctx, opts, piece, out, std::move(list))) {
      out.err = err;
      return out;
    }
    ended = ended || (known_total && out.count >= *known_total);
  }
  out.total = known_total.value_or(-1);
  if (!ended && !known_total) {
    // The cap was reached and nothing says how many rows are left.
    out.failures.push_back(
        {.Returned = out.count,
         .Reason = fmt::format("exceeds {} pages cap ({} rows scanned, server didn't return Total on page 0). "
                               "Options: --output FILE / --split-dim / --endpoint / --apikey / --page-limit=N",
                               cap, out.count)});
  }
  return out;
}

// One window of one month and resource.
fetched fetchWindow(const Ctx& ctx, apis::RawInvoker& invoker, Request req, const pieceOptions& opts, size_t piece) {
  const int64_t limit = opts.limit;
  const int64_t offset = opts.offset;
  fetched out;
  req.Limit = limit;
  req.Offset = offset;
  req.NeedRecordNum = 1;
  auto answer = callPage(ctx, invoker, req);
  if (!answer) {
    out.err = callError(offset, answer.error());
    return out;
  }
  auto& result = answer->Result;
  out.total = result && result->Total && *result->Total >= 0 ? *result->Total : -1;
  if (result) {
    if (Error err = keepRows(ctx, opts, piece, out, std::move(result->List))) {
      out.err = err;
      return out;
    }
  }
  const int64_t returned = out.count;
  if (out.total <= 0 || SatAdd(offset, returned) >= out.total) return out;
  out.failures.push_back({.Total = out.total,
                          .Returned = returned,
                          .Reason = fmt::format("windowed sample (limit={}, offset={}); returned {} of {} rows", limit,
                                                offset, returned, out.total)});
  return out;
}

// Piece `piece` of the listing (resource-major, month-minor).
fetched fetchPiece(const Ctx& ctx, apis::RawInvoker& invoker, const Request& req, const pieceOptions& opts,
                   size_t piece) {
  fetched out = opts.windowed ? fetchWindow(ctx, invoker, req, opts, piece)
                              : fetchAllPages(ctx, invoker, req, opts, piece);
  if (opts.sink != nullptr) opts.sink->Done(piece);
  return out;
}

// Appends a finished slot to the join; the caller has checked its error.
void joinSlot(fetched& into, fetched& slot, bool first) {
  into.rows.insert(into.rows.end(), std::make_move_iterator(slot.rows.begin()),
                   std::make_move_iterator(slot.rows.end()));
  into.count = SatAdd(into.count, slot.count);
  into.failures.insert(into.failures.end(), slot.failures.begin(), slot.failures.end());
  into.total = first ? slot.total : addTotals(into.total, slot.total);
}

// The months of one resource, its pieces numbered from `first_piece`.
fetched fetchAcrossPeriods(const Ctx& ctx, apis::RawInvoker& invoker, const std::vector<std::string>& months,
                           const Request& req, const pieceOptions& opts, size_t first_piece) {
  if (months.size() == 1) {
    Request one = req;
    one.BillPeriod = months.front();
    fetched out = fetchPiece(ctx, invoker, one, opts, first_piece);
    for (auto& f : out.failures) f.Period = months.front();
    return out;
  }
  // Every month of the resource in flight at once (at most 24, checked with
  // the range).
  std::vector<fetched> slots(months.size());
  ForEachInTurn(months.size(), months.size(), [&](size_t i) {
    Request one = req;
    one.BillPeriod = months[i];
    slots[i] = fetchPiece(ctx, invoker, one, opts, first_piece + i);
  });
  fetched out;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].err) return {.err = Wrap("billing: period " + months[i], slots[i].err)};
    for (auto& f : slots[i].failures) f.Period = months[i];
    joinSlot(out, slots[i], i == 0);
  }
  return out;
}

fetched fetchAcrossResources(const Ctx& ctx, apis::RawInvoker& invoker, const std::vector<resourceFilter>& filters,
                             const std::vector<std::string>& months, const Request& base, const pieceOptions& opts) {
  auto forResource = [&](size_t r) {
    auto req = applyResourceDim(filters[r], base);
    if (!req) {
      if (opts.sink != nullptr) {
        for (size_t m = 0; m < months.size(); ++m) opts.sink->Done(r * months.size() + m);
      }
      return fetched{.err = req.error()};
    }
    return fetchAcrossPeriods(ctx, invoker, months, *req, opts, r * months.size());
  };
  if (filters.size() == 1) return forResource(0);

  std::vector<fetched> slots(filters.size());
  ForEachInTurn(filters.size(), kMaxResourcesInFlight, [&](size_t i) {
    slots[i] = forResource(i);
    for (auto& f : slots[i].failures) f.Resource = filters[i].splitItemID;
  });
  fetched out;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].err) return {.err = Wrap("billing: resource " + filters[i].splitItemID, slots[i].err)};
    joinSlot(out, slots[i], i == 0);
  }
  return out;
}

// The listing as a file: indented, HTML-escaped, no final line feed,
// private and replaced whole.
std::string billingJSON(const ListSplitBillDetailOutput& out) {
  return jsonx::Write(reflect::ToValue(out).ToJSON(), {.indent = 2, .escape_html = true, .trailing_newline = false});
}

Result<ListSplitBillDetailOutput> listSplitBillDetail(const Ctx& ctx, apis::RawInvoker& invoker,
                                                      const ListSplitBillDetailInput& in) {
  auto months = expandPeriods(in.BillPeriod, in.EndPeriod);
  if (!months) return Fail(months.error());
  auto group = groupPeriodFor(in.Interval);
  if (!group) return Fail(group.error());
  const std::string day = Trimmed(in.ExpenseDate);
  if (Error err = checkDay(day, *group, *months)) return Fail(err);
  auto filters = resolveResources(in.GroupBy, in.EndpointIDs, in.APIKeySIDs);
  if (!filters) return Fail(filters.error());

  if (in.Limit < 0) return Fail(output::ErrValidation(fmt::format("billing: --limit must be >= 0; got {}", in.Limit)));
  if (in.Offset < 0) {
    return Fail(output::ErrValidation(fmt::format("billing: --offset must be >= 0; got {}", in.Offset)));
  }
  pieceOptions opts;
  opts.windowed = in.Limit != 0 || in.Offset != 0;
  if (opts.windowed && (in.Limit < 1 || in.Limit > kPageSize)) {
    return Fail(output::ErrValidation(fmt::format(
        "billing: windowed mode (--limit/--offset) requires --limit in [1, {}] (wire spec); got {}", kPageSize, in.Limit)));
  }
  opts.limit = in.Limit;
  opts.offset = in.Offset;
  const std::string output_file = Trimmed(in.OutputFile);
  opts.cap = in.MaxPages > 0 ? in.MaxPages : (output_file.empty() ? kDefaultPageCap : kOutputFilePageCap);

  Request base;
  base.GroupPeriod = *group;
  base.ExpenseDate = day;
  base.Product = trimAll(in.Products);
  base.Project = trimAll(in.Projects);
  base.BillCategory = trimAll(in.BillCategories);
  base.BillingMode = trimAll(in.BillingModes);
  base.InstanceNo = Trimmed(in.InstanceNo);
  base.IgnoreZero = in.IgnoreZero ? 1 : 0;

  // A listing that goes to a file is written as its pages come, in order.
  std::optional<output::ListingFile> file;
  std::optional<orderedRows> sink;
  if (!output_file.empty()) {
    file.emplace();
    if (Error err = file->Open(output_file)) return Fail(Wrap("--output " + output_file, err));
    sink.emplace(filters->size() * months->size(), [&](Rows& rows) -> Error {
      for (const auto& row : rows) {
        if (Error err = file->Add(reflect::ToValue(row).ToJSON())) return Wrap("--output " + output_file, err);
      }
      return {};
    });
    opts.sink = &*sink;
  }

  fetched all = fetchAcrossResources(ctx, invoker, *filters, *months, base, opts);
  if (sink) {
    if (Error err = sink->Err()) return Fail(err);
  }
  if (all.err) return Fail(all.err);

  ListSplitBillDetailOutput out;
  out.Returned = all.count;
  out.Items = std::move(all.rows);
  out.TotalRecords = all.total;
  out.PartialFailures = std::move(all.failures);
  if (opts.windowed) {
    out.Limit = in.Limit;
    out.Offset = in.Offset;
  }
  out.IsTruncated = (out.TotalRecords > 0 && out.Returned < out.TotalRecords) || !out.PartialFailures.empty();
  if (file) {
    // The rows went to the file as they came; the rest of the record
    // takes its place around them.
    if (Error err = file->Finish(billingJSON(out), "items")) return Fail(Wrap("--output " + output_file, err));
    out.Items.reset();
    out.OutputFile = output_file;
  }
  return out;
}

class serviceImpl final : public Service {
 public:
  explicit serviceImpl(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}

  Result<ListSplitBillDetailOutput> ListSplitBillDetail(const Ctx& ctx,
                                                        const ListSplitBillDetailInput* input) override {
    static const ListSplitBillDetailInput kEmpty;
    return listSplitBillDetail(ctx, *invoker_, input != nullptr ? *input : kEmpty);
  }

 private:
  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

const std::vector<std::string>& DefaultProductCodes() {
  static const std::vector<std::string> kCodes = {"zarn_house",     "zarn_open_weights", "Orlim-picture-gen",
                                                  "Orlim-Olvista",  "orl_research",      "zarn_xa_partner",
                                                  "zarn_xb_partner"};
  return kCodes;
}

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<serviceImpl>(std::move(invoker));
}

}  // namespace zarn::billing
