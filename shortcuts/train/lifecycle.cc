/*
 * Binds command-line flags to option structs and runs the fine-tuning job commands on them:
 * reading, listing, pausing, resuming, stopping, deleting, updating and fetching metrics. Each
 * command gets the train service from the factory, calls it and prints one result through deps,
 * except that a list of all pages may be streamed. Commands that change a job first refuse a dry
 * run, then look the job up, and only then ask for confirmation where they need it and send the
 * change. No state is kept between commands; everything travels in the options, the context and
 * deps.
 */
#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/errors.h"
#include "internal/confirm/confirm.h"
#include "internal/output/exit.h"
#include "internal/output/hints.h"
#include "internal/output/print_records.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

namespace {

using Object = std::map<std::string, reflect::Value>;  // printed with its keys in ascending order

// Returns an empty string when no argument was given, so the binders never index an empty list.
std::string firstArg(const common::RuntimeContext& rc) { return rc.Args().empty() ? "" : rc.Args()[0]; }

// The checks every changing command runs before its own: the dry run, the
// service, the job's existence.
Result<std::shared_ptr<train::Service>> prepareAction(const Ctx& ctx, const common::Deps& deps,
                                                      const std::string& job_id) {
  // Callers refuse a dry run before coming here, because this already contacts the service. The
  // service is handed back only after the lookup, so a caller holding it knows the job was not
  // reported missing.
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return Fail(service.error());
  auto [exists, message] = checkJobExists(ctx, **service, job_id);
  if (!exists) return Fail(output::ErrValidation(message));
  return service;
}

Object idStatus(const std::string& job_id, std::string status) {
  return {{"id", reflect::Value::String(job_id)}, {"status", reflect::Value::String(std::move(status))}};
}

}  // namespace

// An empty Error means the command may go on. Callers run this first, so a refused dry run makes
// no service call; the verb only completes the message.
Error rejectDryRun(bool dry_run, const std::string& job_id, std::string_view verb) {
  if (!dry_run) return {};
  return output::ErrValidation("`train finetune " + std::string(verb) +
                               "` does not support --dry-run (no client-side preview available; backend has no "
                               "DryRun field for this action). Use `zarncli train finetune get " +
                               job_id + "` to inspect job state before acting.");
}

// Tries the structured response error first: status 404, the exact code ResourceNotFound, or a
// code ending in .NotFound, such as Job.NotFound. Failing that, it searches the lowered error
// text, so "Job Not Found" matches as well. No error at all counts as false.
bool isNotFoundErr(const Error& err) {
  if (!err) return false;
  if (const apis::ResponseMetadataError* pe = apis::AsResponseMetadataError(err)) {
    if (pe->StatusCode == 404 || pe->Code == "ResourceNotFound" || pe->Code.ends_with(".NotFound")) return true;
  }
  return LowerASCII(err.Text()).find("not found") != std::string::npos;
}

// Answers false only for an error that means not found. Other lookup failures, such as a timeout,
// give true with no message, so they do not stop the command here and the caller goes on to its
// own request.
std::pair<bool, std::string> checkJobExists(const Ctx& ctx, train::Service& service, const std::string& job_id) {
  auto job = service.GetFinetuneJob(ctx, job_id);
  if (!job && isNotFoundErr(job.error())) return {false, "job " + job_id + " not found"};
  return {true, ""};
}

// Blocks a deletion only when a phase was read and it is not terminal. A failed lookup, a null job
// or an empty phase passes, which leaves the decision to the delete request itself.
Error preflightDeletable(const Ctx& ctx, train::Service& service, const std::string& job_id) {
  auto job = service.GetFinetuneJob(ctx, job_id);
  if (!job || !*job) return {};
  // The reference points into the job held by the local result, so it must not outlive this
  // function.
  const std::string& phase = (*job)->Status.Phase;
  if (phase.empty() || train::IsTerminalPhase(phase)) return {};
  return output::ErrValidation("cannot delete job " + job_id + ": current phase is " + phase +
                               " (only Completed / Failed / Terminated are deletable). Run `zarncli train finetune "
                               "stop " +
                               job_id + "` first.");
}

JobOptions bindJobOptions(const common::RuntimeContext& rc) { return {.job_id = firstArg(rc)}; }

Error runGet(const Ctx& ctx, const JobOptions& opts, const common::Deps& deps) {
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  auto job = (*service)->GetFinetuneJob(ctx, opts.job_id);
  if (!job) return job.error();
  // The lookup can succeed with a null job. The message is then empty and the value null, so
  // neither line dereferences it.
  const std::string message = *job ? (*job)->Status.Message : "";
  const reflect::Value value = *job ? reflect::ToValue(**job) : reflect::Value::Null();
  return deps.Out(output::AttachHint(value, message, deps.Environment()));
}

