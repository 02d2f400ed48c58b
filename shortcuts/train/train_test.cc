/*
 * Drives the `train finetune` commands through a real command tree whose platform calls land on a
 * scripted invoker, then checks the text printed, the bodies sent and the errors returned. A test
 * first scripts an answer for an action name, then runs an argument list, then reads the invoker's
 * record and the captured output. Two tests skip the tree and call a helper directly: the
 * not-found check and the trajectory preflight. Because flags and recorded calls live in the tree
 * and its invoker, cases that must not affect one another build their own run.
 */
#include "shortcuts/train/train.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/apis/errors.h"
#include "internal/output/exit.h"
#include "shortcuts/common/testing_fakes.h"

namespace zarn::traincmd {
namespace {

using nlohmann::json;

// Code and status are separate arguments so that a case can vary one and hold the other still. The
// default message avoids the words "not found", which would decide the result by text alone.
Error PlatformError(std::string code, int status, std::string message = "refused") {
  apis::ResponseMetadataError e;
  e.Transport = "zarn";
  e.Code = std::move(code);
  e.Message = std::move(message);
  e.StatusCode = status;
  return apis::MakeError(e);
}

// Wraps the job in `Result`, as the platform's answers are here. There is no status message, so
// nothing in it can trigger a hint.
json Job(const std::string& id, const std::string& phase) {
  return json({{"Result", {{"Id", id}, {"Status", {{"Phase", phase}}}}}});
}

// One command tree with its own invoker, output buffer and home directory. Answers have to be
// scripted on `invoker` before `Run` for the commands that call the platform.
struct TrainRun : common::RecordsRun {
  TrainRun()
      : common::RecordsRun(Shortcuts(), [] {
          core::CliConfig cfg;
          cfg.APIKey = "k";
          return cfg;
        }()) {}

