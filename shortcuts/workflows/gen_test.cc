/*
 * Exercises the generation commands from argument list to printed output, with a scripted platform
 * client standing in for the service. A fixture builds a fresh command tree per scenario; a test
 * scripts the replies, executes an argument list, then checks the request bodies, the printed text
 * and the recorded side effects. Replies must be scripted before the command runs. Some checks
 * skip the command tree and call the resolving, aliasing and parsing helpers, or the run function
 * with a filled options record, directly.
 */
#include "shortcuts/workflows/gen.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/jsonx/json.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/apis/testing_fakes.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_dir.h"
#include "tests/common/temp_home.h"
#include "internal/service/experience/experience.h"

namespace zarn::workflows {
namespace {

using apis::ScriptedInvoker;
using nlohmann::json;

// A root with the global flags and the four records, over a fixed factory
// whose platform client is scripted; downloads, opening and telemetry are
// recorded instead of done.
struct GenRun {
  // The factory's env points its home here, so profiles that a test saves through that env land in
  // a temporary folder.
  store::files::TempHome home;
  testutil::TempDir out_dir;
  // Shared between the test and the client inside the factory, so replies scripted after
  // construction still reach the commands, and the calls they make can be read back here.
  std::shared_ptr<ScriptedInvoker> inv = std::make_shared<ScriptedInvoker>();
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  // Text accumulates over all commands run on one fixture. Tests that need the output of a second
  // command therefore build a second GenRun.
  std::ostringstream out, err;
  // saved_urls holds attempts as "url -> folder/name", failed ones included; opened holds the
  // paths handed to the opener.
  std::vector<std::string> saved_urls, opened, events;
  // Runs parallel to events: entry i holds the extras of events[i].
  std::vector<std::map<std::string, std::string>> event_extras;
  // Matched against the complete URL, query string included. Fill it before running the command.
  std::set<std::string> failing_urls;

  // The three seams capture this, so a GenRun has to stay where it was built: a copied or moved
  // one would leave the callbacks writing into the old object.
  GenRun() {
    factory->env.home = home.path();
    inv->Allow("ZarnModels", Fail(std::string("no catalog")));  // the catalogue, looked up in passing
    core::CliConfig cfg;
    cfg.APIKey = "k";
    cfg.ProfileName = "p1";
    cfg.Type = "platform";
    cfg.Region = "cn-beijing";
    factory->config = cfg;
    factory->invoker = cmdutil::PlatformClient(inv);
    root->SetOut(&out);
    root->SetErr(&err);
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    GenDeps seams;
    seams.save_url = [this](const Ctx&, std::string_view url, std::string_view folder,
                            std::string_view name) -> Result<std::string> {
      // Recorded before the failure check, so a download that fails still leaves its entry.
      saved_urls.push_back(std::string(url) + " -> " + std::string(folder) + "/" + std::string(name));
      if (failing_urls.count(std::string(url))) return Fail("http 403 from " + std::string(url));
      // The suffix is fixed, whatever the URL holds; a video is reported as a .png path too.
      return std::string(folder) + "/" + std::string(name) + ".png";
    };
    seams.open_file = [this](std::string_view p, const Env&) -> Error {
      opened.push_back(std::string(p));
      return {};
    };
    seams.track = [this](const Env&, const core::CliConfig*, std::string_view event, const evtra::EventProps* props) {
      events.push_back(std::string(event));
      // An event without properties adds an empty map, which keeps both vectors the same length.
      event_extras.push_back(props ? props->Extra : std::map<std::string, std::string>{});
    };
    common::RegisterAll(*root, GenShortcutsWith(seams), common::FactoryBinding(factory));
  }

