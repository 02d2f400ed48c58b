/*
 * Fetches a fine-tuning job's log lines and prints them, saves them to a file, returns them as
 * JSON or keeps polling for more. runLogs checks the flag combinations, settles a dry run that
 * names a file, and hands --custom to runCustomLogs; what follows serves the default source.
 * There, one first fetch feeds the file, follow, JSON and plain outputs. If it brings no lines,
 * describeEmptyLogs turns the job's phase into a hint that goes with whichever output is chosen.
 * The follow loop depends on recentSet, a bounded memory of printed lines, to drop the overlap
 * between fetches.
 */
#include <chrono>
#include <deque>
#include <limits>
#include <set>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/identity_key.h"
#include "internal/auth/sts.h"
#include "internal/output/atomic_write.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

namespace {

constexpr int64_t kDefaultTail = 200;
constexpr int64_t kDefaultFollowSeconds = 5;
// Applies only to a tail that is not positive. runLogs has already put 200 in place of such a
// tail, so a follow started there without --tail remembers 4 * 200 = 800 lines instead.
constexpr int64_t kDefaultRecentCapacity = 1024;

// The JSON form of a default-source read.
struct finetuneLogsJSON {
  std::string JobId;
  // The limit that was really sent, after the default was applied: 200 when --tail is not
  // positive.
  int64_t Tail = 0;
  std::vector<std::string> Lines;
  bool HasNewLog = false;
  std::vector<std::string> LogFiles;
  // Phase and Hint are filled together, and only when the fetch returned no lines and the job's
  // phase could be read.
  std::string Phase;
  std::string Hint;
};
ZARN_RECORD(finetuneLogsJSON, ZARN_FIELD(JobId, "job_id"), ZARN_FIELD(Tail, "tail", kOmitEmpty),
            ZARN_FIELD(Lines, "lines"), ZARN_FIELD(HasNewLog, "has_new_log"),
            ZARN_FIELD(LogFiles, "log_files", kOmitEmpty), ZARN_FIELD(Phase, "phase", kOmitEmpty),
            ZARN_FIELD(Hint, "hint", kOmitEmpty));
ZARN_RECORD_CODEC(finetuneLogsJSON);

// Takes the input by value because it changes the start time for its polls. Once the loop has
// begun, the one way out is an interrupted sleep; fetch errors do not end it.
Error followLogs(const Ctx& ctx, const common::Deps& deps, const LogsOptions& opts, train::Service& service,
                 train::FetchLogsInput input, const train::FetchLogsOutput& first, const std::string& hint) {
  auto seconds = parseSecondsFlag("interval", opts.interval);
  if (!seconds) return seconds.error();
  // Zero or a negative interval becomes 5 seconds, so the loop cannot spin without a pause.
  const int64_t interval = *seconds > 0 ? *seconds : kDefaultFollowSeconds;
  recentSet seen(recentCapacity(input.Limit));
  std::ostream& out = deps.Stdout();
  std::ostream& err = deps.Stderr();
  // The first batch is printed without asking the set, so lines repeated within it all appear.
  // Adding them here is what keeps the first poll from printing them again.
  for (const std::string& line : first.Lines) {
    out << line << "\n";
    seen.Add(line);
  }
  out.flush();
  // Status lines go to stderr, which leaves stdout with nothing but log lines for a pipe.
  err << "[logs] " << opts.job_id << " · following (interval=" << gofmt::Duration(std::chrono::seconds(interval))
      << ", tail=" << input.Limit << "). Ctrl-C to stop.\n";
  if (!hint.empty()) err << "[logs] " << hint << "\n";
  err.flush();
  // Only the first fetch honours --since. The polls send 0, the same value runLogs uses when
  // --since is absent, while limit and search stay as they were.
  input.StartTime = 0;
  for (;;) {
    // Sleeps before fetching because the first batch has just been printed. A false result means
    // the wait was cut short, and the context's error becomes the command's result.
    if (!ctx.SleepFor(std::chrono::seconds(interval))) return ctx.Err();
    auto next = service.FetchLogsOnce(ctx, &input);
    if (!next) {
      err << "[logs] fetch failed: " << next.error().Text() << " (will retry next tick)\n";
      err.flush();
      // The set is left as it was, so the next successful poll still prints the lines of its
      // window that have not been shown.
      continue;
    }
    for (const std::string& line : next->Lines) {
      // Lines are compared by their whole text. With a tail of 3, a first fetch of a, b, c and a
      // poll of b, c, d print only d on the second round.
      if (seen.Has(line)) continue;
      out << line << "\n";
      seen.Add(line);
    }
    out.flush();
  }
}

// Resolves credentials before it asks for the service, since the request carries them. The --since
// text is passed on as typed; the duration parsing in runLogs is not reached on this path.
Error runCustomLogs(const Ctx& ctx, const LogsOptions& opts, const common::Deps& deps) {
  auto auth = resolveTrajectoryAuth(deps);
  if (!auth) return auth.error();
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  train::FetchCustomLogsInput in{.JobID = opts.job_id,
                                 .Limit = opts.tail > 0 ? opts.tail : kDefaultTail,
                                 .Search = opts.search,
                                 .FunctionName = opts.function_name,
                                 .Since = opts.since,
                                 .OutputFile = opts.output,
                                 .All = opts.all,
                                 .Auth = *auth};
  auto got = (*service)->FetchCustomLogsOnce(ctx, &in);
  if (!got) return got.error();
  // With an output file the result record is printed in place of the entries, even without --json.
  if (opts.json || !opts.output.empty()) return deps.Out(*got);
  std::ostream& out = deps.Stdout();
  // Items is optional, and an absent list is read as an empty one, so nothing is printed.
  for (const train::CustomLogEntry& e : got->Items.value_or(std::vector<train::CustomLogEntry>{})) {
    const std::string who = !e.FunctionName.empty() ? e.FunctionName : !e.FunctionID.empty() ? e.FunctionID : "?";
    out << e.Time << " [" << who << "] " << e.Content << "\n";
  }
  return {};
}

}  // namespace

