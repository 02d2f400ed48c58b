#include "internal/service/billing/billing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <condition_variable>
#include <mutex>

#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "tests/common/temp_dir.h"

namespace zarn::billing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kTarget = "ListSplitBillDetail";

// `n` rows whose ids count up from `from`.
json rowsOf(int n, int from = 0) {
  // Starting from an explicit array makes zero rows come out as [] and not as null, which is what
  // a default json value would be.
  json rows = json::array();
  // The ids carry the row's position in the whole listing: rowsOf(2, 300) gives d300 and d301, so
  // a page at offset 300 continues the one before it.
  for (int i = 0; i < n; ++i) rows.push_back({{"BillDetailId", "d" + std::to_string(from + i)}});
  return rows;
}

// Builds one answer of the platform. Without a total the Total key is left out altogether, which
// the service treats differently from a total of 0: it then reports the total as -1.
json page(int rows, std::optional<int64_t> total, int from = 0) {
  json result = {{"List", rowsOf(rows, from)}};
  if (total) result["Total"] = *total;
  return {{"Result", result}};
}

// Goes through the record's own serialiser, so fields marked kOmitEmpty vanish when empty. An
// expected object without "limit" or "partial_failures" therefore also asserts that these are
// empty.
json asJSON(const ListSplitBillDetailOutput& out) { return json::parse(reflect::ToJSON(out).dump()); }

// Gives the refusal's message when the error is a validation error with exit code 2. Otherwise it
// returns a marked text that can't equal an expected message, so a failing comparison shows the
// real error.
std::string validationMessage(const Error& err) {
  const auto* ee = output::AsExitError(err);
  if (ee == nullptr || ee->Code != 2 || !ee->Detail || ee->Detail->Type != "validation") return "not a refusal: " + err.Text();
  return ee->Detail->Message;
}

