/*
 * Carries out the fine-tuning service's actions: each turns its input into a wire request, sends
 * it through one shared invoker and shapes the reply into an output type. Job actions that change
 * something pass their failures through the API error translation, while reads return the error as
 * it came or wrapped with the call's name. Listing can gather many pages, and watching polls a job
 * until it ends, times out or is cancelled. Log and trajectory reads are handed on to the
 * functions declared in logsearch.h. The implementation class stays private to this file and is
 * reached through NewService.
 */
#include <chrono>

#include "base/core/clock.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "base/reflect/value.h"
#include "internal/apis/call_raw.h"
#include "internal/output/atomic_write.h"
#include "internal/output/hints.h"
#include "internal/service/pagination/pagination.h"
#include "internal/service/train/capability.h"
#include "internal/service/train/logsearch.h"
#include "internal/service/train/train.h"

namespace zarn::train {

ZARN_RECORD_CODEC(ListFinetuneJobsOutput);
ZARN_RECORD_CODEC(MetricPoint);
ZARN_RECORD_CODEC(MetricSeries);
ZARN_RECORD_CODEC(GetMetricsOutput);
ZARN_RECORD_CODEC(LQSConfigOutput);
ZARN_RECORD_CODEC(WatchFinetuneJobOutput);

namespace {

// Rows per page when every page is listed and the input gives no positive size.
constexpr int64_t kDefaultPageAllSize = 100;

// Reduces a Result of any type to its error. An empty Error means success and tests as false,
// which is why callers can write `if (Error err = ...)`.
Error errorOf(const auto& result) { return result ? Error() : result.error(); }

// A span as whole seconds ("0s", "45s", "1m30s", "1h0m5s"), halves rounded
// away from zero.
std::string wholeSeconds(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  // Integer division cuts toward zero, so half a second with the span's own sign goes in first:
  // 1.5 s becomes 2.0 and gives 2, 1.4 s becomes 1.9 and gives 1, and -1.5 s gives -2.
  const int64_t half = ns < 0 ? -500'000'000 : 500'000'000;
  return gofmt::Duration(std::chrono::seconds((ns + half) / 1'000'000'000));
}

// An id of only spaces is refused as well, before any request is sent.
Error requireJobID(std::string_view id) { return IsBlank(id) ? Error::New("job-id is required") : Error(); }

wire::ListModelCustomizationJobsRequest buildListRequest(const ListFinetuneJobsInput& in) {
  wire::ListModelCustomizationJobsRequest req;
  req.PageNumber = in.PageNumber;
  req.PageSize = in.PageSize;
  req.SortBy = in.SortBy;
  req.SortOrder = in.SortOrder;
  // The filter is left out entirely when no criterion is set. One criterion is enough to send it,
  // with the others carried along empty.
  if (!in.Name.empty() || !in.Phases.empty() || !in.CustomizationTypes.empty() || !in.CreateTimeAfter.empty() ||
      !in.CreateTimeBefore.empty()) {
    // Filled by position, so the order here must follow the fields of the wire struct.
    req.Filter = wire::ModelCustomizationJobFilter{in.Name, in.Phases, in.CustomizationTypes, in.CreateTimeAfter,
                                                   in.CreateTimeBefore};
  }
  return req;
}

// The output as a file for charts: indented, HTML-escaped, no final line
// feed, private and replaced whole.
Error writeMetricsJSON(const std::string& path, const GetMetricsOutput& out) {
  const std::string text =
      jsonx::Write(reflect::ToValue(out).ToJSON(), {.indent = 2, .escape_html = true, .trailing_newline = false});
  return output::WriteSensitiveFile(path, text);
}

// Keeps nothing between calls: its only members are the invoker and the options, both settled in
// the constructor.
class serviceImpl final : public Service {
 public:
  serviceImpl(std::shared_ptr<apis::RawInvoker> invoker, ServiceOptions options)
      : invoker_(std::move(invoker)), options_(std::move(options)) {
    // Fills in the real log client unless the caller supplied one, as tests do, so the reads below
    // can pass the factory on unchecked. The environment is taken from options_ because the
    // parameter has already been moved from.
    if (!options_.new_trajectory_client) options_.new_trajectory_client = logServiceClients(options_.env);
  }

  Result<CreateFinetuneJobOutput> CreateFinetuneJob(const Ctx& ctx, const CreateFinetuneJobInput& input) override {
    auto request = BuildCreateRequest(input);
    // Input that cannot form a request fails here, before anything reaches the platform.
    if (!request) return Fail(request.error());
    auto resp = apis::Call(ctx, *invoker_, wire::CreateModelCustomizationJob(), *request);
    // The model name goes along so that the translated error can refer to it.
    if (!resp) return Fail(output::TranslateAPIError(resp.error(), input.Model, options_.env));
    // The command prints the job's id and page; without one there is nothing to show.
    if (!resp->Result || resp->Result->Id.empty()) {
      return Fail("train.create_model_customization_job: empty job id in response");
    }
    return CreateFinetuneJobOutput{resp->Result->Id};
  }

  Result<std::optional<wire::ModelCustomizationJob>> GetFinetuneJob(const Ctx& ctx,
                                                                    const std::string& job_id) override {
    auto resp = apis::Call(ctx, *invoker_, wire::GetModelCustomizationJob(), apis::IdRequest{job_id});
    if (!resp) return Fail(resp.error());
    // A reply without a result is not an error here: the caller gets an empty optional and must
    // handle it, as requireTrajectoryTopic does with "job not found".
    return std::move(resp->Result);
  }

  Result<ListFinetuneJobsOutput> ListFinetuneJobs(const Ctx& ctx, const ListFinetuneJobsInput& input) override {
    const wire::ListModelCustomizationJobsRequest request = buildListRequest(input);
    // With PageAll the input's page number has no effect, since listAll overwrites it on each
    // request.
    if (input.PageAll) return listAll(ctx, input, request);
    auto resp = apis::Call(ctx, *invoker_, wire::ListModelCustomizationJobs(), request);
    if (!resp) return Fail(resp.error());
    ListFinetuneJobsOutput out;
    // Without a result the output keeps its defaults and the call still succeeds.
    if (resp->Result) {
      out.TotalCount = resp->Result->TotalCount;
      out.PageNumber = resp->Result->PageNumber;
      out.PageSize = resp->Result->PageSize;
      out.Items = std::move(resp->Result->Items);
    }
    return out;
  }

  Error PauseFinetuneJob(const Ctx& ctx, const std::string& job_id) override {
    if (Error err = requireJobID(job_id)) return err;
    return translated(apis::Call(ctx, *invoker_, wire::PauseModelCustomizationJob(), apis::IdRequest{job_id}));
  }

  Error ResumeFinetuneJob(const Ctx& ctx, const std::string& job_id) override {
    return translated(apis::Call(ctx, *invoker_, wire::ResumeModelCustomizationJob(), apis::IdRequest{job_id}));
  }

  Error TerminateFinetuneJob(const Ctx& ctx, const std::string& job_id) override {
    return translated(apis::Call(ctx, *invoker_, wire::TerminateModelCustomizationJob(), apis::IdRequest{job_id}));
  }

  Error DeleteFinetuneJob(const Ctx& ctx, const std::string& job_id) override {
    if (Error err = requireJobID(job_id)) return err;
    return translated(apis::Call(ctx, *invoker_, wire::DeleteModelCustomizationJob(), apis::IdRequest{job_id}));
  }

  Error UpdateFinetuneJob(const Ctx& ctx, const UpdateFinetuneJobInput* input) override {
    // A null input is reported like a missing id, and must be caught before the input is read
    // below.
    if (input == nullptr) return Error::New("job-id is required");
    if (Error err = requireJobID(input->JobID)) return err;
    return translated(
        apis::Call(ctx, *invoker_, wire::UpdateModelCustomizationJob(),
                   wire::UpdateModelCustomizationJobRequest{input->JobID, input->Name, input->Description}));
  }

  Result<std::optional<wire::GetModelCustomizationJobTrainProgressResult>> GetTrainProgress(
      const Ctx& ctx, const std::string& job_id) override {
    if (Error err = requireJobID(job_id)) return Fail(err);
    // The raw reply is kept beside the decoded one because the two empty cases differ: a null
    // reply gives a present, default result, while a reply that merely lacks its Result gives an
    // empty optional. The error must be checked before either is read.
    auto call =
        apis::CallWithRaw(ctx, *invoker_, wire::GetModelCustomizationJobTrainProgress(), apis::IdRequest{job_id});
    if (call.error) return Fail(call.error);
    if (call.raw.is_null()) return wire::GetModelCustomizationJobTrainProgressResult{};
    return std::move(call.response->Result);
  }

  // Two requests in a row: the first learns which metrics the job has, the second fetches their
  // points. The names are fetched even when the caller chose metrics, since the output lists them
  // too, so a failure there ends the read.
  Result<GetMetricsOutput> GetMetrics(const Ctx& ctx, const GetMetricsInput* input) override {
    if (input == nullptr || IsBlank(input->JobID)) return Fail(std::string("job-id is required"));
    auto names = apis::Call(ctx, *invoker_, wire::GetModelCustomizationJobMetrics(),
                            wire::GetModelCustomizationJobMetricsRequest{input->JobID});
    if (!names) return Fail(Wrap("GetModelCustomizationJobMetrics", names.error()));
    // Starts as a present, empty list, which stays if the reply has no result. A result that lacks
    // its metrics makes it absent instead.
    std::optional<std::vector<std::string>> available = std::vector<std::string>{};
    if (names->Result) available = std::move(names->Result->Metrics);

    wire::GetModelCustomizationJobMetricDataRequest req;
    req.ModelCustomizationJobId = input->JobID;
    // The caller's choice wins; otherwise everything available is requested. This takes a copy,
    // because `available` is still needed for the output further down.
    req.Metrics = !input->Metrics.empty() ? input->Metrics : available.value_or(std::vector<std::string>{});
    req.MinSampleStep = input->MinSampleStep;
    req.MaxMetricPoint = input->MaxMetricPoint;
    req.FromStep = input->FromStep;
    req.ToStep = input->ToStep;
    auto data = apis::Call(ctx, *invoker_, wire::GetModelCustomizationJobMetricData(), req);
    if (!data) return Fail(Wrap("GetModelCustomizationJobMetricData", data.error()));

    GetMetricsOutput out;
    out.JobID = input->JobID;
    out.AvailableMetrics = std::move(available);
    if (data->Result) {
      // Makes the list present even when no series follow, so "no series" can be told from a reply
      // without a result.
      out.Items.emplace();
      for (const wire::MetricData& series : data->Result->Items) {
        MetricSeries s{series.Metric, {}};
        for (const wire::MetricSample& sample : series.Samples) s.Samples.push_back({sample.Step, sample.Value});
        out.Items->push_back(std::move(s));
      }
    }
    const std::string path(TrimSpace(input->OutputFile));
    if (path.empty()) return out;
    // A failed write fails the whole read, and the error names the option and the path.
    if (Error err = writeMetricsJSON(path, out)) return Fail(Wrap("--output " + path, err));
    // Set only after the write, so the path appears in the returned value but not in the file
    // itself.
    out.OutputFile = path;
    return out;
  }

  Result<LQSConfigOutput> GetLQSConfig(const Ctx& ctx, const LQSConfigInput* input) override {
    LQSConfigOutput out;
    // A null input is allowed and leaves the project name at its default. The trimmed name is both
    // sent and returned.
    if (input != nullptr) out.ProjectName = std::string(TrimSpace(input->ProjectName));
    auto resp = apis::Call(ctx, *invoker_, wire::GetModelCustomizationJobLQSConfig(),
                           wire::GetMCJLQSConfigRequest{out.ProjectName});
    if (!resp) return Fail(Wrap("GetModelCustomizationJobLQSConfig", resp.error()));
    if (resp->Result) {
      out.Enabled = resp->Result->EnableLQSConfig;
      out.TrajectoryLQSConfig = resp->Result->TrajectoryLQSConfig;
      out.CustomLQSConfig = resp->Result->CustomLQSConfig;
      out.TraceLQSConfig = resp->Result->TraceLQSConfig;
      out.ExplainabilityLQSConfig = resp->Result->ExplainabilityLQSConfig;
    }
    return out;
  }

  Error UpdateLQSConfig(const Ctx& ctx, const UpdateLQSConfigInput* input) override {
    if (input == nullptr) return Error::New("input required");
    // Deleting is refused together with enabling, before any request is made.
    if (input->DeleteLQSConfig && input->EnableLQSConfig) {
      return Error::New("DeleteLQSConfig is only valid when EnableLQSConfig=false");
    }
    // Filled by position: the three flags must stay in the wire struct's order, or one could
    // silently be taken for another.
    wire::UpdateMCJLQSConfigRequest req{std::string(TrimSpace(input->ProjectName)), input->DryRun,
                                        input->EnableLQSConfig, input->DeleteLQSConfig};
    auto resp = apis::Call(ctx, *invoker_, wire::UpdateModelCustomizationJobLQSConfig(), req);
    if (!resp) return Wrap("UpdateModelCustomizationJobLQSConfig", resp.error());
    return {};
  }

  Result<GetCapabilityOutput> GetCapability(const Ctx& ctx, const GetCapabilityInput& input) override {
    return getCapability(ctx, *invoker_, input);
  }

 private:
  // Every page through the page collector, in page order.
  Result<ListFinetuneJobsOutput> listAll(const Ctx& ctx, const ListFinetuneJobsInput& input,
                                         const wire::ListModelCustomizationJobsRequest& request) {
    using Job = wire::ModelCustomizationJob;
    const int64_t page_size = input.PageSize > 0 ? input.PageSize : kDefaultPageAllSize;
    // PageLimit caps the number of pages, and PageDelay is read as milliseconds.
    pagination::FetchAllOptions opts{
        .PageSize = page_size, .MaxPages = input.PageLimit, .PageDelay = std::chrono::milliseconds(input.PageDelay)};
    pagination::FetchFunc<Job> fetch = [&](const Ctx& c, int64_t page,
                                           int64_t size) -> Result<std::optional<pagination::PageResult<Job>>> {
      // Each page works on a fresh copy, so sorting and filter stay the same throughout and only
      // the page number and size change.
      wire::ListModelCustomizationJobsRequest copy = request;
      copy.PageNumber = page;
      copy.PageSize = size;
      auto resp = apis::Call(c, *invoker_, wire::ListModelCustomizationJobs(), copy);
      if (!resp) return Fail(resp.error());
      // An empty optional tells the collector that the reply had no result, which is kept apart
      // from a failed call.
      if (!resp->Result) return std::optional<pagination::PageResult<Job>>();
      pagination::PageResult<Job> out;
      out.TotalCount = resp->Result->TotalCount;
      if (resp->Result->Items) out.Items = std::move(*resp->Result->Items);
      return std::optional<pagination::PageResult<Job>>(std::move(out));
    };
    auto all = pagination::FetchAll<Job>(ctx, opts, fetch, input.Rows);
    if (!all) return Fail(all.error());
    ListFinetuneJobsOutput out;
    out.TotalCount = all->TotalCount;
    out.PageSize = page_size;
    const int64_t count = all->ItemCount;
    // Reports how many pages the rows fill, rounded up: 250 rows at 100 a page give (250 + 99) /
    // 100 = 3. No rows count as page 1.
    out.PageNumber = count == 0 ? 1 : (count + page_size - 1) / page_size;
    // With no rows the list stays absent rather than empty.
    if (count > 0) out.Items = std::move(all->Items);
    return out;
  }

  // Each round polls, records the job, tells the caller, then checks for a final phase, the
  // deadline and cancellation, in that order. The first poll comes without any wait. The output is
  // filled in on failures too, so the caller can still show the last job seen and the number of
  // polls.
  WatchResult WatchFinetuneJob(const Ctx& ctx, const WatchFinetuneJobInput* input) override {
    WatchResult r;
    if (input == nullptr || IsBlank(input->JobID)) {
      r.error = Error::New("job-id is required");
      return r;
    }
    using Clock = std::chrono::steady_clock;
    // A steady clock, so a change to the system time neither shortens nor stretches the watch.
    const auto start = Clock::now();
    // A timeout of zero or less means no limit; the deadline below is computed regardless but read
    // only when this holds.
    const bool has_deadline = input->Timeout > std::chrono::nanoseconds(0);
    const auto deadline = AddSaturated(start, input->Timeout);
    const auto interval = input->Interval > std::chrono::nanoseconds(0) ? input->Interval : std::chrono::seconds(30);
    // A reference into the returned value, so whatever is set here goes out with an error as well.
    WatchFinetuneJobOutput& out = r.output;
    // Has to run before each return inside the loop, or Elapsed would stay unset.
    auto stamp = [&] { out.Elapsed = wholeSeconds(Clock::now() - start); };
    for (;;) {
      // Counted before the call, so a failure on the very first request reads "poll 1: ...".
      ++out.Polls;
      auto resp = apis::Call(ctx, *invoker_, wire::GetModelCustomizationJob(), apis::IdRequest{input->JobID});
      // One failed poll ends the watch without a retry; `out.Job` still holds the job from the
      // poll before.
      if (!resp) {
        stamp();
        r.error = Error::WithCause("poll " + std::to_string(out.Polls) + ": " + resp.error().Text(), resp.error());
        return r;
      }
      out.Job = std::move(resp->Result);
      // A reply without a job clears the phase, so one from an earlier poll is not reported as
      // current.
      out.FinalPhase = out.Job ? out.Job->Status.Phase : "";
      // Called before the checks below, so the caller also sees the job in its final phase.
      if (input->OnUpdate) input->OnUpdate(out.Job);
      if (IsTerminalPhase(out.FinalPhase)) {
        stamp();
        return r;
      }
      // Checked only after a poll that found the job unfinished, so a job that ends on the last
      // poll is not reported as timed out. The wait is not cut short to meet the deadline: with a
      // timeout of 45 s and an interval of 30 s, polls fall at about 0, 30 and 60 s, and the last
      // one times out. That is flagged in the output, not returned as an error.
      if (has_deadline && Clock::now() > deadline) {
        out.TimedOut = true;
        stamp();
        return r;
      }
      // False means the context ended during the wait, and its own error is what the caller
      // receives.
      if (!ctx.SleepFor(interval)) {
        stamp();
        r.error = ctx.Err();
        return r;
      }
    }
  }

  Result<FetchLogsOutput> FetchLogsOnce(const Ctx& ctx, const FetchLogsInput* input) override {
    return fetchLogsOnce(ctx, *invoker_, input);
  }

  Result<FetchCustomLogsOutput> FetchCustomLogsOnce(const Ctx& ctx, const FetchCustomLogsInput* input) override {
    // Passes the service itself, through which the read can look up jobs, along with the client
    // factory settled in the constructor.
    return fetchCustomLogsOnce(ctx, *this, options_.new_trajectory_client, input);
  }

  Result<ListTrajectoryOutput> ListTrajectory(const Ctx& ctx, const ListTrajectoryInput* input) override {
    return listTrajectory(ctx, *this, options_.new_trajectory_client, input);
  }

  Result<GetTrajectoryOutput> GetTrajectory(const Ctx& ctx, const GetTrajectoryInput* input) override {
    return getTrajectory(ctx, *this, options_.new_trajectory_client, input);
  }

  // The platform's word on an action: a known refusal becomes an exit error
  // with its hint, anything else stays as it came.
  Error translated(const auto& result) const { return output::TranslateAPIError(errorOf(result), "", options_.env); }

  std::shared_ptr<apis::RawInvoker> invoker_;
  ServiceOptions options_;
};

}  // namespace

// The invoker must not be null, as the actions dereference it. Ownership is shared, so it lives at
// least as long as the service.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, ServiceOptions options) {
  return std::make_shared<serviceImpl>(std::move(invoker), std::move(options));
}

}  // namespace zarn::train