// Compares against a quarter of the maximum before multiplying, because signed overflow is
// undefined. A tail of 5 gives 20; anything above kMost / 4 gives kMost.
int64_t recentCapacity(int64_t tail) {
  if (tail <= 0) return kDefaultRecentCapacity;
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  return tail > kMost / 4 ? kMost : 4 * tail;
}

recentSet::recentSet(int64_t capacity) : capacity_(capacity) {}

bool recentSet::Has(const std::string& line) const { return set_.contains(line); }

// set_ and order_ hold the same lines: the set answers Has, the queue remembers arrival order.
// Adding a known line changes neither, so a line's age counts from its first arrival and not from
// its last sighting.
void recentSet::Add(const std::string& line) {
  if (!set_.insert(line).second) return;
  order_.push_back(line);
  while (static_cast<int64_t>(order_.size()) > capacity_) {
    // The set entry must go first, as front() refers to the string that pop_front destroys.
    set_.erase(order_.front());
    order_.pop_front();
  }
}

// Checks profile and region before touching STS, so a profile that lacks either fails without a
// credential refresh.
Result<train::TrajectoryAuth> resolveTrajectoryAuth(const common::Deps& deps) {
  const core::CliConfig* cfg = deps.Config();
  if (cfg == nullptr) return Fail("no active profile (run `zarncli auth login` first)");
  const std::string region(TrimSpace(cfg->Region));
  if (region.empty()) return Fail("active profile has no region configured");
  const Env& env = deps.Environment();
  auto sts = auth::EnsureFreshHalvSTSForIdentity(auth::IdentityKey(cfg->IdentityKey), auth::DefaultSTSRefreshers(env), env);
  if (!sts) {
    // The underlying text is put into the message and the error is also kept as the cause, so
    // callers can still inspect it.
    return Fail(Error::WithCause(
        "trajectory queries require an SSO-authenticated profile (same as `logs` / `dataset upload`). Switch profile "
        "or run `zarncli auth login`. Underlying error: " +
            sts.error().Text(),
        sts.error()));
  }
  return train::TrajectoryAuth{
      .Region = region, .AccessKey = sts->AccessKey, .SecretKey = sts->SecretKey, .SessionToken = sts->SessionToken};
}

// Returns the phase and a hint, or two empty strings when the lookup fails, finds no job or gives
// no phase. A failed lookup therefore never turns an empty read into an error.
std::pair<std::string, std::string> describeEmptyLogs(const Ctx& ctx, train::Service& service,
                                                      const std::string& job_id) {
  auto job = service.GetFinetuneJob(ctx, job_id);
  if (!job || !*job || (*job)->Status.Phase.empty()) return {};
  const std::string& phase = (*job)->Status.Phase;
  if (train::IsTerminalPhase(phase)) {
    return {phase, "job ended in phase " + phase + " but no logs matched this window; remove --search or widen --tail/--since"};
  }
  if (phase == "Queued" || phase == "Preprocessing") {
    return {phase, "job has not started running yet (phase=" + phase +
                       "); no logs available — re-run once it enters Running"};
  }
  if (phase == "Running") {
    return {phase,
            "job is Running but returned no log lines — could be early startup, or --search/--since filtered "
            "everything out; try again or widen the filter"};
  }
  return {phase, "job is in phase " + phase + " and returned no logs; widen --tail or check --search/--since"};
}