// Some inputs break two rules at once to fix which check comes first: Limit and Offset both -1
// must be reported as the limit. Range edges sit one step outside: 2025-01..2027-01 is 25 months
// inclusive, and a limit of 301 is one over the page size.
TEST(ListSplitBillDetail, RefusalsInTheOrderOfTheChecks) {
  struct Case {
    ListSplitBillDetailInput in;
    // Compared in full. The messages quote a month after trimming (" 2026-5 " becomes "2026-5")
    // but quote the interval and the split dimension as they were given, blanks included.
    std::string message;
  } cases[] = {
      {{.BillPeriod = "  "}, "billing: --start (YYYY-MM) is required"},
      {{.BillPeriod = " 2026-5 "}, "billing: --start \"2026-5\" must be YYYY-MM (e.g. 2026-05)"},
      {{.BillPeriod = "2026-13"}, "billing: --start \"2026-13\" must be YYYY-MM (e.g. 2026-05)"},
      {{.BillPeriod = "2026-05", .EndPeriod = "2026-05-01"}, "billing: --end \"2026-05-01\" must be YYYY-MM (e.g. 2026-05)"},
      {{.BillPeriod = "2026-05", .EndPeriod = "2026-04"}, "billing: --end \"2026-04\" must be >= --start \"2026-05\""},
      {{.BillPeriod = "2025-01", .EndPeriod = "2027-01"},
       "billing: range 2025-01..2027-01 exceeds 24 months (halv spec limits BillPeriod to within 24 months)"},
      {{.BillPeriod = "2026-05", .Interval = " hourly"},
       "billing: unsupported --interval \" hourly\" (allowed: month, day, detail)"},
      {{.BillPeriod = "2026-02", .Interval = "day", .ExpenseDate = "2026-02-30"},
       "billing: --day \"2026-02-30\" must be YYYY-MM-DD"},
      {{.BillPeriod = "2026-05", .ExpenseDate = "2026-05-07"},
       "billing: --day requires --interval=day or --interval=detail (ExpenseDate is ignored on monthly aggregate)"},
      {{.BillPeriod = "2026-05", .EndPeriod = "2026-06", .Interval = "detail", .ExpenseDate = "2026-05-07"},
       "billing: --day is single-day, incompatible with --start/--end range (drop --end or drop --day)"},
      {{.BillPeriod = "2026-05", .Interval = "DAY", .ExpenseDate = "2026-06-01"},
       "billing: --day \"2026-06-01\" must be in the same month as --start \"2026-05\""},
      {{.BillPeriod = "2026-05", .EndpointIDs = {"ep-1"}, .APIKeySIDs = {" sid "}},
       "billing: EndpointIDs and APIKeySIDs are mutually exclusive (SplitItemID is single-valued per wire call)"},
      {{.BillPeriod = "2026-05", .GroupBy = " model"},
       "billing: unsupported --split-dim \" model\" (allowed: apikey, endpoint)"},
      {{.BillPeriod = "2026-05", .Limit = -1, .Offset = -1}, "billing: --limit must be >= 0; got -1"},
      {{.BillPeriod = "2026-05", .Offset = -3}, "billing: --offset must be >= 0; got -3"},
      {{.BillPeriod = "2026-05", .Offset = 10},
       "billing: windowed mode (--limit/--offset) requires --limit in [1, 300] (wire spec); got 0"},
      {{.BillPeriod = "2026-05", .Limit = 301},
       "billing: windowed mode (--limit/--offset) requires --limit in [1, 300] (wire spec); got 301"},
  };
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // One service takes all the cases in turn, which works because it keeps nothing between calls.
  auto svc = NewService(inv);
  for (const auto& c : cases) {
    auto out = svc->ListSplitBillDetail(Ctx::Background(), &c.in);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(validationMessage(out.error()), c.message);
  }
  // A null input counts as an empty one, so it fails at the first check, the missing start month.
  auto none = svc->ListSplitBillDetail(Ctx::Background(), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(validationMessage(none.error()), "billing: --start (YYYY-MM) is required");
  // Checked once after all the refusals: none of them may have reached the platform.
  EXPECT_TRUE(inv->Calls().empty());
}

// The range includes both ends, so 2025-01..2026-12 is exactly the 24 months allowed, and an end
// equal to the start is a single month. The 2025-11..2026-02 case makes the month count cross a
// year boundary.
TEST(ListSplitBillDetail, OneCallPerMonthOfTheRange) {
  struct Case {
    std::string start, end;
    std::vector<std::string> months;  // first and last
    size_t calls;
  } cases[] = {
      {"2026-05", "", {"2026-05", "2026-05"}, 1},
      {"2026-05", " 2026-05 ", {"2026-05", "2026-05"}, 1},
      {"2025-01", "2026-12", {"2025-01", "2026-12"}, 24},
      {"2025-11", "2026-02", {"2025-11", "2026-02"}, 4},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    // An empty page with a total of 0 finishes a month in one call, so the number of calls equals
    // the number of months.
    inv->Always(kTarget, page(0, 0));
    ListSplitBillDetailInput in{.BillPeriod = c.start, .EndPeriod = c.end};
    auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    const auto bodies = inv->Bodies(kTarget);
    ASSERT_EQ(bodies.size(), c.calls) << c.start << ".." << c.end;
    std::vector<std::string> sent;
    for (const auto& b : bodies) sent.push_back(b["BillPeriod"]);
    // Months are fetched at the same time and may arrive in any order. As YYYY-MM text they sort
    // into calendar order, so front and back are the first and last month.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent.front(), c.months[0]);
    EXPECT_EQ(sent.back(), c.months[1]);
    // Equal neighbours in the sorted list would mean a month was asked for twice. Together with
    // the call count and the two ends this pins the range.
    EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end()) << "each month once";
  }
}

