/*
 * Implements listing a job's trajectory entries and fetching a single one. For each command a bind
 * function turns flags into plain options, and a run function checks them, resolves the trajectory
 * credentials, calls the train service and prints its result. Flag checks and the file preview
 * come before credentials are resolved, so those paths need neither a login nor the service.
 * Writing to a file is left to the service, which receives the path in its input.
 */
#include "base/core/strings.h"
#include "internal/confirm/confirm.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

namespace {

// Relative to the working directory. The prompt label in `runTrajectoryList` spells out the same
// path, so change the two together.
const char* const kDefaultTrajectoryFile = "./trajectory.json";

}  // namespace

// Trimming `output` here lets the run function test for emptiness alone: a value made of spaces
// counts as no file. The filters are passed on as typed, and a missing job argument becomes an
// empty id.
TrajectoryListOptions bindTrajectoryListOptions(const common::RuntimeContext& rc) {
  return {.job_id = rc.Args().empty() ? "" : std::string(TrimSpace(rc.Args()[0])),
          .step = rc.Int("step"),
          .phase = rc.Str("phase"),
          .sample_id = rc.Str("sample-id"),
          .query = rc.Str("query"),
          .limit = rc.Int("limit"),
          .since = rc.Str("since"),
          .full = rc.Bool("full"),
          .all = rc.Bool("all"),
          .output = std::string(TrimSpace(rc.Str("output"))),
          .dry_run = rc.IsDryRun()};
}

// Settles where the entries go and how much of each is shown before contacting anything. The
// prompt appears only when neither `--full`, `--output` nor `--all` has already decided that.
Error runTrajectoryList(const Ctx& ctx, const TrajectoryListOptions& opts, const common::Deps& deps) {
  if (opts.all && opts.output.empty()) {
    return Error::New(
        "--all requires --output FILE (refusing to dump unbounded trajectory data to stdout — see trajectory list "
        "--help)");
  }
  // Local copies, because the prompt may change them while `opts` is const. From here on, read
  // these two and not the options, or a choice made at the prompt is lost.
  bool full = opts.full;
  std::string output = opts.output;
  if (!opts.full && opts.output.empty() && !opts.all) {
    auto choice = confirm::Choose(
        deps.IO(), "Trajectory data is large (~3KB/entry, full reasoning chains).",
        {{.Key = "", .Label = "summary only (recommended; lean for Agent context)", .Value = "summary"},
         {.Key = "f", .Aliases = {"full"}, .Label = "dump --full content to stdout", .Value = "full"},
         {.Key = "o",
          .Aliases = {"output", "file"},
          .Label = "dump full content to ./trajectory.json",
          .Value = "file"}},
        "[hint] showing summary fields only (~150 B/entry). Pass --full for complete rollout content (~3KB/entry), or "
        "--output FILE to dump JSON.");
    // A failed prompt ends the command. The "summary" answer needs no branch, as it leaves both
    // locals unchanged.
    if (!choice) return choice.error();
    if (*choice == "file") output = kDefaultTrajectoryFile;
    if (*choice == "full") full = true;
  }
  // A dry run names the file and reads nothing: the entries would be
  // written while they are paged.
  if (opts.dry_run && !output.empty()) return common::PrintWouldWrite(deps, output, {{"job_id", opts.job_id}});
  // A dry run with no output file also gets here and performs the read as usual, since it has no
  // file to preview.
  auto auth = resolveTrajectoryAuth(deps);
  if (!auth) return auth.error();
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  train::ListTrajectoryInput in{.JobID = opts.job_id,
                                .Step = opts.step,
                                .Phase = opts.phase,
                                .SampleID = opts.sample_id,
                                .Query = opts.query,
                                .Limit = opts.limit,
                                .Since = opts.since,
                                .Full = full,
                                .OutputFile = output,
                                .All = opts.all,
                                .Auth = *auth};
  auto got = (*service)->ListTrajectory(ctx, &in);
  if (!got) return got.error();
  return deps.Out(*got);
}

// Unlike the list command, this one trims `sample-id`, because `runTrajectoryGet` uses its
// emptiness to tell which selector was given.
TrajectoryGetOptions bindTrajectoryGetOptions(const common::RuntimeContext& rc) {
  return {.job_id = rc.Args().empty() ? "" : std::string(TrimSpace(rc.Args()[0])),
          .sample_id = std::string(TrimSpace(rc.Str("sample-id"))),
          .step = rc.Int("step"),
          .index = rc.Int("index"),
          .since = rc.Str("since"),
          .output = std::string(TrimSpace(rc.Str("output"))),
          .dry_run = rc.IsDryRun()};
}

// Exactly one selector must be given. A step of zero or less counts as not given: `--step 0` alone
// is refused, while `--step 0` with a sample id is accepted.
Error runTrajectoryGet(const Ctx& ctx, const TrajectoryGetOptions& opts, const common::Deps& deps) {
  if (opts.sample_id.empty() && opts.step <= 0) return Error::New("either --sample-id or --step is required");
  if (!opts.sample_id.empty() && opts.step > 0) return Error::New("--sample-id and --step are mutually exclusive");
  // Placed after the selector checks, so a preview reports the same flag mistakes as a real run.
  if (opts.dry_run && !opts.output.empty()) {
    return common::PrintWouldWrite(deps, opts.output, {{"job_id", opts.job_id}});
  }
  auto auth = resolveTrajectoryAuth(deps);
  if (!auth) return auth.error();
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  train::GetTrajectoryInput in{.JobID = opts.job_id,
                               .SampleID = opts.sample_id,
                               .Step = opts.step,
                               .Index = opts.index,
                               .Since = opts.since,
                               .OutputFile = opts.output,
                               .Auth = *auth};
  auto got = (*service)->GetTrajectory(ctx, &in);
  if (!got) return got.error();
  return deps.Out(*got);
}

}  // namespace zarn::traincmd