// The page limit and delay are passed on only if the user set the flags; otherwise both are 0,
// whatever the globals hold. That lets the service layer tell an explicit choice from a
// command-line default.
ListOptions bindListOptions(const common::RuntimeContext& rc) {
  return {.page_number = rc.Int("page-number"),
          .page_size = rc.Int("page-size"),
          .sort_by = rc.Str("sort-by"),
          .sort_order = rc.Str("sort-order"),
          .phases = rc.Strs("phase"),
          .name = rc.Str("name"),
          .customization_types = rc.Strs("customization-type"),
          .create_time_after = rc.Str("create-time-after"),
          .create_time_before = rc.Str("create-time-before"),
          .page_all = rc.Globals().PageAll,
          .page_limit = rc.GlobalFlagChanged("page-limit") ? rc.Globals().PageLimit : 0,
          .page_delay = rc.GlobalFlagChanged("page-delay") ? rc.Globals().PageDelay : 0};
}

Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps) {
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  train::ListFinetuneJobsInput in;
  in.PageNumber = opts.page_number;
  in.PageSize = opts.page_size;
  in.PageAll = opts.page_all;
  in.PageLimit = opts.page_limit;
  in.PageDelay = opts.page_delay;
  in.SortBy = opts.sort_by;
  in.SortOrder = opts.sort_order;
  in.Phases = opts.phases;
  in.Name = opts.name;
  in.CustomizationTypes = opts.customization_types;
  in.CreateTimeAfter = opts.create_time_after;
  in.CreateTimeBefore = opts.create_time_before;
  // All pages print as they come where the format and transform allow it.
  std::optional<output::ListStream> stream;
  if (opts.page_all) {
    // Open gets an empty output record to learn the shape around "Items" before any row exists. It
    // may return no stream, and the command then prints the collected result at the end.
    stream = output::ListStream::Open(deps.Globals().Format, deps.Globals().Transform,
                                      reflect::ToValue(train::ListFinetuneJobsOutput{}), "Items", &deps.Stdout());
  }
  // The callback holds stream by reference, so stream must stay alive and open until
  // ListFinetuneJobs returns. Without a stream, Rows stays unset.
  if (stream) in.Rows = [&](std::span<const apis::train::ModelCustomizationJob> jobs) { return stream->AddRows(jobs); };
  auto out = (*service)->ListFinetuneJobs(ctx, in);
  if (!out) return out.error();
  // The rows went out through the callback, so Close finishes the output with the final result and
  // deps.Out must not run as well. Only the error of Close matters here.
  if (stream) {
    auto closed = stream->Close(reflect::ToValue(*out));
    return closed ? Error() : closed.error();
  }
  return deps.Out(*out);
}

ActionOptions bindActionOptions(const common::RuntimeContext& rc) {
  return {.job_id = firstArg(rc), .dry_run = rc.IsDryRun()};
}

// Used where a confirmation follows: runStop and runDelete read yes, while runPause and runResume
// do not.
ActionOptions bindConfirmedActionOptions(const common::RuntimeContext& rc) {
  return {.job_id = firstArg(rc), .dry_run = rc.IsDryRun(), .yes = rc.Bool("yes")};
}

Error runPause(const Ctx& ctx, const ActionOptions& opts, const common::Deps& deps) {
  if (Error err = rejectDryRun(opts.dry_run, opts.job_id, "pause")) return err;
  auto service = prepareAction(ctx, deps, opts.job_id);
  if (!service) return service.error();
  if (Error err = (*service)->PauseFinetuneJob(ctx, opts.job_id)) return err;
  // The status is a fixed word for the requested transition, not a phase read back from the
  // service. The same holds for resume and stop.
  return deps.Out(idStatus(opts.job_id, "Pausing"));
}

Error runResume(const Ctx& ctx, const ActionOptions& opts, const common::Deps& deps) {
  if (Error err = rejectDryRun(opts.dry_run, opts.job_id, "resume")) return err;
  auto service = prepareAction(ctx, deps, opts.job_id);
  if (!service) return service.error();
  if (Error err = (*service)->ResumeFinetuneJob(ctx, opts.job_id)) return err;
  Object out = idStatus(opts.job_id, "Preprocessing");
  out["resumed"] = reflect::Value::Bool(true);
  return deps.Out(out);
}