// Compares whole request bodies, so an unexpected extra field fails as well as a missing one. The
// cases cover trimming, interval and dimension names in mixed case, blank list entries that are
// dropped, and flags left out when unset. Splitting by endpoint sends no Product list, while the
// plain and API key queries without products send the default codes.
TEST(ListSplitBillDetail, TheRequestOfEachDimension) {
  const json codes = json::parse(R"(["zarn_house","zarn_open_weights","Orlim-picture-gen","Orlim-Olvista",
      "orl_research","zarn_xa_partner","zarn_xb_partner"])");
  // The split dimension travels as a string that holds JSON, not as a nested object, so the key
  // order counts in the comparison. It is byte order, with capitals before small letters. The map
  // lists the default products even when the query names its own, as the "p1" case shows.
  const std::string split =
      R"({"Orlim-Olvista":"apikey_id","Orlim-picture-gen":"apikey_id","orl_research":"apikey_id",)"
      R"("zarn_house":"apikey_id","zarn_open_weights":"apikey_id","zarn_xa_partner":"apikey_id",)"
      R"("zarn_xb_partner":"apikey_id"})";
  struct Case {
    ListSplitBillDetailInput in;
    json want;
  } cases[] = {
      {{.BillPeriod = "2026-05"},
       {{"BillPeriod", "2026-05"}, {"Product", codes}, {"Limit", 300}, {"NeedRecordNum", 1}}},
      {{.BillPeriod = "2026-05", .Interval = " Day ", .ExpenseDate = " 2026-05-07 ", .GroupBy = "API_KEY"},
       {{"BillPeriod", "2026-05"}, {"GroupPeriod", 1}, {"ExpenseDate", "2026-05-07"}, {"SplitDimension", split},
        {"Product", codes}, {"Limit", 300}, {"NeedRecordNum", 1}}},
      {{.BillPeriod = "2026-05", .Interval = "detail", .APIKeySIDs = {" ", " apikey-1 "}, .Products = {"p1"}},
       {{"BillPeriod", "2026-05"}, {"GroupPeriod", 2}, {"SplitDimension", split}, {"SplitItemID", "apikey-1"},
        {"Product", {"p1"}}, {"Limit", 300}, {"NeedRecordNum", 1}}},
      {{.BillPeriod = "2026-05", .GroupBy = "endpoint"},
       {{"BillPeriod", "2026-05"}, {"Limit", 300}, {"NeedRecordNum", 1}}},
      {{.BillPeriod = "2026-05",
        .EndpointIDs = {"ep-1 "},
        .Projects = {" default", ""},
        .BillCategories = {"consume-use"},
        .BillingModes = {"2"},
        .InstanceNo = " i-1 ",
        .IgnoreZero = true},
       {{"BillPeriod", "2026-05"}, {"SplitItemID", "ep-1"}, {"Project", {"default"}},
        {"BillCategory", {"consume-use"}}, {"BillingMode", {"2"}}, {"InstanceNo", "i-1"}, {"IgnoreZero", 1},
        {"Limit", 300}, {"NeedRecordNum", 1}}},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    // One row with a total of 1 completes the fetch, so the first body is the whole request.
    inv->On(kTarget, page(1, 1));
    auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &c.in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(inv->Bodies(kTarget).at(0), c.want);
  }
}

// Follows one month of one resource through its paging. The first call brings the total, which is
// weighed against the cap before more pages are read: 3001 rows at 300 a page need 11 pages, one
// over the default of 10, so nothing is returned, while 600 rows fit a cap of 2 exactly. Without a
// total the cap can only be noticed after the pages have been read.
TEST(ListSplitBillDetail, PagesUnderTheCap) {
  struct Case {
    const char* name;
    // Zero picks the default cap of 10 pages, as these listings are not written to a file.
    int64_t max_pages;
    std::vector<json> answers;
    // When it has no "items" key, the rows are checked by count and last id instead of being
    // spelled out.
    json want;  // the output
    // The expected Offset of each call in order; its length is the expected number of calls.
    std::vector<int64_t> offsets;
  } cases[] = {
      {"a total beyond the cap stops after the first call",
       0,
       {page(300, 3001)},
       json::parse(R"J({"items":[],"total_records":3001,"returned":0,"is_truncated":true,"partial_failures":[{
           "period":"2026-05","total":3001,"reason":"preflight: 3001 total rows would need 11 pages (cap=10, 3000 rows). Items not fetched. Options: --output FILE to land full JSON to disk; --split-dim apikey|endpoint to aggregate server-side; --endpoint/--apikey to narrow scope; --page-limit=11 to raise the cap and stream into stdout (mind context size)"}]})J"),
       {0}},
      {"a total of exactly the cap is read in full pages",
       2,
       {page(300, 600), page(300, std::nullopt, 300)},
       json{{"total_records", 600}, {"returned", 600}, {"is_truncated", false}},
       {0, 300}},
      {"no total and every page full hits the cap",
       2,
       {page(300, std::nullopt), page(300, std::nullopt, 300)},
       json::parse(R"({"total_records":-1,"returned":600,"is_truncated":true,"partial_failures":[{"period":"2026-05",
           "returned":600,"reason":"exceeds 2 pages cap (600 rows scanned, server didn't return Total on page 0). Options: --output FILE / --split-dim / --endpoint / --apikey / --page-limit=N"}]})"),
       {0, 300}},
      {"a short page ends the fetch",
       0,
       {page(300, 301), page(1, 301, 300)},
       json{{"total_records", 301}, {"returned", 301}, {"is_truncated", false}},
       {0, 300}},
      {"full pages past the stated total stop at it",
       0,
       {page(300, 600), page(300, std::nullopt, 300)},
       json{{"total_records", 600}, {"returned", 600}, {"is_truncated", false}},
       {0, 300}},
      {"a page longer than asked gives the rows asked",
       0,
       {page(301, 600), page(301, std::nullopt, 300)},
       json{{"total_records", 600}, {"returned", 600}, {"is_truncated", false}},
       {0, 300}},
      {"a page served again ends the fetch",
       0,
       {page(300, 3000), page(300, std::nullopt, 300), page(300, std::nullopt, 300)},
       json{{"total_records", 3000}, {"returned", 600}, {"is_truncated", true}},
       {0, 300, 600}},
      {"an answer without result ends it with an unknown total",
       0,
       {page(300, -5), json::object()},
       json{{"total_records", -1}, {"returned", 300}, {"is_truncated", false}},
       {0, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    // Answers are handed out in the order they were queued, which suits a single piece because it
    // asks for its pages one after the other.
    for (const auto& a : c.answers) inv->On(kTarget, a);
    ListSplitBillDetailInput in{.BillPeriod = "2026-05", .MaxPages = c.max_pages};
    auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    json got = asJSON(*out);
    // Only the case stopped by its total spells out "items", as an empty array. It is compared
    // whole, which tells [] apart from null.
    if (!c.want.contains("items")) {
      ASSERT_EQ(got["items"].size(), got["returned"].get<size_t>());
      if (!got["items"].empty()) {
        // Row ids count up from d0 across pages, so 600 returned rows must end with d599. With
        // pages of 301 rows, keeping the surplus row would shift this last id.
        EXPECT_EQ(got["items"].back()["BillDetailId"], "d" + std::to_string(got["returned"].get<int>() - 1));
      }
      got.erase("items");
    }
    EXPECT_EQ(got, c.want);
    const auto bodies = inv->Bodies(kTarget);
    ASSERT_EQ(bodies.size(), c.offsets.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
      // The first request leaves Offset out, so the missing field reads as 0.
      EXPECT_EQ(bodies[i].value("Offset", 0), c.offsets[i]) << i;
      // The record count is requested with the first page alone; later answers may come without a
      // total and the first one stands.
      EXPECT_EQ(bodies[i].contains("NeedRecordNum"), i == 0) << i;
    }
    inv->Verify();
  }
}

