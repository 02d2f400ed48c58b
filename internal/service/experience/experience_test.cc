/*
 * Exercises the experience service from request to result against a scripted invoker, so no
 * network is involved. Each test scripts the answers for named targets, calls the service, then
 * compares both the result and the JSON body the invoker recorded. The fixture supplies a fresh
 * invoker, service, context and temp directory for each test, which is why recorded bodies can be
 * addressed by index. The cases run from single task and image calls, through streams, up to
 * Generate with its parameter checks, defaults and waiting.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/jsonx/json.h"
#include "internal/apis/errors.h"
#include "internal/output/exit.h"
#include "internal/service/experience/experience.h"
#include "internal/apis/testing_fakes.h"
#include "tests/common/temp_dir.h"

namespace zarn::experience {
namespace {

using apis::ScriptedInvoker;
using nlohmann::json;

// Unwraps the exit error that carries the code, type, message and hint the tests compare. The
// check is non-fatal because gtest's ASSERT macros need a function returning void; a wrong error
// type is reported together with its text.
const output::ExitError* Exit(const Error& err) {
  const auto* ee = output::AsExitError(err);
  EXPECT_NE(ee, nullptr) << err.Text();
  return ee;
}

// Member order matters here: svc is built from inv, so inv must be declared first. Gtest
// constructs a new fixture for each test, so scripts and recorded calls do not carry over.
struct ServiceTest : ::testing::Test {
  // The catalogue is looked up in passing; unless a test declares it, it has nothing.
  std::shared_ptr<ScriptedInvoker> inv = [] {
    auto i = std::make_shared<ScriptedInvoker>();
    // With this lookup failing, model names go out as the test wrote them and Generate finds no
    // declared parameters. Tests that need a catalogue replace the answer, through Declare or
    // their own handler.
    i->Allow("ZarnModels", Fail(std::string("no catalog")));
    return i;
  }();
  std::shared_ptr<Service> svc = NewService(inv);
  Ctx ctx = Ctx::Background();
  testutil::TempDir dir;

  // The catalogue declares `params` (a JSON array text) for every name.
  void Declare(std::string params) {
    // The text is captured by value because the handler runs long after Declare has returned.
    inv->AlwaysCall("ZarnModels", [params](const Ctx&, const json& body) -> Result<json> {
      // Echoing the requested name makes the entry match whichever model a test uses. With the
      // version below, olvista-5-0 resolves to olvista-5-0-260101.
      std::string name = body["FoundationModelNames"][0];
      json item = {{"Id", "1"}, {"Name", name}, {"Version", "260101"}, {"PrimaryVersion", true},
                   {"ModelMetaDatas", {{{"Key", "supported_params"}, {"Data", {params}}}}}};
      return json{{"Result", {{"data", {item}}}}};
    });
  }
};

// --- Tasks. ---

TEST_F(ServiceTest, VideoTaskContentFollowsTheAssetsThenThePrompt) {
  // The answer holds only an id, so the prompt, model and queued phase expected in the result must
  // come from the service itself.
  inv->Always("CreateContentsGenerationsTasks", {{"id", "t1"}});
  CreateVideoTaskInput in;
  in.Prompt = " a cat ";
  in.Model = " cindrel-1 ";
  in.Ratio = "1:1";
  // Tool names are trimmed and blank ones dropped, which leaves one entry in the body.
  in.Tools = {" web_search ", " "};
  // The extra body is laid over the typed fields: ratio 16:9 replaces 1:1, and a key the service
  // does not know is passed on unchanged.
  in.ExtraBody = json::parse(R"({"ratio":"16:9","new_field":1})");
  // The six assets become four content items. The image roles first and last turn into first_frame
  // and last_frame, reference_video is kept, and the audio goes out without a role. The video with
  // role none and the asset of unknown kind are left out.
  in.Inputs = {{AssetKind::kImage, "first", "data:image/png;base64,AA"},
               {AssetKind::kImage, "last", "https://x/b.png"},
               {AssetKind::kVideo, "none", "https://x/skip.mp4"},
               {AssetKind::kAudio, "ref", "https://x/s.mp3"},
               {AssetKind::kUnknown, "", "file:///d.pdf"},
               {AssetKind::kVideo, "reference_video", "https://x/r.mp4"}};
  auto t = svc->CreateContentGenerationTask(ctx, in);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(reflect::ToJSON(*t).dump(), R"({"id":"t1","prompt":"a cat","model":"cindrel-1","status":{"phase":"queued"}})");
  // Comparing parsed JSON ignores the order of object keys but not of the content array, so this
  // also pins the prompt text as the last item.
  EXPECT_EQ(inv->Bodies("CreateContentsGenerationsTasks")[0], json::parse(R"({
    "model":"cindrel-1","ratio":"16:9","new_field":1,"tools":[{"type":"web_search"}],
    "content":[
      {"type":"image_url","image_url":{"url":"data:image/png;base64,AA"},"role":"first_frame"},
      {"type":"image_url","image_url":{"url":"https://x/b.png"},"role":"last_frame"},
      {"type":"audio_url","audio_url":{"url":"https://x/s.mp3"}},
      {"type":"video_url","video_url":{"url":"https://x/r.mp4"},"role":"reference_video"},
      {"type":"text","text":"a cat"}]})"));
}

TEST_F(ServiceTest, VideoTaskFailures) {
  CreateVideoTaskInput in;
  in.Prompt = "p";
  auto r = svc->CreateContentGenerationTask(ctx, in);
  EXPECT_EQ(Exit(r.error())->Detail->Message, "model is required");
  // No call at all may have been made: the model is checked before even the catalogue is asked.
  EXPECT_TRUE(inv->Calls().empty());

  in.Model = "m";
  // A blank id counts as no id, although the call itself succeeded. The second key shows how angle
  // brackets are escaped in the raw_response part of the message.
  inv->Always("CreateContentsGenerationsTasks", {{"id", " "}, {"x", "<y>"}});
  r = svc->CreateContentGenerationTask(ctx, in);
  const auto* ee = Exit(r.error());
  EXPECT_EQ(ee->Code, 1);
  EXPECT_EQ(ee->Detail->Type, "invalid_response");
  EXPECT_EQ(ee->Detail->Message,
            "zarnruntime.create_content_generation_task (zarn_runtime/CreateContentsGenerationsTasks): video generation "
            "task was created without a task id; raw_response={\"id\":\" \",\"x\":\"\\u003cy\\u003e\"}");
  EXPECT_EQ(ee->Detail->Hint, "rerun with `--debug` to inspect the full transport request/response logs");

  // The platform error has a code but no message, so the code appears twice in the expected text:
  // once in brackets and once in place of the message.
  inv->AlwaysCall("CreateContentsGenerationsTasks", [](const Ctx&, const json&) -> Result<json> {
    apis::ResponseMetadataError md;
    md.Code = "InputTextSensitiveContentDetected";
    return Fail(apis::MakeError(md));
  });
  r = svc->CreateContentGenerationTask(ctx, in);
  EXPECT_EQ(Exit(r.error())->Detail->Message,
            "generation blocked [InputTextSensitiveContentDetected]: InputTextSensitiveContentDetected");
}

TEST_F(ServiceTest, TaskReadListAndDelete) {
  // The error message is empty, so the status message falls back to the error code. The creation
  // time, seed and last frame URL are in the answer but not in the expected output.
  inv->Always("GetContentsGenerationsTask", json::parse(R"({"id":"t1","model":"m","status":"failed",
      "error":{"code":"OutputVideoSensitiveContentDetected","message":""},"created_at":5,"seed":3,
      "content":{"video_url":"https://x/v.mp4","last_frame_url":"https://x/l.png"},
      "usage":{"completion_tokens":10,"total_tokens":10},"tools":[{"type":" web_search "},{"type":""}]})"));
  auto t = svc->GetContentGenerationTask(ctx, {"t1"});
  ASSERT_TRUE(t);
  EXPECT_EQ(jsonx::Write(reflect::ToJSON(*t), {.indent = 0, .trailing_newline = false}),
            R"({"id":"t1","model":"m","status":{"phase":"failed","message":"OutputVideoSensitiveContentDetected",)"
            R"("code":"OutputVideoSensitiveContentDetected"},"output_url":"https://x/v.mp4",)"
            R"("usage":{"completion_tokens":10,"total_tokens":10},"tools":["web_search"]})");

  // In a listing the status stays a plain string, while a single task wraps it in an object with a
  // phase. The unknown key does not reach the output.
  inv->Always("ListContentsGenerationsTasks",
              json::parse(R"({"total":2,"items":[{"id":"a","status":"running","unknown":1,"seed":0}]})"));
  ListGenerationTasksInput list;
  // Ids that are all blank must not yield an empty filter object; the request body stays empty.
  list.TaskIDs = {" ", ""};
  auto l = svc->ListContentGenerationTasks(ctx, list);
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(inv->Bodies("ListContentsGenerationsTasks")[0], json::object()) << "blank ids send no filter";
  EXPECT_EQ(reflect::ToJSON(*l).dump(), R"({"total":2,"items":[{"id":"a","status":"running"}]})");
  // Page size 0 is sent because it was set, whereas the first listing left both paging fields
  // unset and sent neither. The status and ids are trimmed, and the blank id is dropped.
  list = {.PageNum = 2, .PageSize = 0, .Status = " queued ", .TaskIDs = {" a ", " "}};
  ASSERT_TRUE(svc->ListContentGenerationTasks(ctx, list));
  EXPECT_EQ(inv->Bodies("ListContentsGenerationsTasks")[1],
            json::parse(R"({"page_num":2,"page_size":0,"filter":{"status":"queued","task_ids":["a"]}})"));

  // A blank id has to be refused before the call, which the empty list of recorded bodies
  // confirms.
  auto d = svc->DeleteContentGenerationTask(ctx, {"  "});
  EXPECT_EQ(Exit(d.error())->Detail->Message, "task id is required");
  EXPECT_TRUE(inv->Bodies("DeleteContentsGenerationsTask").empty());
  inv->Always("DeleteContentsGenerationsTask", {{"id", "t1"}, {"deleted", true}});
  d = svc->DeleteContentGenerationTask(ctx, {" t1 "});
  ASSERT_TRUE(d);
  EXPECT_EQ(reflect::ToJSON(*d).dump(), R"({"id":"t1","deleted":true})");
  EXPECT_EQ(inv->Bodies("DeleteContentsGenerationsTask")[0], json::parse(R"({"id":"t1"})"));
}

// --- Images. ---

TEST_F(ServiceTest, ImageRequestOptions) {
  inv->Always("CreateImageGeneration", json::parse(R"({"created":7,"data":[{"url":"https://x/1.png","size":"1x1"}]})"));
  // One row of options and the body keys they should produce; an empty string or an absent count
  // stands for an option the user did not give.
  struct Case {
    std::optional<int64_t> count;
    std::string seq, thinking, mode, format;
    json want;  // the keys beyond model, prompt and stream
  };
  // A count of 4 alone turns sequential generation on and sends max_images 4, but an explicit
  // disabled wins and drops the options. A count of 1 adds no sequence keys, and auto without a
  // count sends no max_images. The response format is url unless given.
  const Case cases[] = {
      {4, "", "", "", "", json::parse(R"({"response_format":"url","sequential_image_generation":"auto",
                                          "sequential_image_generation_options":{"max_images":4}})")},
      {4, "disabled", "", "", "b64_json",
       json::parse(R"({"response_format":"b64_json","sequential_image_generation":"disabled"})")},
      {1, "", "", "fast", "", json::parse(R"({"response_format":"url","optimize_prompt_options":{"mode":"fast"}})")},
      {std::nullopt, "auto", "enabled", "", "",
       json::parse(R"({"response_format":"url","sequential_image_generation":"auto",
                       "optimize_prompt_options":{"thinking":"enabled"}})")},
  };
  for (const auto& c : cases) {
    CreateImageTaskInput in;
    in.Prompt = "p";
    in.Model = "m";
    in.ImageCount = c.count;
    in.SequentialImageGeneration = c.seq;
    in.PromptThinking = c.thinking;
    in.PromptMode = c.mode;
    in.ResponseFormat = c.format;
    ASSERT_TRUE(svc->GenerateImages(ctx, in));
    json want = c.want;
    want["model"] = "m";
    want["prompt"] = "p";
    want["stream"] = false;
    // The invoker keeps the bodies of all rows, so the latest one belongs to this row. Whole-body
    // equality also catches keys that should have been left out.
    EXPECT_EQ(inv->Bodies("CreateImageGeneration").back(), want);
  }
}

TEST_F(ServiceTest, ImageResultUsesTheCallableId) {
  // The callable id is the name joined to the version: olvista-5-0 and 260128 give
  // olvista-5-0-260128, which the result reports in place of the name.
  inv->AlwaysCall("ZarnModels", [](const Ctx&, const json&) -> Result<json> {
    return json::parse(R"({"Result":{"data":[{"Id":"1","Name":"olvista-5-0","Version":"260128","PrimaryVersion":true}]}})");
  });
  inv->Always("CreateImageGeneration", json::parse(R"({"created":7,"data":[{"url":"u1","revised_prompt":"r"},{"b64_json":"QQ=="}],"usage":{"total_tokens":3}})"));
  CreateImageTaskInput in{.Prompt = " p ", .Model = " olvista-5-0 "};
  // Two images stay an array in the request; a single one is sent as plain text, as the Generate
  // test below shows.
  in.Image = json::array({"https://x/a.png", "https://x/b.png"});
  in.Tools = {"web_search"};
  auto r = svc->GenerateImages(ctx, in);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(reflect::ToJSON(*r).dump(),
            R"({"status":"succeeded","model":"olvista-5-0-260128","prompt":"p","items":[{"url":"u1","revised_prompt":"r"},{"b64_json":"QQ=="}],"created_at":7})");
  EXPECT_EQ(inv->Bodies("CreateImageGeneration")[0]["image"], in.Image);
  EXPECT_EQ(inv->Bodies("CreateImageGeneration")[0]["tools"], json::parse(R"([{"type":"web_search"}])"));

  // Scripting the target again replaces its earlier answer. An empty data list is an error even
  // though the call succeeded, and the message carries the raw answer.
  inv->Always("CreateImageGeneration", json::parse(R"({"created":1,"data":[]})"));
  auto empty = svc->GenerateImages(ctx, in);
  EXPECT_EQ(Exit(empty.error())->Detail->Message,
            "zarnruntime.generate_images (zarn_runtime/CreateImageGeneration): image generation returned no images; "
            "raw_response={\"created\":1,\"data\":[]}");

  inv->AlwaysCall("CreateImageGeneration", [](const Ctx&, const json&) -> Result<json> {
    apis::ResponseMetadataError md;
    md.Code = "InvalidEndpointOrModel.NotFound";
    return Fail(apis::MakeError(md));
  });
  auto nf = svc->GenerateImages(ctx, in);
  EXPECT_EQ(Exit(nf.error())->Detail->Type, "model_not_found");
  // The message must name the resolved id, since that is what the platform was asked for.
  EXPECT_NE(Exit(nf.error())->Detail->Message.find("\"olvista-5-0-260128\""), std::string::npos);

  auto missing = svc->GenerateImages(ctx, CreateImageTaskInput{.Prompt = "p"});
  EXPECT_EQ(Exit(missing.error())->Detail->Message, "model is required");
}

TEST_F(ServiceTest, ImageStreamDecodesDeltas) {
  // Five chunks give three deltas: the one that is not JSON and the empty one are skipped without
  // ending the stream.
  const std::vector<std::string> chunks = {
      "not json", "",
      R"({"type":"image_generation.partial_succeeded","model":"m","image_index":1,"url":"u","usage":{"total_tokens":1}})",
      R"({"type":"image_generation.partial_failed","error":{"code":"C","message":"M"}})",
      R"({"type":"image_generation.completed","usage":{"generated_images":2},"tools":[{"type":" web_search "},{"type":" "}]})"};
  // The stream is scripted twice because the test opens it twice, first to collect the deltas and
  // then to stop early.
  inv->OnStream("CreateImageGenerationStream", chunks).OnStream("CreateImageGenerationStream", chunks);
  std::vector<ImageStreamDelta> got;
  Error err = svc->GenerateImagesStream(ctx, CreateImageTaskInput{.Prompt = "p", .Model = "m"},
                                        [&](const ImageStreamDelta& d) -> Error {
                                          got.push_back(d);
                                          return {};
                                        });
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(got.size(), 3u);
  // Usage on a partial event is not passed on; only the completed event below carries final usage
  // and tools.
  EXPECT_EQ(reflect::ToJSON(got[0]).dump(),
            R"({"event_type":"image_generation.partial_succeeded","model":"m","image_index":1,"url":"u"})");
  EXPECT_EQ(reflect::ToJSON(got[1]).dump(),
            R"({"event_type":"image_generation.partial_failed","error_code":"C","error_message":"M"})");
  EXPECT_EQ(reflect::ToJSON(got[2]).dump(),
            R"({"event_type":"image_generation.completed","final_usage":{"generated_images":2},"final_tools":["web_search"]})");
  // The streaming call sets the stream flag itself, where the plain call sends false.
  EXPECT_EQ(inv->Bodies("CreateImageGenerationStream")[0]["stream"], true);

  // A callback error ends the stream.
  int seen = 0;
  err = svc->GenerateImagesStream(ctx, CreateImageTaskInput{.Prompt = "p", .Model = "m"},
                                  [&](const ImageStreamDelta&) -> Error {
                                    ++seen;
                                    return Error::New("stdout closed");
                                  });
  // One call proves the stop: the same chunks gave three deltas when the callback returned no
  // error.
  EXPECT_EQ(seen, 1);
  EXPECT_NE(err.Text().find("stdout closed"), std::string::npos) << err.Text();

  // A plain invoker cannot stream.
  auto offline = std::make_shared<ScriptedInvoker>();
  offline->Allow("ZarnModels", Fail(std::string("offline")));
  auto plain = NewService(apis::WithoutStreaming(offline));
  // A null callback will do here, because the missing stream support is reported before there is
  // any delta to deliver.
  err = plain->GenerateImagesStream(ctx, CreateImageTaskInput{.Prompt = "p", .Model = "m"}, nullptr);
  EXPECT_EQ(err.Text(), "image generation stream is not supported by the configured invoker");
}

// --- Generate. ---

TEST_F(ServiceTest, ModalityResolution) {
  struct Case {
    std::string modality, model, want, error;
  };
  // An explicit modality wins over the model name and is trimmed and lower-cased. Without one, the
  // name prefix decides, regardless of case. A wrong modality fails even when the name alone would
  // resolve, and an endpoint id reveals nothing.
  const Case cases[] = {
      {" Image ", "ep-1", "image", ""},
      {"", "ORLIM-Cindrel-1-5", "video", ""},
      {"", "olvista-5-0", "image", ""},
      {"audio", "olvista-5-0", "", "invalid --modality \"audio\"; must be image or video"},
      {"", "ep-123", "", "cannot determine generation modality from model \"ep-123\""},
  };
  for (const auto& c : cases) {
    auto r = ResolveModality(c.modality, c.model);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.model;
      EXPECT_EQ(*r, c.want);
    } else {
      // Error rows leave the wanted modality empty, so only the message is compared.
      ASSERT_FALSE(r);
      EXPECT_EQ(Exit(r.error())->Detail->Message, c.error);
    }
  }
  auto ep = ResolveModality("", "ep-1");
  EXPECT_EQ(Exit(ep.error())->Detail->Type, "unsupported");
  EXPECT_EQ(Exit(ep.error())->Detail->Hint,
            "pass --modality image or --modality video explicitly (required when --model is an endpoint ID like ep-...)");
}

TEST_F(ServiceTest, ImageGenerationWithAssetsWarningsAndDefaults) {
  std::string a = dir.WriteFile("a.png", "PNG");
  dir.WriteFile("s.mp3", "ID3");
  // Only size and watermark are declared, with watermark fixed to false. That makes the watermark
  // below a warning and the later seed an error.
  Declare(R"([{"name":"size","support":true},{"name":"watermark","support":true,"fixed_value":false}])");
  // The middle item has a blank URL, so three items yield two output URLs.
  inv->Always("CreateImageGeneration", json::parse(R"({"created":7,"data":[{"url":"u1"},{"url":" "},{"url":"u2"}]})"));
  GenerateInput in;
  in.Prompt = "p";
  in.Model = "olvista-5-0";
  in.Inputs = {"@" + a, "@" + dir.Join("s.mp3")};
  in.Watermark = true;
  auto out = svc->Generate(ctx, in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Kind, "image");
  EXPECT_EQ(out->Model, "olvista-5-0");
  // The input is described by its file references, not by the inlined data that is sent.
  EXPECT_EQ(out->Input, "file://" + a + ",file://" + dir.Join("s.mp3"));
  EXPECT_EQ(out->OutputURLs, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(out->OutputURL, "u1");
  EXPECT_EQ(out->Warnings,
            (std::vector<std::string>{"参数 \"watermark\" 在该模型固定为 false,传入的 true 将被服务端忽略"}));
  // The three bytes PNG encode to UE5H, so the body proves that the file was read and inlined.
  json body = inv->Bodies("CreateImageGeneration")[0];
  EXPECT_EQ(body["image"], "data:image/png;base64,UE5H") << "one image is sent as a text; audio is dropped";
  // The request uses the callable id, while the output model checked above stays as the user typed
  // it.
  EXPECT_EQ(body["model"], "olvista-5-0-260101");
  EXPECT_FALSE(body.contains("size")) << "declared parameters: no defaults";

  // The same through the stream road: the warnings are dropped.
  inv->OnStream("CreateImageGenerationStream", {R"({"type":"image_generation.completed"})"});
  int deltas = 0;
  ASSERT_FALSE(svc->GenerateStream(ctx, in, [&](const ImageStreamDelta&) -> Error {
    ++deltas;
    return {};
  }));
  // One scripted event means one delta, so the stream passed the same parameter check with its
  // warning.
  EXPECT_EQ(deltas, 1);

  // A failed check stops before the image call.
  in.Seed = 3;
  // Taken before the failing call, so that the comparison below shows no image request was added.
  size_t before = inv->Bodies("CreateImageGeneration").size();
  auto bad = svc->Generate(ctx, in);
  EXPECT_EQ(Exit(bad.error())->Detail->Type, "param_not_supported");
  EXPECT_EQ(inv->Bodies("CreateImageGeneration").size(), before);
}

TEST_F(ServiceTest, VideoDefaultsApplyOnlyWithoutDeclarationsAndForce) {
  inv->Always("CreateContentsGenerationsTasks", {{"id", "t9"}});
  GenerateInput in;
  in.Prompt = "p";
  // The name has no known prefix, so the modality has to be given, and the catalogue has nothing
  // about it. These are the conditions under which defaults apply.
  in.Model = "mystery-model";
  in.Modality = "video";
  auto out = svc->Generate(ctx, in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(jsonx::Write(reflect::ToJSON(*out), {.indent = 0, .trailing_newline = false}),
            R"({"kind":"video","model":"mystery-model","prompt":"p","task_id":"t9","status":"queued",)"
            R"("task":{"id":"t9","prompt":"p","model":"mystery-model","status":{"phase":"queued"}}})");
  json body = inv->Bodies("CreateContentsGenerationsTasks")[0];
  // None of these three values was set in the input; they are the video fallbacks.
  EXPECT_EQ(body["resolution"], "720p");
  EXPECT_EQ(body["duration"], 5);
  EXPECT_EQ(body["ratio"], "adaptive");

  // Force skips the parameter check and the fallbacks with it, so the body holds only what the
  // user gave.
  in.Force = true;
  ASSERT_TRUE(svc->Generate(ctx, in));
  body = inv->Bodies("CreateContentsGenerationsTasks")[1];
  EXPECT_FALSE(body.contains("resolution") || body.contains("duration") || body.contains("ratio")) << body.dump();

  in.Force = false;
  // Endpoint ids are excluded by their form even without Force. The recorded bodies add up, so
  // this third call is at index 2.
  in.Model = "ep-7";
  ASSERT_TRUE(svc->Generate(ctx, in));
  body = inv->Bodies("CreateContentsGenerationsTasks")[2];
  EXPECT_FALSE(body.contains("resolution")) << "endpoint ids get no defaults";

  // The modality is refused before any streaming starts, so the null callback is not reached.
  EXPECT_EQ(Exit(svc->GenerateStream(ctx, in, nullptr))->Detail->Message,
            "--stream only applies to image generation tasks");
}

TEST_F(ServiceTest, WaitPollsUntilTheTaskEnds) {
  inv->Always("CreateContentsGenerationsTasks", {{"id", "t1"}});
  // Captured by reference in the handler; it outlives the calls, as they all finish within this
  // test.
  std::atomic<int> polls = 0;
  inv->AlwaysCall("GetContentsGenerationsTask", [&](const Ctx&, const json&) -> Result<json> {
    int n = ++polls;
    // The first two polls see a running task and the third a finished one. The capital S in its
    // status checks that phases are compared regardless of case, while the output keeps the
    // original spelling.
    if (n < 3) return json{{"id", "t1"}, {"status", "running"}};
    return json{{"id", "t1"}, {"status", "Succeeded"}, {"content", {{"video_url", "https://x/v.mp4"}}}};
  });
  GenerateInput in{.Prompt = "p", .Model = "cindrel-1", .Wait = true, .Force = true};
  // A few milliseconds replace the two-second default, which would stretch three polls to about
  // six seconds.
  in.PollInterval = std::chrono::milliseconds(5);
  auto out = svc->Generate(ctx, in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(polls.load(), 3);
  EXPECT_EQ(out->Status, "Succeeded");
  EXPECT_EQ(out->OutputURL, "https://x/v.mp4");
  EXPECT_EQ(out->OutputURLs, (std::vector<std::string>{"https://x/v.mp4"}));
}

TEST_F(ServiceTest, WaitEndsWithFailureOrDeadline) {
  inv->Always("CreateContentsGenerationsTasks", {{"id", "t1"}});
  struct Case {
    json answer;
    std::string message, hint;
  };
  // In the first row the blank message was already replaced by the code when the task was read, so
  // E1 appears twice, trimmed. The second row has neither code nor message, so the phase itself is
  // the text and the hint falls back to the debug advice.
  const Case cases[] = {
      {json::parse(R"({"id":"t1","status":"failed","error":{"code":" E1 ","message":""}})"),
       "generation failed for task t1 [E1]: E1", "diagnose + get a fix: zarncli doctor error \"E1\""},
      {json::parse(R"({"id":"t1","status":"cancelled"})"), "generation failed for task t1: cancelled",
       "rerun with `--debug` to inspect the full transport request/response logs"},
  };
  for (const auto& c : cases) {
    inv->Always("GetContentsGenerationsTask", c.answer);
    GenerateInput in{.Prompt = "p", .Model = "cindrel-1", .Wait = true, .Force = true};
    in.PollInterval = std::chrono::milliseconds(1);
    auto out = svc->Generate(ctx, in);
    const auto* ee = Exit(out.error());
    EXPECT_EQ(ee->Code, 1);
    EXPECT_EQ(ee->Detail->Type, "generation_failed");
    EXPECT_EQ(ee->Detail->Message, c.message);
    EXPECT_EQ(ee->Detail->Hint, c.hint);
  }

  // The task never leaves the queue, so only the 30 ms limit can end this wait.
  inv->Always("GetContentsGenerationsTask", json{{"id", "t1"}, {"status", "queued"}});
  GenerateInput in{.Prompt = "p", .Model = "cindrel-1", .Wait = true, .Force = true};
  in.PollInterval = std::chrono::milliseconds(5);
  in.Timeout = std::chrono::milliseconds(30);
  auto out = svc->Generate(ctx, in);
  const auto* ee = Exit(out.error());
  EXPECT_EQ(ee->Code, 1);
  EXPECT_EQ(ee->Detail->Type, "timeout");
  EXPECT_EQ(ee->Detail->Message, "generation did not finish within 30ms for task t1");
  EXPECT_EQ(ee->Detail->Hint,
            "the task is still running server-side; keep polling with `zarncli api "
            "zarnruntime.get_content_generation_task --params '{\"id\":\"t1\"}'` (do not re-run +gen, which submits a "
            "new task)");

  // The caller's own cancellation is no time-out.
  auto cancel = Ctx::Background().WithCancel();
  // Cancelling before the call makes the first sleep fail at once. The result must be the plain
  // cancellation error, not the exit error of type timeout.
  cancel.cancel();
  out = svc->Generate(cancel.ctx, in);
  EXPECT_TRUE(IsError(out.error(), ErrCanceled())) << out.error().Text();
}

}  // namespace
}  // namespace zarn::experience
