// The models custommodel commands of the built binary against a fake
// gateway, in a HOME where a user is signed in.
#include <gtest/gtest.h>

#include <chrono>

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
using fixtures::PlatformError;

// Adds nothing to the shared fixture, which supplies the calls used below: On sets the gateway's
// answer to one action, Run starts the binary, and Sent returns the request bodies recorded for an
// action.
class CustomModelCommandsTest : public fixtures::GatewayTest {};

// The list takes two calls: the fuzzy search yields the ids and their order, and a second request
// fetches the details. The merge follows the ids, so the details arriving as cm-c, cm-a, cm-x come
// out as cm-a, cm-c, cm-x. The id cm-b has no details and is dropped, while cm-x, which the search
// did not name, goes to the end.
TEST_F(CustomModelCommandsTest, ListMergesDetailsInTheFuzzyOrder) {
  On("ListFuzzyCustomModelIds")
      .Respond(200, Answer({{"TotalCount", 3}, {"PageNumber", 2}, {"PageSize", 50}, {"Items", {"cm-a", "cm-b", "cm-c"}}}),
               kJSON);
  On("ListCustomModels")
      .Respond(200,
               Answer({{"Items",
                        {{{"Id", "cm-c"}, {"OwnerAccountId", 9007199254740993}},
                         {{"Id", "cm-a"}, {"SourceType", "Import"}},
                         {{"Id", "cm-x"}}}}}),
               kJSON);
  // The input is deliberately untidy: a lower-case status, a repeated flag and a padded search
  // word. The request must carry Ready and Failed in one list, and the word without its spaces.
  auto r = Run({"models", "custommodel", "list", "--page", "2,50", "--statuses", "ready", "--statuses", "Failed",
                "--search", " qwen "});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(Sent("ListFuzzyCustomModelIds").at(0),
            json({{"PageNumber", 2},
                  {"PageSize", 50},
                  {"FuzzySearchKeyword", "qwen"},
                  {"SortBy", "CreateTime"},
                  {"SortOrder", "Desc"},
                  {"Filter", {{"SourceTypes", {"Customization", "Import"}}, {"Statuses", {"Ready", "Failed"}}}},
                  {"ProjectName", "default"}}));
  // The second request starts again at page 1 with a size equal to the number of ids, here 3.
  // Repeating page 2 of 50 would skip all three, as the id filter already holds a single page.
  EXPECT_EQ(Sent("ListCustomModels").at(0),
            json({{"PageNumber", 1}, {"PageSize", 3}, {"Filter", {{"Ids", {"cm-a", "cm-b", "cm-c"}}}},
                  {"ProjectName", "default"}}));
  const json out = json::parse(r.out);
  EXPECT_EQ(out["message"], "custom model list completed");
  EXPECT_EQ(out["operations"], json::array());
  const json& items = out["result"]["items"];
  // The size has to be asserted before the indexing below: items is a const reference, and reading
  // a const JSON array past its end is undefined behaviour.
  ASSERT_EQ(items.size(), 3u) << r.out;
  EXPECT_EQ(items[0]["id"], "cm-a");
  EXPECT_EQ(items[0]["source_type"], "Import");
  EXPECT_EQ(items[1]["id"], "cm-c");
  EXPECT_EQ(items[2]["id"], "cm-x");
  // The total is the one the search reported, not a count of the merged items.
  EXPECT_EQ(out["result"]["total_count"], 3);
  // Looks at the printed digits because 9007199254740993 is 2^53 + 1, which a double cannot hold:
  // a number that passed through one would be printed ending in 992.
  EXPECT_NE(r.out.find("\"owner_account_id\": 9007199254740993"), std::string::npos) << r.out;
}

