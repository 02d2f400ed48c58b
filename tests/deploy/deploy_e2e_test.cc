// +code-example, +deploy and resources list of the built binary against a
// fake gateway, in a HOME where a user is signed in and a temporary working
// folder that receives the example files.
#include <gtest/gtest.h>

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
using fixtures::PlatformError;

// Builds one sample in the gateway's wire form. The arguments are the parts by which the command
// chooses, sorts and titles samples; the remaining attributes are the same for every block.
json Block(const std::string& language, const std::string& call_method, const std::string& io_type,
           const std::string& code, int order = 1, const std::string& label = "") {
  return {{"Attributes",
           {{"Language", language},
            {"CallMethod", call_method},
            {"IOType", io_type},
            {"ApiType", "chat"},
            {"Authentic", "api_key"},
            {"Scenario", "quick_access"}}},
          {"Label", label},
          {"Order", order},
          {"Snapshot", code}};
}

// The five blocks compete on purpose. Three are Python text samples that differ in call method, so
// one must win; the fourth has order 0 and no IO type and holds the install command; the fifth is
// a curl sample whose IO type is "none". Their texts contain the placeholders that the command has
// to fill in.
json SampleBlocks() {
  return {{"Blocks",
           {Block("python", "rest", "text", "rest {TEMPLATE_MODEL_ID}"),
            Block("python", "zarn_sdk", "text", "sdk {TEMPLATE_MODEL_ID} {TEMPLATE_BASE_URL} $ZARN_API_KEY", 1, "SDK"),
            Block("python", "open_api", "text", "open"),
            Block("python", "zarn_sdk", "", "pip install zarn", 0, "请按如下命令安装环境"),
            Block("curl", "rest", "none", "curl $YOUR_ENDPOINT_ID", 2)}}};
}

class WorkflowsTest : public fixtures::GatewayTest {
 protected:
  // Runs in a working folder of its own, which receives the example files.
  e2e::RunResult Run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    // This Run hides the one of the base fixture and takes no standard input. Setting cwd matters
    // because the command writes to the relative folder zarn-examples, which would otherwise land
    // wherever the tests were started.
    return e2e::RunProcess(
        {.args = std::move(args), .env = Env(env), .time_limit = 30s, .home = home_.Path(), .cwd = work_.Path()});
  }

  // GoogleTest builds a new fixture object for each test, so files do not leak between tests,
  // though several runs within one test share the folder.
  testutil::TempDir work_;
};

