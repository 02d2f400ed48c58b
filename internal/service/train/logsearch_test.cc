/*
 * Pins down the log helpers from the smallest piece up: value conversions, query and window
 * building, entry projection, the page loop, the result file and the topic check. The paging tests
 * call pageTopic directly with fake searches, while the file tests go through a whole service
 * whose job lookup and log client are scripted. Each scripted search hands out its pages in
 * request order and keeps the requests, so a test can check both what came back and what was
 * asked.
 */
#include "internal/service/train/logsearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/files/files.h"
#include "base/reflect/value.h"
#include "internal/apis/testing_fakes.h"
#include "tests/common/temp_dir.h"

namespace zarn::train {
namespace {

using nlohmann::json;

TEST(LogValues, ConversionsReadEachKindOfValueAndNeverFail) {
  // One input with the result expected from each of the five conversions; an empty `value` stands
  // for an entry that lacks the field.
  struct Case {
    const char* name;
    std::optional<json> value;
    int64_t atoi, int_any;
    double atof, float_any;
    std::string str;
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // The two integer readers part ways on floating numbers: atoiSafe gives 0 even for 1e6, whose
  // text form is "1e+06", while intFromAny cuts the number itself, so 2.75 gives 2 and 1e30 clamps
  // to the maximum. Whole-number text too large for 64 bits clamps in both.
  const Case cases[] = {
      {"missing", std::nullopt, 0, 0, 0, 0, ""},
      {"padded text", json(" 12 "), 12, 12, 12, 12, " 12 "},
      {"word", json("abc"), 0, 0, 0, 0, "abc"},
      {"float number", json(2.75), 0, 2, 2.75, 2.75, "2.75"},
      {"negative float cut toward zero", json(-2.75), 0, -2, -2.75, -2.75, "-2.75"},
      {"large number in exponent form", json(1e6), 0, 1000000, 1e6, 1e6, "1e+06"},
      {"integer number", json(7), 7, 7, 7, 7, "7"},
      {"infinite text", json("Inf"), 0, 0, 0, 0, "Inf"},
      {"negative infinite text", json("-Infinity"), 0, 0, 0, 0, "-Infinity"},
      {"not a number text", json("NaN"), 0, 0, 0, 0, "NaN"},
      {"float overflowing to infinity", json("1e400"), 0, 0, 0, 0, "1e400"},
      {"integer text beyond the range", json("99999999999999999999"), max, max, 1e20, 1e20, "99999999999999999999"},
      {"negative integer text beyond the range", json("-99999999999999999999"), min, min, -1e20, -1e20,
       "-99999999999999999999"},
      {"float number beyond the range", json(1e30), 0, max, 1e30, 1e30, "1e+30"},
      {"boolean", json(true), 0, 0, 0, 0, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing value reaches the converters as a null pointer, which they must read as zero or
    // empty text.
    const json* v = c.value ? &*c.value : nullptr;
    EXPECT_EQ(atoiSafe(v), c.atoi);
    EXPECT_EQ(intFromAny(v), c.int_any);
    // Exact comparison also guards against NaN: a NaN let through would equal nothing, itself
    // included, and fail the row.
    EXPECT_EQ(atofSafe(v), c.atof);
    EXPECT_EQ(floatFromAny(v), c.float_any);
    EXPECT_EQ(strFromAny(v), c.str);
  }
}

TEST(LogValues, TimesAreWholeSecondsInUTCAndEmptyWhenNotPositive) {
  // The fractions are there to be dropped: 1500 ms is one second past the epoch, and the 999 ms at
  // the end of the float must not round the time up to 22:13:21.
  const json ms_text("1500"), zero_text("0"), number(1700000000999.0), negative(-5), word("x"), boolean(true);
  EXPECT_EQ(timeFromLQS(&ms_text), "1970-01-01T00:00:01Z");
  EXPECT_EQ(timeFromLQS(&number), "2023-11-14T22:13:20Z");
  EXPECT_EQ(timeFromLQS(&zero_text), "");
  EXPECT_EQ(timeFromLQS(&negative), "");
  EXPECT_EQ(timeFromLQS(&word), "");
  EXPECT_EQ(timeFromLQS(&boolean), "");
  EXPECT_EQ(timeFromLQS(nullptr), "");
}

TEST(LogQueries, FiltersAreJoinedAndTheContentTermIsQuoted) {
  // A raw query replaces the other filters altogether; step, phase and sample id are ignored
  // beside it.
  EXPECT_EQ(buildLQSQuery("  level:error ", 3, "train", "s1"), "level:error");
  // Step 0 and a blank phase count as not given, and with no filter left the query falls back to
  // "*", since it must not be empty.
  EXPECT_EQ(buildLQSQuery("", 0, " ", ""), "*");
  EXPECT_EQ(buildLQSQuery("", 20, " eval ", " smpl-1 "), "step:20 AND phase:eval AND sample_id:smpl-1");
  EXPECT_EQ(customLogQuery("g", "a\"b"), "function_name:g AND content:\"a\\\"b\"");
  // Backslash, line feed, tab and control bytes are escaped inside the quotes, while the non-ASCII
  // characters pass through unchanged.
  EXPECT_EQ(customLogQuery("", "路径\\\n\t\x01"), "content:\"路径\\\\\\n\\t\\x01\"");
  EXPECT_EQ(customLogQuery(" ", ""), "*");
}

TEST(LogQueries, TheWindowReadsDurationsAndRefusesDays) {
  auto def = resolveTimeWindow("");
  ASSERT_TRUE(def);
  // 30 days × 86,400 s × 1000 = 2,592,000,000 ms, the same span as the 720h below.
  EXPECT_EQ(def->second - def->first, 2'592'000'000);
  auto hours = resolveTimeWindow(" 720h ");
  ASSERT_TRUE(hours);
  EXPECT_EQ(hours->second - hours->first, 2'592'000'000);
  // A negative duration is accepted and puts the start after the end: 90 minutes is 5,400,000 ms,
  // here with a minus sign.
  auto negative = resolveTimeWindow("-1h30m");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->second - negative->first, -5'400'000);
  EXPECT_EQ(resolveTimeWindow("30d").error().Text(), "--since: invalid duration \"30d\" (use 30m / 2h / 24h)");
}

TEST(LogProjection, SummaryAndFullFormsReadTheEntry) {
  // The nested fields hold JSON as text, as a log entry carries them, so the projection has to
  // parse them a second time; "sample" is deliberately not JSON.
  const json entry = {{"step", " 12 "},
                      {"sample_id", "smpl-1"},
                      {"phase", "train"},
                      {"status", "ok"},
                      {"reward", "abc"},
                      {"__time__", "0"},
                      {"metrics", R"({"system/rollout/prompt_tokens":"30","system/advantages/advantage":"NaN",
                                     "system/timing/rollout_duration_seconds":1.5})"},
                      {"sample", "not json"},
                      {"trajectory", R"([1,"<a>"])"},
                      {"reward_details", "null"}};
  // The summary still parses the metrics to fill its counters, but leaves the heavy fields null.
  // Text that is no number, such as the reward "abc" or the advantage "NaN", reads as 0.
  const TrajectoryEntry summary = projectEntry(entry, false);
  EXPECT_EQ(summary.Step, 12);
  EXPECT_EQ(summary.Reward, 0);
  EXPECT_EQ(summary.Time, "");
  EXPECT_EQ(summary.PromptTokens, 30);
  EXPECT_EQ(summary.Advantage, 0);
  EXPECT_EQ(summary.RolloutDurationS, 1.5);
  EXPECT_TRUE(summary.Metrics.is_null());
  EXPECT_TRUE(summary.Sample.is_null());

  const TrajectoryEntry full = projectEntry(entry, true);
  // Text that does not parse is kept as a JSON string instead of being lost, whereas the text
  // "null" below does parse and becomes a real null.
  EXPECT_EQ(full.Sample, json("not json"));
  EXPECT_EQ(full.Trajectory, json::parse(R"([1,"<a>"])"));
  EXPECT_TRUE(full.RewardDetails.is_null());
  EXPECT_EQ(full.Metrics["system/rollout/prompt_tokens"], "30");

  // A metrics text that is not an object leaves the counters at zero and no
  // metrics in the full form.
  const TrajectoryEntry bad = projectEntry({{"metrics", "[1]"}}, true);
  EXPECT_EQ(bad.PromptTokens, 0);
  EXPECT_TRUE(bad.Metrics.is_null());
}

// A log search over a list of scripted pages that records what was asked.
struct ScriptedSearch {
  // Served in order, one for each request.
  std::vector<lqs::SearchLogsResponse> pages;
  std::vector<lqs::SearchLogsRequest> asked;
  // The returned function keeps a pointer to this object, so the script must outlive it and stay
  // where it is.
  LogSearch Search() {
    return [this](const Ctx&, const lqs::SearchLogsRequest& req) -> Result<lqs::SearchLogsResponse> {
      asked.push_back(req);
      // The request is recorded before this check, so request n reads pages[n - 1] and the first
      // one past the script fails. Tests use that to stand in for a page that cannot be fetched.
      if (asked.size() > pages.size()) return Fail("no more pages");
      return pages[asked.size() - 1];
    };
  }
};

// `next` is the cursor handed back with the page, empty on a last page. Steps count up from
// `first_step` to tell entries apart, and the sample text carries <, & and > so that the file
// tests cover HTML escaping.
lqs::SearchLogsResponse Page(int entries, std::string next, int64_t hits = 0, int first_step = 0) {
  lqs::SearchLogsResponse p;
  p.HitCount = hits;
  p.Context = std::move(next);
  for (int i = 0; i < entries; ++i) p.Logs.push_back({{"step", first_step + i}, {"sample", "{\"q\":\"<&>\"}"}});
  return p;
}

TEST(LogPaging, ALimitAsksForWholePagesThenTheRestAndAnEchoedCursorEnds) {
  // A limit of 2500 is asked for as 1000, 1000 and 500. The third page returns 600 rows, of which
  // 500 may reach the sink. The second page's hit count of 1 must not replace the first page's
  // 2600.
  ScriptedSearch s{.pages = {Page(1000, "c1", 2600), Page(1000, "c2", 1), Page(600, "c3")}};
  int64_t got = 0;
  auto hits = pageTopic(Ctx::Background(), s.Search(), {.topic = "t"}, 2500, false, true, [&](std::vector<json>& logs) {
    got += static_cast<int64_t>(logs.size());
    return Error();
  });
  ASSERT_TRUE(hits) << hits.error().Text();
  EXPECT_EQ(*hits, 2600);
  EXPECT_EQ(got, 2500);
  ASSERT_EQ(s.asked.size(), 3u);
  EXPECT_EQ(s.asked[0].Limit, 1000);
  EXPECT_EQ(s.asked[0].Context, "");
  EXPECT_EQ(s.asked[1].Context, "c1");
  EXPECT_EQ(s.asked[2].Limit, 500);
  EXPECT_EQ(s.asked[2].Sort, "desc");

  // The second page returns the very cursor it was asked with, which has to count as the end; a
  // third request would run past the script and fail.
  ScriptedSearch echo{.pages = {Page(2, "c1"), Page(2, "c1")}};
  ASSERT_TRUE(pageTopic(Ctx::Background(), echo.Search(), {.topic = "t"}, 0, true, true,
                        [](std::vector<json>&) { return Error(); }));
  EXPECT_EQ(echo.asked.size(), 2u);
}

// A topic that never ends: every page longer than asked and with a new
// cursor. A page gives only the rows asked, and `all` fails at the row
// ceiling when the rows are held, else at the page ceiling.
TEST(LogPaging, AnEndlessTopicFailsAtItsCeiling) {
  int64_t calls = 0;
  int most = 1 << 30;  // the most entries a page holds
  LogSearch endless = [&](const Ctx&, const lqs::SearchLogsRequest& req) -> Result<lqs::SearchLogsResponse> {
    ++calls;
    // One row more than asked, so the loop itself must cut each page; the call number keeps every
    // cursor new.
    return Page(std::min(req.Limit + 1, most), "c" + std::to_string(calls));
  };
  int64_t got = 0;
  auto sink = [&](std::vector<json>& logs) {
    got += static_cast<int64_t>(logs.size());
    return Error();
  };
  auto limited = pageTopic(Ctx::Background(), endless, {.topic = "t"}, 10, false, true, sink);
  ASSERT_TRUE(limited) << limited.error().Text();
  EXPECT_EQ(got, 10);

  got = calls = 0;
  auto rows = pageTopic(Ctx::Background(), endless, {.topic = "t"}, 0, true, true, sink);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().Text(), "paging did not end after 50000 rows");
  // Fifty pages of 1000 rows fill the 50,000 allowed, and the 51st call shows that the topic goes
  // on.
  EXPECT_EQ(calls, 51);

  got = calls = 0;
  // The fake search reads this by reference, so from here each page holds one row and the page
  // count is what runs out.
  most = 1;
  auto pages = pageTopic(Ctx::Background(), endless, {.topic = "t"}, 0, true, false, sink);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().Text(), "paging did not end after 10000 pages");
  EXPECT_EQ(calls, 10000);
}

// A service whose job "j1" has trajectory topic "tp", searched through `s`.
std::shared_ptr<Service> TrajectoryService(ScriptedSearch& s) {
  auto invoker = std::make_shared<apis::ScriptedInvoker>();
  invoker->Always("GetModelCustomizationJob",
                  {{"Result", {{"Id", "j1"}, {"EnableTrajectory", true}, {"TrajectoryLQSConfig", {{"TopicID", "tp"}}}}}});
  // The script is captured by reference and must outlive the service.
  return NewService(invoker, {.new_trajectory_client = [&s](const TrajectoryAuth&) { return s.Search(); }});
}

// The listing's file, written page by page, is exactly what the writer makes
// of the whole result in one piece.
TEST(TrajectoryFile, PagesStreamedToTheFileMatchTheWholeResultWritten) {
  for (int pages : {0, 1, 3}) {
    SCOPED_TRACE(pages);
    ScriptedSearch s;
    // Page i starts at step 10 * i, and only the last page has an empty cursor, which ends the
    // listing.
    for (int i = 0; i < pages; ++i) s.pages.push_back(Page(3, i + 1 < pages ? "c" + std::to_string(i) : "", 9, 10 * i));
    // Even an empty topic takes one request, so the script needs one empty page to answer it.
    if (pages == 0) s.pages.push_back(Page(0, "", 0));
    auto service = TrajectoryService(s);
    testutil::TempDir dir;
    const std::string path = dir.Path() + "/out.json";
    // The spaces around the path check that it is trimmed before use.
    ListTrajectoryInput in{.JobID = "j1", .OutputFile = " " + path + " ", .All = true,
                           .Auth = {.Region = "r", .AccessKey = "a", .SecretKey = "s"}};
    auto got = service->ListTrajectory(Ctx::Background(), &in);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->OutputFile, path);
    // With an output file the entries live only there; the returned value keeps the counts and the
    // path.
    EXPECT_FALSE(got->Items.has_value());
    EXPECT_EQ(got->Count, 3 * pages);

    // Items starts as a present but empty list, because the file for zero pages must match a list
    // without entries, not an absent one. OutputFile stays unset: the file does not name its own
    // path.
    ListTrajectoryOutput whole{.JobID = "j1", .TopicID = "tp", .HitCount = pages ? 9 : 0, .Count = 3 * pages,
                               .Items = std::vector<TrajectoryEntry>{}};
    for (const auto& p : s.pages) {
      for (const auto& e : p.Logs) whole.Items->push_back(projectEntry(e, true));
    }
    const std::string expected_path = dir.Path() + "/whole.json";
    ASSERT_FALSE(writeTrajectoryFile(expected_path, reflect::ToValue(whole).ToJSON()));
    EXPECT_EQ(*store::files::ReadFile(path), *store::files::ReadFile(expected_path));
  }
}

TEST(TrajectoryFile, AFailedPageLeavesTheOldFileAndNoScratch) {
  ScriptedSearch s{.pages = {Page(2, "c1")}};  // the second page fails
  auto service = TrajectoryService(s);
  testutil::TempDir dir;
  const std::string path = dir.Path() + "/out.json";
  // Existing content that a failed listing must not touch, although its first page was read
  // successfully.
  ASSERT_FALSE(store::files::WritePrivateFileAtomic(path, "old"));
  ListTrajectoryInput in{.JobID = "j1", .OutputFile = path, .All = true,
                         .Auth = {.Region = "r", .AccessKey = "a", .SecretKey = "s"}};
  auto got = service->ListTrajectory(Ctx::Background(), &in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "LQS SearchLogs: no more pages");
  EXPECT_EQ(*store::files::ReadFile(path), "old");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  // Only the old file may remain, so a temporary file left behind by the failed write would show
  // up here.
  EXPECT_EQ(names, std::vector<std::string>{"out.json"});
}

TEST(TrajectoryTopic, JobsWithoutLoggingOrTopicAreRefused) {
  wire::ModelCustomizationJob job;
  job.Id = "j1";
  EXPECT_EQ(requireTrajectoryTopic(std::nullopt).error().Text(), "job not found");
  EXPECT_EQ(requireTrajectoryTopic(job).error().Text(),
            "job j1 did not enable trajectory logging at create time (pass --enable-trajectory on `train finetune "
            "create`)");
  job.EnableTrajectory = true;
  // A topic id of spaces counts as not yet provisioned, just like a missing one.
  job.TrajectoryLQSConfig = wire::LQSConfig{"p", "  "};
  EXPECT_EQ(requireTrajectoryTopic(job).error().Text(),
            "job j1 has trajectory enabled but LQS topic not yet provisioned — retry in a few minutes");
  job.TrajectoryLQSConfig->TopicID = "tp";
  EXPECT_EQ(*requireTrajectoryTopic(job), "tp");
}

}  // namespace
}  // namespace zarn::train
