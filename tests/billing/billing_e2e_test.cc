// `billing list` of the built binary in a signed-in HOME, against a fake
// gateway whose billing route can hold its answers and a fake endpoint
// listing: months and resources in flight together, paging under the cap,
// windows, the output file, the --mine scopes and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using fake::kJSON;

// The end of the expected warning, matched byte for byte right after the list of periods, so the
// column spacing and the final newline count.
constexpr const char* kWarnAdvice =
    "Don't sum the returned items as the total. Pick what you actually need:\n"
    "  • Want full row-level detail   → re-run with --output FILE     (lands JSON to disk; stdout shows metadata "
    "only)\n";

// Sets no status, so an error body sent through here goes out with the same status as a good page.
fake::Reply answer(const json& body) { return fake::Reply{.headers = kJSON, .body = body.dump()}; }

// A page of `n` rows named "<tag>-<i>" with an optional total.
json billPage(const std::string& tag, int n, std::optional<int64_t> total, int from = 0) {
  // `from` lets successive pages number their rows on without a gap: from 2700 with n 300 gives
  // the tags 2700 to 2999.
  json rows = json::array();
  for (int i = from; i < from + n; ++i) rows.push_back({{"BillDetailId", tag + "-" + std::to_string(i)}});
  json result = {{"List", rows}};
  // With no total the key is left out altogether, not sent as null or zero.
  if (total) result["Total"] = *total;
  return {{"Result", result}};
}

// Prefixes each command line with the subcommand and names the one billing route the tests script.
// The 60 second limit leaves room for a handler that holds its answer for the full 20 seconds, so
// such a run can still end and report through its assertions.
class BillingListTest : public fixtures::GatewayTest {
 protected:
  BillingListTest() { time_limit_ = 60s; }

  e2e::RunResult List(std::vector<std::string> args) {
    args.insert(args.begin(), {"billing", "list"});
    return Run(std::move(args));
  }

  fake::Route& Bills() { return On("ListSplitBillDetail"); }
};

TEST_F(BillingListTest, FourMonthsInMonthOrderThoughTheFirstAnswersLast) {
  // Requests may be handled at the same time, so the counter is touched only under this mutex.
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  Bills().Times(4).Handle([&](const fake::Request& req) {
    const std::string month = json::parse(req.body)["BillPeriod"];
    std::unique_lock lock(mu);
    // November is held until the other three months have been answered; waiting releases the lock
    // so that they can get through. November counts itself only afterwards, so 3 means exactly the
    // others. After 20 seconds it answers anyway, and the run does not hang.
    if (month == "2025-11") cv.wait_for(lock, 20s, [&] { return answered == 3; });
    ++answered;
    cv.notify_all();
    return answer(billPage(month, 1, 1));
  });
  auto r = List({"--start", "2025-11", "--end", "2026-02"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Each month brings one row and a Total of 1, so both counts are sums over four months.
  // Comparing parsed JSON ignores key order and spacing, but the order of the items still counts.
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"items":[{"BillDetailId":"2025-11-0"},{"BillDetailId":"2025-12-0"},
      {"BillDetailId":"2026-01-0"},{"BillDetailId":"2026-02-0"}],"total_records":4,"returned":4,"is_truncated":false})"));
  // Requests arrive in no fixed order, so they are filed by month. With BillPeriod taken out, the
  // remaining bodies can all be compared with one literal.
  std::map<std::string, json> by_month;
  for (json body : Sent("ListSplitBillDetail")) {
    const std::string month = body["BillPeriod"];
    body.erase("BillPeriod");
    by_month[month] = body;
  }
  // A month asked twice would overwrite its own entry and leave fewer than four.
  ASSERT_EQ(by_month.size(), 4u);
  // The platform client names the profile's project as every action's.
  for (const auto& [month, body] : by_month) {
    // The whole body is compared, so an added field fails too: a first page carries NeedRecordNum
    // and no Offset.
    EXPECT_EQ(body, json::parse(R"({"Product":["zarn_house","zarn_open_weights","Orlim-picture-gen","Orlim-Olvista",
        "orl_research","zarn_xa_partner","zarn_xb_partner"],"Project":["default"],"Limit":300,"NeedRecordNum":1,
        "ProjectName":"default"})"))
        << month;
  }
  EXPECT_NE(r.err.find("--project not set; defaulting to profile project \"default\""), std::string::npos) << r;
}

