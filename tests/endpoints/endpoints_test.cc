// The infer endpoint and models activate commands of the built binary
// against a fake gateway, in a HOME where a user is signed in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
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

// The tests script the gateway's answers with On before Run starts the binary, then compare the
// exit code, the exact output and the JSON bodies that Sent returns for an action.
class EndpointCommandsTest : public fixtures::GatewayTest {};

// Two different platform codes must end in one and the same message, which names the id from the
// command line and not the platform's own text.
TEST_F(EndpointCommandsTest, GetOfAnUnknownEndpointIsAValidationError) {
  for (const std::string code : {"ResourceNotFound.Endpoint", "InvalidParameter.EndpointId"}) {
    On("GetEndpoint").Respond(200, PlatformError(code, "the endpoint does not exist"), kJSON);
    auto r = Run({"infer", "endpoint", "get", "ep-x"});
    EXPECT_EQ(r.exit_code, 2) << code << "\n" << r;
    EXPECT_EQ(r.out, "");
    const json e = EnvelopeError(r);
    EXPECT_EQ(e.value("type", ""), "validation") << r;
    EXPECT_EQ(e.value("message", ""), "endpoint not found: ep-x") << r;
    EXPECT_EQ(e.value("hint", ""), "Run `zarncli infer endpoint list` to find a valid endpoint id.") << r;
  }
  // The first request stands for both passes. ProjectName is sent as "default" although no flag
  // names a project.
  EXPECT_EQ(Sent("GetEndpoint").at(0), json({{"Id", "ep-x"}, {"ProjectName", "default"}}));
}