  // Clears the captured output first, so `out` holds the text of the latest command alone. Flag
  // values and the invoker's recorded calls are not reset.
  Error Run(std::vector<std::string> args) {
    out.str("");
    return root->Execute(args);
  }
};

// The detail of an exit error as "code type: message".
std::string Detail(const Error& err) {
  // An error without exit details comes back as "plain: " and its text, so the expected strings
  // also pin down which kind of error a command returns, not just its wording.
  const output::ExitError* ee = output::AsExitError(err);
  if (ee == nullptr || !ee->Detail) return "plain: " + err.Text();
  return std::to_string(ee->Code) + " " + ee->Detail->Type + ": " + ee->Detail->Message;
}

// Three separate routes lead to true: status 404 whatever the code, a code such as
// `ResourceNotFound` or `Job.NotFound` even with status 400, and the phrase "not found" in the
// text in any letter case. `ResourceNotFoundish` shows that a matching start of the code is not
// enough, and an empty error is not a match.
TEST(TrainCommands, WhatCountsAsNotFound) {
  struct Case {
    Error err;
    bool not_found;
  } cases[] = {
      {PlatformError("Anything", 404), true},
      {PlatformError("ResourceNotFound", 400), true},
      {PlatformError("Job.NotFound", 400), true},
      {PlatformError("ResourceNotFoundish", 400), false},
      {Error::New("job Not Found here"), true},
      {PlatformError("Internal", 500), false},
      {Error(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isNotFoundErr(c.err), c.not_found) << c.err.Text();
}

// The dry-run cases put the flag both before and after the subcommand, since either place must be
// refused. An empty `--name` counts as no name at all. The last two cases stop for lack of
// `--yes`.
TEST(TrainCommands, RefusalsBeforeAnythingIsSent) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--dry-run", "train", "finetune", "pause", "j1"},
       "2 validation: `train finetune pause` does not support --dry-run (no client-side preview available; backend "
       "has no DryRun field for this action). Use `zarncli train finetune get j1` to inspect job state before "
       "acting."},
      {{"train", "finetune", "delete", "j1", "--dry-run", "--yes"},
       "2 validation: `train finetune delete` does not support --dry-run (no client-side preview available; backend "
       "has no DryRun field for this action). Use `zarncli train finetune get j1` to inspect job state before "
       "acting."},
      {{"train", "finetune", "update", "j1", "--name", ""},
       "2 validation: update needs at least one of --name / --description"},
      {{"train", "finetune", "artifacts", "export", "j1"},
       "plain: at least one --artifact-name is required (e.g. --artifact-name global_step_2)"},
      {{"train", "finetune", "lqs", "config", "disable"},
       "2 requires_confirmation: this operation requires confirmation"},
      {{"train", "finetune", "lqs", "config", "enable", "--project-name", "p"},
       "2 requires_confirmation: this operation requires confirmation"},
  };
  for (const auto& [args, want] : cases) {
    // A new run for each case keeps a flag such as `--dry-run` from leaking into the next one, and
    // makes the empty call list below prove that this very command sent nothing.
    TrainRun run;
    EXPECT_EQ(Detail(run.Run(args)), want);
    EXPECT_TRUE(run.invoker->Calls().empty()) << want;
  }
}

// Without `--yes` the furthest a case can get is the confirmation error, so reaching it means the
// phase check let the job through. An empty phase and a lookup that fails with status 500 both
// pass, because neither shows that the job is still active; a job that is not found stops the
// command earlier.
TEST(TrainCommands, DeleteLooksTheJobUpTwiceAndRefusesNonTerminalPhases) {
  struct Case {
    Result<json> lookup;
    std::string want;
  } cases[] = {
      {Job("j1", "Running"),
       "2 validation: cannot delete job j1: current phase is Running (only Completed / Failed / Terminated are "
       "deletable). Run `zarncli train finetune stop j1` first."},
      {Job("j1", "Completed"), "2 requires_confirmation: this operation requires confirmation"},
      {Job("j1", ""), "2 requires_confirmation: this operation requires confirmation"},
      {Fail(PlatformError("Internal", 500)), "2 requires_confirmation: this operation requires confirmation"},
      {Fail(PlatformError("ResourceNotFound", 404)), "2 validation: job j1 not found"},
  };
  for (const Case& c : cases) {
    TrainRun run;
    // The lookup is scripted to answer repeatedly, as a delete that goes through asks for the job
    // more than once.
    run.invoker->Always("GetModelCustomizationJob", c.lookup);
    EXPECT_EQ(Detail(run.Run({"train", "finetune", "delete", "j1"})), c.want);
    EXPECT_TRUE(run.invoker->CallsTo("DeleteModelCustomizationJob").empty());
  }
  TrainRun run;
  run.invoker->Always("GetModelCustomizationJob", Job("j1", "Failed"));
  run.invoker->On("DeleteModelCustomizationJob", json::object());
  ASSERT_FALSE(run.Run({"train", "finetune", "delete", "j1", "--yes"}));
  // Two lookups, not one: the phase seen by the first check is not relied on for the whole
  // command. Dropping either lookup makes this count fail.
  EXPECT_EQ(run.invoker->CallsTo("GetModelCustomizationJob").size(), 2u);
  EXPECT_EQ(json::parse(run.out.str()), json({{"deleted", true}, {"id", "j1"}}));
}

// Checks both ends of each command: the request body and the JSON printed. The first update case
// gives `--description` before `--name`, yet `fields` lists name first, so its order does not
// follow the command line. The second shows that an omitted flag is left out of the body and is
// not sent as an empty string.
TEST(TrainCommands, ResultsOfTheChangingCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string action;
    json body;
    json printed;
  } cases[] = {
      {{"pause", "j1"}, "PauseModelCustomizationJob", {{"Id", "j1"}}, {{"id", "j1"}, {"status", "Pausing"}}},
      {{"resume", "j1"},
       "ResumeModelCustomizationJob",
       {{"Id", "j1"}},
       {{"id", "j1"}, {"resumed", true}, {"status", "Preprocessing"}}},
      {{"stop", "j1", "--yes"},
       "TerminateModelCustomizationJob",
       {{"Id", "j1"}},
       {{"id", "j1"}, {"status", "Terminating"}, {"stopped", true}}},
      {{"update", "j1", "--description", "d", "--name", "n"},
       "UpdateModelCustomizationJob",
       {{"Id", "j1"}, {"Name", "n"}, {"Description", "d"}},
       {{"fields", {"name", "description"}}, {"id", "j1"}, {"updated", true}}},
      {{"update", "j1", "--name", "n"},
       "UpdateModelCustomizationJob",
       {{"Id", "j1"}, {"Name", "n"}},
       {{"fields", {"name"}}, {"id", "j1"}, {"updated", true}}},
  };
  for (const Case& c : cases) {
    TrainRun run;
    // Scripted for every case, so a command that looks the job up before acting gets a running job
    // back.
    run.invoker->On("GetModelCustomizationJob", Job("j1", "Running"));
    run.invoker->On(c.action, json::object());
    std::vector<std::string> args = {"train", "finetune"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = run.Run(args);
    // Ends the whole test on an error, since the lines below would otherwise index a call that was
    // not made and parse output that may be empty.
    ASSERT_FALSE(err) << err.Text();
    // Whole bodies are compared, so an unexpected extra field fails the test just as a missing one
    // does.
    EXPECT_EQ(run.invoker->Bodies(c.action).at(0), c.body) << c.action;
    EXPECT_EQ(json::parse(run.out.str()), c.printed) << c.action;
  }
}

// An answer without `Result` prints `null` and still succeeds. The two runs use `status` and
// `get`, which send the same action.
TEST(TrainCommands, GetPrintsNullWithoutAJobAndAddsAKnownHint) {
  TrainRun run;
  run.invoker->On("GetModelCustomizationJob", json::object());
  ASSERT_FALSE(run.Run({"train", "finetune", "status", "j1"}));
  EXPECT_EQ(run.out.str(), "null\n");

  // The known marker sits in the middle of the message, which shows that it is searched for and
  // not compared with the whole text. The hint is added beside the job's own fields, so `Id` must
  // survive.
  run.invoker->On("GetModelCustomizationJob",
                  json({{"Result", {{"Id", "j1"}, {"Status", {{"Phase", "Failed"}, {"Message", "x LQSNotOpen y"}}}}}}));
  ASSERT_FALSE(run.Run({"train", "finetune", "get", "j1"}));
  const json printed = json::parse(run.out.str());
  EXPECT_EQ(printed["hint"]["type"], "lqs_not_open");
  EXPECT_EQ(printed["Id"], "j1");
}

// Both outputs have status `Exported`, but just the first has a `CustomModelId`. That one is
// reported as it is, while the second goes through a create and then an update that names it. The
// padded job id, prefix and the blank artifact name check trimming: " run7 " and "global_step_2"
// become "run7_global_step_2", and the blank name yields no item.
TEST(TrainCommands, ArtifactExportSkipsExportedOutputsAndNamesNewOnes) {
  TrainRun run;
  run.invoker->On("GetModelCustomizationJob",
                  json({{"Result",
                         {{"Id", "j1"},
                          {"Outputs",
                           {{{"Name", "global_step_1"}, {"CustomModelId", "cm-1"}, {"Status", "Exported"}},
                            {{"Name", "global_step_2"}, {"Status", "Exported"}}}}}}}));
  run.invoker->On("CreateCustomModel", json({{"Result", {{"Id", "cm-2"}}}}));
  run.invoker->On("UpdateCustomModel", json({{"Result", {{"Id", "cm-2"}, {"Name", "run7_global_step_2"}}}}));
  Error err =
      run.Run({"train", "finetune", "artifacts", "export", " j1 ", "--artifact-name", "global_step_1",
               "--artifact-name", " ", "--artifact-name", "global_step_2", "--custom-model-name-prefix", " run7 "});
  ASSERT_FALSE(err) << err.Text();
  // The first update belongs to the second artifact, which proves that the first was skipped
  // rather than exported again.
  EXPECT_EQ(run.invoker->Bodies("UpdateCustomModel").at(0)["Name"], "run7_global_step_2");
  // Parsing both sides makes key order irrelevant, but items must still come in the order in which
  // the names were given. The skipped artifact has no `custom_model_name`.
  EXPECT_EQ(json::parse(run.out.str()), json::parse(R"({"items": [
              {"artifact_name": "global_step_1", "export_status": "Exported", "custom_model_id": "cm-1"},
              {"artifact_name": "global_step_2", "export_status": "Exported", "custom_model_name": "run7_global_step_2",
               "custom_model_id": "cm-2"}], "job_id": "j1"})"));

