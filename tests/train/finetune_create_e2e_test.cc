// `train finetune create` of the built binary against a fake gateway, in a
// HOME where a user is signed in: the cost preview, the dry run, the
// questions and the job's creation.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using fixtures::Answer;
using fake::kJSON;

// Wraps the charge items in a single page holding one available model, "m", the name that
// kFoundationJob asks for.
json Charges(const json& charge_items) {
  return {{"PageNumber", 1},
          {"PageSize", 50},
          {"TotalCount", 1},
          {"Items", {{{"FoundationModelName", "m"}, {"State", "Available"}, {"ChargeItems", charge_items}}}}};
}
// Two prices, so that picking the wrong one shows: at 0.8 the job below would cost 2500 * 0.8 * 3
// / 1000 = 6.00 instead of 0.03.
const json kFinetuneItems = {{{"Price", 0.8}, {"UnitCode", "1k_tokens"}, {"Type", "Inference"}},
                             {{"Price", 0.004}, {"UnitCode", "1k_tokens"}, {"Type", "FinetuneLoRATraining"}}};

// A LoRA job on a foundation model. The three epochs count twice: as a factor in the price formula
// and as the "epoch" hyperparameter of the created job.
const std::vector<std::string> kFoundationJob = {"train",   "finetune", "create",         "--name",    "job",
                                                 "--type",  "lora",     "--model",        "m",         "--model-version",
                                                 "250101",  "--dataset", "obx://bkt/train.jsonl", "--epochs", "3"};

class FinetuneCreateTest : public fixtures::GatewayTest {
 protected:
  FinetuneCreateTest() { time_limit_ = 60s; }

  // Puts the extra flags after the base command. A test that needs another kind of job passes its
  // own args in place of kFoundationJob.
  e2e::RunResult Run(std::vector<std::string> extra, std::vector<std::string> args = kFoundationJob,
                     const std::map<std::string, std::string>& env = {}) {
    args.insert(args.end(), extra.begin(), extra.end());
    return GatewayTest::Run(std::move(args), env);
  }

  // The platform counts 2,500 tokens in 40 lines.
  void TokensCounted() {
    // Counting takes two calls: the first returns a job id, the second the state of that job. It
    // is already "Succeed" when first asked, so one poll is enough. Result is JSON text inside the
    // JSON answer and has to be parsed a second time.
    On("EstimateToken").Respond(200, Answer({{"Id", "dsj-1"}}), kJSON);
    On("GetDatasetJob").Respond(
        200, Answer({{"Id", "dsj-1"}, {"Status", "Succeed"}, {"Result", R"({"Tokens":2500,"Lines":40})"}}), kJSON);
  }
  // Needed by the tests that go on towards a real submit. The dry runs never ask for this, as
  // their list of actions shows.
  void ModelOpen() { On("GetModelChargeItem").Respond(200, Answer({{"State", "Available"}}), kJSON); }
};

