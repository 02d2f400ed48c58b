/*
 * Pins the text and number helpers behind the training watch: reading seconds flags, drawing
 * sparklines and progress bars, formatting times and metric values, and telling rate-limit errors
 * from others. These run as tables of input and expected output, so rounding, padding and cut-off
 * points are fixed case by case. The final test renders whole frames into a string stream and
 * checks how the pieces line up in rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "base/text/utf8.h"
#include "internal/apis/errors.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {
namespace {

// Fractions round to the nearest second with halves going away from zero: 1.4s gives 1, 1.5s gives
// 2, -1.5s gives -2, and 2500000000ns (2.5s) gives 3. Blank text counts as 0, and spaces around a
// value are ignored.
TEST(TrainWatchHelpers, ParseSecondsFlag) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"", 0},      {"  ", 0},      {"90", 90},    {"-5", -5},    {"+7", 7},        {"1m30s", 90},
      {"1.4s", 1},  {"1.5s", 2},    {"-1.5s", -2}, {"400ms", 0},  {"500ms", 1},     {"2h", 7200},
      {" 15s ", 15}, {"1500000µs", 2}, {"2500000000ns", 3}, {"0", 0},
      {"9223372036", 9223372036}, {"-9223372036", -9223372036},
  };
  for (const auto& c : cases) {
    auto got = parseSecondsFlag("interval", c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The last three: seconds past what a duration holds, which the watch's
  // interval and timeout would overflow.
  for (const char* bad : {"abc", "30d", "1.2.3s", "5 s", "9223372037", "-9223372037", "99999999999999999999"}) {
    // A 64-bit count of nanoseconds ends near 9223372036.85 seconds, so 9223372036 is accepted
    // above and 9223372037 is refused here. Inner spaces ("5 s") and a day unit ("30d") are
    // refused too.
    auto got = parseSecondsFlag("timeout", bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Text(), std::string("--timeout: invalid duration \"") + bad +
                                      "\" (use 15s / 1m / 1h30m or bare integer seconds)");
  }
}

// The lowest value drawn maps to ▁ and the highest to █, while a flat series sits at ▄. NaN and
// infinity are drawn as ▁ and do not disturb the scale, and a short series is padded on the right
// to the full width. In the last case the 9 lies outside the window; had it set the scale, the 1
// would not reach █.
TEST(TrainWatchHelpers, RenderSparkline) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    int width;
    std::string want;
  } cases[] = {
      {{1, 2}, 0, ""},
      {{}, 3, "   "},
      {{0, 7}, 2, "▁█"},
      {{0, 1, 2, 3, 4, 5, 6, 7}, 8, "▁▂▃▄▅▆▇█"},
      {{5, 5, 5}, 4, "▄▄▄ "},
      {{nan, inf}, 3, "▁▁ "},
      {{0, nan, 1}, 3, "▁▁█"},
      {{9, 0, 1}, 2, "▁█"},  // only the last two count
  };
  for (const auto& c : cases) EXPECT_EQ(renderSparkline(c.values, c.width), c.want) << c.width;
  std::vector<double> many(45);
  for (int i = 0; i < 45; ++i) many[i] = i;
  const std::string line = renderSparkline(many, 30);
  // Counted in runes because each block character takes three bytes in UTF-8; the byte length
  // would be 90.
  EXPECT_EQ(text::RuneCount(line), 30u);
  EXPECT_TRUE(line.starts_with("▁"));
}

// The fraction is held to 0..1, so -1 draws an empty bar and 7 a full one, and a bar of no width
// keeps its brackets.
TEST(TrainWatchHelpers, ProgressBarAndTexts) {
  EXPECT_EQ(renderProgressBar(0, 0.5), "[]");
  EXPECT_EQ(renderProgressBar(4, 0.5), "[██░░]");
  EXPECT_EQ(renderProgressBar(4, -1), "[░░░░]");
  EXPECT_EQ(renderProgressBar(4, 7), "[████]");
  // 30 * 0.42 is 12.6, and the filled part is cut to 12 rather than rounded to 13, leaving 18
  // light cells.
  EXPECT_EQ(renderProgressBar(30, 0.42), "[" + std::string() + [] {
              std::string s;
              for (int i = 0; i < 12; ++i) s += "█";
              for (int i = 0; i < 18; ++i) s += "░";
              return s;
            }() + "]");

  struct Eta {
    int64_t minutes;
    std::string want;
  } etas[] = {{0, "—"}, {-3, "—"}, {59, "59m"}, {60, "1h00m"}, {125, "2h05m"}};
  for (const auto& c : etas) EXPECT_EQ(formatETA(c.minutes), c.want) << c.minutes;

  using std::chrono::milliseconds;
  // Rounded to whole seconds first, so 1499 ms is 1s and 1500 ms is 2s. From one hour up the
  // seconds are dropped: 3605 s prints as 1h00m.
  struct Dur {
    std::chrono::nanoseconds d;
    std::string want;
  } durs[] = {{milliseconds(0), "0s"},       {milliseconds(1499), "1s"},     {milliseconds(1500), "2s"},
              {milliseconds(65'000), "1m05s"}, {milliseconds(3'605'000), "1h00m"}, {milliseconds(7'380'000), "2h03m"}};
  for (const auto& c : durs) EXPECT_EQ(formatDurationShort(c.d), c.want) << c.want;

  // Plain notation covers magnitudes from 0.001 to 1000, both ends included; beyond them the value
  // turns to exponent form, as 1000.5 does. Zero is plain as well.
  struct Num {
    double x;
    std::string want;
  } nums[] = {{0, "0"},          {0.5, "0.5"},        {1.23456, "1.235"},  {1000, "1000"},
              {1000.5, "1.00e+03"}, {0.000123, "1.23e-04"}, {-0.0001, "-1.00e-04"}, {0.001, "0.001"}};
  for (const auto& c : nums) EXPECT_EQ(formatMetricValue(c.x), c.want) << c.x;
}

// Text matches ignore case. In the last case the message "slow down" holds no telling word, so the
// match has to come from the error's Code, found beneath the wrapping.
TEST(TrainWatchHelpers, WhatCountsAsRateLimiting) {
  apis::ResponseMetadataError pe;
  pe.Code = "FlowLimitExceeded";
  pe.Message = "slow down";
  struct Case {
    Error err;
    bool want;
  } cases[] = {
      {Error(), false},
      {Error::New("poll 2: HTTP 429"), true},
      {Error::New("ThRoTtLiNg now"), true},
      {Error::New("flow control limit reached"), true},
      {Error::New("internal error"), false},
      {Wrap("poll 2", apis::MakeError(pe)), true},
  };
  for (const auto& c : cases) EXPECT_EQ(isFlowControlError(c.err), c.want) << c.err.Text();
}

TEST(TrainWatchHelpers, FrameLayout) {
  apis::train::ModelCustomizationJob job;
  job.Status.Phase = "Running";
  apis::train::GetModelCustomizationJobTrainProgressResult progress;
  progress.Progress = 42;
  progress.LatestStep = 42;
  progress.TotalStep = 100;
  progress.RemainingTrainingMinutes = 90;
  train::GetMetricsOutput metrics;
  metrics.Items.emplace();
  for (const std::string& name : defaultWatchMetrics()) {
    metrics.Items->push_back({name, {{1, 0.5}, {2, 0.25}}});
  }
  // A metric without points still gets a row, which makes this frame one line longer than the bare
  // one below.
  metrics.Items->push_back({"eval/loss", {}});

  std::ostringstream w;
  const int lines = writeRichFrame(w, 80, "j1", job, progress, &metrics, std::chrono::seconds(65));
  EXPECT_EQ(lines, 10);
  std::vector<std::string> rows;
  std::istringstream in(w.str());
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_TRUE(rows[0].starts_with("┌─ j1 · Running ─")) << rows[0];
  EXPECT_TRUE(rows[0].ends_with(" elapsed 1m05s · ETA 1h30m")) << rows[0];
  EXPECT_TRUE(rows[1].starts_with("│  step 42/100 [████████████░")) << rows[1];
  EXPECT_TRUE(rows[1].ends_with("] 42.0%")) << rows[1];
  EXPECT_EQ(rows[2], "│");
  // Each sparkline is the frame width less 30 (here 50) characters.
  EXPECT_EQ(rows[3], "│  train/loss   0.25     █▁" + std::string(48, ' '));
  // An empty series shows 0 and a blank sparkline, unlike metrics that were never fetched, which
  // show a dash.
  EXPECT_EQ(rows[7], "│  eval/loss    0        " + std::string(50, ' '));
  EXPECT_EQ(rows[9], "└─ Ctrl-C to stop watching (job continues)");

  // Nothing fetched: dashes, 0/0, and the width kept within 60..120.
  std::ostringstream bare;
  // A width of 40 is raised to 60, and the missing job, progress and metrics must each be
  // tolerated.
  EXPECT_EQ(writeRichFrame(bare, 40, "j1", std::nullopt, std::nullopt, nullptr, std::chrono::seconds(0)), 9);
  const std::string text = bare.str();
  EXPECT_NE(text.find("│  step 0/0 [░"), std::string::npos);
  EXPECT_NE(text.find("] 0.0%"), std::string::npos);
  EXPECT_NE(text.find("│  train/lr     —\n"), std::string::npos);
  const std::string header = text.substr(0, text.find('\n'));
  EXPECT_TRUE(header.ends_with(" elapsed 0s · ETA —")) << header;
  // The title "─ j1 ·  " is 11 bytes: 60 - 11 - 30 = 19 fillers.
  std::string fillers;
  for (int i = 0; i < 19; ++i) fillers += "─";
  EXPECT_EQ(header, "┌─ j1 ·  " + fillers + " elapsed 0s · ETA —");
}

}  // namespace
}  // namespace zarn::traincmd