  // Error converts to true on failure, so ASSERT_FALSE around a call means the command succeeded.
  Error Exec(std::vector<std::string> args) { return root->Execute(args); }
  // Parses the whole of stdout as one JSON document. On a parse failure the test is marked failed
  // and a null value comes back, so later comparisons still run.
  json Out() {
    auto j = jsonx::Parse(out.str());
    EXPECT_TRUE(j) << out.str();
    return j ? *j : json();
  }
};

const output::ExitError* Exit(const Error& err) {
  const auto* ee = output::AsExitError(err);
  EXPECT_NE(ee, nullptr) << err.Text();
  return ee;
}

// With no terminal set up, the run saves both images and prints the compact result, but opens
// nothing.
TEST(GenCommand, ImageRunDownloadsAndPrintsTheCompactResult) {
  GenRun r;
  r.inv->Always("CreateImageGeneration",
                json::parse(R"({"created":1,"data":[{"url":"https://cdn.example/a.png?sig=1"},{"url":"https://cdn.example/b.png"}]})"));
  std::string folder = r.out_dir.Path();
  ASSERT_FALSE(r.Exec({"+gen", "a", "red cat", "--model", "olvista-5-0", "--n", "3", "--image-count", "5",
                       "--guidance-scale", " 7.5 ", "--save-to", folder}));
  json body = r.inv->Bodies("CreateImageGeneration")[0];
  // The two positional arguments are joined by a space into "a red cat", and " 7.5 " is trimmed
  // and sent as a number. With --n 3 and --image-count 5 both given, max_images is 3.
  EXPECT_EQ(body, json::parse(R"({"model":"olvista-5-0","prompt":"a red cat","size":"2048x2048","guidance_scale":7.5,
      "response_format":"url","stream":false,"sequential_image_generation":"auto",
      "sequential_image_generation_options":{"max_images":3}})"));
  // Several assets are numbered from 1 in the order of the reply. The numbering follows the two
  // URLs returned, not the three images asked for.
  EXPECT_EQ(r.saved_urls, (std::vector<std::string>{"https://cdn.example/a.png?sig=1 -> " + folder + "/zarn-gen-1",
                                                   "https://cdn.example/b.png -> " + folder + "/zarn-gen-2"}));
  // A map: its keys come out in alphabetical order.
  EXPECT_EQ(r.out.str(), "{\n  \"kind\": \"image\",\n  \"local_path\": \"" + folder +
                             "/zarn-gen-1.png\",\n  \"local_paths\": [\n    \"" + folder + "/zarn-gen-1.png\",\n    \"" +
                             folder + "/zarn-gen-2.png\"\n  ],\n  \"model\": \"olvista-5-0\",\n"
                             "  \"output_url\": \"https://cdn.example/a.png?sig=1\",\n  \"output_urls\": [\n"
                             "    \"https://cdn.example/a.png?sig=1\",\n    \"https://cdn.example/b.png\"\n  ],\n"
                             "  \"status\": \"succeeded\"\n}\n");
  EXPECT_TRUE(r.opened.empty()) << "not a terminal: nothing opened";
  EXPECT_EQ(r.events, (std::vector<std::string>{"gen_success"}));
  // No --input was given, so the mode is text to image.
  EXPECT_EQ(r.event_extras[0], (std::map<std::string, std::string>{{"gen_mode", "t2i"}, {"model_id", "olvista-5-0"}}));
}

// Creating a video returns a task id rather than a URL, so the status is "queued", output_url is
// empty and there is nothing to download. The modality is not passed: it is worked out from the
// model name.
TEST(GenCommand, VideoRunPrintsTheQueuedTaskAndFullOutputUnderFormatJSON) {
  GenRun r;
  r.inv->Always("CreateContentsGenerationsTasks", {{"id", "t1"}});
  ASSERT_FALSE(r.Exec({"+gen", "p", "--model", "cindrel-1", "--extra-body", R"({"ratio":"16:9"})", "--force",
                       "--save-to", ""}));
  EXPECT_EQ(r.Out(), json::parse(R"({"kind":"video","model":"cindrel-1","status":"queued","output_url":"","task_id":"t1"})"));
  // The keys of --extra-body are merged into the top level of the request, next to model and
  // content.
  EXPECT_EQ(r.inv->Bodies("CreateContentsGenerationsTasks")[0],
            json::parse(R"({"model":"cindrel-1","ratio":"16:9","content":[{"type":"text","text":"p"}]})"));
  EXPECT_TRUE(r.saved_urls.empty());

  GenRun full;
  full.inv->Always("CreateContentsGenerationsTasks", {{"id", "t2"}});
  ASSERT_FALSE(full.Exec({"+gen", "p", "--model", "cindrel-1", "--format", "json", "--force", "--save-to", ""}));
  // With --format json the full result is printed, where the state sits under task.status.phase
  // instead of the flat status field.
  EXPECT_EQ(full.Out()["task"]["status"]["phase"], "queued");
}

// Bad input has to be refused before a generation request goes out. The "[1]" case also passes
// --dry-run, which shows that a dry run validates the extra body too. "ep-1" fails because, unlike
// "cindrel-1", the name does not tell the modality and no --modality is given.
TEST(GenCommand, FlagErrorsStopBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{"+gen", "p", "--guidance-scale", "x7"}, "invalid --guidance-scale \"x7\": must be a number"},
      {{"+gen", "p", "--extra-body", "null"}, "--extra-body must be a JSON object, got null"},
      {{"+gen", "p", "--extra-body", "[1]", "--dry-run"},
       "--extra-body must be a JSON object: json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {{"+gen", "p", "--model", "ep-1"}, "cannot determine generation modality from model \"ep-1\""},
  };
  for (const auto& c : cases) {
    GenRun r;
    Error err = r.Exec(c.args);
    ASSERT_TRUE(err) << c.text;
    const auto* ee = output::AsExitError(err);
    // The failure may be an ExitError, whose message sits in Detail, or a plain error; the
    // fallback compares the text in both cases.
    EXPECT_EQ(ee ? ee->Detail->Message : err.Text(), c.text);
    // The catalogue lookup is the one call tolerated as the first.
    EXPECT_TRUE(r.inv->Calls().empty() || r.inv->Calls()[0].target == "ZarnModels") << c.text;
    EXPECT_EQ(r.inv->Bodies("CreateImageGeneration").size(), 0u);
  }
}

// p1 is a plan profile with just a text default and p2 a platform profile with just a video
// default, so each lookup below can succeed or fail for one reason.
TEST(GenCommand, ModelDefaultsComeFromTheProfile) {
  GenRun r;
  core::ProfileConfig plan;
  plan.Type = "coding-plan";
  plan.Resources.Text.Default = "auto";
  ASSERT_FALSE(store::SaveProfile("p1", plan, true, r.factory->env));
  core::ProfileConfig platform;
  platform.Type = "platform";
  platform.Resources.Video.Default = " cindrel-9 ";
  ASSERT_FALSE(store::SaveProfile("p2", platform, false, r.factory->env));

  // p1 does have a text default, but it is not borrowed for images: a missing default of the
  // requested modality is an error.
  auto err = resolveModelDefault("p1", "image", "", r.factory->env);
  EXPECT_EQ(err.error().Text(),
            "--model 未传, profile \"p1\" image default 也未设.\n  请显式 --model <id>, 或先跑\n    zarncli resources "
            "list --modality image              # 看可用 ID\n    zarncli profile set-default --modality image <id>    # "
            "设默认");
  // An empty profile name resolves to p1, and an empty modality counts as text. The stored "auto"
  // then goes through the plan alias.
  EXPECT_EQ(*resolveModelDefault("", "", "", r.factory->env), "zarn-code-latest") << "the default profile's text default";
  // p2 is not a plan profile, so "auto" stays as it is.
  EXPECT_EQ(*resolveModelDefault("p2", "text", "auto", r.factory->env), "auto");
  // The flag is trimmed before the alias is compared; " auto " would not match otherwise.
  EXPECT_EQ(*resolveModelDefault("p1", "text", " auto ", r.factory->env), "zarn-code-latest");
  // The modality is matched without regard to case, and the stored " cindrel-9 " comes back
  // trimmed.
  EXPECT_EQ(*resolveModelDefault("p2", "VIDEO", "", r.factory->env), "cindrel-9");
  EXPECT_EQ(resolveModelDefault("p2", "audio", "", r.factory->env).error().Text(), "internal: unknown modality \"audio\" in model fallback");
  // rfind with position 0 yields 0 exactly when the text starts with the prefix. The rest of the
  // message is the loading error, which is not pinned here.
  EXPECT_EQ(resolveModelDefault("nope", "image", "", r.factory->env).error().Text().rfind("--model 未传, profile \"nope\" 加载失败: ", 0), 0u);

  // The dry run resolves the model the same way and sends nothing.
  r.factory->config->ProfileName = "p2";
  ASSERT_FALSE(r.Exec({"+gen", "a", "dog", "--modality", "video", "--dry-run", "--stream"}));
  EXPECT_EQ(r.Out()["would_generate"], json::parse(R"({"model":"cindrel-9","modality":"video","prompt":"a dog",
      "save_to":".","stream":true})"));
  EXPECT_TRUE(r.inv->Calls().empty());
}

TEST(GenCommand, DryRunRecord) {
  GenRun r;
  // " a " and "dog " join to " a  dog ", and trimming the ends leaves "a  dog" with both inner
  // spaces. "first:" is split off as the role, while the "https:" of the second input is not
  // mistaken for one.
  ASSERT_FALSE(r.Exec({"+gen", " a ", "dog ", "--model", "orlim-cindrel-2", "--dry-run", "--input",
                       "first:https://x.example/a.png", "--input", "https://x.example/doc.pdf"}));
  // The kind differs with the input: the .png URL is an image, the .pdf URL a file. Without
  // --save-to the folder is ".", and stream is left out when the flag is not given.
  EXPECT_EQ(r.out.str(),
            "{\n  \"dry_run\": true,\n  \"validated\": true,\n  \"would_generate\": {\n    \"inputs\": [\n      {\n"
            "        \"kind\": \"image\",\n        \"role\": \"first\",\n        \"url\": \"https://x.example/a.png\"\n"
            "      },\n      {\n        \"kind\": \"file\",\n        \"role\": \"\",\n        \"url\": "
            "\"https://x.example/doc.pdf\"\n      }\n    ],\n    \"modality\": \"video\",\n    \"model\": "
            "\"orlim-cindrel-2\",\n    \"prompt\": \"a  dog\",\n    \"save_to\": \".\"\n  }\n}\n");
  EXPECT_TRUE(r.inv->Calls().empty());

  GenRun blank;
  // A dry run still refuses a prompt that is blank after trimming.
  Error err = blank.Exec({"+gen", " ", "--model", "m", "--dry-run"});
  EXPECT_EQ(Exit(err)->Detail->Message, "prompt is required");
}

// The run works from its options record alone: a test hands the record
// instead of flags. A bad guidance scale is reported before anything else,
// also before a dry run.
TEST(GenCommand, RunFromOptionsRecord) {
  GenRun r;
  // Built by hand from the fixture's root and factory, and passed to runGen as its Deps.
  common::RuntimeContext rc(*r.root, r.factory->globals, {}, r.factory);
  GenOptions opts;
  opts.request.Prompt = "a dog";
  opts.request.Inputs = {"last:https://x.example/b.png"};
  opts.model = "orlim-cindrel-2";
  opts.dry_run = true;
  opts.assets.save_to = "/keep";
  // No seams are passed, so the real downloader and opener would apply; the dry run returns before
  // reaching them.
  ASSERT_FALSE(runGen(Ctx::Background(), opts, rc));
  EXPECT_EQ(r.Out()["would_generate"], json::parse(R"({"model":"orlim-cindrel-2","modality":"video","prompt":"a dog",
      "inputs":[{"kind":"image","role":"last","url":"https://x.example/b.png"}],"save_to":"/keep"})"));

  // dry_run is still set from above, so getting this error instead of a second record proves the
  // order of the checks.
  opts.guidance_scale = Fail(std::string("invalid --guidance-scale \"x\": must be a number"));
  EXPECT_EQ(runGen(Ctx::Background(), opts, rc).Text(), "invalid --guidance-scale \"x\": must be a number");
  EXPECT_TRUE(r.inv->Calls().empty());
}

TEST(GenCommand, StreamPrintsOneEscapedLinePerDelta) {
  GenRun r;
  // The middle chunk is not JSON: it is skipped without output and does not end the stream.
  r.inv->OnStream("CreateImageGenerationStream",
                {R"({"type":"image_generation.partial_succeeded","url":"https://x/a.png?a=1&b=<2>","image_index":0})",
                 "garbage", R"({"type":"image_generation.completed","usage":{"generated_images":1}})"});
  ASSERT_FALSE(r.Exec({"+gen", "p", "--model", "olvista-5-0", "--stream", "--force"}));
  EXPECT_EQ(r.out.str(),
            "{\"event_type\":\"image_generation.partial_succeeded\",\"url\":\"https://x/a.png?a=1\\u0026b=\\u003c2\\u003e\"}\n"
            "{\"event_type\":\"image_generation.completed\",\"final_usage\":{\"generated_images\":1}}\n");
  // --save-to is left at its default here, yet a streamed run downloads nothing.
  EXPECT_TRUE(r.saved_urls.empty());
  EXPECT_EQ(r.events, (std::vector<std::string>{"gen_success"}));
  EXPECT_EQ(r.inv->Bodies("CreateImageGenerationStream")[0]["stream"], true);
}

// Six URLs with one failing leave five saved files, of which four are opened, hence "first 4 of
// 5". A failed download is a warning and the command still succeeds.
TEST(GenCommand, AutoOpenOnATerminalOpensFourMediaFiles) {
  GenRun r;
  r.factory->io->SetTTY(true, true, true);
  json data = json::array();
  for (int i = 0; i < 6; ++i) data.push_back({{"url", "https://x/" + std::to_string(i) + ".png"}});
  r.inv->Always("CreateImageGeneration", json{{"data", data}});
  r.failing_urls.insert("https://x/2.png");
  ASSERT_FALSE(r.Exec({"+gen", "p", "--model", "olvista-5-0", "--force", "--save-to", r.out_dir.Path()}));
  EXPECT_EQ(r.opened.size(), 4u);
  // The index in the warning counts from 0, so [2] is the third URL, while saved file names count
  // from 1.
  EXPECT_NE(r.err.str().find("warn: auto-download[2] failed: http 403 from https://x/2.png\n"), std::string::npos)
      << r.err.str();
  EXPECT_NE(r.err.str().find("[zarncli] opening first 4 of 5 assets; the rest are saved alongside them\n"),
            std::string::npos)
      << r.err.str();

  GenRun off;
  off.factory->io->SetTTY(true, true, true);
  // The extra brace level makes data an array holding one object.
  off.inv->Always("CreateImageGeneration", json{{"data", {{{"url", "https://x/0.png"}}}}});
  ASSERT_FALSE(off.Exec({"+gen", "p", "--model", "olvista-5-0", "--force", "--no-open", "--save-to", "out"}));
  EXPECT_TRUE(off.opened.empty());

  GenRun piped;  // --open in a pipe still opens
  piped.inv->Always("CreateImageGeneration", json{{"data", {{{"url", "https://x/0.png"}}}}});
  ASSERT_FALSE(piped.Exec({"+gen", "p", "--model", "olvista-5-0", "--force", "--open", "--save-to", piped.out_dir.Path()}));
  // A single asset gets the bare name zarn-gen, without a number.
  EXPECT_EQ(piped.opened, (std::vector<std::string>{piped.out_dir.Path() + "/zarn-gen.png"}));
}

// On a coding-plan profile a video run builds a second client for the platform service. Two
// scripted invokers tell the roads apart: the task must reach platform_inv, and r.inv must stay
// unused.
TEST(GenCommand, CodingPlanSwitchesToThePlatformDataPlane) {
  GenRun r;
  core::CliConfig cfg = *r.factory->config;
  cfg.Type = "coding-plan";
  r.factory->config = cfg;
  auto platform_inv = std::make_shared<ScriptedInvoker>();
  platform_inv->Allow("ZarnModels", Fail(std::string("no catalog")));
  platform_inv->Always("CreateContentsGenerationsTasks", {{"id", "t7"}});
  core::CliConfig seen;
  // Keeps the config the command asks a client for, so the switched type and the base URL derived
  // from the profile's region can be checked.
  r.factory->new_platform_client = [&](const core::CliConfig& c) -> Result<cmdutil::PlatformClient> {
    seen = c;
    return cmdutil::PlatformClient(platform_inv);
  };
  // --modality is needed because an endpoint id such as "ep-9" does not reveal it.
  ASSERT_FALSE(r.Exec({"+gen", "p", "--model", "ep-9", "--modality", "video", "--save-to", ""}));
  EXPECT_EQ(seen.Type, "platform");
  EXPECT_EQ(seen.BaseURL, core::DeriveBaseURL("platform", "cn-beijing", Env{}));
  EXPECT_EQ(r.err.str(), "[zarncli] coding-plan + video: 数据面切到 platform (" + seen.BaseURL +
                             ") — 必须传 endpoint id 作 --model\n");
  EXPECT_EQ(platform_inv->Bodies("CreateContentsGenerationsTasks").size(), 1u);
  EXPECT_TRUE(r.inv->Calls().empty());
}

TEST(GenSubcommands, GetDownloadsAListPassesFiltersAndDeleteConfirms) {
  GenRun r;
  r.inv->Always("GetContentsGenerationsTask",
                json::parse(R"({"id":"t1","status":"succeeded","content":{"video_url":"https://x/v.mp4?sig=2"}})"));
  ASSERT_FALSE(r.Exec({"gen", "get", "t1", "--save-to", r.out_dir.Path()}));
  // gen get names the file after the task id rather than zarn-gen.
  EXPECT_EQ(r.saved_urls, (std::vector<std::string>{"https://x/v.mp4?sig=2 -> " + r.out_dir.Path() + "/t1"}));
  EXPECT_EQ(r.Out()["local_path"], r.out_dir.Path() + "/t1.png");

  GenRun l;
  l.inv->Always("ListContentsGenerationsTasks", json::parse(R"({"total":1,"items":[{"id":"a"}]})"));
  ASSERT_FALSE(l.Exec({"gen", "list", "--page-size", "5", "--task-id", "a,b", "--status", "running"}));
  // "a,b" is sent as one id and not split at the comma. The status and ids go inside filter, while
  // page_size stays beside it.
  EXPECT_EQ(l.inv->Bodies("ListContentsGenerationsTasks")[0],
            json::parse(R"({"page_size":5,"filter":{"status":"running","task_ids":["a,b"]}})"));
  EXPECT_EQ(l.Out(), json::parse(R"({"total":1,"items":[{"id":"a"}]})"));

  GenRun d;
  // Without --yes the command stops with exit code 2 before calling the service.
  Error err = d.Exec({"gen", "delete", "t1"});
  const auto* ee = Exit(err);
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "requires_confirmation");
  EXPECT_TRUE(d.inv->Calls().empty());

  GenRun dry;
  // A dry run needs no --yes, since it deletes nothing.
  ASSERT_FALSE(dry.Exec({"gen", "delete", "t1", "--dry-run"}));
  EXPECT_EQ(dry.Out(), json::parse(R"({"dry_run":true,"would_delete":"t1"})"));
  EXPECT_TRUE(dry.inv->Calls().empty());

  GenRun yes;
  yes.inv->Always("DeleteContentsGenerationsTask", {{"id", "t1"}, {"deleted", true}});
  ASSERT_FALSE(yes.Exec({"gen", "delete", "t1", "--yes"}));
  // The service's reply is printed as it came.
  EXPECT_EQ(yes.Out(), json::parse(R"({"id":"t1","deleted":true})"));
}

// "Video" shows that the kind is matched without regard to case. The alias needs both a plan
// profile type and the text modality, so "auto" for images stays unchanged.
TEST(GenHelpers, ModesAndAliases) {
  EXPECT_EQ(genMode("Video", true), "i2v");
  EXPECT_EQ(genMode("video", false), "t2v");
  EXPECT_EQ(genMode("image", true), "i2i");
  EXPECT_EQ(ApplyPlanChatModelAlias("auto", "text", "agent-plan-team"), "zarn-code-latest");
  EXPECT_EQ(ApplyPlanChatModelAlias("auto", "image", "agent-plan"), "auto");
  // Blank text gives a null value, meaning no extra body, and no error. The literal text "null" is
  // refused instead, as the flag error cases show.
  EXPECT_TRUE(parseExtraBody("  ")->is_null());
}

}  // namespace
}  // namespace zarn::workflows