// A window is one call per piece with the caller's own limit and offset. At offset 0 ten of 100
// rows come back and the rest is reported as a partial failure. At offset 95 the five rows reach
// the end (95 + 5 = 100), so no failure is listed, yet the output still counts as truncated
// because 5 is less than 100.
TEST(ListSplitBillDetail, WindowedSamples) {
  struct Case {
    int64_t offset;
    int rows;
    json want;
  } cases[] = {
      {0, 10,
       json::parse(R"({"total_records":100,"returned":10,"is_truncated":true,"limit":10,"partial_failures":[
           {"period":"2026-05","total":100,"returned":10,"reason":"windowed sample (limit=10, offset=0); returned 10 of 100 rows"}]})")},
      {95, 5, json::parse(R"({"total_records":100,"returned":5,"is_truncated":true,"limit":10,"offset":95})")},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On(kTarget, page(c.rows, 100));
    ListSplitBillDetailInput in{.BillPeriod = "2026-05", .Limit = 10, .Offset = c.offset};
    auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    json got = asJSON(*out);
    EXPECT_EQ(got["items"].size(), static_cast<size_t>(c.rows));
    got.erase("items");
    EXPECT_EQ(got, c.want);
    json sent = inv->Bodies(kTarget).at(0);
    EXPECT_EQ(sent["Limit"], 10);
    EXPECT_EQ(sent.value("Offset", 0), c.offset);
    // A window asks for the total too, since the truncation flag is worked out from it.
    EXPECT_EQ(sent["NeedRecordNum"], 1);
  }
}