// The status is trimmed and its case corrected before it is sent, so " running " becomes
// "Running".
TEST_F(EndpointCommandsTest, ListSendsTheNormalisedStatus) {
  On("ListEndpoints").Respond(200, Answer({{"TotalCount", 0}, {"Items", json::array()}}), kJSON);
  auto r = Run({"infer", "endpoint", "list", "--status", " running ", "--model", "cm-7"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(Sent("ListEndpoints").at(0),
            json({{"Filter", {{"CustomModelIds", {"cm-7"}}, {"Statuses", {"Running"}}}}, {"ProjectName", "default"}}));
  // The answer holds no PageNumber or PageSize; both are still printed, as 0, so the output keeps
  // its shape.
  EXPECT_EQ(r.out, "{\n  \"TotalCount\": 0,\n  \"PageNumber\": 0,\n  \"PageSize\": 0,\n  \"Items\": []\n}\n");
}

// The filter is a tag whose value names the signed-in user, so --mine needs no id from the caller.
TEST_F(EndpointCommandsTest, ListMineFiltersByTheCreatorTag) {
  // The answer has no Items at all, which must be read as an empty list and not as a failure.
  On("ListEndpoints").Respond(200, Answer({{"TotalCount", 0}}), kJSON);
  auto r = Run({"infer", "endpoint", "list", "--mine", "--page-size", "5"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(Sent("ListEndpoints").at(0),
            json({{"PageSize", 5},
                  {"TagFilters", {{{"Key", "sys:zarn:createdBy"}, {"Values", {"IAMUser/42/alice"}}}}},
                  {"ProjectName", "default"}}));
}

// The status is checked against a fixed list on the client, so a bad value costs no request and
// ends with code 2, as a validation error.
TEST_F(EndpointCommandsTest, ListRefusesAnUnknownStatusBeforeSending) {
  auto r = Run({"infer", "endpoint", "list", "--status", "paused"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(EnvelopeError(r).value("message", ""), "invalid status, valid: Abnormal/Running/Scheduling/Stopped");
  EXPECT_EQ(EnvelopeError(r).value("type", ""), "validation");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(EndpointCommandsTest, ListAsATable) {
  On("ListEndpoints").Respond(200, Answer({{"TotalCount", 0}}), kJSON);
  auto empty = Run({"infer", "endpoint", "list", "--format", "table"});
  ASSERT_EQ(empty.exit_code, 0) << empty;
  EXPECT_EQ(empty.out, "(empty)\n");

  // The items carry the two shapes of ModelReference: a foundation model is shown by its name
  // without the version, a custom model by its id.
  const json items = json::array(
      {{{"Id", "ep-1"}, {"Name", "chat"}, {"Status", "Running"}, {"CreateTime", "2026-01-02"},
        {"ModelReference", {{"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "v1"}}}}}},
       {{"Id", "ep-22"}, {"Name", "mine"}, {"Status", "Stopped"}, {"CreateTime", "2026-01-03"},
        {"ModelReference", {{"CustomModelId", "cm-9"}}}}});
  On("ListEndpoints").Respond(200, Answer({{"TotalCount", 2}, {"Items", items}}), kJSON);
  auto r = Run({"infer", "endpoint", "list", "--format", "table"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // A column is as wide as its longest cell or heading. "Running" has seven characters, so the
  // heading "Status" is padded with one space even at the end of the line.
  EXPECT_EQ(r.out,
            "CreateTime  ID     Model       Name  Status \n"
            "----------  -----  ----------  ----  -------\n"
            "2026-01-02  ep-1   orlim-tolm  chat  Running\n"
            "2026-01-03  ep-22  cm-9        mine  Stopped\n");
}

// The platform answers a dry run that would succeed with an error of code DryRunOperation; the
// command must turn that into exit code 0 and "validated": true.
TEST_F(EndpointCommandsTest, DryRunCreateIsValidatedByThePlatform) {
  // The custom model lookup fails here, which must not end the command: "orlim-tolm-250101" is
  // then found in the model list as name "orlim-tolm" and version "250101".
  On("GetCustomModel").Respond(200, PlatformError("ResourceNotFound", "custom model not found"), kJSON);
  On("ZarnModels").Respond(200, Answer({{"data", {{{"Name", "orlim-tolm"}, {"Version", "250101"}}}}}), kJSON);
  // An unavailable model leads to a warning only, since a dry run must not open a billed service.
  On("GetModelChargeItem").Respond(200, Answer({{"State", "Unavailable"}}), kJSON);
  On("CreateEndpoint").Respond(200, PlatformError("DryRunOperation", "Request would have succeeded"), kJSON);
  auto r = Run({"infer", "endpoint", "create", "--model", "orlim-tolm-250101", "--name", "e1", "--rpm", "60",
                "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"dry_run\": true,\n  \"validated\": true,\n  \"would_create\": {\n    \"name\": \"e1\",\n"
            "    \"model_name\": \"orlim-tolm\",\n    \"model_version\": \"250101\"\n  }\n}\n");
  // The warning goes to stderr, so stdout stays one JSON document. It says that the model is not
  // activated, that a real creation would ask for activation, and that the rehearsal does not.
  EXPECT_EQ(r.err,
            "⚠ 模型 \"orlim-tolm\" 未开通；真实创建时会请求开通（账号级计费写操作，需 --yes 或交互确认）。预演不会开通。\n");
  // --rpm without --tpm is accepted here and sends Tpm as 0, while the update command refuses one
  // without the other.
  EXPECT_EQ(Sent("CreateEndpoint").at(0),
            json({{"Name", "e1"},
                  {"ModelReference", {{"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}},
                  {"RateLimit", {{"Rpm", 60}, {"Tpm", 0}}},
                  {"DryRun", true},
                  {"ProjectName", "default"}}));
  // The charge item was read but never opened.
  EXPECT_TRUE(Sent("OpenModelChargeItem").empty());
}

// A successful status is not enough: without an id in the answer there is no endpoint to name, so
// the command fails and prints nothing on stdout.
TEST_F(EndpointCommandsTest, CreateWithoutAnIdInTheAnswerFails) {
  // An empty answer to the custom model lookup also leads on to the model list, where "m-1" is
  // name "m" and version "1".
  On("GetCustomModel").Respond(200, Empty(), kJSON);
  On("ZarnModels").Respond(200, Answer({{"data", {{{"Name", "m"}, {"Version", "1"}}}}}), kJSON);
  On("GetModelChargeItem").Respond(200, Answer({{"State", "Available"}}), kJSON);
  On("CreateEndpoint").Respond(200, Empty(), kJSON);
  auto r = Run({"infer", "endpoint", "create", "--model", "m-1", "--name", "e1"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(EnvelopeError(r).value("message", ""), "create endpoint: empty result (no endpoint id)") << r;
}

// The answer lists two artifacts, cm-1 and cm-1-int4 made from it. Only the second supports
// ShareService, so token billing for cm-1 must be refused; a check that took any entry of the list
// would let it pass.
TEST_F(EndpointCommandsTest, TokenBillingIsDecidedByTheExactArtifact) {
  On("GetCustomModel")
      .Respond(200, Answer({{"Id", "cm-1"}, {"FoundationModel", {{"Name", "base"}, {"ModelVersion", "v1"}}}}), kJSON);
  On("GetModelChargeItem").Respond(200, Answer({{"State", "Available"}}), kJSON);
  On("ListCustomModelArtifactTypes")
      .Respond(200,
               Answer({{"CustomModelArtifactTypes",
                        {{{"Id", "cm-1"}, {"EndpointSupportedMethods", {{"ShareService", false}, {"ModelUnit", true}}}},
                         {{"Id", "cm-1-int4"},
                          {"OriginModelID", "cm-1"},
                          {"EndpointSupportedMethods", {{"ShareService", true}}}}}}}),
               kJSON);
  // The value is trimmed and lowered before use: the message speaks of "token" for the " TOKEN "
  // given here.
  auto r = Run({"infer", "endpoint", "create", "--model", "cm-1", "--name", "e1", "--billing-method", " TOKEN "});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(EnvelopeError(r).value("message", ""),
            "billing method \"token\" is not supported by model cm-1: supported inference types: model-unit")
      << r;
  // The artifacts are asked for by their base model, which is why the answer can hold more than
  // the one wanted.
  EXPECT_EQ(Sent("ListCustomModelArtifactTypes").at(0),
            json({{"BaseCustomModelId", "cm-1"}, {"ProjectName", "default"}}));
  EXPECT_TRUE(Sent("CreateEndpoint").empty());
}

// A method outside the known list ends with code 2 before any request. One that is known but not
// supported by the model ends with code 1, after the platform was asked.
TEST_F(EndpointCommandsTest, AnUnknownBillingMethodIsRefusedBeforeSending) {
  auto r = Run({"infer", "endpoint", "create", "--model", "m-1", "--name", "e1", "--billing-method", "hourly"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(EnvelopeError(r).value("message", ""), "invalid billing-method, valid: token");
  EXPECT_TRUE(server_.Requests().empty());
}

// The message text differs from the one the create test uses, but the code DryRunOperation is the
// same, and the result must again be a validated dry run.
TEST_F(EndpointCommandsTest, DryRunStartIsValidatedThroughTheFailureText) {
  On("StartEndpoint").Respond(200, PlatformError("DryRunOperation", "Request Validated By DryRun flag"), kJSON);
  auto r = Run({"infer", "endpoint", "start", "ep-1", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"dry_run\": true,\n  \"validated\": true,\n  \"would_start\": {\n    \"id\": \"ep-1\"\n  }\n}\n");
  EXPECT_EQ(Sent("StartEndpoint").at(0),
            json({{"Id", "ep-1"}, {"DryRun", true}, {"ProjectName", "default"}}));
}

// The printed status comes from a GetEndpoint sent after the stop, not from the answer to
// StopEndpoint, which is empty.
TEST_F(EndpointCommandsTest, StopReportsTheStatusReadBack) {
  On("StopEndpoint").Respond(200, Answer(json::object()), kJSON);
  On("GetEndpoint").Respond(200, Answer({{"Id", "ep-1"}, {"Status", "Stopped"}}), kJSON);
  auto r = Run({"infer", "endpoint", "stop", "ep-1"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The hint to poll is printed even when the status read back is already "Stopped".
  EXPECT_EQ(r.out,
            "{\n  \"hint\": \"transition to 'Stopped' is async; poll `infer endpoint get ep-1` until "
            "Status='Stopped' to confirm\",\n  \"id\": \"ep-1\",\n  \"status\": \"Stopped\",\n"
            "  \"stop_requested\": true\n}\n");
  EXPECT_EQ(Sent("StopEndpoint").at(0), json({{"Id", "ep-1"}, {"ProjectName", "default"}}));
}

// The start itself was accepted, so a failed read afterwards must not turn the run into a failure:
// the exit code stays 0, and status_unknown with verify_error takes the place of the status.
TEST_F(EndpointCommandsTest, StartWithAnEmptyReadBackReportsUnknownStatus) {
  On("StartEndpoint").Respond(200, Answer(json::object()), kJSON);
  On("GetEndpoint").Respond(200, Empty(), kJSON);
  auto r = Run({"infer", "endpoint", "start", "ep-1"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"hint\": \"start was accepted but follow-up status read failed; rerun `infer endpoint get ep-1` "
            "to confirm transition\",\n  \"id\": \"ep-1\",\n  \"start_requested\": true,\n"
            "  \"status_unknown\": true,\n  \"verify_error\": \"empty GetEndpoint result\"\n}\n");
}

// The platform's refusal is reworded into advice and ends with code 2, as a known error with a
// hint.
TEST_F(EndpointCommandsTest, StartOfARunningEndpointIsAValidationError) {
  On("StartEndpoint")
      .Respond(200, PlatformError("OperationDenied.EndpointStatus", "EndpointStatus Running denies start"), kJSON);
  auto r = Run({"infer", "endpoint", "start", "ep-1"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(EnvelopeError(r).value("message", ""), "endpoint already running, must stop first");
  EXPECT_EQ(EnvelopeError(r).value("hint", ""), "Run `zarncli infer endpoint get ep-1` to check the current endpoint status.");
}

// Without a terminal --yes alone is refused with code 2 and no DeleteEndpoint goes out. The
// environment variable opens the gate, and then the delete runs even without --yes.
TEST_F(EndpointCommandsTest, DeleteWithoutATerminalNeedsTheGate) {
  const std::string endpoint = Answer({{"Id", "ep-1"}, {"Name", "chat"}, {"Status", "Running"}});
  On("GetEndpoint").Respond(200, endpoint, kJSON);
  auto refused = Run({"infer", "endpoint", "delete", "ep-1", "--yes"});
  EXPECT_EQ(refused.exit_code, 2) << refused;
  EXPECT_EQ(EnvelopeError(refused).value("type", ""), "requires_headless_gate") << refused;
  EXPECT_TRUE(Sent("DeleteEndpoint").empty());

  // The endpoint is scripted again because the second run reads it anew before it deletes.
  On("GetEndpoint").Respond(200, endpoint, kJSON);
  On("DeleteEndpoint").Respond(200, Answer(json::object()), kJSON);
  auto r = Run({"infer", "endpoint", "delete", "ep-1"}, {{"ZARNCLI_ALLOW_HEADLESS_DELETE", "1"}});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"deleted\": \"ep-1\"\n}\n");
  EXPECT_EQ(Sent("DeleteEndpoint").at(0), json({{"Id", "ep-1"}, {"ProjectName", "default"}}));
}

// The endpoint is read before it is deleted, and an empty answer counts as not found. The gate is
// open here, so only that read keeps the delete from being sent.
TEST_F(EndpointCommandsTest, DeleteOfAnEmptyReadDeletesNothing) {
  On("GetEndpoint").Respond(200, Empty(), kJSON);
  auto r = Run({"infer", "endpoint", "delete", "ep-9"}, {{"ZARNCLI_ALLOW_HEADLESS_DELETE", "1"}});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(EnvelopeError(r).value("message", ""), "endpoint not found: ep-9");
  EXPECT_EQ(EnvelopeError(r).value("type", ""), "validation");
  EXPECT_TRUE(Sent("DeleteEndpoint").empty());
}

// The refused flag sets end with code 1 and run first, before any UpdateEndpoint is scripted.
TEST_F(EndpointCommandsTest, UpdateFlagChecks) {
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--rpm", "10"}, "--rpm and --tpm must be provided together"},
      {{}, "nothing to update: provide at least one of --name/--description/--rpm+--tpm/--cg-*"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"infer", "endpoint", "update", "ep-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(EnvelopeError(r).value("message", ""), c.message) << r;
  }
  On("UpdateEndpoint").Respond(200, Answer(json::object()), kJSON);
  // An empty description is still a flag that was given: it counts as something to update and is
  // sent as "", where a missing flag leaves the key out.
  auto r = Run({"infer", "endpoint", "update", "ep-1", "--description", ""});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The platform's answer is empty, so the id printed is the one from the command line.
  EXPECT_EQ(r.out, "{\n  \"Id\": \"ep-1\"\n}\n");
  // That the first update sent is this one also shows that the refused runs sent none.
  EXPECT_EQ(Sent("UpdateEndpoint").at(0),
            json({{"Id", "ep-1"}, {"Description", ""}, {"ProjectName", "default"}}));
}

// The events a fake collector received, each the decoded "params" object.
std::vector<json> Events(const fake::FakeServer& collector) {
  std::vector<json> out;
  for (const auto& r : collector.Requests()) {
    // Parsing without exceptions gives a discarded value for a body that is not JSON; it is no
    // array, so the request is skipped.
    auto body = json::parse(r.body, nullptr, false);
    if (!body.is_array()) continue;
    for (const auto& batch : body) {
      // "params" is a JSON document inside a JSON string, hence the second parse, which does throw
      // on bad text.
      for (const auto& ev : batch["events"]) out.push_back(json::parse(ev["params"].get<std::string>()));
    }
  }
  return out;
}

// The same creation runs twice, with and without an id in the answer. Only the first may leave an
// endpoint_create event.
TEST_F(EndpointCommandsTest, ACreationIsReportedOnlyWhenItHappened) {
  for (const bool with_id : {true, false}) {
    // A new collector for each pass keeps the event of the first out of the count of the second.
    fake::FakeServer collector;
    collector.Allow().Method("POST").Respond(200, "{}");
    On("GetCustomModel").Respond(200, Empty(), kJSON);
    On("ZarnModels").Respond(200, Answer({{"data", {{{"Name", "m"}, {"Version", "1"}}}}}), kJSON);
    On("GetModelChargeItem").Respond(200, Answer({{"State", "Available"}}), kJSON);
    On("CreateEndpoint").Respond(200, with_id ? Answer({{"Id", "ep-new"}}) : Empty(), kJSON);
    auto r = Run({"infer", "endpoint", "create", "--model", "m-1", "--name", "e1"},
                 {{"CI", ""}, {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}, {"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"}});
    EXPECT_EQ(r.exit_code, with_id ? 0 : 1) << r;
    std::vector<json> created;
    // The collector is read right after the run without waiting, so the event must have arrived by
    // the time the command ends. Events of other types are passed over.
    for (const auto& e : Events(collector)) {
      if (e.value("type", "") == "endpoint_create") created.push_back(e);
    }
    if (!with_id) {
      EXPECT_TRUE(created.empty()) << r;
      continue;
    }
    EXPECT_EQ(r.out, "{\n  \"Id\": \"ep-new\"\n}\n");
    ASSERT_EQ(created.size(), 1u) << r;
    // The resource is the id from the platform's answer; the model is reported as typed, not split
    // into name and version.
    EXPECT_EQ(created[0].value("resource_id", ""), "ep-new");
    EXPECT_EQ(created[0].value("model_id", ""), "m-1");
  }
}

class ModelsActivateTest : public EndpointCommandsTest {};

// Activation opens the charge item and then polls its state: "Unavailable" at the first poll,
// "Available" at the second, where the command must stop.
TEST_F(ModelsActivateTest, ReturnsAtTheFirstAvailablePoll) {
  On("OpenModelChargeItem").Respond(200, Answer(json::object()), kJSON);
  // The handler runs on a server thread while the test reads the count, so it is atomic.
  std::atomic<int> polls{0};
  // With two answers to give, a third poll would find no route and count as an unexpected request.
  server_.Expect().Query("Action", "GetModelChargeItem").Times(2).Handle([&](const fake::Request&) {
    const int n = ++polls;
    return fake::Reply{.status = 200,
                       .headers = kJSON,
                       .body = Answer({{"State", n == 1 ? "Unavailable" : "Available"}})};
  });
  // A comma list and a repeated flag are joined in the order given: two values from the first and
  // one from the second make three.
  auto r = Run({"models", "activate", "m", "--yes", "--sub-services", "base,context-cache", "--sub-services",
                "fast-infer"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"foundation_model\": \"m\",\n  \"state\": \"Available\",\n  \"sub_services\": [\n"
            "    \"base\",\n    \"context-cache\",\n    \"fast-infer\"\n  ]\n}\n");
  EXPECT_EQ(polls.load(), 2);
  EXPECT_EQ(Sent("OpenModelChargeItem").at(0),
            json({{"FoundationModelName", "m"},
                  {"SubServices", {"base", "context-cache", "fast-infer"}},
                  {"ProjectName", "default"}}));
}

// An empty state is neither an error nor "Available", so the command keeps polling until its time
// is up.
TEST_F(ModelsActivateTest, AnEmptyStateTimesOut) {
  On("OpenModelChargeItem").Respond(200, Answer(json::object()), kJSON);
  // How many polls fit into the wait is left open, so the route answers any number of them.
  server_.Allow().Query("Action", "GetModelChargeItem").Respond(200, Answer({{"State", ""}}), kJSON);
  const auto start = std::chrono::steady_clock::now();
  auto r = Run({"models", "activate", "m", "--yes"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(EnvelopeError(r).value("message", ""), "模型开通失败: timed out waiting for model to become available") << r;
  // The two bounds go together: the command must keep trying for at least five seconds, yet with
  // at most ten polls, which rules out a tight loop.
  EXPECT_GE(took, 5s);
  EXPECT_LE(Sent("GetModelChargeItem").size(), 10u);
}

// A dry run needs no --yes and does not poll afterwards: the one request is the whole exchange.
TEST_F(ModelsActivateTest, DryRunMakesOneCall) {
  On("OpenModelChargeItem").Respond(200, PlatformError("DryRunOperation", "Request would have succeeded"), kJSON);
  auto r = Run({"models", "activate", "m", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Without the flag sub_services is printed as null, while the request leaves SubServices out
  // altogether.
  EXPECT_EQ(r.out,
            "{\n  \"dry_run\": true,\n  \"foundation_model\": \"m\",\n  \"sub_services\": null,\n"
            "  \"validated\": true\n}\n");
  // This has to be an ASSERT, since the next check reads the first request.
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(json::parse(server_.Requests()[0].body),
            json({{"FoundationModelName", "m"}, {"DryRun", true}, {"ProjectName", "default"}}));
}

TEST_F(ModelsActivateTest, RefusalsBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    // An empty type or message means that the case does not check it.
    std::string type, message;
  } cases[] = {
      {{"models", "activate", "m"}, 2, "requires_confirmation", ""},
      {{"models", "activate", "m", "--yes", "--sub-services", "Base"}, 1, "",
       "invalid --sub-services value \"Base\", allowed: base | context-cache | fast-infer"},
  };
  // The first case fails for want of --yes, the second because the value is compared with its
  // case: "Base" is not "base".
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r;
    if (!c.type.empty()) {
      EXPECT_EQ(EnvelopeError(r).value("type", ""), c.type) << r;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(EnvelopeError(r).value("message", ""), c.message) << r;
    }
  }
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace zarn