// Join puts line feeds only between lines, so the last one is added here unless the final line
// brings its own. No lines give an empty file, while a single empty line gives one line feed.
Error writeLinesFile(const std::string& path, const std::vector<std::string>& lines) {
  std::string text = Join(lines, "\n");
  if (!lines.empty() && !text.ends_with('\n')) text += '\n';
  return output::WriteSensitiveFile(path, text);
}

LogsOptions bindLogsOptions(const common::RuntimeContext& rc) {
  return {.job_id = rc.Args().empty() ? "" : std::string(TrimSpace(rc.Args()[0])),
          .tail = rc.Int("tail"),
          .follow = rc.Bool("follow"),
          .interval = rc.Str("interval"),
          .search = rc.Str("search"),
          .since = rc.Str("since"),
          .json = rc.Bool("json"),
          .custom = rc.Bool("custom"),
          .function_name = rc.Str("function-name"),
          .all = rc.Bool("all"),
          .output = std::string(TrimSpace(rc.Str("output"))),
          .dry_run = rc.IsDryRun()};
}

Error runLogs(const Ctx& ctx, const LogsOptions& opts, const common::Deps& deps) {
  // These checks come before any service call, so a refused combination has no effect.
  if (opts.all) {
    if (opts.output.empty()) {
      return Error::New("--all requires --output FILE (refusing to dump unbounded data to stdout — see logs --help)");
    }
    if (opts.follow) return Error::New("--all and --follow are mutually exclusive");
  }
  if (opts.custom && opts.follow) {
    return Error::New(
        "--follow is not supported with --custom (LQS doesn't expose a HasNewLog signal); re-run periodically");
  }
  // A dry run names the file it would write and fetches nothing: the
  // custom source would write the file itself while it pages.
  if (opts.dry_run && !opts.output.empty()) {
    return common::PrintWouldWrite(deps, opts.output, {{"job_id", opts.job_id}});
  }
  if (opts.custom) return runCustomLogs(ctx, opts, deps);
  int64_t start = 0;
  // Turns a duration into a start time in Unix seconds: at 1,000,000 a value of 30m gives 998,200.
  // A blank value leaves 0.
  if (const std::string since(TrimSpace(opts.since)); !since.empty()) {
    auto d = gofmt::ParseDuration(since);
    if (!d) return Error::New("--since: invalid duration " + gofmt::Quote(since) + " (use 30m / 2h / 1h30m)");
    start = std::chrono::duration_cast<std::chrono::seconds>(
                (std::chrono::system_clock::now() - *d).time_since_epoch())
                .count();
  }
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  train::FetchLogsInput in{.JobID = opts.job_id,
                           .Limit = opts.tail > 0 ? opts.tail : kDefaultTail,
                           .Search = opts.search,
                           .StartTime = start,
                           .All = opts.all};
  auto got = (*service)->FetchLogsOnce(ctx, &in);
  if (!got) return got.error();
  // Stays a pair of empty strings when lines came back; the names bound below refer into it, so it
  // must outlive them.
  std::pair<std::string, std::string> empty;
  if (got->Lines.empty()) empty = describeEmptyLogs(ctx, **service, opts.job_id);
  const auto& [phase, hint] = empty;

  // The file is handled first and returns, so --follow and --json have no effect once an output is
  // named. The file is written even when there are no lines.
  if (!opts.output.empty()) {
    if (Error err = writeLinesFile(opts.output, got->Lines)) return Wrap("--output " + opts.output, err);
    nlohmann::json summary = {{"all", opts.all},
                              {"has_new_log", got->HasNewLog},
                              {"job_id", opts.job_id},
                              {"line_count", got->Lines.size()},
                              {"output_file", opts.output}};
    if (!hint.empty()) {
      summary["hint"] = hint;
      summary["phase"] = phase;
    }
    return deps.Out(summary);
  }
  if (opts.follow) return followLogs(ctx, deps, opts, **service, in, *got, hint);
  if (opts.json) {
    return deps.Out(finetuneLogsJSON{.JobId = opts.job_id,
                                     .Tail = in.Limit,
                                     .Lines = got->Lines,
                                     .HasNewLog = got->HasNewLog,
                                     .LogFiles = got->LogFiles,
                                     .Phase = phase,
                                     .Hint = hint});
  }
  std::ostream& out = deps.Stdout();
  for (const std::string& line : got->Lines) out << line << "\n";
  if (!hint.empty()) deps.Stderr() << "[logs] " << hint << "\n";
  return {};
}

}  // namespace zarn::traincmd