TEST(ListSplitBillDetail, ResourcesJoinInOrderAndAnUnknownTotalSpreads) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // Two resources over two months make four calls at once, so the answer is built from the request
  // and each row carries the piece it belongs to.
  inv->AlwaysCall(kTarget, [](const Ctx&, const json& body) -> Result<json> {
    const std::string key = body.value("SplitItemID", "") + "/" + body.value("BillPeriod", "");
    // This single piece answers without a Total; the other three each state 1.
    if (key == "ep-2/2026-02") return json{{"Result", {{"List", {{{"BillDetailId", key}}}}}}};
    return json{{"Result", {{"Total", 1}, {"List", {{{"BillDetailId", key}}}}}}};
  });
  ListSplitBillDetailInput in{.BillPeriod = "2026-01", .EndPeriod = "2026-02", .EndpointIDs = {"ep-1", "ep-2"}};
  auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  std::vector<std::string> ids;
  for (const auto& r : *out->Items) ids.push_back(r.BillDetailId);
  // Resources in the order given, and months in order within each, whichever call finished first.
  EXPECT_EQ(ids, (std::vector<std::string>{"ep-1/2026-01", "ep-1/2026-02", "ep-2/2026-01", "ep-2/2026-02"}));
  // One unknown total makes the whole sum unknown: the result is -1, not the 3 that the other
  // pieces add up to.
  EXPECT_EQ(out->TotalRecords, -1);
  EXPECT_FALSE(out->IsTruncated) << "an unknown total and no failures";
}

// The error that is returned is picked by position, not by time: the first failed resource, and
// within one resource the first failed month. A failure does not stop the resources already
// running beside it.
TEST(ListSplitBillDetail, TheFirstFailedResourceEndsTheListing) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->AlwaysCall(kTarget, [](const Ctx&, const json& body) -> Result<json> {
    if (body["SplitItemID"] == "ep-2") return Fail(std::string("boom"));
    // A second failure with its own text, so the message shows which of the two was chosen.
    if (body["SplitItemID"] == "ep-3") return Fail(std::string("later boom"));
    return page(1, 1);
  });
  ListSplitBillDetailInput in{.BillPeriod = "2026-05", .EndpointIDs = {"ep-1", "ep-2", "ep-3"}};
  auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
  ASSERT_FALSE(out);
  // The prefix names only what sets the pieces apart. With several resources and one month it is
  // the resource; in the range below, with one resource, it is the period.
  EXPECT_EQ(out.error().Text(),
            "billing: resource ep-2: ListSplitBillDetail (offset=0): billing.list_split_bill_detail: boom");
  EXPECT_EQ(inv->Calls().size(), 3u) << "every resource ran to its end";

  // The same rule along the months: 2026-05 and 2026-06 both fail, and the earlier one is
  // reported.
  auto months = std::make_shared<apis::ScriptedInvoker>();
  months->AlwaysCall(kTarget, [](const Ctx&, const json& body) -> Result<json> {
    if (body["BillPeriod"] != "2026-04") return Fail(std::string("down"));
    return page(1, 1);
  });
  ListSplitBillDetailInput range{.BillPeriod = "2026-04", .EndPeriod = "2026-06"};
  auto failed = NewService(months)->ListSplitBillDetail(Ctx::Background(), &range);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "billing: period 2026-05: ListSplitBillDetail (offset=0): billing.list_split_bill_detail: down");
}