  // A fresh tree: flags keep their values between runs of one.
  TrainRun missing;
  missing.invoker->On("GetModelCustomizationJob",
                      json({{"Result", {{"Id", "j1"}, {"Outputs", {{{"Name", "b"}}, {{"Name", "a"}}}}}}}));
  // With two unknown names the error reports the first, "zz". The available names keep the job's
  // own order, b before a, and are not sorted.
  err = missing.Run({"train", "finetune", "artifacts", "export", "j1", "--artifact-name", "zz", "--artifact-name", "yy"});
  EXPECT_EQ(Detail(err),
            "plain: artifact \"zz\" not found on job j1; available: [b a] (use `zarncli train finetune artifacts list "
            "j1` to inspect)");
  EXPECT_EQ(missing.out.str(), "");
}

// The three changes differ in what they need and print. The preview needs no `--yes` and is sent
// to the backend with `DryRun` set, unlike the commands that refuse `--dry-run`.
TEST(TrainCommands, LogServiceChanges) {
  TrainRun run;
  run.invoker->On("UpdateModelCustomizationJobLQSConfig", json::object());
  ASSERT_FALSE(run.Run({"train", "finetune", "lqs", "config", "enable", "--dry-run"}));
  EXPECT_EQ(run.invoker->Bodies("UpdateModelCustomizationJobLQSConfig").at(0),
            json({{"DryRun", true}, {"EnableLQSConfig", true}}));
  EXPECT_EQ(json::parse(run.out.str()), json({{"enabled_dry_run", true}}));

  TrainRun del;
  del.invoker->On("UpdateModelCustomizationJobLQSConfig", json::object());
  ASSERT_FALSE(del.Run({"train", "finetune", "lqs", "config", "delete", "--yes", "--project-name", " p "}));
  // Deleting also sends `EnableLQSConfig` as false, and the project name is trimmed before it goes
  // into the body.
  EXPECT_EQ(del.invoker->Bodies("UpdateModelCustomizationJobLQSConfig").at(0),
            json({{"ProjectName", "p"}, {"EnableLQSConfig", false}, {"DeleteLQSConfig", true}}));
  EXPECT_EQ(del.out.str(), "");

  TrainRun enable;
  enable.invoker->On("UpdateModelCustomizationJobLQSConfig", json::object());
  // A real enable reports the state read back from the platform, so this second action needs an
  // answer too. With no project named, `project_name` is printed as an empty string.
  enable.invoker->On("GetModelCustomizationJobLQSConfig", json({{"Result", {{"EnableLQSConfig", true}}}}));
  ASSERT_FALSE(enable.Run({"train", "finetune", "lqs", "config", "enable", "--yes"}));
  EXPECT_EQ(json::parse(enable.out.str()), json({{"project_name", ""}, {"enabled", true}}));
}