TEST_F(CustomModelCommandsTest, BadInputIsRefusedBeforeAnythingIsSent) {
  // Each row breaks one rule: a page without its size, a page number of zero, a size that is no
  // number, an unknown customization type, a bucket without a prefix, and an empty description,
  // which counts as not given.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"list", "--page", "2"}, "invalid --page \"2\", want <number,size>"},
      {{"list", "--page", "0,10"}, "invalid --page number \"0\", want positive integer"},
      {{"list", "--page", "1,x"}, "invalid --page size \"x\", want positive integer"},
      {{"list", "--customization-types", "FinetuneLoRA"}, "unsupported customization type \"FinetuneLoRA\""},
      {{"upload", "--obx", "obx://bkt", "--base-model", "m-1", "--name", "n", "--quantization", "int8"},
       "invalid --obx \"obx://bkt\", want obx://<bucket>/<prefix>"},
      {{"update", "cm-1", "--description", ""}, "at least one of --name or --description is required"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = {"models", "custommodel"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = Run(full);
    EXPECT_EQ(r.exit_code, 1) << r;
    // The default "" turns a missing message into a failed comparison that prints the run, instead
    // of an exception that ends the test.
    EXPECT_EQ(EnvelopeError(r).value("message", ""), message) << r;
    EXPECT_EQ(r.out, "");
  }
  // One check after the loop covers all the rows, since the runs share the fixture's server.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CustomModelCommandsTest, GetProjectsTheChosenFieldsInSnakeCase) {
  On("GetCustomModel")
      .Respond(200,
               Answer({{"Id", "cm-1"},
                       {"Name", "mine"},
                       {"FoundationModel", {{"Name", "base"}, {"ModelVersion", "1"}}},
                       {"OwnerAccountId", 7}}),
               kJSON);
  On("ListEndpoints").Respond(200, Answer({{"TotalCount", 1}, {"Items", {{{"Id", "ep-1"}}}}}), kJSON);
  // Fields may be separated by commas or given by repeating the flag, and may be written in either
  // spelling: FoundationModel and active_endpoints are both accepted.
  auto r = Run({"models", "custommodel", "get", "cm-1", "--transform", "id,FoundationModel", "--transform",
                "active_endpoints"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Extra look-ups follow the chosen fields: active_endpoints needs ListEndpoints, but nobody
  // asked for artifact types, so that call must not be made.
  EXPECT_TRUE(Sent("ListCustomModelArtifactTypes").empty());
  const json out = json::parse(r.out);
  EXPECT_EQ(out["result"]["id"], "cm-1");
  EXPECT_EQ(out["result"]["foundation_model"], json({{"model_version", "1"}, {"name", "base"}}));
  EXPECT_EQ(out["result"]["active_endpoints"]["items"][0]["id"], "ep-1");
  // Three fields were asked for, so a size of 3 shows that Name and OwnerAccountId were left out.
  EXPECT_EQ(out["result"].size(), 3u) << r.out;

  On("GetCustomModel").Respond(200, Answer({{"Id", "cm-1"}}), kJSON);
  auto bad = Run({"models", "custommodel", "get", "cm-1", "--transform", "nope"});
  EXPECT_EQ(bad.exit_code, 1) << bad;
  EXPECT_EQ(EnvelopeError(bad).value("message", ""), "unknown custom model transform field \"nope\"");
}

// The platform reports a passed dry run as an error with the code DryRunOperation. The command has
// to turn that one error into a normal report with exit code 0, keeping the request id.
TEST_F(CustomModelCommandsTest, DryRunUploadAnsweredDryRunOperationIsAReport) {
  On("UploadModel").Respond(200, PlatformError("DryRunOperation", "Request would have succeeded", "rq-dry"), kJSON);
  auto r = Run({"models", "custommodel", "upload", "--obx", "obx://bkt/w/", "--base-model", "orlim-x-260515",
                "--name", "m1", "--quantization", "int8", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(json::parse(r.out), json({{"executed", true},
                                      {"message", "custom model upload dry-run completed"},
                                      {"operations", json::array()},
                                      {"result",
                                       {{"code", "DryRunOperation"},
                                        {"dry_run", true},
                                        {"message", "Request would have succeeded"},
                                        {"request_id", "rq-dry"}}}}));
  const json sent = Sent("UploadModel").at(0);
  EXPECT_EQ(sent["DryRun"], true);
  // No flag gives this number; the command fills it in from the account of the signed-in user,
  // which is why an upload cannot go ahead without one.
  EXPECT_EQ(sent["ImportCustomModel"]["KmsAccountID"], 2100000001);
}

TEST_F(CustomModelCommandsTest, UploadWithoutAnAccountIdFailsFirst) {
  // A profile that holds only an API key: no account id in the configuration
  // nor in an ID token.
  testutil::TempDir bare;
  bare.WriteFile(".zarncli/config.yaml",
                 "default_profile: default\nprofiles:\n  default:\n    region: cn-beijing\n    type: platform\n"
                 "    project: default\n    api_key: sk-fixture\n");
  // Started directly because HOME must be the bare folder, not the signed-in one. The --obx value
  // is malformed too, so getting the account message shows that the account is checked before the
  // path.
  auto r = e2e::RunProcess({.args = {"models", "custommodel", "upload", "--obx", "bad", "--base-model", "x", "--name",
                                     "m", "--quantization", "q"},
                            .env = Env(),
                            .time_limit = 30s,
                            .home = bare.Path()});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(EnvelopeError(r).value("message", ""),
            "upload requires current account id; run `zarncli auth login halv-sso` and retry");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CustomModelCommandsTest, DeleteAsksAndOnlyYDeletes) {
  // The full word "yes" is among the refusals: the question offers Y or N, and a longer answer
  // starting with the right letter must not delete anything.
  struct Case {
    std::string answer;
    bool deletes;
  } cases[] = {{"Y", true}, {"yes", false}, {"n", false}};
  On("DeleteCustomModel").Respond(200, Answer({{"Id", "cm-1"}}), kJSON);
  for (const auto& c : cases) {
    // The question needs a terminal to be answered on, so the binary runs behind a pseudo-terminal
    // here.
    e2e::PtyRunner pty({.args = {"models", "custommodel", "delete", "cm-1"}, .env = Env(), .home = home_.Path()});
    // Waiting for the whole question keeps the answer from being typed too early, and the
    // assertion stops the test if the question does not appear.
    ASSERT_TRUE(pty.WaitFor("即将删除自定义模型 \"cm-1\"，此操作不可逆，是否继续? [Y/N]: ")) << pty.Output(true);
    pty.Type(c.answer + std::string(e2e::keys::kEnter));
    auto r = pty.Wait();
    if (c.deletes) {
      EXPECT_EQ(r.exit_code, 0) << c.answer << "\n" << r;
      EXPECT_NE(r.out.find("custom model delete completed"), std::string::npos) << r;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.answer << "\n" << r;
      EXPECT_NE(r.out.find("操作已取消"), std::string::npos) << r;
    }
  }
  // Three runs, one request: the exit codes alone would not show that the two refused runs sent
  // nothing.
  EXPECT_EQ(Sent("DeleteCustomModel").size(), 1u);
  EXPECT_EQ(Sent("DeleteCustomModel").at(0), json({{"Id", "cm-1"}, {"ProjectName", "default"}}));
}

TEST_F(CustomModelCommandsTest, DeleteWithoutQuestion) {
  auto dry = Run({"models", "custommodel", "delete", " cm-1 ", "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry;
  // The dry run is worked out locally, with the id trimmed of its spaces. The empty standard error
  // checked next shows that no question was asked either.
  EXPECT_EQ(json::parse(dry.out)["result"],
            json({{"dry_run", true}, {"would_delete", "cm-1"}, {"request", {{"id", "cm-1"}, {"dry_run", true}}}}));
  EXPECT_EQ(dry.err, "");

  // With empty standard input the question is still printed, but the missing answer counts as a
  // refusal and the run ends with exit code 1.
  auto empty_input = Run({"models", "custommodel", "delete", "cm-1"}, {}, "");
  EXPECT_EQ(empty_input.exit_code, 1) << empty_input;
  // A result of 0 from rfind with position 0 means "starts with". The closing brace in the pattern
  // shows that the error envelope follows the question directly, on the same line.
  EXPECT_EQ(empty_input.err.rfind("即将删除自定义模型 \"cm-1\"，此操作不可逆，是否继续? [Y/N]: {", 0), 0u) << empty_input;
  EXPECT_NE(empty_input.err.find("\"message\": \"操作已取消\""), std::string::npos) << empty_input;
  // Has to stand before the --yes run, which does send a request; up to here neither the dry run
  // nor the refusal may have reached the server.
  EXPECT_TRUE(server_.Requests().empty());

  On("DeleteCustomModel").Respond(200, Answer(json::object()), kJSON);
  auto yes = Run({"models", "custommodel", "delete", "cm-1", "--yes"});
  ASSERT_EQ(yes.exit_code, 0) << yes;
  EXPECT_EQ(json::parse(yes.out)["result"], json::object());
}

// Keys are otherwise printed in snake case, but FP8Dynamic is a value that happens to be used as a
// key, so it must survive unchanged both in the list and in the map.
TEST_F(CustomModelCommandsTest, AvailableQuantizationsKeepTheModeNames) {
  On("GetCustomModel")
      .Respond(200, Answer({{"Id", "cm-1"}, {"CustomizationType", "FinetuneSft"}, {"FoundationModel", {{"Name", "base"}}}}),
               kJSON);
  // The catalogue entry is found through the foundation model's name, "base". Its ShareService
  // flag is what becomes the inference type "token" in the result.
  On("ZarnModels")
      .Respond(200,
               Answer({{"data",
                        {{{"Name", "base"},
                          {"QuantModes",
                           {{"FullModelCompressionChoices",
                             {{"QuantSupportedMethods", {{"FP8Dynamic", {{"ShareService", true}}}}}}}}}}}}}),
               kJSON);
  auto r = Run({"models", "custommodel", "available-quantizations", "cm-1"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["result"],
            json({{"custom_model_id", "cm-1"},
                  {"quantizations", {"FP8Dynamic"}},
                  {"supported_inference_types_by_quantization", {{"FP8Dynamic", {"token"}}}}}));
}

}  // namespace
}  // namespace zarn