// An answer read from its text comes out as the same answer read as a JSON
// object does: the same rows and totals, or the same error.
TEST(ListSplitBillDetail, AnAnswerReadFromItsTextReadsAsItsObject) {
  // Covers well-formed answers, null or absent parts, keys in another case, a repeated key,
  // escaped characters in keys and values, unknown fields, and values of the wrong type. The
  // expected outcome is not written down here; what counts is that both ways of reading agree, on
  // errors as well as on rows.
  const std::string answers[] = {
      R"({"ResponseMetadata":{"RequestId":"r1","Action":"ListSplitBillDetail"},)"
      R"("Result":{"Total":2,"Limit":300,"List":[{"BillDetailId":"a","PayableAmount":"1.50","Count":"3"},)"
      R"({"BillDetailId":"b","Product":"zarn_house","SplitItemID":"ep-1"}]}})",
      R"({"Result":null})",
      R"({})",
      R"({"result":{"total":1,"list":[{"billdetailid":"folded"}]}})",
      R"({"Result":{"List":[{"BillDetailId":"first"}],"List":[{"BillDetailId":"last"}],"Total":1}})",
      R"({"Result":{"Total":-1,"List":[{"Bill\u0044etailId":"escaped key","Unit":"\u00e9\n"}]}})",
      R"({"Result":{"List":null,"Total":0}})",
      R"({"Result":{"Extra":{"a":[1,2.5,{"b":null}],"c":true},"List":[{"Other":false,"BillDetailId":"z"}],"Total":1}})",
      R"({"Result":{"Total":"3","List":[]}})",
      R"({"Result":{"List":[{"BillDetailId":"a"},{"BillDetailId":5}]}})",
      R"({"Result":{"Total":1.5,"List":[]}})",
      R"({"Result":[]})",
      R"({"Result":{"List":{"BillDetailId":"a"}}})",
  };
  ListSplitBillDetailInput in{.BillPeriod = "2026-05"};
  for (const auto& text : answers) {
    SCOPED_TRACE(text);
    // The reference run: the text is parsed first and the service gets the finished object. Its
    // result is compared with both runs below.
    auto tree = std::make_shared<apis::ScriptedInvoker>();
    auto parsed = jsonx::Parse(text);
    ASSERT_TRUE(parsed);
    tree->Always(kTarget, Result<json>(*parsed));
    auto want = NewService(tree)->ListSplitBillDetail(Ctx::Background(), &in);
    // Handed over as its text, or as the object only, as the client does
    // under --debug.
    for (bool as_text : {true, false}) {
      auto texts = std::make_shared<apis::ScriptedInvoker>();
      texts->OnText(kTarget, text).HandsText(as_text);
      auto got = NewService(texts)->ListSplitBillDetail(Ctx::Background(), &in);
      // Both runs must succeed or fail alike before either result is opened, since reading the
      // value of a failed one would be invalid.
      ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << (got ? "" : got.error().Text());
      if (want) {
        EXPECT_EQ(asJSON(*got), asJSON(*want));
      } else {
        EXPECT_EQ(got.error().Text(), want.error().Text());
      }
      // No answer here fills a page, so one call is enough and its request can be compared
      // directly.
      ASSERT_EQ(texts->Calls().size(), 1u);
      EXPECT_TRUE(texts->Calls().front().for_text) << "the answer is asked for as text";
      EXPECT_EQ(texts->Bodies(kTarget).front(), tree->Bodies(kTarget).front()) << "the same request";
    }
  }
}

// Holds every call until `enough` calls have been in flight at once (or
// all `expected` calls have come), recording the most seen together.
struct Gate {
  // Guards the counters below, which the service's worker threads change at the same time.
  std::mutex mu;
  std::condition_variable cv;
  // `arrived` and `most` only grow, which keeps the wait condition true once it has been met;
  // `in_flight` falls again as calls leave.
  int in_flight = 0, arrived = 0, most = 0;
  int enough = 0, expected = 0;

  Result<json> Pass(const json& answer) {
    std::unique_lock lock(mu);
    ++arrived;
    most = std::max(most, ++in_flight);
    // This arrival may be the one the waiting calls need, so they are woken to check the condition
    // again.
    cv.notify_all();
    // Waiting gives up the lock so that further calls can enter. With enough = 4 the first three
    // calls block, the fourth raises `most` to 4 and all go on; later calls pass straight through.
    // The 20 second limit turns too little concurrency into a failed check instead of a hang.
    cv.wait_for(lock, 20s, [&] { return most >= enough || arrived >= expected; });
    --in_flight;
    return answer;
  }
};

TEST(ListSplitBillDetail, AtMostFourResourcesAndEveryMonthOfOneTogether) {
  // Six keys against a cap of four: the gate opens when four calls overlap, and the last two
  // resources follow as places become free.
  Gate resources{.enough = 4, .expected = 6};
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // Empty pages keep each resource to one call, so `arrived` counts resources.
  inv->AlwaysCall(kTarget, [&](const Ctx&, const json&) { return resources.Pass(page(0, 0)); });
  ListSplitBillDetailInput in{.BillPeriod = "2026-05",
                              .APIKeySIDs = {"s1", "s2", "s3", "s4", "s5", "s6"}};
  auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(resources.most, 4);
  EXPECT_EQ(resources.arrived, 6);

  // Five months of one resource must all overlap. That is more than four, which shows that the cap
  // applies to resources and not to months.
  Gate months{.enough = 5, .expected = 5};
  auto inv2 = std::make_shared<apis::ScriptedInvoker>();
  inv2->AlwaysCall(kTarget, [&](const Ctx&, const json&) { return months.Pass(page(0, 0)); });
  ListSplitBillDetailInput range{.BillPeriod = "2026-01", .EndPeriod = "2026-05"};
  ASSERT_TRUE(NewService(inv2)->ListSplitBillDetail(Ctx::Background(), &range));
  EXPECT_EQ(months.most, 5);
}