TEST_F(BillingListTest, RefusalsExitTwoWithNothingOnStandardOutput) {
  // Each case sits just past a rule: January 2025 to January 2027 is 25 months counting both ends,
  // one over the limit, and the key is 15 characters long, prefix included.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--start", "2025-01", "--end", "2027-01"},
       "billing: range 2025-01..2027-01 exceeds 24 months (halv spec limits BillPeriod to within 24 months)"},
      {{"--start", "2026-05", "--apikey", "zarn-123456789a"},
       "--apikey value too short (got 15 chars, expect a full zarn-* secret); pass --apikey-sid <apikey-...> "
       "directly if you only have the SID"},
      {{"--start", "2026-05", "--day", "2026-05-07"},
       "billing: --day requires --interval=day or --interval=detail (ExpenseDate is ignored on monthly aggregate)"},
  };
  for (const auto& [args, message] : cases) {
    auto r = List(args);
    EXPECT_EQ(r.exit_code, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::EnvelopeError(r).value("type", ""), "validation") << r;
    EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""), message) << r;
  }
  // The server is shared by all the cases, so this shows that none of them reached the gateway
  // before being refused.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(BillingListTest, ATotalBeyondTheCapPrintsNoRowsAndWarns) {
  // 3001 rows at 300 a page need 11 pages, one over the cap of 10. The total comes with the first
  // page, whose 300 rows are then dropped rather than shown as a partial result.
  Bills().Respond(200, billPage("m", 300, 3001).dump(), kJSON);
  auto r = List({"--start", "2026-05"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  // Here the list is empty, not null; null is what standard output shows when the rows go to a
  // file.
  EXPECT_EQ(out["items"], json::array());
  EXPECT_EQ(out["total_records"], 3001);
  EXPECT_EQ(out["returned"], 0);
  EXPECT_EQ(out["is_truncated"], true);
  ASSERT_EQ(out["partial_failures"].size(), 1u);
  // The text is taken from standard output and reused in the expected warning, so both places must
  // give the same reason.
  const std::string reason = out["partial_failures"][0]["reason"];
  EXPECT_TRUE(reason.starts_with("preflight: 3001 total rows would need 11 pages (cap=10, 3000 rows).")) << reason;
  EXPECT_NE(r.err.find("\n[WARN] truncated/sample data — returned 0 of 3001 total rows (is_truncated=true)\n"
                       "  - period=2026-05: " + reason + "\n\n" + kWarnAdvice),
            std::string::npos)
      << r;
}

TEST_F(BillingListTest, ThreeThousandRowsInTenPagesAndAWindowedSample) {
  int pages = 0;
  // Only a request with NeedRecordNum is told the total. Rows are numbered by order of arrival
  // through an unguarded counter, which relies on the pages of one month being requested one after
  // another.
  Bills().Times(10).Handle([&](const fake::Request& req) {
    const json body = json::parse(req.body);
    return answer(billPage("r", 300, body.contains("NeedRecordNum") ? std::optional<int64_t>(3000) : std::nullopt,
                           300 * pages++));
  });
  auto r = List({"--start", "2026-05", "--project="});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["returned"], 3000);
  EXPECT_EQ(out["items"].size(), 3000u);
  // The last row of the tenth page, which shows that the pages were joined in order and none was
  // lost.
  EXPECT_EQ(out["items"][2999]["BillDetailId"], "r-2999");
  EXPECT_EQ(out["is_truncated"], false);
  EXPECT_FALSE(out.contains("partial_failures"));
  EXPECT_EQ(r.err.find("[WARN]"), std::string::npos);
  // Offsets count rows, not pages: the tenth page starts at 9 × 300.
  EXPECT_EQ(Sent("ListSplitBillDetail").back()["Offset"], 2700);

  Bills().Respond(200, billPage("w", 10, 100).dump(), kJSON);
  auto w = List({"--start", "2026-05", "--project=", "--limit", "10"});
  ASSERT_EQ(w.exit_code, 0) << w;
  const json sample = json::parse(w.out);
  // A window the user asked for still counts as a sample: 10 of 100 rows is reported as a partial
  // failure with a warning, yet the exit code is 0.
  EXPECT_EQ(sample["limit"], 10);
  EXPECT_EQ(sample["partial_failures"], json::parse(R"([{"period":"2026-05","total":100,"returned":10,
      "reason":"windowed sample (limit=10, offset=0); returned 10 of 100 rows"}])"));
  EXPECT_NE(w.err.find("[WARN] truncated/sample data — returned 10 of 100 total rows"), std::string::npos) << w;
}