Error runStop(const Ctx& ctx, const ActionOptions& opts, const common::Deps& deps) {
  if (Error err = rejectDryRun(opts.dry_run, opts.job_id, "stop")) return err;
  auto service = prepareAction(ctx, deps, opts.job_id);
  if (!service) return service.error();
  // Asked after the existence check, so nobody has to confirm stopping a job that was not found.
  // An error from the prompt ends the command before the terminate request is sent.
  if (Error err = confirm::MustConfirm(deps.IO(), "Stop finetune job " + gofmt::Quote(opts.job_id) + "?",
                                       "Irreversible — the job is terminated and cannot be resumed (use `train "
                                       "finetune pause` next time if you want resumability).",
                                       opts.yes)) {
    return err;
  }
  if (Error err = (*service)->TerminateFinetuneJob(ctx, opts.job_id)) return err;
  Object out = idStatus(opts.job_id, "Terminating");
  out["stopped"] = reflect::Value::Bool(true);
  return deps.Out(out);
}

Error runDelete(const Ctx& ctx, const ActionOptions& opts, const common::Deps& deps) {
  if (Error err = rejectDryRun(opts.dry_run, opts.job_id, "delete")) return err;
  auto service = prepareAction(ctx, deps, opts.job_id);
  if (!service) return service.error();
  // Looks the job up a second time, now for its phase, and does so before the prompt, so a job
  // still in progress is refused without a question.
  if (Error err = preflightDeletable(ctx, **service, opts.job_id)) return err;
  if (Error err =
          confirm::MustConfirm(deps.IO(), "Delete fine-tuning job " + gofmt::Quote(opts.job_id) + "?",
                               "Irreversible — the job record and its training-set reference are removed.", opts.yes)) {
    return err;
  }
  if (Error err = (*service)->DeleteFinetuneJob(ctx, opts.job_id)) return err;
  return deps.Out(Object{{"deleted", reflect::Value::Bool(true)}, {"id", reflect::Value::String(opts.job_id)}});
}

UpdateOptions bindUpdateOptions(const common::RuntimeContext& rc) {
  return {
      .job_id = firstArg(rc), .dry_run = rc.IsDryRun(), .name = rc.Str("name"), .description = rc.Str("description")};
}

Error runUpdate(const Ctx& ctx, const UpdateOptions& opts, const common::Deps& deps) {
  if (Error err = rejectDryRun(opts.dry_run, opts.job_id, "update")) return err;
  // An empty value counts as not given, so this command cannot ask for a name or description to be
  // cleared. The test comes before the service is fetched and needs no request.
  if (opts.name.empty() && opts.description.empty()) {
    return output::ErrValidation("update needs at least one of --name / --description");
  }
  auto service = prepareAction(ctx, deps, opts.job_id);
  if (!service) return service.error();
  train::UpdateFinetuneJobInput in{opts.job_id, opts.name, opts.description};
  if (Error err = (*service)->UpdateFinetuneJob(ctx, &in)) return err;
  // Reports which flags were sent, not what the service changed: with only --description set, the
  // list is just "description".
  std::vector<reflect::Value> fields;
  if (!opts.name.empty()) fields.push_back(reflect::Value::String("name"));
  if (!opts.description.empty()) fields.push_back(reflect::Value::String("description"));
  return deps.Out(Object{{"fields", reflect::Value::List(std::move(fields))},
                         {"id", reflect::Value::String(opts.job_id)},
                         {"updated", reflect::Value::Bool(true)}});
}

// The output path is trimmed here, so a path of blanks counts as none in runMetrics.
MetricsOptions bindMetricsOptions(const common::RuntimeContext& rc) {
  return {.job_id = firstArg(rc),
          .metrics = rc.Strs("metric"),
          .min_sample_step = rc.Int("min-sample-step"),
          .max_metric_point = rc.Int("max-metric-point"),
          .from_step = rc.Int("from-step"),
          .to_step = rc.Int("to-step"),
          .output = std::string(TrimSpace(rc.Str("output"))),
          .dry_run = rc.IsDryRun()};
}

Error runMetrics(const Ctx& ctx, const MetricsOptions& opts, const common::Deps& deps) {
  // Only a dry run with an output path stops here, before the service is created. Without a path
  // there is no file to preview, and the metrics are fetched and printed as usual.
  if (opts.dry_run && !opts.output.empty()) {
    return common::PrintWouldWrite(deps, opts.output, {{"job_id", opts.job_id}});
  }
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  // Filled by position: the four step and point numbers sit side by side, so swapping two of them
  // would compile and quietly change the query.
  train::GetMetricsInput in{opts.job_id,    opts.metrics, opts.min_sample_step, opts.max_metric_point,
                            opts.from_step, opts.to_step, opts.output};
  auto out = (*service)->GetMetrics(ctx, &in);
  if (!out) return out.error();
  return deps.Out(*out);
}

}  // namespace zarn::traincmd
