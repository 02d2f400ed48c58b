/*
 * Follows a fine-tuning job until the service stops polling, showing progress on stderr and
 * printing the final snapshot on stdout so that the two can be piped apart. `runWatch` parses the
 * flags, installs one of two update callbacks and hands control to the service, which calls back
 * with the job it polled. The line callback reports phase changes, while the rich one fetches
 * progress and metrics and redraws a frame in place. The rendering helpers are pure text
 * functions, and the frame writer returns its height so that the next frame can erase it.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/core/clock.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/text/utf8.h"
#include "internal/apis/errors.h"
#include "internal/output/exit.h"
#include "internal/output/hints.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

namespace {

// Seconds between polls when `--interval` gives no positive value. The rich mode has a shorter
// default.
constexpr int kLineModeInterval = 30;
constexpr int kRichModeInterval = 5;
constexpr int kProgressBarCells = 30;
constexpr int64_t kMetricPoints = 30;
// Must stay in lower case, because `isFlowControlError` lowers the text before searching it.
const char* const kRateLimitMarkers[] = {"flow control limit", "flowlimitexceeded", "throttled",
                                         "throttling",         "toomanyrequests",   "429"};
// Ordered from lowest to highest, so a level from 0 to 7 is the index.
const char* const kLevels[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// Works on whole strings because the box and bar characters take several bytes each. A count of
// zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `s` padded with spaces to `width` characters; longer texts stay whole.
std::string padRight(const std::string& s, size_t width) {
  // Counts characters and not bytes, or a name with multi-byte characters would get too little
  // padding.
  const size_t chars = text::RuneCount(s);
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

std::string printf1(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Rounds half away from zero. Integer division cuts toward zero, so the half second added must
// carry the sign: 1.5s becomes 2, and -1.5s becomes -2.
int64_t roundedSeconds(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  return (ns + (ns < 0 ? -500'000'000 : 500'000'000)) / 1'000'000'000;
}

std::string elapsedText(std::chrono::steady_clock::time_point since) {
  return gofmt::Duration(std::chrono::seconds(roundedSeconds(std::chrono::steady_clock::now() - since)));
}

// The four rows every frame has, then the names of any other series that came back.
std::vector<std::string> frameRows(const train::GetMetricsOutput* metrics) {
  // The default rows stay even when other metrics were asked for, so those show a dash if no
  // series came back for them.
  std::vector<std::string> rows(defaultWatchMetrics().begin(), defaultWatchMetrics().end());
  if (metrics != nullptr && metrics->Items) {
    for (const auto& series : *metrics->Items) {
      if (std::find(rows.begin(), rows.end(), series.Metric) == rows.end()) rows.push_back(series.Metric);
    }
  }
  return rows;
}

}  // namespace

// Built on first use and kept for the life of the program. It must return the same vector on each
// call, since `frameRows` takes `begin()` and `end()` from two separate calls.
const std::vector<std::string>& defaultWatchMetrics() {
  static const std::vector<std::string> names = {"train/loss", "train/lr", "train/grad_norm", "train/global_step"};
  return names;
}

// Gives whole seconds: "90" is 90, "1m" is 60 and "1h30m" is 5400. Empty or blank text gives 0,
// which `runWatch` treats as not set. Negative values within range are returned without an error.
Result<int64_t> parseSecondsFlag(std::string_view flag, std::string_view text) {
  const std::string_view t = TrimSpace(text);
  if (t.empty()) return 0;
  const auto invalid = [&] {
    return Fail("--" + std::string(flag) + ": invalid duration " + gofmt::Quote(t) +
                " (use 15s / 1m / 1h30m or bare integer seconds)");
  };
  // Bare seconds as far as a duration reaches: past that the poll's interval
  // or timeout would overflow, as a longer written duration is refused too.
  if (auto n = ParseInt64(t)) {
    if (*n > kMostDurationSeconds || *n < -kMostDurationSeconds) return invalid();
    return *n;
  }
  auto d = gofmt::ParseDuration(t);
  if (!d) return invalid();
  // A duration shorter than half a second rounds to 0 and so also ends up meaning not set.
  return roundedSeconds(*d);
}

// Recognizes a rate limit by searching for the markers anywhere in the error text or the
// platform's code. An empty error is not one.
bool isFlowControlError(const Error& err) {
  if (!err) return false;
  std::string text = LowerASCII(err.Text());
  // The platform's code travels beside the text; it names the limit too.
  if (const apis::ResponseMetadataError* pe = apis::AsResponseMetadataError(err)) {
    // The space keeps a marker from matching across the join between the end of the text and the
    // start of the code.
    text += ' ';
    text += LowerASCII(pe->Code);
  }
  for (const char* marker : kRateLimitMarkers) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Falls back to 80 when the descriptor is not a terminal, the query fails or the terminal reports
// zero columns.
int terminalCols(int fd) {
  struct winsize ws {};
  if (fd < 0 || !isatty(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

// Draws one character per value and fills up to `width` with spaces. Values 0, 5, 10 at width 5
// get levels 0, 3 (3.5 rounded down) and 7, giving "▁▄█" and two spaces.
std::string renderSparkline(const std::vector<double>& values, int width) {
  if (width <= 0) return "";
  std::vector<double> v = values;
  // Drops values from the front, so the newest ones remain when there are more than fit.
  if (v.size() > static_cast<size_t>(width)) v.erase(v.begin(), v.end() - width);
  if (v.empty()) return std::string(width, ' ');
  double lo = 0, hi = 0;
  bool any = false;
  for (double x : v) {
    // Infinities and NaN are kept out of the range, where one of them would spoil the scale for
    // the other values. They still take a cell, drawn at the lowest level.
    if (!std::isfinite(x)) continue;
    lo = any ? std::min(lo, x) : x;
    hi = any ? std::max(hi, x) : x;
    any = true;
  }
  std::string out;
  for (double x : v) {
    int level = 0;
    if (any && std::isfinite(x)) {
      // A flat series has no range to divide by, so it is drawn at a middle level. Otherwise just
      // the highest value reaches level 7, because of the rounding down.
      level = hi == lo ? 3 : static_cast<int>(std::floor((x - lo) / (hi - lo) * 7));
      level = std::clamp(level, 0, 7);
    }
    out += kLevels[level];
  }
  // Pads by the number of values, as `out.size()` would count bytes. The trim above keeps this
  // difference from going negative.
  return out + std::string(width - static_cast<int>(v.size()), ' ');
}

std::string renderProgressBar(int width, double fraction) {
  if (width <= 0) return "[]";
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Rounding down means the bar is not shown full too early: 0.99 of 30 cells is 29.7 and fills
  // 29.
  const int filled = static_cast<int>(std::floor(fraction * width));
  std::string bar = "[";
  bar += repeat("█", filled);
  bar += repeat("░", width - filled);
  bar += ']';
  return bar;
}

// Zero or negative minutes mean no estimate and give a dash. 59 gives "59m" and 125 gives "2h05m".
std::string formatETA(int64_t minutes) {
  if (minutes <= 0) return "—";
  if (minutes >= 60) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
    return buf;
  }
  return std::to_string(minutes) + "m";
}

// Shows the two largest units at most: 3725 seconds is "1h02m", without its 5 seconds, and 125 is
// "2m05s". Rounding comes first, so 59.6 seconds reads "1m00s" and not "60s".
std::string formatDurationShort(std::chrono::nanoseconds d) {
  const long long secs = roundedSeconds(d);
  const long long h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  char buf[64];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", h, m);
  } else if (m > 0) {
    std::snprintf(buf, sizeof buf, "%lldm%02llds", m, s);
  } else {
    std::snprintf(buf, sizeof buf, "%llds", s);
  }
  return buf;
}

std::string formatMetricValue(double x) {
  if (x == 0) return "0";
  if (std::fabs(x) < 0.001 || std::fabs(x) > 1000) return printf1("%.2e", x);
  return printf1("%.4g", x);
}

// Returns the number of lines written, which the caller uses to move the cursor back up. Any line
// added to or removed from the frame must be reflected in that result.
int writeRichFrame(std::ostream& w, int cols, const std::string& job_id,
                   const std::optional<apis::train::ModelCustomizationJob>& job,
                   const std::optional<apis::train::GetModelCustomizationJobTrainProgressResult>& progress,
                   const train::GetMetricsOutput* metrics, std::chrono::nanoseconds elapsed) {
  const int width = std::clamp(cols, 60, 120);
  const std::string title = "─ " + job_id + " · " + (job ? job->Status.Phase : "") + " ";
  const int filler = std::max(width - static_cast<int>(title.size()) - 30, 1);
  const std::string eta = progress ? formatETA(progress->RemainingTrainingMinutes) : "—";
  w << "┌" << title << repeat("─", filler) << " elapsed " << formatDurationShort(elapsed) << " · ETA " << eta << "\n";

  double fraction = progress ? progress->Progress : 0;
  if (fraction < 0) fraction = 0;
  // A value above 1 is read as a percentage: 45 becomes 0.45 and 250 is capped at 1. Exactly 1
  // stays a fraction and shows as 100%.
  if (fraction > 1) fraction = std::min(fraction / 100, 1.0);
  w << "│  step " << (progress ? progress->LatestStep : 0) << "/" << (progress ? progress->TotalStep : 0) << " "
    << renderProgressBar(kProgressBarCells, fraction) << " " << printf1("%.1f", fraction * 100) << "%\n";
  w << "│\n";

  const std::vector<std::string> rows = frameRows(metrics);
  for (const std::string& name : rows) {
    const train::MetricSeries* series = nullptr;
    if (metrics != nullptr && metrics->Items) {
      for (const auto& s : *metrics->Items) {
        if (s.Metric == name) {
          series = &s;
          break;
        }
      }
    }
    // No series at all gives a dash, whereas a series that came back without samples goes on and
    // shows 0 with an empty sparkline.
    if (series == nullptr) {
      w << "│  " << padRight(name, 12) << " —\n";
      continue;
    }
    std::vector<double> values;
    for (const auto& p : series->Samples) values.push_back(p.Value);
    const double last = values.empty() ? 0 : values.back();
    // `width` is at least 60 after the clamp, so the sparkline has 30 cells or more.
    w << "│  " << padRight(name, 12) << " " << padRight(formatMetricValue(last), 8) << " "
      << renderSparkline(values, width - 30) << "\n";
  }
  w << "│\n";
  w << "└─ Ctrl-C to stop watching (job continues)\n";
  w.flush();
  // Five fixed lines (title, step, two spacers and footer) plus the rows, so the four default
  // metrics make a frame of 9 lines.
  return 5 + static_cast<int>(rows.size());
}

// Interval and timeout stay as text here; `runWatch` parses them, where a bad value can be
// returned as an error.
WatchOptions bindWatchOptions(const common::RuntimeContext& rc) {
  return {.job_id = rc.Args().empty() ? "" : rc.Args()[0],
          .interval = rc.Str("interval"),
          .timeout = rc.Str("timeout"),
          .quiet = rc.Bool("quiet"),
          .rich = rc.Bool("rich"),
          .metrics = rc.Strs("metric")};
}

// Returns success only if the watch ended without an error or timeout and the result was printed.
// A timeout and a rate limit with a snapshot print the job first and then return exit code 1, so
// scripts get both the data and the failure.
Error runWatch(const Ctx& ctx, const WatchOptions& opts, const common::Deps& deps) {
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  std::ostream& err = deps.Stderr();
  bool rich = opts.rich;
  // Has to be settled before the interval, whose default depends on the mode really used. Cursor
  // movements make sense on a terminal only.
  if (rich && !deps.IO().ErrIsTTY()) {
    err << "[watch] --rich requested but stderr is not a TTY; falling back to line mode\n";
    rich = false;
  }
  auto interval = parseSecondsFlag("interval", opts.interval);
  if (!interval) return interval.error();
  auto timeout = parseSecondsFlag("timeout", opts.timeout);
  if (!timeout) return timeout.error();
  const int64_t every = *interval > 0 ? *interval : (rich ? kRichModeInterval : kLineModeInterval);

  train::WatchFinetuneJobInput in{.JobID = opts.job_id,
                                  .Interval = std::chrono::seconds(every),
                                  .Timeout = std::chrono::seconds(*timeout)};
  const auto started = std::chrono::steady_clock::now();
  if (!rich && !opts.quiet) {
    err << "[watch] " << opts.job_id << " → polling every " << every << "s (timeout: "
        << (*timeout > 0 ? std::to_string(*timeout) + "s" : "none") << ")\n";
    err.flush();
    // `err` and `opts` are captured by reference, which holds because the watch runs inside this
    // function. `last` lives in the callback between polls, so a line appears when the phase
    // changes; a new message under the same phase prints nothing.
    in.OnUpdate = [&err, &opts, started, last = std::string()](
                      const std::optional<apis::train::ModelCustomizationJob>& job) mutable {
      const std::string phase = job ? job->Status.Phase : "";
      const std::string message = job ? job->Status.Message : "";
      if (phase == last) return;
      err << "[watch] " << elapsedText(started) << " [" << opts.job_id << "] phase=" << phase;
      if (!message.empty()) err << " · " << message;
      err << "\n";
      err.flush();
      last = phase;
    };
  }
  if (rich) {
    // Measured once, so frames keep this width for the whole watch.
    const int cols = terminalCols(deps.IO().ErrFd());
    std::vector<std::string> names = opts.metrics.empty() ? defaultWatchMetrics() : opts.metrics;
    // `frames` and `lines` carry over from one poll to the next inside the callback, which is why
    // it is mutable.
    in.OnUpdate = [&err, &ctx, &opts, svc = *service, names, cols, frames = 0, lines = 0,
                   made = std::chrono::steady_clock::now()](
                      const std::optional<apis::train::ModelCustomizationJob>& job) mutable {
      std::optional<apis::train::GetModelCustomizationJobTrainProgressResult> progress;
      // A failed fetch of progress or metrics does not end the watch. The frame is drawn with
      // dashes and zeros in their place.
      if (auto p = svc->GetTrainProgress(ctx, opts.job_id); p && *p) progress = **p;
      train::GetMetricsInput query{.JobID = opts.job_id, .Metrics = names, .MaxMetricPoint = kMetricPoints};
      auto metrics = svc->GetMetrics(ctx, &query);
      // Moves up by the height of the previous frame and clears to the end of the screen. `lines`
      // must still hold the old height here, since the new frame may have more rows. Both fetches
      // are done by now, so the old frame stays visible while they run.
      if (frames > 0) err << "\x1b[" << lines << "A\x1b[J";
      lines = writeRichFrame(err, cols, opts.job_id, job, progress, metrics ? &*metrics : nullptr,
                             std::chrono::steady_clock::now() - made);
      ++frames;
    };
  }

  train::WatchResult r = (*service)->WatchFinetuneJob(ctx, &in);
  const train::WatchFinetuneJobOutput& out = r.output;
  const std::string message = out.Job ? out.Job->Status.Message : "";
  if (r.error) {
    // Only a rate limit that struck after a job had been read is treated specially. With no
    // snapshot to show, or for any other error, the error is returned as it is.
    if (!isFlowControlError(r.error) || !out.Job) return r.error;
    err << "[watch] rate-limited by ZARN OpenAPI on poll #" << out.Polls << " (current --interval=" << every
        << "s).\n"
        << "        Suggestion: increase --interval (e.g. --interval 60s) to reduce request rate.\n"
        << "        Last successful snapshot: phase=" << out.FinalPhase << "; rendered to stdout below.\n"
        << "        Underlying error: " << r.error.Text() << "\n";
    err.flush();
    // If printing the snapshot fails, that error is returned in place of the rate limit.
    if (Error e = deps.Out(output::AttachHint(reflect::ToValue(out), message, deps.Environment()))) return e;
    return output::NewExitError(1, std::nullopt, r.error);
  }
  if (!opts.quiet) {
    err << "[watch] " << (out.TimedOut ? "timed out after " : "done in ") << out.Elapsed
        << ", final phase=" << out.FinalPhase << "\n";
    err.flush();
  }
  if (Error e = deps.Out(output::AttachHint(reflect::ToValue(out), message, deps.Environment()))) return e;
  // The result is already on stdout, so the timeout is signalled by exit code 1 with no further
  // detail.
  if (out.TimedOut) return output::NewExitError(1, std::nullopt);
  return {};
}

}  // namespace zarn::traincmd