TEST_F(BillingListTest, AnOutputFileTakesTheRowsAndAnAPIKeySplitSendsTheCodes) {
  testutil::TempDir dir;
  Bills().Respond(200, billPage("f", 2, 2).dump(), kJSON);
  const std::string path = dir.Join("bills.json");
  auto r = List({"--start", "2026-05", "--output", path, "--split-dim", "apikey"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // With the rows in the file, items is null here and only the counts and the path remain.
  EXPECT_EQ(json::parse(r.out),
            (json{{"items", nullptr}, {"total_records", 2}, {"returned", 2}, {"is_truncated", false}, {"output_file", path}}));
  const json file = json::parse(dir.ReadFile("bills.json"));
  EXPECT_EQ(file["items"].size(), 2u);
  EXPECT_FALSE(file.contains("output_file"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The field is a string holding JSON, not an object, so key order matters. It has one entry for
  // each of the seven default products, in sorted order.
  EXPECT_EQ(Sent("ListSplitBillDetail").at(0)["SplitDimension"],
            R"({"Orlim-Olvista":"apikey_id","Orlim-picture-gen":"apikey_id","orl_research":"apikey_id",)"
            R"("zarn_house":"apikey_id","zarn_open_weights":"apikey_id","zarn_xa_partner":"apikey_id",)"
            R"("zarn_xb_partner":"apikey_id"})");
}

TEST_F(BillingListTest, MineEndsWithTheFailedResource) {
  On("ListEndpoints").Respond(200, R"({"Result":{"TotalCount":2,"Items":[{"Id":"ep-1"},{"Id":"ep-2"}]}})", kJSON);
  // One month for two endpoints makes two requests. The failure differs from a page only in its
  // body, so the command must find it there.
  Bills().Times(2).Handle([&](const fake::Request& req) {
    if (json::parse(req.body)["SplitItemID"] == "ep-2") {
      return answer(json::parse(fixtures::PlatformError("InternalError", "billing down", "r")));
    }
    return answer(billPage("ep-1", 1, 1));
  });
  auto r = List({"--start", "2026-05", "--mine"});
  EXPECT_EQ(r.exit_code, 1) << r;
  // The row fetched for the other endpoint is not printed: one failed resource fails the whole
  // run, with exit code 1 rather than the 2 of a refusal.
  EXPECT_EQ(r.out, "");
  const std::string message = e2e::EnvelopeError(r).value("message", "");
  EXPECT_TRUE(message.starts_with("billing: resource ep-2: ListSplitBillDetail (offset=0): "
                                  "billing.list_split_bill_detail: "))
      << r;
  EXPECT_EQ(Sent("ListEndpoints").at(0)["TagFilters"],
            json::parse(R"([{"Key":"sys:zarn:createdBy","Values":["IAMUser/42/alice"]}])"));
}

TEST_F(BillingListTest, MineKeepsFourResourcesInFlightAndEachResourcesMonthsTogether) {
  // Six endpoints are more than the four allowed at once, so the limit has something to hold back;
  // two months each make the 12 requests.
  On("ListEndpoints")
      .Respond(200, R"({"Result":{"TotalCount":6,"Items":[{"Id":"ep-1"},{"Id":"ep-2"},{"Id":"ep-3"},{"Id":"ep-4"},
          {"Id":"ep-5"},{"Id":"ep-6"}]}})", kJSON);
  std::mutex mu;
  std::condition_variable cv;
  int most_resources = 0, timed_out = 0;
  // months_arrived only grows and decides when an endpoint may be answered; pending falls again
  // with each answer and shows who is in flight now.
  std::map<std::string, int> months_arrived, pending;
  // Counts endpoints, not requests, with something unanswered. Call it with the mutex held.
  auto busy = [&] {
    return static_cast<int>(std::count_if(pending.begin(), pending.end(), [](const auto& p) { return p.second > 0; }));
  };
  // No endpoint's month is answered before both of its months are here, and
  // nothing before four endpoints have been in flight together.
  Bills().Times(12).Handle([&](const fake::Request& req) {
    const std::string ep = json::parse(req.body)["SplitItemID"];
    std::unique_lock lock(mu);
    ++months_arrived[ep];
    ++pending[ep];
    // A high-water mark, so once four is reached the fifth and sixth endpoints wait only for their
    // own two months.
    most_resources = std::max(most_resources, busy());
    cv.notify_all();
    // A month answered only after the wait ran out means the resource's
    // months were not in flight together.
    if (!cv.wait_for(lock, 20s, [&] { return months_arrived[ep] == 2 && most_resources >= 4; })) ++timed_out;
    // Lowered before the reply leaves, so an endpoint started because of this answer is not
    // counted together with the one that has just finished.
    --pending[ep];
    return answer(billPage(ep, 1, 1));
  });
  auto r = List({"--start", "2026-04", "--end", "2026-05", "--mine", "--project="});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The gate needs at least four to open without a timeout; equality also shows that a fifth was
  // never in flight beside them.
  EXPECT_EQ(most_resources, 4);
  EXPECT_EQ(timed_out, 0) << "each endpoint's two months in flight together";
  EXPECT_EQ(json::parse(r.out)["returned"], 12);
  EXPECT_NE(r.err.find("--mine: querying 6 endpoints; subscription/account-level bills (e.g. Vevud Iviv) excluded\n"),
            std::string::npos)
      << r;
}

TEST_F(BillingListTest, TracedMonthsWhoseAnswersNestAsDeepAsTheParserTakesAllComeBack) {
  // Every month's request runs on a fan-out helper, whose stack is small,
  // and --debug traces each answer whole: a value nested 10,000 levels (the
  // parser's limit), in the Result and in a row, must take no stack by the
  // level, and is traced as it came, its secret masked.
  constexpr int kMonths = 6;
  // The levels already around each value are taken off: two for the envelope and the Result, and
  // two more for the list and the row.
  const int result_levels = 10000 - 2, row_levels = 10000 - 4;  // below the envelope, the Result, the list, the row
  const std::string deep = std::string(result_levels, '[') + std::string(result_levels, ']');
  std::string extra, extra_traced, close;
  // Builds all levels but the innermost, which the two lines after the loop add with the secret
  // inside.
  for (int i = 0; i < row_levels - 1; ++i) {
    extra += R"({"Token":)";
    close += "}";
  }
  // Must come before the next line, which closes `extra` itself. The mask keeps the first three
  // and last four characters.
  extra_traced = extra + R"({"Token":"abc***ghij"})" + close;
  extra += R"({"Token":"abcdefghij"})" + close;
  // One template gives both the answer sent and the trace expected; only the row's nested value
  // differs.
  auto page = [&](const std::string& month, const std::string& row_extra) {
    return R"({"Result":{"Deep":)" + deep + R"(,"List":[{"BillDetailId":")" + month + R"(-0","Extra":)" + row_extra +
           R"(}],"Total":1}})";
  };
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, timed_out = 0;
  Bills().Times(kMonths).Handle([&](const fake::Request& req) {
    const std::string month = json::parse(req.body)["BillPeriod"];
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // Answered once every month is in flight: all but one on helpers.
    if (!cv.wait_for(lock, 20s, [&] { return arrived == kMonths; })) ++timed_out;
    return fake::Reply{.headers = kJSON, .body = page(month, extra)};
  });
  auto r = List({"--start", "2025-12", "--end", "2026-05", "--debug"});
  // The traces are very large, so a failure prints only the last 2000 bytes; the min keeps the
  // start from going below zero when there are fewer.
  ASSERT_EQ(r.exit_code, 0) << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 2000));
  EXPECT_EQ(timed_out, 0) << "every month in flight together";
  // The deep values appear in the trace but not in the printed rows, which keep only their ids.
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"items":[{"BillDetailId":"2025-12-0"},{"BillDetailId":"2026-01-0"},
      {"BillDetailId":"2026-02-0"},{"BillDetailId":"2026-03-0"},{"BillDetailId":"2026-04-0"},
      {"BillDetailId":"2026-05-0"}],"total_records":6,"returned":6,"is_truncated":false})"));
  for (const char* month : {"2025-12", "2026-01", "2026-02", "2026-03", "2026-04", "2026-05"}) {
    // The text is anchored by the status line before it and the newline after it, so a shortened
    // or reformatted trace does not match.
    EXPECT_NE(r.err.find(" status=200\n" + page(month, extra_traced) + "\n"), std::string::npos) << month;
  }
  EXPECT_EQ(r.err.find("abcdefghij"), std::string::npos);
}

TEST_F(BillingListTest, AnUnresolvedKeyShowsOnlyItsLastFourCharacters) {
  // A successful answer with no SID in it is what makes the key unresolved.
  On("OpenGetApiKeySID").Respond(200, R"({"Result":{}})", kJSON);
  auto r = List({"--start", "2026-05", "--apikey", "zarn-secretsecret9876"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  const std::string message = e2e::EnvelopeError(r).value("message", "");
  EXPECT_TRUE(message.starts_with("zarnbff couldn't resolve API key (...9876) for your account.\n")) << r;
  // Searches for more than the four characters the message may show, so the permitted ending does
  // not trip it.
  EXPECT_EQ(r.err.find("secret9876"), std::string::npos) << r;
}

}  // namespace
}  // namespace zarn