TEST_F(WorkflowsTest, CodeExampleWritesThePreferredBlocks) {
  On("OpenGetSampleCode").Respond(200, Answer(SampleBlocks()), kJSON);
  auto r = Run({"+code-example", "--model", "orlim-olvista-5-0", "--version", "260128"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The gateway gets model and version as separate fields; they are joined with a hyphen just for
  // the local id, as in orlim-olvista-5-0-260128.
  EXPECT_EQ(Sent("OpenGetSampleCode").at(0),
            json({{"Context", {{"Model", "orlim-olvista-5-0"}, {"ModelVersion", "260128"}}},
                  {"Filters", {{"scenario", {"quick_access"}}}},
                  {"ProjectName", "default"}}));
  const std::string id = "orlim-olvista-5-0-260128";
  const std::string base = "https://zarn.cn-beijing.halvex.example/api/v3";
  const std::string head = "✓ 示例代码已生成 → zarn-examples/" + id + "/\n";
  ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  // Standard output holds a heading, a JSON array and a readable listing, so it cannot be parsed
  // whole. The array ends at the first "]" that has a line to itself without indentation, and
  // json_end + 3 is the position just after that line.
  const size_t json_end = r.out.find("\n]\n");
  ASSERT_NE(json_end, std::string::npos) << r.out;
  const json entries = json::parse(r.out.substr(head.size(), json_end + 3 - head.size()));
  // Five blocks shrink to two entries: one Python text sample and the curl one. The losing call
  // methods are dropped, and the install block becomes a field of the Python entry.
  ASSERT_EQ(entries.size(), 2u);
  // The SDK sample wins over rest, which comes first in the answer, so the choice goes by call
  // method and not by position.
  EXPECT_EQ(entries[0]["call_method"], "zarn_sdk");
  EXPECT_EQ(entries[0]["variant"], "text");
  EXPECT_EQ(entries[0]["install"], "pip install zarn");
  // The model and base URL placeholders are replaced, but $ZARN_API_KEY stays as it is: the user's
  // key must not end up in a printed or stored example.
  EXPECT_EQ(entries[0]["code"], "sdk " + id + " " + base + " $ZARN_API_KEY");
  // A sample whose IO type is "none" is filed under the variant chat, which also names its folder
  // below.
  EXPECT_EQ(entries[1]["variant"], "chat");
  // A label, where there is one, is added to the title: "Python — SDK" against plain "curl". The
  // install line appears just for the entry that has one.
  EXPECT_EQ(r.out.substr(json_end + 3),
            "\n# ── Python — SDK ──\n# Install: pip install zarn\n\nsdk " + id + " " + base +
                " $ZARN_API_KEY\n\n# ── curl ──\ncurl " + id + "\n\n");
  // The install command is written as comment lines at the top of the file, so the file remains
  // valid Python. The curl file has no install command and therefore no header.
  EXPECT_EQ(work_.ReadFile("zarn-examples/" + id + "/text/python.py"),
            "# Install:\n# pip install zarn\n\nsdk " + id + " " + base + " $ZARN_API_KEY");
  EXPECT_EQ(work_.ReadFile("zarn-examples/" + id + "/chat/curl.sh"), "curl " + id);
}

TEST_F(WorkflowsTest, CodeExampleFiltersByLanguage) {
  On("OpenGetSampleCode").Respond(200, Answer(SampleBlocks()), kJSON);
  // Samples exist but none is in Rust. That is not a failure: the run exits with 0 and prints a
  // sentence in place of the array.
  auto rust = Run({"+code-example", "--model", "m-1", "--version", "1", "--lang", "rust"});
  ASSERT_EQ(rust.exit_code, 0) << rust;
  EXPECT_EQ(rust.out, "No matching code items after filtering.\n");

  // An answer without any blocks gets a message of its own, so the user can tell an empty answer
  // from a filter that matched nothing.
  On("OpenGetSampleCode").Respond(200, Answer(json::object()), kJSON);
  auto none = Run({"+code-example", "--model", "m-1", "--version", "1"});
  ASSERT_EQ(none.exit_code, 0) << none;
  EXPECT_EQ(none.out, "No sample code returned.\n");

  On("OpenGetSampleCode").Respond(200, Answer(SampleBlocks()), kJSON);
  const std::string out_dir = work_.Join("mine");
  // "Py" is accepted for python whatever its case. With --output-dir the files go straight into
  // the given folder, without a level for the model id.
  auto py = Run({"+code-example", "--model", "m-1", "--version", "1", "--lang", "Py", "--output-dir", out_dir});
  ASSERT_EQ(py.exit_code, 0) << py;
  EXPECT_EQ(py.out.rfind("✓ 示例代码已生成 → " + out_dir + "/\n[", 0), 0u) << py.out;
  EXPECT_NE(work_.ReadFile("mine/text/python.py"), "");
  EXPECT_EQ(work_.ReadFile("mine/chat/curl.sh"), "");
}

// The model name becomes part of a folder name, and "../../escape-1" would climb out of
// zarn-examples. The command then skips the files but still prints the samples and exits with 0;
// the warning takes the place of the heading, just before the array.
TEST_F(WorkflowsTest, CodeExampleWithAnIdThatIsNoSinglePathElementWritesNothing) {
  On("OpenGetSampleCode").Respond(200, Answer(SampleBlocks()), kJSON);
  auto r = Run({"+code-example", "--model", "../../escape", "--version", "1"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out.rfind("Warning: failed to create output directory zarn-examples/../../escape-1: id "
                        "\"../../escape-1\" is not a single path element\n[",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(work_.ReadFile("zarn-examples"), "");
}

TEST_F(WorkflowsTest, CodeExampleFailureNamesTheOperation) {
  On("OpenGetSampleCode").Respond(200, PlatformError("InternalError", "boom"), kJSON);
  auto r = Run({"+code-example", "--model", "m-1", "--version", "1"});
  EXPECT_EQ(r.exit_code, 1) << r;
  // The message reads from the outside in: what the command was doing, the client operation, the
  // gateway action, and last the platform's own text "boom".
  EXPECT_EQ(EnvelopeError(r).value("message", ""),
            "failed to get sample code: infer_endpoint.open_get_sample_code: zarn: OpenGetSampleCode: zarn: API error: boom")
      << r;
}

// The fixture's profiles file with a stored image default on "default"
// and a second profile of the given type.
void WriteProfiles(const testutil::TempDir& home, const std::string& image_default, const std::string& other_type) {
  // Replaces the configuration file of the signed-in home. Both profiles keep the same
  // identity_key, so switching to "other" changes the type but not the user. The indentation is
  // part of the data, as YAML nests by it, and an empty image_default leaves the key with no
  // value.
  home.WriteFile(".zarncli/config.yaml",
                 "default_profile: default\n"
                 "profiles:\n"
                 "  default:\n"
                 "    tenant: halv\n"
                 "    identity_key: halv-2100000001\n"
                 "    region: cn-beijing\n"
                 "    type: platform\n"
                 "    project: default\n"
                 "    resources:\n"
                 "      image:\n"
                 "        default: " + image_default + "\n"
                 "  other:\n"
                 "    tenant: halv\n"
                 "    identity_key: halv-2100000001\n"
                 "    region: cn-beijing\n"
                 "    type: " + other_type + "\n"
                 "    project: default\n");
}

// With an empty model the endpoint refers to a custom model and gives no foundation model name.
// That is the case in which the modality cannot be told from the name.
json Endpoint(const std::string& id, const std::string& model) {
  json e = {{"Id", id}, {"Status", "Running"}};
  if (!model.empty()) e["ModelReference"] = {{"FoundationModel", {{"Name", model}, {"ModelVersion", "1"}}}};
  else e["ModelReference"] = {{"CustomModelId", "cm-1"}};
  return e;
}

// The stored default is looked up among the listed endpoints. ep-img is found and marked; ep-gone
// is not in the answer, so no item is marked, yet current_default still reports the stored value.
TEST_F(WorkflowsTest, ResourcesListMarksTheStoredDefault) {
  struct Case {
    std::string stored;
    bool marked;
  } cases[] = {{"ep-img", true}, {"ep-gone", false}};
  for (const auto& c : cases) {
    WriteProfiles(home_, c.stored, "agent-plan");
    // One endpoint for each outcome under the image filter: ep-img is recognised and kept, ep-text
    // is recognised as something else and dropped, and ep-cm cannot be recognised and is kept as
    // unknown.
    On("ListEndpoints")
        .Respond(200,
                 Answer({{"TotalCount", 3},
                         {"Items",
                          {Endpoint("ep-img", "orlim-olvista-5-0"), Endpoint("ep-text", "orlim-tolm"),
                           Endpoint("ep-cm", "")}}}),
                 kJSON);
    auto r = Run({"resources", "list", "--modality", " IMAGE "});
    ASSERT_EQ(r.exit_code, 0) << r;
    json first = {{"id", "ep-img"}, {"modality", "image"}, {"modality_confidence", "known"}};
    // The key is added just for the marked case because the objects are compared whole: an
    // unmarked item must lack is_default, and a value of false would fail.
    if (c.marked) first["is_default"] = true;
    EXPECT_EQ(json::parse(r.out),
              json({{"profile", "default"},
                    {"type", "platform"},
                    {"modality", "image"},
                    {"items", {first, {{"id", "ep-cm"}, {"modality", "unknown"}, {"modality_confidence", "unknown"}}}},
                    {"current_default", c.stored},
                    {"item_count", 2}}))
        << c.stored;
    // Keeping ep-cm is a guess the user has to confirm, so it is named in a warning. The warning
    // goes to standard error, which leaves standard output as plain JSON.
    EXPECT_EQ(r.err,
              "[zarncli] warn: 1 endpoint(s) modality unknown (custom model 或无识别 prefix), 已放行进 image list "
              "由用户核对: [ep-cm]\n");
  }
  // The tag filter narrows the list on the server to endpoints created by the signed-in user.
  EXPECT_EQ(Sent("ListEndpoints").at(0),
            json({{"PageNumber", 1},
                  {"PageSize", 100},
                  {"ProjectName", "default"},
                  {"TagFilters", {{{"Key", "sys:zarn:createdBy"}, {"Values", {"IAMUser/42/alice"}}}}}}));
}

TEST_F(WorkflowsTest, ResourcesListPerProfileTypeAndBadModality) {
  WriteProfiles(home_, "", "agent-plan");
  auto audio = Run({"resources", "list", "--modality", "audio"});
  EXPECT_EQ(audio.exit_code, 1) << audio;
  EXPECT_EQ(EnvelopeError(audio).value("message", ""), "--modality must be one of text / image / video, got \"audio\"");

  // A profile of type agent-plan is answered without the gateway, as the empty request list at the
  // end of the test shows. The test therefore checks that count, items and confidence agree, and
  // leaves open which items there are.
  auto plan = Run({"resources", "list", "--profile", "other", "--modality", "video"});
  ASSERT_EQ(plan.exit_code, 0) << plan;
  const json out = json::parse(plan.out);
  EXPECT_EQ(out["profile"], "other");
  EXPECT_EQ(out["type"], "agent-plan");
  EXPECT_EQ(out["current_default"], "");
  EXPECT_EQ(out["item_count"], out["items"].size());
  for (const auto& item : out["items"]) EXPECT_EQ(item["modality_confidence"], "known") << plan.out;

  auto missing = Run({"resources", "list", "--profile", "nobody"});
  EXPECT_EQ(missing.exit_code, 1) << missing;
  EXPECT_EQ(EnvelopeError(missing).value("message", ""), "profile \"nobody\" not found");
  // Covers all three runs: the bad modality, the plan profile and the missing profile are each
  // settled locally.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WorkflowsTest, DeployReusesTheRunningEndpointOfACustomModel) {
  On("GetCustomModel")
      .Respond(200, Answer({{"Id", "cm-7"}, {"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}),
               kJSON);
  // The first endpoint belongs to cm-8 even though the request asks for cm-7. The command has to
  // compare the model reference itself; taking the first item would hand back ep-other.
  On("ListEndpoints")
      .Respond(200,
               Answer({{"TotalCount", 2},
                       {"Items",
                        {{{"Id", "ep-other"}, {"Status", "Running"}, {"ModelReference", {{"CustomModelId", "cm-8"}}}},
                         {{"Id", "ep-9"},
                          {"Status", "Running"},
                          {"Domain", "LLM"},
                          {"ModelReference", {{"CustomModelId", "cm-7"}}}}}}}),
               kJSON);
  // The modality is trimmed and put in lower case. It is the user's choice and is not checked
  // against the model: ep-9 becomes the video default although its domain is LLM.
  auto r = Run({"+deploy", "--model", "cm-7", "--name", "n", "--set-default", " Video "});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Compares the text and not the parsed JSON, so the order of the keys and the indentation are
  // fixed too.
  EXPECT_EQ(r.out,
            "{\n  \"endpoint_id\": \"ep-9\",\n  \"model_type\": \"LLM\",\n  \"reused\": true,\n"
            "  \"status\": \"running\"\n}\n");
  EXPECT_EQ(r.err, "✓ 发现已有 Running Endpoint，直接复用\n[zarncli] ✓ promoted ep-9 as video default on profile \"default\"\n");
  EXPECT_EQ(Sent("ListEndpoints").at(0),
            json({{"PageNumber", 1},
                  {"PageSize", 100},
                  {"Filter", {{"CustomModelIds", {"cm-7"}}, {"Statuses", {"Running"}}}},
                  {"SortBy", "CreateTime"},
                  {"SortOrder", "Desc"},
                  {"ProjectName", "default"}}));
  // Reuse ends the work early: no endpoint is created, and whether the model is open for the
  // account is not even asked.
  EXPECT_TRUE(Sent("CreateEndpoint").empty());
  EXPECT_TRUE(Sent("GetModelChargeItem").empty());
  // The promotion has to last beyond the run, so it is looked for in the configuration file,
  // nested below the profile's resources.
  EXPECT_NE(home_.ReadFile(".zarncli/config.yaml").find("video:\n        default: ep-9"), std::string::npos)
      << home_.ReadFile(".zarncli/config.yaml");
}

// Follows the full path for a catalogue model. The id is first tried as a custom model; after
// ResourceNotFound it is matched against name and version joined by a hyphen, orlim-tolm-250101.
// Then come the domains, the charge state, the creation and the examples.
TEST_F(WorkflowsTest, DeployCreatesTheEndpointAndWritesItsExamples) {
  On("GetCustomModel").Respond(200, PlatformError("ResourceNotFound", "no such custom model"), kJSON);
  On("ZarnModels").Respond(200, Answer({{"data", {{{"Name", "orlim-tolm"}, {"Version", "250101"}}}}}), kJSON);
  // Of the two domains the first, LLM, becomes the model_type in the output.
  On("GetFoundationModel")
      .Respond(200, Answer({{"Name", "orlim-tolm"}, {"FoundationModelTag", {{"Domains", {"LLM", "VLM"}}}}}), kJSON);
  // "Available" means the model is already open for the account, so the deployment goes on without
  // an activation step.
  On("GetModelChargeItem").Respond(200, Answer({{"State", "Available"}}), kJSON);
  On("CreateEndpoint").Respond(200, Answer({{"Id", "ep-new"}}), kJSON);
  On("OpenGetSampleCode").Respond(200, Answer(SampleBlocks()), kJSON);
  auto r = Run({"+deploy", "--model", "orlim-tolm-250101", "--name", "n", "--tags", R"([{"Key":"team","Value":"a"}])",
                "--set-default", "audio"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"endpoint_id\": \"ep-new\",\n  \"model_type\": \"LLM\",\n  \"reused\": false,\n"
            "  \"status\": \"created\"\n}\n");
  // The invalid --set-default value is reported last and just skips the promotion: the endpoint
  // exists by then, so the run still counts as a success.
  EXPECT_EQ(r.err,
            "✓ Endpoint 创建并启动成功\n"
            "✓ 调用示例已生成 → zarn-examples/ep-new/ (Python, curl)\n"
            "  (示例用 $ZARN_API_KEY 占位符，运行前请设置 ZARN_API_KEY 环境变量)\n"
            "[zarncli] warn: --set-default value \"audio\" invalid (must be text/image/video); skipping promote\n");
  EXPECT_EQ(Sent("CreateEndpoint").at(0),
            json({{"Name", "n"},
                  {"ModelReference", {{"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}},
                  {"Tags", {{{"Key", "team"}, {"Value", "a"}}}},
                  {"ProjectName", "default"}}));
  // The samples are requested for the foundation model, but the placeholders are filled with the
  // new endpoint's id. The same blocks that gave a model id under +code-example give "curl ep-new"
  // here.
  EXPECT_EQ(Sent("OpenGetSampleCode").at(0)["Context"], json({{"Model", "orlim-tolm"}, {"ModelVersion", "250101"}}));
  EXPECT_EQ(work_.ReadFile("zarn-examples/ep-new/chat/curl.sh"), "curl ep-new");
  EXPECT_NE(work_.ReadFile("zarn-examples/ep-new/text/python.py").find("sdk ep-new "), std::string::npos);
}

TEST_F(WorkflowsTest, DeployDryRunOfACustomModelProbesAndLooksUpNothing) {
  On("GetCustomModel")
      .Respond(200, Answer({{"Id", "cm-7"}, {"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}),
               kJSON);
  // This failure must not matter: a dry run prints no model type, so it can succeed while the
  // look-up is down.
  On("GetFoundationModel").Respond(200, PlatformError("InternalError", "down"), kJSON);
  On("GetModelChargeItem").Respond(200, Answer({{"State", "Unavailable"}}), kJSON);
  // The creation is sent with DryRun set, and the platform's DryRunOperation error is what the
  // command reports as validated.
  On("CreateEndpoint").Respond(200, PlatformError("DryRunOperation", "Request would have succeeded"), kJSON);
  auto r = Run({"+deploy", "--model", "cm-7", "--name", "n", "--dry-run", "--set-default", "text"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"dry_run\": true,\n  \"validated\": true,\n  \"would_create\": {\n    \"name\": \"n\",\n"
            "    \"model_name\": \"orlim-tolm\",\n    \"model_version\": \"250101\",\n"
            "    \"custom_model_id\": \"cm-7\"\n  }\n}\n");
  // An unopened model brings a warning instead of a refusal. The text says that a real deployment
  // would request activation, which needs --yes or a confirmation, and that the rehearsal does
  // not.
  EXPECT_EQ(r.err,
            "⚠ 模型 \"orlim-tolm\" 未开通；真实部署时会请求开通（账号级计费写操作，需 --yes 或交互确认）。预演不会开通。\n");
  // Unlike a real deployment of a custom model, the dry run does not look for a running endpoint
  // to reuse.
  EXPECT_TRUE(Sent("ListEndpoints").empty());
  EXPECT_EQ(Sent("CreateEndpoint").at(0)["DryRun"], true);
  // The --set-default value is ignored as well: there is no endpoint to promote, so the profile
  // must not gain a resources section.
  EXPECT_EQ(home_.ReadFile(".zarncli/config.yaml").find("resources"), std::string::npos);
}

TEST_F(WorkflowsTest, DeployRefusalsCreateNothing) {
  // Neither a custom model nor a catalogue id with a version.
  On("GetCustomModel").Respond(200, PlatformError("ResourceNotFound", "no such custom model"), kJSON);
  On("ZarnModels").Respond(200, Answer({{"data", {{{"Name", "orlim-tolm"}, {"Version", "250101"}}}}}), kJSON);
  // The catalogue does contain orlim-tolm, but the id lacks its version, and the command refuses
  // it instead of choosing one.
  auto unknown = Run({"+deploy", "--model", "orlim-tolm", "--name", "n"});
  EXPECT_EQ(unknown.exit_code, 1) << unknown;
  EXPECT_EQ(EnvelopeError(unknown).value("message", ""),
            "model ID orlim-tolm is invalid: not found in custom models or ZarnModels");

  // A model that is not open, without a terminal: --yes alone does not open it.
  On("GetCustomModel").Respond(200, PlatformError("ResourceNotFound", "no such custom model"), kJSON);
  On("ZarnModels").Respond(200, Answer({{"data", {{{"Name", "orlim-tolm"}, {"Version", "250101"}}}}}), kJSON);
  On("GetFoundationModel").Respond(200, Answer({{"Name", "orlim-tolm"}}), kJSON);
  On("GetModelChargeItem").Respond(200, Answer({{"State", "Unavailable"}}), kJSON);
  // Optional lets the test pass whether or not the command asks for the verification state before
  // it gives up.
  server_.Expect().Method("POST").Query("Action", "GetVerifyInfo").Optional().Respond(200, Answer({{"IsVerified", true}}), kJSON);
  auto headless = Run({"+deploy", "--model", "orlim-tolm-250101", "--name", "n", "--yes"});
  // Exit code 2 and the envelope's own type set this apart from the unknown model above, which
  // exits with 1, so a script can tell that activation is what is needed.
  EXPECT_EQ(headless.exit_code, 2) << headless;
  EXPECT_EQ(EnvelopeError(headless).value("type", ""), "model_activation_required") << headless;
  // Checked once at the end, for both refused runs together.
  EXPECT_TRUE(Sent("CreateEndpoint").empty());
  EXPECT_EQ(work_.ReadFile("zarn-examples"), "");
}

}  // namespace
}  // namespace zarn