TEST_F(FinetuneCreateTest, DryRunEstimatesTheCost) {
  On("ListModelChargeItems").Respond(200, Answer(Charges(kFinetuneItems)), kJSON);
  TokensCounted();
  auto r = Run({"--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  // 2500 tokens are above the minimum of 1000, so max gives 2500; 2500 * 0.004 = 10 for one epoch,
  // 30 for three, and 0.03 after dividing by 1000.
  EXPECT_EQ(out["estimated_price"], json({{"formula", "max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300"},
                                          {"amount", 0.03},
                                          {"currency", "CNY"}}));
  EXPECT_EQ(out["token_estimate"]["source"], "obx_uri");
  EXPECT_EQ(out["pricing"]["source"], "pricing_models_api");
  const auto estimate = Sent("EstimateToken");
  ASSERT_EQ(estimate.size(), 1u);
  EXPECT_EQ(estimate[0]["StorageRawLocation"],
            json({{"SchemaType", "PromptResponse"}, {"Storage", {{"Bucket", "bkt"}, {"Prefixes", {"train.jsonl"}}}}}));
  EXPECT_EQ(estimate[0]["FinetuneType"], "FinetuneLoRA");
  // The exact list also proves what a dry run leaves out: no check that the model is open and no
  // job creation.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"ListModelChargeItems", "EstimateToken", "GetDatasetJob"}));
}

TEST_F(FinetuneCreateTest, DryRunWithoutAFinetunePriceFailsAfterItsPreview) {
  // The model is listed, but only with an inference price, which must not be used in place of the
  // missing finetune price.
  On("ListModelChargeItems").Respond(200, Answer(Charges({{{"Price", 0.8}, {"Type", "Inference"}}})), kJSON);
  TokensCounted();
  auto r = Run({"--dry-run"});
  EXPECT_EQ(r.exit_code, 1) << r;
  // The failure is told inside the preview on stdout and by the exit code; no error envelope
  // follows on stderr.
  EXPECT_EQ(r.err, "");
  const json out = json::parse(r.out);
  EXPECT_EQ(out["dry_run_status"], "failed");
  EXPECT_EQ(out["dry_run_failures"], json({"pricing"}));
  EXPECT_EQ(out["pricing"]["note"], "no finetune charge item found for model=\"m\" type=\"lora\"");
}

TEST_F(FinetuneCreateTest, DryRunOfACustomModelJobHasNoPrice) {
  auto r = Run({"--dry-run"}, {"train", "finetune", "create", "--name", "job", "--type", "sft", "--model-id", "cm-1",
                               "--dataset", "obx://bkt/p"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["pricing"]["source"], "unavailable");
  EXPECT_FALSE(out.contains("dry_run_status"));
  // With --model-id nothing is asked of the gateway, neither prices nor a token count, which is
  // why no answers are set up. A missing price is no failure here: the exit code stays 0.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FinetuneCreateTest, YesCreatesTheJobAfterThePreview) {
  ModelOpen();
  On("ListModelChargeItems").Respond(200, Answer(Charges(kFinetuneItems)), kJSON);
  TokensCounted();
  On("CreateModelCustomizationJob").Respond(200, Answer({{"Id", "mcj-1"}}), kJSON);
  auto r = Run({"--hyperparameters", R"({"batch_size":"8"})", "--yes"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"id\": \"mcj-1\",\n  \"url\": "
            "\"https://console.halvex.example/zarn/region:zarn+cn-beijing/finetune/detail?Id=mcj-1\"\n}\n");
  // The preview goes to stderr, so stdout holds nothing but the JSON result and can be piped to a
  // parser.
  EXPECT_EQ(r.err,
            "── Cost preview ──\n"
            "  tokens:      2500 (lines=40)\n"
            "  unit price:  0.004 per 1k_tokens (FinetuneLoRATraining)\n"
            "  formula:     max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300\n"
            "  total:       CNY 0.0300\n"
            "──────────────────\n");
  const auto sent = Sent("CreateModelCustomizationJob");
  ASSERT_EQ(sent.size(), 1u);
  // The JSON given on the command line and --epochs end up in one list, with the number 3 sent as
  // the string "3".
  EXPECT_EQ(sent[0]["Hyperparameters"],
            json({{{"Name", "batch_size"}, {"Value", "8"}}, {{"Name", "epoch"}, {"Value", "3"}}}));
  EXPECT_EQ(sent[0]["ModelReference"], json({{"FoundationModel", {{"Name", "m"}, {"ModelVersion", "250101"}}}}));
}

TEST_F(FinetuneCreateTest, TheJobIsReportedToTelemetry) {
  // A server apart from the gateway, so telemetry does not mix with the actions the other checks
  // look at. It accepts any number of posts.
  fake::FakeServer collector;
  collector.Allow().Method("POST").Respond(200, "{}");
  ModelOpen();
  On("ListModelChargeItems").Respond(200, Answer(Charges(kFinetuneItems)), kJSON);
  TokensCounted();
  On("CreateModelCustomizationJob").Respond(200, Answer({{"Id", "mcj-7"}}), kJSON);
  auto r = Run({"--yes"}, kFoundationJob,
               {{"CI", ""}, {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}, {"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"}});
  ASSERT_EQ(r.exit_code, 0) << r;
  std::vector<json> created;
  for (const auto& req : collector.Requests()) {
    // Parsing without exceptions turns a bad body into a discarded value, which is not an array
    // and is skipped by the next line.
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_array()) continue;
    for (const auto& batch : body) {
      for (const auto& ev : batch["events"]) {
        // params is a string that itself holds JSON, hence the second parse.
        json params = json::parse(ev["params"].get<std::string>());
        if (params.value("type", "") == "finetune_create") created.push_back(params);
      }
    }
  }
  // Counted over all requests and batches, so an event sent twice fails as well as one never sent.
  ASSERT_EQ(created.size(), 1u) << r;
  EXPECT_EQ(created[0].value("resource_id", ""), "mcj-7");
  EXPECT_EQ(created[0].value("model_id", ""), "m");
  EXPECT_EQ(created[0].value("method", ""), "lora");
}

TEST_F(FinetuneCreateTest, WithoutATerminalOrYesTheSubmitNeedsConfirmation) {
  ModelOpen();
  On("ListModelChargeItems").Respond(200, Answer(Charges(kFinetuneItems)), kJSON);
  TokensCounted();
  auto r = Run({});
  // Exit code 2 marks a run that needs the user to act, unlike the 1 of a refused or failed one.
  // The preview still comes first on stderr, ahead of the envelope.
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(e2e::EnvelopeError(r)["type"], "requires_confirmation");
  EXPECT_TRUE(r.err.starts_with("── Cost preview ──\n")) << r;
  EXPECT_TRUE(Sent("CreateModelCustomizationJob").empty());
}

TEST_F(FinetuneCreateTest, NoOnTheTerminalCreatesNothing) {
  ModelOpen();
  On("ListModelChargeItems").Respond(200, Answer(Charges(kFinetuneItems)), kJSON);
  TokensCounted();
  // Started directly, not through Run, so the environment and the home have to be handed over
  // here.
  e2e::PtyRunner pty({.args = kFoundationJob, .env = Env(), .home = home_.Path()});
  ASSERT_TRUE(pty.WaitFor("Submit finetune job? Estimated cost: CNY 0.0300")) << pty.Output(true);
  // Typed only once the question is on the screen, so the answer cannot arrive before the program
  // reads it.
  pty.Type("n" + std::string(e2e::keys::kEnter));
  auto r = pty.Wait();
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(e2e::StripAnsi(r.out).find("cancelled"), std::string::npos) << r;
  EXPECT_TRUE(Sent("CreateModelCustomizationJob").empty());
}

TEST_F(FinetuneCreateTest, TheUploadQuestionComesFirst) {
  ModelOpen();
  const std::string file = home_.Path() + "/a.jsonl";
  // The unnamed stream closes here, so the one-line training file is complete before the program
  // looks at it.
  std::ofstream(file) << "{}\n";
  std::vector<std::string> args = {"train", "finetune", "create", "--name", "job", "--type", "lora", "--model",
                                   "m", "--model-version", "1", "--train-file", file};
  e2e::PtyRunner pty({.args = args, .env = Env(), .home = home_.Path()});
  ASSERT_TRUE(pty.WaitFor("Files remain in the bucket even if you cancel a later step (no auto-cleanup)."))
      << pty.Output(true);
  ASSERT_TRUE(pty.WaitFor("Will upload 1 local file(s) to your OBX bucket at mcj-ds/<uuid>/<file>. Continue?"))
      << pty.Output(true);
  pty.Type("n" + std::string(e2e::keys::kEnter));
  auto r = pty.Wait();
  EXPECT_EQ(r.exit_code, 1) << r;
  // Only the check that the model is open came before the question. Answering no leaves prices,
  // token count and job creation unasked.
  EXPECT_EQ(Actions(), std::vector<std::string>{"GetModelChargeItem"});
}

TEST_F(FinetuneCreateTest, DisabledLogServiceStopsTrajectoryJobsFirst) {
  // The only answer set up: the log service check has to come before the model check and the
  // preview, and --yes does not skip it.
  On("GetModelCustomizationJobLQSConfig").Respond(200, Answer({{"EnableLQSConfig", false}}), kJSON);
  auto r = Run({"--enable-trajectory", "--yes"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(e2e::EnvelopeError(r)["message"],
            "--enable-trajectory needs project-level LQS to be enabled first.\n"
            "  Status: disabled\n"
            "  Fix:    zarncli train finetune lqs config enable --yes\n"
            "          (creates billable Halv LQS topics; sub-account: ask main-account admin via riri console → 模型精调 "
            "→ LQS配置)\n"
            "  Skip:   drop --enable-trajectory (job will run without trajectory log)");
  EXPECT_EQ(Actions(), std::vector<std::string>{"GetModelCustomizationJobLQSConfig"});
}

TEST_F(FinetuneCreateTest, AModelNotOpenIsRefusedWithoutATerminal) {
  On("GetModelChargeItem").Respond(200, Answer({{"State", "Unavailable"}}), kJSON);
  // The account counts as verified, so what stops the run is the model's own state.
  On("GetVerifyInfo").Respond(200, Answer({{"IsVerified", true}}), kJSON);
  auto r = Run({"--yes"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(e2e::EnvelopeError(r)["type"], "model_activation_required");
  // Either query may appear, in any order or number, but nothing else may: --yes confirms the
  // submit and does not activate a model.
  for (const auto& action : Actions()) {
    EXPECT_TRUE(action == "GetModelChargeItem" || action == "GetVerifyInfo") << action;
  }
}

TEST_F(FinetuneCreateTest, BadHyperparametersFailBeforeAnythingIsSent) {
  // The value 3 is a number where a string is required; "8" in the test that creates a job shows
  // the accepted form.
  auto r = Run({"--hyperparameters", R"({"epoch":3})", "--yes"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(e2e::EnvelopeError(r),
            json({{"type", "error"},
                  {"message",
                   "--hyperparameters: invalid JSON dict (values must be strings): json: cannot unmarshal number into "
                   "Go value of type string"}}));
  // The flag is checked before the first gateway call, so a typing mistake costs no request.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace zarn