// --output is trimmed once, in the bind: the preview names, and the real
// run writes, the path without its spaces.
TEST(TrainCommands, MetricsOutputIsTheTrimmedPath) {
  // The path lies in the run's own home directory, so the check below that no file exists cannot
  // be upset by another run.
  TrainRun preview;
  std::string path = preview.home.path() + "/m.json";
  ASSERT_FALSE(preview.Run({"--dry-run", "train", "finetune", "metrics", "j1", "--output", "  " + path + " "}));
  EXPECT_EQ(json::parse(preview.out.str()), json({{"dry_run", true}, {"job_id", "j1"}, {"would_write", path}}));
  EXPECT_FALSE(std::filesystem::exists(path));

  TrainRun run;
  path = run.home.path() + "/m.json";
  // One metric name with no data items is enough for the file to be written, so the test covers
  // the path and not the contents.
  run.invoker->On("GetModelCustomizationJobMetrics", json({{"Result", {{"Metrics", {"loss"}}}}}));
  run.invoker->On("GetModelCustomizationJobMetricData", json({{"Result", {{"Items", json::array()}}}}));
  ASSERT_FALSE(run.Run({"train", "finetune", "metrics", "j1", "--output", "  " + path + " "}));
  EXPECT_EQ(json::parse(run.out.str())["output_file"], path);
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Covers the three outcomes of the check: disabled stops the job with instructions, an unreadable
// state warns and continues, and enabled passes.
TEST(TrainCommands, TrajectoryPreflight) {
  TrainRun run;
  cmdtree::Command cmd("x", "x");
  std::ostringstream err;
  cmd.SetErr(&err);
  // Built by hand because no command runs here. It borrows the run's factory so that the lookup
  // reaches the scripted invoker, while warnings go to the local `err` stream.
  common::RuntimeContext rc(cmd, run.factory->globals, {}, run.factory);
  run.invoker->On("GetModelCustomizationJobLQSConfig", json({{"Result", {{"EnableLQSConfig", false}}}}));
  EXPECT_EQ(preflightLQSEnabledForTrajectory(Ctx::Background(), rc).Text(),
            "--enable-trajectory needs project-level LQS to be enabled first.\n  Status: disabled\n  Fix:    zarncli "
            "train finetune lqs config enable --yes\n          (creates billable Halv LQS topics; sub-account: ask "
            "main-account admin via riri console → 模型精调 → LQS配置)\n  Skip:   drop --enable-trajectory (job will "
            "run without trajectory log)");
  run.invoker->On("GetModelCustomizationJobLQSConfig", Fail(Error::New("boom")));
  EXPECT_FALSE(preflightLQSEnabledForTrajectory(Ctx::Background(), rc));
  // Comparing the whole stream also shows that the disabled case before it wrote no warning; its
  // text travels in the returned error alone.
  EXPECT_EQ(err.str(),
            "[warn] could not verify project LQS state: GetModelCustomizationJobLQSConfig: "
            "train.get_model_customization_job_lqs_config: boom (continuing)\n");
  run.invoker->On("GetModelCustomizationJobLQSConfig", json({{"Result", {{"EnableLQSConfig", true}}}}));
  EXPECT_FALSE(preflightLQSEnabledForTrajectory(Ctx::Background(), rc));
}

}  // namespace
}  // namespace zarn::traincmd
