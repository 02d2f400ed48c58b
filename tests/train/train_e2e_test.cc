// The train finetune commands of the built binary against a fake gateway, in
// a HOME where a user is signed in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using e2e::EnvelopeError;
using namespace std::chrono_literals;
using nlohmann::json;

using fake::kJSON;
using fixtures::Answer;
using fixtures::Empty;
using fixtures::PlatformError;

// Each test scripts the fake gateway's answers by action name, runs the built binary as a child
// process, and judges it by exit code, output and the request bodies that Sent returns. Job builds
// the job record that most answers carry, with the phase as the part that decides what a command
// may do. An answer has to be registered before the run that needs it, and successive answers for
// the same action serve successive requests. Where a command must refuse, the test also checks
// that the changing request was not sent. Confirmation prompts need a pseudo-terminal, so that
// test drives the binary through PtyRunner instead of Run.
json Job(const std::string& id, const std::string& phase, const std::string& message = "") {
  json status = {{"Phase", phase}};
  // The key is left out for an empty message, so a plain job has Phase alone in Status and exact
  // comparisons of the printed job hold.
  if (!message.empty()) status["Message"] = message;
  // The order written here does not reach the wire: nlohmann::json keeps object keys sorted, so
  // CreateTime is sent first. A printout that starts with Id therefore shows the command's own
  // ordering.
  return {{"CreateTime", "2026-01-01T00:00:00Z"},
          {"Status", status},
          {"Id", id},
          {"Name", "job-" + id},
          {"UpdateTime", "2026-01-02T00:00:00Z"},
          {"ModelReference", {{"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}},
          {"CustomizationType", "FinetuneLoRA"}};
}

class TrainCommandsTest : public fixtures::GatewayTest {};

TEST_F(TrainCommandsTest, GetAndStatusPrintTheJobInItsKeyOrder) {
  // Both runs below fetch the job once, hence two answers.
  On("GetModelCustomizationJob").Times(2).Respond(200, Answer(Job("j1", "Running")), kJSON);
  auto get = Run({"train", "finetune", "get", "j1"});
  auto status = Run({"train", "finetune", "status", "j1"});
  ASSERT_EQ(get.exit_code, 0) << get;
  EXPECT_EQ(get.out, status.out);
  // Compared as raw text because parsed objects compare equal whatever their key order, which
  // would hide a change in the order under test.
  EXPECT_EQ(get.out,
            "{\n  \"Id\": \"j1\",\n  \"Name\": \"job-j1\",\n  \"Status\": {\n    \"Phase\": \"Running\"\n  },\n"
            "  \"ModelReference\": {\n    \"FoundationModel\": {\n      \"Name\": \"orlim-tolm\",\n"
            "      \"ModelVersion\": \"250101\"\n    }\n  },\n  \"CustomizationType\": \"FinetuneLoRA\",\n"
            "  \"CreateTime\": \"2026-01-01T00:00:00Z\",\n  \"UpdateTime\": \"2026-01-02T00:00:00Z\"\n}\n");
  // The command line names no project, so ProjectName must be filled in with its default.
  EXPECT_EQ(Sent("GetModelCustomizationJob").at(0), json({{"Id", "j1"}, {"ProjectName", "default"}}));

  // A failed job whose message speaks of a missing bucket gains a hint object beside the job's own
  // fields. Fetching it still succeeds, so the exit code stays 0.
  On("GetModelCustomizationJob")
      .Respond(200, Answer(Job("j1", "Failed", "obx bucket specified in the ModelCustomizationJob do not exist")),
               kJSON);
  auto hinted = Run({"train", "finetune", "get", "j1"});
  ASSERT_EQ(hinted.exit_code, 0) << hinted;
  const json out = json::parse(hinted.out);
  EXPECT_EQ(out["hint"]["type"], "obx_not_open");
  EXPECT_EQ(out["Status"]["Phase"], "Failed");
}

TEST_F(TrainCommandsTest, ListSendsAFilterOnlyForFilterFlags) {
  // The two runs differ in the --phase flag alone, and Sent lists their bodies in the order they
  // were run.
  On("ListModelCustomizationJobs").Times(2).Respond(200, Answer({{"TotalCount", 0}, {"Items", json::array()}}), kJSON);
  ASSERT_EQ(Run({"train", "finetune", "list"}).exit_code, 0);
  auto r = Run({"train", "finetune", "list", "--phase", "Running"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const auto sent = Sent("ListModelCustomizationJobs");
  // Without filter flags the key itself must be absent; an empty Filter object would fail here.
  EXPECT_FALSE(sent.at(0).contains("Filter")) << sent.at(0);
  // A single --phase value travels as a one-element array under Phases.
  EXPECT_EQ(sent.at(1)["Filter"], json({{"Phases", {"Running"}}}));
}

TEST_F(TrainCommandsTest, ListEveryPageOfTwoHundredFiftyJobs) {
  // One handler serves every page, with no limit on calls, so that the number of requests is
  // judged by the test's own count further down.
  server_.Expect()
      .Method("POST")
      .Query("Action", "ListModelCustomizationJobs")
      .Always()
      .Handle([](const fake::Request& req) {
        const json body = json::parse(req.body);
        // The fallback values apply when the body leaves out the paging keys.
        const int number = body.value("PageNumber", 1);
        const int size = body.value("PageSize", 10);
        json items = json::array();
        // Pages count from 1 and the last one is cut at 250. With size 100, page 3 covers 200 to
        // min(250, 300), which gives 50 jobs.
        for (int i = (number - 1) * size; i < std::min(250, number * size); ++i) {
          items.push_back(Job("j" + std::to_string(i), "Completed"));
        }
        fake::Reply reply;
        reply.headers = kJSON;
        reply.body = Answer({{"TotalCount", 250}, {"PageNumber", number}, {"PageSize", size}, {"Items", items}});
        return reply;
      });
  // A page size of 0 together with --page-all ends up as 100 per request, as the checks below
  // show.
  auto r = Run({"train", "finetune", "list", "--page-all", "--page-size", "0"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["TotalCount"], 250);
  // The merged result reports the number of the last page fetched, while Items holds the jobs of
  // all three.
  EXPECT_EQ(out["PageNumber"], 3);
  EXPECT_EQ(out["PageSize"], 100);
  EXPECT_EQ(out["Items"].size(), 250u);
  const auto sent = Sent("ListModelCustomizationJobs");
  // 100 + 100 + 50 reaches the total of 250, so the client must stop there without asking for an
  // empty fourth page.
  ASSERT_EQ(sent.size(), 3u);
  for (const json& body : sent) EXPECT_EQ(body["PageSize"], 100) << body;
}

TEST_F(TrainCommandsTest, DeleteOfARunningJobIsRefusedBeforeAnyQuestion) {
  On("GetModelCustomizationJob").Times(2).Respond(200, Answer(Job("j1", "Running")), kJSON);
  // With --yes given there is no confirmation left to fail, so the refusal can come from the phase
  // alone.
  auto r = Run({"train", "finetune", "delete", "j1", "--yes"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(EnvelopeError(r),
            json({{"type", "validation"},
                  {"message",
                   "cannot delete job j1: current phase is Running (only Completed / Failed / Terminated are "
                   "deletable). Run `zarncli train finetune stop j1` first."}}));
  // The exit code alone would not show whether the job had been deleted before the error was
  // raised.
  EXPECT_TRUE(Sent("DeleteModelCustomizationJob").empty());
}

TEST_F(TrainCommandsTest, DeleteOfACompletedJobAsksAndYDeletes) {
  On("GetModelCustomizationJob").Times(2).Respond(200, Answer(Job("j1", "Completed")), kJSON);
  On("DeleteModelCustomizationJob").Respond(200, Empty(), kJSON);
  // The question is put on a terminal, so this run gets a pseudo-terminal and omits --yes.
  e2e::PtyRunner pty({.args = {"train", "finetune", "delete", "j1"}, .env = Env(), .home = home_.Path()});
  ASSERT_TRUE(pty.WaitFor("Irreversible — the job record and its training-set reference are removed."))
      << pty.Output(true);
  // Typing waits for the full prompt, so the answer cannot arrive before the program is ready to
  // read it. The warning has to come first.
  ASSERT_TRUE(pty.WaitFor("Delete fine-tuning job \"j1\"? [y/N]: ")) << pty.Output(true);
  pty.Type("y" + std::string(e2e::keys::kEnter));
  auto r = pty.Wait();
  EXPECT_EQ(r.exit_code, 0) << r;
  // The terminal turns each newline into a carriage return and newline, so the JSON is searched
  // for with \r\n. The prompt shares the same output, hence a search rather than an exact match.
  EXPECT_NE(r.out.find("{\r\n  \"deleted\": true,\r\n  \"id\": \"j1\"\r\n}"), std::string::npos) << r;
  EXPECT_EQ(Sent("DeleteModelCustomizationJob").at(0), json({{"Id", "j1"}, {"ProjectName", "default"}}));
}

TEST_F(TrainCommandsTest, StopWithoutATerminalNeedsYes) {
  // The job is in the Running phase, so the missing confirmation is what stops the command, not
  // the phase.
  On("GetModelCustomizationJob").Respond(200, Answer(Job("j1", "Running")), kJSON);
  auto r = Run({"train", "finetune", "stop", "j1"});
  EXPECT_EQ(r.exit_code, 2) << r;
  // The whole error object is compared, so an added or renamed key fails here as well.
  EXPECT_EQ(EnvelopeError(r), json({{"type", "requires_confirmation"},
                                    {"message", "this operation requires confirmation"},
                                    {"hint", "add --yes to confirm (non-interactive mode)"}}));
  // Refusing has to happen before the terminate request goes out.
  EXPECT_TRUE(Sent("TerminateModelCustomizationJob").empty());
}

TEST_F(TrainCommandsTest, DryRunIsRefusedByTheChangingCommands) {
  // No answer is registered, since the flag must be rejected before the gateway is contacted at
  // all. The log service command further down does accept --dry-run, because its request has a
  // DryRun field to pass on.
  auto r = Run({"--dry-run", "train", "finetune", "pause", "j1"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(EnvelopeError(r).value("message", ""),
            "`train finetune pause` does not support --dry-run (no client-side preview available; backend has no "
            "DryRun field for this action). Use `zarncli train finetune get j1` to inspect job state before acting.");
  // This covers every action, so even a harmless lookup of the job would fail the test.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TrainCommandsTest, APauseInTheWrongPhaseGetsTheFineTuningHint) {
  On("GetModelCustomizationJob").Respond(200, Answer(Job("j1", "Queued")), kJSON);
  // The gateway's error code is what selects the hint. Its English message is replaced by the
  // fixed text checked below, and a 400 of this kind exits with 2.
  On("PauseModelCustomizationJob")
      .Respond(400, PlatformError("OperationDenied.UnsupportedPhase", "the job cannot be paused now"), kJSON);
  auto r = Run({"train", "finetune", "pause", "j1"});
  EXPECT_EQ(r.exit_code, 2) << r;
  const json e = EnvelopeError(r);
  EXPECT_EQ(e.value("type", ""), "phase_mismatch");
  EXPECT_EQ(e.value("message", ""), "任务当前阶段不允许此操作");
  // The hint spans several lines, so just the one that concerns pausing is looked for.
  EXPECT_NE(e.value("hint", "").find("  - Pause:仅 Running"), std::string::npos) << e;
  EXPECT_EQ(r.out, "");
}

TEST_F(TrainCommandsTest, MetricsFileAndStandardOutput) {
  // The metric list is asked for by both runs. The metric name holds angle brackets to expose the
  // difference in escaping between standard output and the file.
  On("GetModelCustomizationJobMetrics").Times(2).Respond(200, Answer({{"Metrics", {"train/<loss>"}}}), kJSON);
  On("GetModelCustomizationJobMetricData")
      .Respond(200, Answer({{"Items", {{{"Metric", "train/<loss>"}, {"Samples", {{{"Step", 1}, {"Value", 2.5}}}}}}}}),
               kJSON);
  auto r = Run({"train", "finetune", "metrics", "j1", "--output", "m.json"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["output_file"], "m.json");
  // The count pins the summary to four keys, so the samples cannot slip into it unnoticed.
  EXPECT_EQ(out.size(), 4u);
  // Searched in the raw text, since parsing would turn an escaped form into the same string.
  EXPECT_NE(r.out.find("train/<loss>"), std::string::npos) << r.out;

  // The relative name given to --output is found under the test's HOME directory.
  std::ifstream file(home_.Join("m.json"));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("train/\\u003closs\\u003e"), std::string::npos) << text;
  EXPECT_FALSE(json::parse(text).contains("output_file")) << text;
  struct stat st {};
  ASSERT_EQ(::stat(home_.Join("m.json").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: readable and writable by the owner
  // and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  On("GetModelCustomizationJobMetricData").Respond(200, Answer({{"Items", json::array()}}), kJSON);
  // The parent directory does not exist. The failure must leave standard output empty, so a script
  // cannot take it for a written file.
  auto missing = Run({"train", "finetune", "metrics", "j1", "--output", "no/such/m.json"});
  EXPECT_EQ(missing.exit_code, 1) << missing;
  EXPECT_EQ(missing.out, "");
}

TEST_F(TrainCommandsTest, ArtifactNameLookupsRunAtMostFourAtOnce) {
  json outputs = json::array();
  for (int i = 0; i < 10; ++i) {
    outputs.push_back({{"Index", i},
                       {"Name", "global_step_" + std::to_string(i)},
                       {"CustomModelId", "cm-" + std::to_string(i)},
                       {"CreateTime", "t"},
                       {"Status", "Exported"}});
  }
  // This output has no model id, so eleven artifacts lead to ten lookups, which is the number the
  // handler below expects.
  outputs.push_back({{"Index", 10}, {"Name", "no_model"}, {"CreateTime", "t"}});
  json job = Job("j1", "Completed");
  job["Outputs"] = outputs;
  On("GetModelCustomizationJob").Respond(200, Answer(job), kJSON);

  // The answers wait until four lookups are in flight at once (or every
  // lookup has arrived), so a client that allowed more would show it.
  std::mutex mu;
  // The handler can run for several requests at the same time, so the counters beneath are touched
  // under mu. They are captured by reference and must outlive the run.
  std::condition_variable cv;
  int in_flight = 0, most = 0, arrived = 0;
  // Once set it stays set. After eight lookups two remain, and without this latch they would wait
  // for a group of four that cannot form again.
  bool four_waited = false;
  server_.Expect().Method("POST").Query("Action", "GetCustomModel").Times(10).Handle([&](const fake::Request& req) {
    const std::string id = json::parse(req.body).value("Id", "");
    std::unique_lock lock(mu);
    ++in_flight;
    ++arrived;
    most = std::max(most, in_flight);
    if (in_flight >= 4) four_waited = true;
    // The lookup that completes the group has to wake the earlier ones, which are asleep in the
    // wait below. That wait releases the mutex, which is what lets further requests get in and be
    // counted.
    cv.notify_all();
    // Bounded, so a client that never sends four at once fails the count
    // below instead of hanging the server.
    cv.wait_for(lock, 10s, [&] { return four_waited || arrived == 10; });
    --in_flight;
    fake::Reply reply;
    reply.headers = kJSON;
    reply.body = Answer({{"Id", id}, {"Name", "name-of-" + id}});
    return reply;
  });
  auto r = Run({"train", "finetune", "artifacts", "list", "j1"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // An exact match tests both sides: a client working one by one peaks at 1, and one without a
  // limit can go past 4.
  EXPECT_EQ(most, 4);
  const json out = json::parse(r.out);
  ASSERT_EQ(out["items"].size(), 11u);
  // Lookups may finish in any order, yet item 3 must still be output 3 with the name of its own
  // model.
  EXPECT_EQ(out["items"][3], json({{"artifact_name", "global_step_3"},
                                   {"export_status", "Exported"},
                                   {"custom_model_name", "name-of-cm-3"},
                                   {"custom_model_id", "cm-3"},
                                   {"create_time", "t"}}));
  // Fields without a value are left out rather than printed empty.
  EXPECT_EQ(out["items"][10], json({{"artifact_name", "no_model"}, {"create_time", "t"}}));
  EXPECT_EQ(out["job_id"], "j1");
}

TEST_F(TrainCommandsTest, ArtifactTable) {
  json job = Job("j1", "Completed");
  // The outermost braces make an array with one object in it; with one pair fewer this would be
  // the object itself.
  job["Outputs"] = {{{"Index", 0}, {"Name", "global_step_2"}, {"CreateTime", "t1"}}};
  On("GetModelCustomizationJob").Respond(200, Answer(job), kJSON);
  auto r = Run({"train", "finetune", "artifacts", "list", "j1", "--format", "table", "--lite"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Cells are padded to the column width, in the last column too: t1 is followed by nine spaces to
  // fill the eleven of create_time.
  EXPECT_EQ(r.out, "artifact_name  create_time\n-------------  -----------\nglobal_step_2  t1         \n");

  // A job without outputs prints a marker instead of a bare header, and that counts as success.
  On("GetModelCustomizationJob").Respond(200, Answer(Job("j1", "Completed")), kJSON);
  auto empty = Run({"train", "finetune", "artifacts", "list", "j1", "--format", "table"});
  ASSERT_EQ(empty.exit_code, 0) << empty;
  EXPECT_EQ(empty.out, "(empty)\n");
}

TEST_F(TrainCommandsTest, ArtifactExportNamesTheModelAndIsReported) {
  // A second server receives the usage events, so they stay apart from the gateway's requests. The
  // run is pointed at it through its environment.
  fake::FakeServer collector;
  collector.Allow().Method("POST").Respond(200, "{}");
  json job = Job("j1", "Completed");
  job["Outputs"] = {{{"Index", 0}, {"Name", "global_step_2"}, {"CreateTime", "t1"}}};
  On("GetModelCustomizationJob").Respond(200, Answer(job), kJSON);
  // Exporting takes two requests: creating the model yields its id, and the update then gives it a
  // name.
  On("CreateCustomModel").Respond(200, Answer({{"Id", "cm-9"}}), kJSON);
  On("UpdateCustomModel").Respond(200, Answer({{"Id", "cm-9"}, {"Name", "run7_global_step_2"}}), kJSON);
  auto r = Run({"train", "finetune", "artifacts", "export", "j1", "--artifact-name", "global_step_2",
                "--custom-model-name-prefix", "run7"},
               {{"CI", ""}, {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}, {"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"}});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The name is the prefix, an underscore and the artifact name: run7 and global_step_2 give
  // run7_global_step_2.
  EXPECT_EQ(Sent("UpdateCustomModel").at(0).value("Name", ""), "run7_global_step_2");
  EXPECT_EQ(json::parse(r.out), json({{"items",
                                       {{{"artifact_name", "global_step_2"},
                                         {"export_status", "Exported"},
                                         {"custom_model_name", "run7_global_step_2"},
                                         {"custom_model_id", "cm-9"}}}},
                                      {"job_id", "j1"}}));
  int exports = 0;
  for (const auto& req : collector.Requests()) {
    // With exceptions turned off, a body that is not JSON yields a discarded value, which is not
    // an array and is skipped on the next line.
    const json batches = json::parse(req.body, nullptr, false);
    if (!batches.is_array()) continue;
    for (const auto& batch : batches) {
      for (const auto& ev : batch["events"]) {
        // The params of an event are JSON stored inside a string, so they need a parse of their
        // own.
        const json params = json::parse(ev["params"].get<std::string>());
        if (params.value("type", "") != "finetune_export") continue;
        ++exports;
        EXPECT_EQ(params.value("resource_id", ""), "j1");
      }
    }
  }
  // Exactly one event per export: zero means it was lost before the process ended, two that it was
  // reported twice.
  EXPECT_EQ(exports, 1) << r;
}

TEST_F(TrainCommandsTest, LogServiceEnableDryRunAndDelete) {
  // Enabling and deleting go through the same action and differ in their flags alone.
  On("UpdateModelCustomizationJobLQSConfig").Times(2).Respond(200, Empty(), kJSON);
  auto r = Run({"train", "finetune", "lqs", "config", "enable", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The dry run has its own result key, so it cannot be mistaken for a real enable.
  EXPECT_EQ(r.out, "{\n  \"enabled_dry_run\": true\n}\n");
  auto del = Run({"train", "finetune", "lqs", "config", "delete", "--yes"});
  ASSERT_EQ(del.exit_code, 0) << del;
  EXPECT_EQ(del.out, "");
  const auto sent = Sent("UpdateModelCustomizationJobLQSConfig");
  EXPECT_EQ(sent.at(0), json({{"DryRun", true}, {"EnableLQSConfig", true}, {"ProjectName", "default"}}));
  // Deleting also switches the service off in the same request, and DryRun is absent rather than
  // false.
  EXPECT_EQ(sent.at(1), json({{"EnableLQSConfig", false}, {"DeleteLQSConfig", true}, {"ProjectName", "default"}}));
  // Neither command may read the current configuration first.
  EXPECT_TRUE(Sent("GetModelCustomizationJobLQSConfig").empty());
}

}  // namespace
}  // namespace zarn