TEST(ListSplitBillDetail, AnOutputFileTakesTheRows) {
  testutil::TempDir dir;
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // The characters <, & and > are there to show how the file escapes them.
  inv->On(kTarget, json::parse(R"({"Result":{"Total":2,"List":[{"ConfigName":"<a&b>"},{"BillDetailId":"d2"}]}})"));
  // The blanks around the path must be trimmed; the output names the trimmed path, and the file is
  // read back from there.
  ListSplitBillDetailInput in{.BillPeriod = "2026-05", .OutputFile = " " + dir.Join("bills.json") + " "};
  auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  // "items" is null, not [], once the rows have gone to the file, while "returned" still counts
  // them.
  EXPECT_EQ(asJSON(*out), (json{{"items", nullptr},
                                {"total_records", 2},
                                {"returned", 2},
                                {"is_truncated", false},
                                {"output_file", dir.Join("bills.json")}}));
  EXPECT_EQ(dir.ReadFile("bills.json"),
            "{\n  \"items\": [\n    {\n      \"ConfigName\": \"\\u003ca\\u0026b\\u003e\"\n    },\n    {\n"
            "      \"BillDetailId\": \"d2\"\n    }\n  ],\n  \"total_records\": 2,\n  \"returned\": 2,\n"
            "  \"is_truncated\": false\n}");
  struct stat st{};
  ASSERT_EQ(::stat(dir.Join("bills.json").c_str(), &st), 0);
  // Billing data must be readable and writable by its owner alone. The mask drops the file type
  // bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A missing folder is refused before any call.
  auto inv2 = std::make_shared<apis::ScriptedInvoker>();
  ListSplitBillDetailInput missing{.BillPeriod = "2026-05", .OutputFile = dir.Join("no/such/bills.json")};
  auto failed = NewService(inv2)->ListSplitBillDetail(Ctx::Background(), &missing);
  ASSERT_FALSE(failed);
  // Only the start of the message is fixed: the flag, the path and the operation that failed.
  EXPECT_TRUE(failed.error().Text().starts_with("--output " + dir.Join("no/such/bills.json") + ": WriteSensitiveFile "))
      << failed.error().Text();
}

// 3001 rows need 11 pages, which a printed listing would refuse at its cap of 10. With an output
// file the cap is 1000 pages, so the fetch goes ahead.
TEST(ListSplitBillDetail, AnOutputFileRaisesTheCap) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // The empty page ends the fetch despite the stated total, leaving 0 of 3001 rows. The listing is
  // truncated without any piece being reported as failed.
  inv->On(kTarget, page(0, 3001));
  testutil::TempDir dir;
  ListSplitBillDetailInput in{.BillPeriod = "2026-05", .OutputFile = dir.Join("f.json")};
  auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(out->PartialFailures.empty()) << "1000 pages hold 3001 rows";
  EXPECT_EQ(out->TotalRecords, 3001);
  EXPECT_TRUE(out->IsTruncated) << "the server sent fewer rows than its total";
}

