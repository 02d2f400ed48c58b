/*
 * Checks the fine-tuning service against a scripted platform. A test queues answers under an
 * action's name, calls the service, then compares what came back and, in many cases, the JSON body
 * that was sent. Answers queued for one action are consumed in call order, so the order of the On
 * lines matters, and the index given to Bodies counts that action's calls since the Fixture was
 * made. Listing uses a computed answer instead, and the watch tests poll at one-millisecond
 * intervals so that they end quickly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "internal/service/train/train.h"
#include "tests/common/temp_dir.h"

namespace zarn::train {
namespace {

using nlohmann::json;

// The metadata error is wrapped once, so the service has to find code and status beneath another
// layer, not at the top. The text becomes "zarn: action: zarn: API error: refused".
Error PlatformError(std::string code, int status = 400) {
  apis::ResponseMetadataError e;
  e.Transport = "zarn";
  e.Code = std::move(code);
  e.Message = "refused";
  e.StatusCode = status;
  return Wrap("zarn: action", apis::MakeError(e));
}

// Member order matters: service is initialised from invoker, so invoker must be declared first.
// The test keeps its own share of the invoker to script answers and read bodies while the service
// uses the same object.
struct Fixture {
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();
  std::shared_ptr<Service> service = NewService(invoker);
  Ctx ctx = Ctx::Background();
};

// No answer is scripted for pause, delete, update or progress, so these refusals have to come from
// the service's own check of the id. Null input to an update counts as a missing id.
TEST(TrainService, BlankJobIdsAreRefusedWhereTheActionChecksThem) {
  Fixture f;
  const std::string blank = "  ";
  EXPECT_EQ(f.service->PauseFinetuneJob(f.ctx, blank).Text(), "job-id is required");
  EXPECT_EQ(f.service->DeleteFinetuneJob(f.ctx, blank).Text(), "job-id is required");
  EXPECT_EQ(f.service->UpdateFinetuneJob(f.ctx, nullptr).Text(), "job-id is required");
  UpdateFinetuneJobInput update{blank, "n", ""};
  EXPECT_EQ(f.service->UpdateFinetuneJob(f.ctx, &update).Text(), "job-id is required");
  EXPECT_EQ(f.service->GetTrainProgress(f.ctx, "").error().Text(), "job-id is required");
  // Resume and stop send what they got.
  f.invoker->On("ResumeModelCustomizationJob", json::object());
  f.invoker->On("TerminateModelCustomizationJob", json::object());
  EXPECT_FALSE(f.service->ResumeFinetuneJob(f.ctx, blank));
  EXPECT_FALSE(f.service->TerminateFinetuneJob(f.ctx, blank));
  // The two spaces arrive unchanged: the id is neither trimmed nor refused on this path.
  EXPECT_EQ(f.invoker->Bodies("ResumeModelCustomizationJob").at(0), json({{"Id", blank}}));
  f.invoker->Verify();
}

TEST(TrainService, ActionRefusalsAreTranslatedAndOthersKeepTheOperationName) {
  Fixture f;
  // This code is one the service translates: the platform error turns into an ExitError with exit
  // code 2 and type "phase_mismatch".
  f.invoker->On("PauseModelCustomizationJob", Fail(PlatformError("OperationDenied.UnsupportedPhase")));
  Error err = f.service->PauseFinetuneJob(f.ctx, "j1");
  const output::ExitError* ee = output::AsExitError(err);
  // Must be an ASSERT, since the following lines dereference ee.
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "phase_mismatch");
  EXPECT_EQ(ee->Detail->Message, "任务当前阶段不允许此操作");
  // Only the start of the hint is pinned, so its tail may change without breaking this test.
  EXPECT_TRUE(ee->Detail->Hint.starts_with("先用 `zarncli train finetune get <id>` 查看 Status.Phase"))
      << ee->Detail->Hint;

  // An internal error with status 500 gets no translation, so no ExitError may appear in the
  // chain.
  f.invoker->On("DeleteModelCustomizationJob", Fail(PlatformError("InternalError", 500)));
  err = f.service->DeleteFinetuneJob(f.ctx, "j1");
  EXPECT_EQ(output::AsExitError(err), nullptr);
  // Three layers can be read here: the service's operation name, the wrap added by PlatformError,
  // and the text of the metadata error itself. The next check makes sure that error can still be
  // reached through both wraps.
  EXPECT_EQ(err.Text(), "train.delete_model_customization_job: zarn: action: zarn: API error: refused");
  EXPECT_NE(apis::AsResponseMetadataError(err), nullptr);

  f.invoker->On("UpdateModelCustomizationJob", json::object());
  UpdateFinetuneJobInput update{"j1", "", "d"};
  EXPECT_FALSE(f.service->UpdateFinetuneJob(f.ctx, &update));
  // The empty Name is left out of the body instead of being sent as "", so an update of the
  // description alone says nothing about the name.
  EXPECT_EQ(f.invoker->Bodies("UpdateModelCustomizationJob").at(0), json({{"Id", "j1"}, {"Description", "d"}}));
}

TEST(TrainService, GetJobIsAbsentWithoutResult) {
  Fixture f;
  f.invoker->On("GetModelCustomizationJob", json({{"ResponseMetadata", json::object()}}));
  auto job = f.service->GetFinetuneJob(f.ctx, " j1 ");
  ASSERT_TRUE(job) << job.error().Text();
  // Two levels are checked: the Result holds a value, and the optional inside it is empty. A
  // missing job is therefore not an error here.
  EXPECT_FALSE(*job);
  EXPECT_EQ(f.invoker->Bodies("GetModelCustomizationJob").at(0), json({{"Id", " j1 "}}));
}

// A null answer gives a present progress with zero values, while an empty object gives an absent
// one. Callers can tell the two apart, so the cases must not be merged.
TEST(TrainService, TrainProgressTellsNoAnswerFromNoResult) {
  Fixture f;
  f.invoker->On("GetModelCustomizationJobTrainProgress", json());
  f.invoker->On("GetModelCustomizationJobTrainProgress", json::object());
  f.invoker->On("GetModelCustomizationJobTrainProgress", json({{"Result", {{"Progress", 0.5}, {"LatestStep", 3}}}}));
  auto empty = f.service->GetTrainProgress(f.ctx, "j1");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ((*empty)->Progress, 0);
  auto none = f.service->GetTrainProgress(f.ctx, "j1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some = f.service->GetTrainProgress(f.ctx, "j1");
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->LatestStep, 3);
}

TEST(TrainService, ListOnePageCopiesTheAnswer) {
  Fixture f;
  f.invoker->On("ListModelCustomizationJobs", json::object());
  // TotalCount is 7 with a single item on the page, which shows that the total is copied from the
  // answer and not counted from Items.
  f.invoker->On(
      "ListModelCustomizationJobs",
      json({{"Result", {{"TotalCount", 7}, {"PageNumber", 2}, {"PageSize", 1}, {"Items", {{{"Id", "j"}}}}}}}));
  auto none = f.service->ListFinetuneJobs(f.ctx, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->TotalCount, 0);
  EXPECT_FALSE(none->Items);
  ListFinetuneJobsInput in;
  in.PageNumber = 2;
  in.PageSize = 1;
  in.CreateTimeBefore = "2026-01-01T00:00:00Z";
  auto page = f.service->ListFinetuneJobs(f.ctx, in);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->TotalCount, 7);
  ASSERT_TRUE(page->Items);
  EXPECT_EQ(page->Items->at(0).Id, "j");
  // Zero page number and size, and empty filters, are left out, so a default input sends an empty
  // object.
  EXPECT_EQ(f.invoker->Bodies("ListModelCustomizationJobs").at(0), json::object());
  EXPECT_EQ(f.invoker->Bodies("ListModelCustomizationJobs").at(1),
            json({{"PageNumber", 2}, {"PageSize", 1}, {"Filter", {{"CreateTimeBefore", "2026-01-01T00:00:00Z"}}}}));
}

// A platform of `total` jobs answering any page.
apis::ScriptedInvoker::Handler JobPages(int total) {
  // Serves the slice of jobs that a page covers. With a total of 250, page 3 of size 100 runs i
  // from 200 to 249 and returns 50 items; a page past the end returns an empty array. The total is
  // captured by value because the handler outlives this call.
  return [total](const Ctx&, const json& body) -> Result<json> {
    const int number = body.value("PageNumber", 1);
    const int size = body.value("PageSize", 10);
    json items = json::array();
    for (int i = (number - 1) * size; i < std::min(total, number * size); ++i) {
      items.push_back({{"Id", "j" + std::to_string(i)}});
    }
    return json({{"Result", {{"TotalCount", total}, {"PageNumber", number}, {"PageSize", size}, {"Items", items}}}});
  };
}

TEST(TrainService, ListEveryPageUsesPagesOfAHundredByDefault) {
  // 250 jobs at the default size take pages of 100, 100 and 50. No jobs still cost one request,
  // and the negative size falls back to 100. Five jobs in pages of 2 take three requests: 2, 2 and
  // 1. The reported page number is that of the last page fetched.
  struct Case {
    int total;
    int64_t page_size;
    int64_t want_pages;
    int64_t want_page_number;
    int64_t want_size;
  } cases[] = {{250, 0, 3, 3, 100}, {0, -5, 1, 1, 100}, {5, 2, 3, 3, 2}};
  for (const Case& c : cases) {
    Fixture f;
    f.invoker->AlwaysCall("ListModelCustomizationJobs", JobPages(c.total));
    ListFinetuneJobsInput in;
    in.PageAll = true;
    in.PageNumber = 9;  // ignored
    in.PageSize = c.page_size;
    auto out = f.service->ListFinetuneJobs(f.ctx, in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->TotalCount, c.total);
    EXPECT_EQ(out->PageNumber, c.want_page_number) << c.total;
    EXPECT_EQ(out->PageSize, c.want_size);
    // Items may be null when no job came, so null counts as zero here.
    EXPECT_EQ(out->Items ? static_cast<int>(out->Items->size()) : 0, c.total);
    const auto bodies = f.invoker->Bodies("ListModelCustomizationJobs");
    EXPECT_EQ(static_cast<int64_t>(bodies.size()), c.want_pages) << c.total;
    // The size must stay the same on every request, the last included: the page's offset is
    // computed from it, so a changed size would skip or repeat jobs.
    for (const json& body : bodies) EXPECT_EQ(body["PageSize"], c.want_size);
  }
}

TEST(TrainService, MetricsAskForTheAvailableNamesUnlessGiven) {
  Fixture f;
  f.invoker->On("GetModelCustomizationJobMetrics", json({{"Result", {{"Metrics", {"train/loss", "train/lr"}}}}}));
  f.invoker->On("GetModelCustomizationJobMetricData",
                json({{"Result",
                       {{"Items",
                         {{{"Metric", "train/loss"}, {"Samples", {{{"Step", 1}, {"Value", 0.5}}}}},
                          {{"Metric", "train/lr"}}}}}}}));
  // Zero means not set, so MaxMetricPoint is left out of the body, while FromStep of -1 is not
  // zero and is sent.
  GetMetricsInput in{.JobID = "j1", .MaxMetricPoint = 0, .FromStep = -1};
  auto out = f.service->GetMetrics(f.ctx, &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(f.invoker->Bodies("GetModelCustomizationJobMetricData").at(0),
            json({{"ModelCustomizationJobId", "j1"}, {"Metrics", {"train/loss", "train/lr"}}, {"FromStep", -1}}));
  // "train/lr" came without Samples and prints an empty array, not null.
  EXPECT_EQ(reflect::ToValue(*out).ToJSON().dump(),
            R"({"job_id":"j1","available_metrics":["train/loss","train/lr"],"items":[{"metric":"train/loss",)"
            R"("samples":[{"step":1,"value":0.5}]},{"metric":"train/lr","samples":[]}]})");

  // Named metrics are sent as given; answers without Result.
  f.invoker->On("GetModelCustomizationJobMetrics", json::object());
  f.invoker->On("GetModelCustomizationJobMetricData", json::object());
  // The repeated name is deliberate: given names are sent without removing duplicates.
  GetMetricsInput named{.JobID = "j1", .Metrics = {"train/loss", "train/loss"}};
  out = f.service->GetMetrics(f.ctx, &named);
  ASSERT_TRUE(out);
  EXPECT_EQ(f.invoker->Bodies("GetModelCustomizationJobMetricData").at(1),
            json({{"ModelCustomizationJobId", "j1"}, {"Metrics", {"train/loss", "train/loss"}}}));
  // Without a Result the two lists differ: available_metrics is an empty array and items is null.
  EXPECT_EQ(reflect::ToValue(*out).ToJSON().dump(), R"({"job_id":"j1","available_metrics":[],"items":null})");

  f.invoker->On("GetModelCustomizationJobMetrics", json::object());
  f.invoker->On("GetModelCustomizationJobMetricData", json::object());
  GetMetricsInput bare{.JobID = "j1"};
  ASSERT_TRUE(f.service->GetMetrics(f.ctx, &bare));
  // With no names given and none available, Metrics is left out of the body altogether. Index 2 is
  // right because the bodies of the earlier calls in this test are still counted.
  EXPECT_EQ(f.invoker->Bodies("GetModelCustomizationJobMetricData").at(2), json({{"ModelCustomizationJobId", "j1"}}));

  // No metric data answer is queued here: the failure of the first request ends the call, and the
  // error names that action ahead of the operation.
  f.invoker->On("GetModelCustomizationJobMetrics", Fail(PlatformError("InternalError", 500)));
  auto failed = f.service->GetMetrics(f.ctx, &bare);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().Text().starts_with("GetModelCustomizationJobMetrics: train.get_model_customization_job_"
                                        "metrics: "))
      << failed.error().Text();
  EXPECT_FALSE(f.service->GetMetrics(f.ctx, nullptr));
}

TEST(TrainService, MetricsFileIsPrivateEscapedAndHasNoOutputMember) {
  testutil::TempDir dir;
  Fixture f;
  f.invoker->On("GetModelCustomizationJobMetrics", json({{"Result", {{"Metrics", {"<a>&b"}}}}}));
  f.invoker->On("GetModelCustomizationJobMetricData", json({{"Result", {{"Items", json::array()}}}}));
  // The spaces around the path must be trimmed before the file is opened; the output then reports
  // the trimmed path.
  GetMetricsInput in{.JobID = "j1", .OutputFile = " " + dir.Join("m.json") + " "};
  auto out = f.service->GetMetrics(f.ctx, &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->OutputFile, dir.Join("m.json"));
  std::ifstream file(dir.Join("m.json"));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "{\n  \"job_id\": \"j1\",\n  \"available_metrics\": [\n    \"\\u003ca\\u003e\\u0026b\"\n  ],\n"
            "  \"items\": []\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("m.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  f.invoker->On("GetModelCustomizationJobMetrics", json::object());
  f.invoker->On("GetModelCustomizationJobMetricData", json::object());
  // The directory "no" does not exist, so the write fails after both requests were answered. The
  // error names the flag and the path.
  GetMetricsInput missing{.JobID = "j1", .OutputFile = dir.Join("no/m.json")};
  auto failed = f.service->GetMetrics(f.ctx, &missing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("--output " + dir.Join("no/m.json") + ": WriteSensitiveFile "))
      << failed.error().Text();
}

TEST(TrainService, LogServiceConfiguration) {
  Fixture f;
  f.invoker->On("GetModelCustomizationJobLQSConfig", json::object());
  LQSConfigInput in{" proj "};
  auto none = f.service->GetLQSConfig(f.ctx, &in);
  ASSERT_TRUE(none);
  // The four log configurations are absent and therefore omitted, while enabled is printed even
  // when false.
  EXPECT_EQ(reflect::ToValue(*none).ToJSON().dump(), R"({"project_name":"proj","enabled":false})");
  EXPECT_EQ(f.invoker->Bodies("GetModelCustomizationJobLQSConfig").at(0), json({{"ProjectName", "proj"}}));

  f.invoker->On(
      "GetModelCustomizationJobLQSConfig",
      json({{"Result", {{"EnableLQSConfig", true}, {"TraceLQSConfig", {{"ProjectID", "p"}, {"TopicID", "t"}}}}}}));
  // Null input is accepted for this read and acts like an empty project name, unlike the update
  // below, which refuses it.
  auto some = f.service->GetLQSConfig(f.ctx, nullptr);
  ASSERT_TRUE(some);
  EXPECT_EQ(reflect::ToValue(*some).ToJSON().dump(),
            R"({"project_name":"","enabled":true,"trace_lqs_config":{"ProjectID":"p","TopicID":"t"}})");

  EXPECT_EQ(f.service->UpdateLQSConfig(f.ctx, nullptr).Text(), "input required");
  // Each flag is valid alone; the pair contradicts itself and is refused.
  UpdateLQSConfigInput both{.EnableLQSConfig = true, .DeleteLQSConfig = true};
  EXPECT_EQ(f.service->UpdateLQSConfig(f.ctx, &both).Text(),
            "DeleteLQSConfig is only valid when EnableLQSConfig=false");
  f.invoker->On("UpdateModelCustomizationJobLQSConfig", Fail(PlatformError("Denied")));
  UpdateLQSConfigInput off{};
  EXPECT_TRUE(
      f.service->UpdateLQSConfig(f.ctx, &off)
          .Text()
          .starts_with("UpdateModelCustomizationJobLQSConfig: train.update_model_customization_job_lqs_config: "));
  // Index 0 belongs to the third update call, which shows that the two refused ones sent nothing.
  // EnableLQSConfig is sent even when false, because false is the request to switch off; the unset
  // delete flag and project name are left out.
  EXPECT_EQ(f.invoker->Bodies("UpdateModelCustomizationJobLQSConfig").at(0), json({{"EnableLQSConfig", false}}));
}

}  // namespace
}  // namespace zarn::train

namespace zarn::train {
namespace {

json JobIn(const std::string& phase) { return {{"Result", {{"Id", "j1"}, {"Status", {{"Phase", phase}}}}}}; }

TEST(TrainWatch, PollsUntilATerminalPhaseAndReportsEachJob) {
  Fixture f;
  f.invoker->On("GetModelCustomizationJob", JobIn("Running"));
  // An answer without a Result does not end the watch: the callback gets an absent job, the poll
  // is counted, and polling goes on.
  f.invoker->On("GetModelCustomizationJob", json({{"ResponseMetadata", json::object()}}));
  f.invoker->On("GetModelCustomizationJob", JobIn("Failed"));
  std::vector<std::string> seen;
  WatchFinetuneJobInput in{.JobID = "j1", .Interval = std::chrono::milliseconds(1)};
  in.OnUpdate = [&](const std::optional<wire::ModelCustomizationJob>& job) {
    seen.push_back(job ? job->Status.Phase : "<none>");
  };
  WatchResult r = f.service->WatchFinetuneJob(f.ctx, &in);
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"Running", "<none>", "Failed"}));
  EXPECT_EQ(r.output.Polls, 3);
  EXPECT_EQ(r.output.FinalPhase, "Failed");
  EXPECT_FALSE(r.output.TimedOut);
  // Elapsed has whole seconds, so three polls a millisecond apart come out as "0s".
  EXPECT_EQ(r.output.Elapsed, "0s");
  f.invoker->Verify();
}

// A timeout as long as a duration holds ends nothing: the deadline stays at
// the clock's last point rather than overflowing into the past.
TEST(TrainWatch, ATimeoutPastTheClocksRangeNeverEndsTheWatch) {
  Fixture f;
  f.invoker->On("GetModelCustomizationJob", JobIn("Running"));
  // The second poll is the proof: a deadline that had wrapped into the past would end the watch
  // after the first one, as the one-nanosecond time-out does in the next test.
  f.invoker->On("GetModelCustomizationJob", JobIn("Completed"));
  WatchFinetuneJobInput in{.JobID = "j1", .Interval = std::chrono::milliseconds(1),
                           .Timeout = std::chrono::nanoseconds::max()};
  WatchResult r = f.service->WatchFinetuneJob(f.ctx, &in);
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_FALSE(r.output.TimedOut);
  EXPECT_EQ(r.output.Polls, 2);
  EXPECT_EQ(r.output.FinalPhase, "Completed");
  f.invoker->Verify();
}

TEST(TrainWatch, EndsOnTimeOutFailedPollOrCancel) {
  {
    Fixture f;
    f.invoker->Always("GetModelCustomizationJob", JobIn("Running"));
    // One nanosecond has passed by the end of the first poll, so exactly one poll is made. Running
    // out of time is reported by TimedOut and not as an error.
    WatchFinetuneJobInput in{.JobID = "j1", .Interval = std::chrono::milliseconds(1), .Timeout = std::chrono::nanoseconds(1)};
    WatchResult r = f.service->WatchFinetuneJob(f.ctx, &in);
    ASSERT_FALSE(r.error) << r.error.Text();
    EXPECT_TRUE(r.output.TimedOut);
    EXPECT_EQ(r.output.Polls, 1);
    // The member is omitted when false, so its presence under this name is checked as well as its
    // value.
    EXPECT_EQ(reflect::ToJSON(r.output).at("timed_out"), true);
  }
  {
    Fixture f;
    f.invoker->On("GetModelCustomizationJob", JobIn("Running"));
    f.invoker->On("GetModelCustomizationJob", Fail(PlatformError("FlowLimitExceeded", 429)));
    WatchFinetuneJobInput in{.JobID = "j1", .Interval = std::chrono::milliseconds(1)};
    WatchResult r = f.service->WatchFinetuneJob(f.ctx, &in);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error.Text().starts_with("poll 2: ")) << r.error.Text();
    EXPECT_NE(apis::AsResponseMetadataError(r.error), nullptr);  // the cause stays reachable
    // The failed poll is counted, but the phase remains that of the last job seen, so the output
    // is useful even beside an error.
    EXPECT_EQ(r.output.FinalPhase, "Running");
    EXPECT_EQ(r.output.Polls, 2);
  }
  {
    Fixture f;
    f.invoker->On("GetModelCustomizationJob", JobIn("Running"));
    auto cancel = f.ctx.WithCancel();
    cancel.cancel();
    // The hour-long interval makes the point: the wait between polls has to notice the cancelled
    // context, or this test would hang. The context is cancelled before the call, yet one poll is
    // still counted.
    WatchFinetuneJobInput in{.JobID = "j1", .Interval = std::chrono::hours(1)};
    WatchResult r = f.service->WatchFinetuneJob(cancel.ctx, &in);
    EXPECT_TRUE(IsError(r.error, ErrCanceled())) << r.error.Text();
    EXPECT_EQ(r.output.Polls, 1);
  }
  Fixture f;
  WatchFinetuneJobInput blank{.JobID = " "};
  EXPECT_EQ(f.service->WatchFinetuneJob(f.ctx, &blank).error.Text(), "job-id is required");
  EXPECT_EQ(f.service->WatchFinetuneJob(f.ctx, nullptr).error.Text(), "job-id is required");
}

}  // namespace
}  // namespace zarn::train