// Rows that go to a file are written as their pages come, in the listing's
// order (resource, month, page) although the pieces run at once: a piece
// ahead of its turn holds a page and waits, and the file holds what the
// printed listing holds. The first piece is the slowest here.
TEST(ListSplitBillDetail, AnOutputFileTakesThePagesInOrderAsTheyCome) {
  // Guards `calls` and `most_ahead`, which the answering function touches from several threads.
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> calls;  // per piece, "item/month"
  int most_ahead = 0;                // the most calls of any other piece while the first waited
  auto answer = [&](const Ctx&, const json& req) -> Result<json> {
    const std::string piece = req.value("SplitItemID", "") + "/" + req.value("BillPeriod", "");
    const int64_t offset = req.value("Offset", int64_t{0});
    std::unique_lock lock(mu);
    ++calls[piece];
    cv.notify_all();
    // The first call of the first piece is held until all six pieces have called and the other
    // five have made two calls each, or until 20 seconds pass.
    if (piece == "e1/2026-01" && offset == 0) {
      // Every other piece gets as far as it will before its turn.
      cv.wait_for(lock, 20s, [&] { return calls.size() == 6 && std::all_of(calls.begin(), calls.end(), [](auto& c) {
                                     return c.first == "e1/2026-01" || c.second >= 2;
                                   }); });
      // The lock is released during the pause so that a piece reading too far ahead could make its
      // third call and be counted. Sleeping with the lock held would block that call and hide it.
      lock.unlock();
      std::this_thread::sleep_for(200ms);
      lock.lock();
      for (const auto& [name, n] : calls) {
        if (name != "e1/2026-01") most_ahead = std::max(most_ahead, n);
      }
    }
    // Two full pages and a short one, each row named by its piece.
    const int n = offset < 600 ? 300 : 5;
    json rows = json::array();
    for (int i = 0; i < n; ++i) rows.push_back({{"BillDetailId", piece + "/" + std::to_string(offset + i)}});
    json result = {{"List", rows}};
    // Two pages of 300 and one of 5 make 605 rows; as on the platform side of the paging test,
    // only the first page states the total.
    if (offset == 0) result["Total"] = 605;
    return json{{"Result", result}};
  };
  ListSplitBillDetailInput in{.BillPeriod = "2026-01", .EndPeriod = "2026-03", .EndpointIDs = {"e1", "e2"}};

  auto printed_inv = std::make_shared<apis::ScriptedInvoker>();
  printed_inv->AlwaysCall(kTarget, [&](const Ctx& ctx, const json& req) {
    json r = req;
    // The renamed piece never equals "e1/2026-01", so the printed run skips the hold and serves as
    // the reference.
    r["SplitItemID"] = "p" + req.value("SplitItemID", "");  // no waiting for the printed run
    return answer(ctx, r);
  });
  auto printed = NewService(printed_inv)->ListSplitBillDetail(Ctx::Background(), &in);
  ASSERT_TRUE(printed) << printed.error().Text();
  // The printed run left six entries under its own names. Kept, they would push the map past six
  // and the hold would wait out its full time.
  calls.clear();

  testutil::TempDir dir;
  in.OutputFile = dir.Join("bills.json");
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->AlwaysCall(kTarget, answer);
  auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  // A piece can hold one page and have the next one fetched, which makes two calls. The third page
  // has to wait until the pieces before it have been written.
  EXPECT_EQ(most_ahead, 2) << "a piece ahead of its turn reads one page more than it holds, then waits";
  EXPECT_EQ(out->Returned, 6 * 605);
  EXPECT_EQ(out->TotalRecords, 6 * 605);

  const json file = json::parse(dir.ReadFile("bills.json"));
  ASSERT_EQ(file["items"].size(), 6u * 605u);
  // Runs on through all the loops, so a row out of place in any piece shows up at its position in
  // the whole file, up to 3630 rows.
  size_t at = 0;
  for (const char* item : {"e1", "e2"}) {
    for (const char* month : {"2026-01", "2026-02", "2026-03"}) {
      for (int row = 0; row < 605; ++row, ++at) {
        ASSERT_EQ(file["items"][at]["BillDetailId"], std::string(item) + "/" + month + "/" + std::to_string(row)) << at;
      }
    }
  }
  json printed_file = asJSON(*printed);
  for (auto& row : printed_file["items"]) row["BillDetailId"] = row["BillDetailId"].get<std::string>().substr(1);
  printed_file.erase("items");
  json rest = file;
  rest.erase("items");
  EXPECT_EQ(rest, printed_file) << "the rest of the record is the printed listing's";
}

// A listing that fails leaves no file, also when its rows had started to
// go there.
TEST(ListSplitBillDetail, AFailedListingLeavesNoFile) {
  testutil::TempDir dir;
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->AlwaysCall(kTarget, [&](const Ctx&, const json& req) -> Result<json> {
    // The third page fails, after two full pages have been fetched.
    if (req.value("Offset", int64_t{0}) == 600) return Fail(Error::New("the peer hung up"));
    // Without a total nothing stops the fetch up front, and starting the ids at the offset makes
    // each page differ from the last. Repeated ids would look like a page served again and end the
    // listing before the failure.
    return page(300, std::nullopt, static_cast<int>(req.value("Offset", int64_t{0})));
  });
  ListSplitBillDetailInput in{.BillPeriod = "2026-05", .OutputFile = dir.Join("bills.json")};
  auto out = NewService(inv)->ListSplitBillDetail(Ctx::Background(), &in);
  ASSERT_FALSE(out);
  // One month of one resource needs no telling apart, so the error has neither a resource nor a
  // period prefix. The offset names the page that failed.
  EXPECT_EQ(out.error().Text(), "ListSplitBillDetail (offset=600): billing.list_split_bill_detail: the peer hung up");
  EXPECT_EQ(dir.ReadFile("bills.json"), "");
  std::error_code ec;
  // The folder must be empty, which rules out a leftover under a temporary name as well as the
  // target itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path(), ec), {}), 0) << "no scratch file is left";
}

}  // namespace
}  // namespace zarn::billing
