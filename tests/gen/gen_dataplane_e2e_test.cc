// +gen and the gen group run to the end: a fresh HOME, CI=true, no terminal,
// an API key and base URL on the command line, a fake data plane behind them
// and a fake file host that serves what was generated.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn {
namespace {

using e2e::Envelope;

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kPNG = "\x89PNG\r\n\x1a\n fake image bytes";
constexpr std::string_view kMP4 = "\0\0\0\x18" "ftypmp42 fake video bytes";

// Turns text that does not parse into a JSON string instead of throwing, so a comparison fails and
// shows the text: "oops" becomes "not JSON: oops".
json Parse(std::string_view text) {
  auto j = json::parse(text, nullptr, false);
  return j.is_discarded() ? json("not JSON: " + std::string(text)) : j;
}

// False for a missing path and for a folder; a symbolic link is followed to its target.
bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// googletest builds a new fixture for each test, so servers, recorded requests and the home folder
// start fresh. Within one test they persist, which lets a second run meet the files of the first.
class GenDataPlaneE2E : public ::testing::Test {
 protected:
  // Adds the key and base URL after the test's own arguments, so the command talks to data_plane_.
  // The time limit ends a run that hangs, for instance one that keeps polling.
  e2e::RunResult Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--api-key", "k-test", "--base-url", data_plane_.BaseURL() + "/api/v3"});
    return e2e::RunProcess({.args = std::move(args), .env = {{"CI", "true"}}, .time_limit = 60s,
                            .home = home_.Path()});
  }
  std::string FileURL(std::string_view path_and_query) const { return files_.BaseURL() + std::string(path_and_query); }

  // Two servers keep API calls and downloads apart, so each side is set up and verified by itself.
  fake::FakeServer data_plane_;
  fake::FakeServer files_;
  testutil::TempDir home_{"zarn-gen-dp-e2e-"};
};

// Runs the same command twice in one home folder. The first run saves zarn-gen.png; the second
// gets the same URL, finds that name taken and must save zarn-gen-1.png. Both servers therefore
// expect two calls.
TEST_F(GenDataPlaneE2E, ImageIsGeneratedDownloadedAndNeverOverwritten) {
  // The path has no extension, yet the saved name must end in ".png"; the file host names the type
  // with a parameter after it. The query is left out of the path that files_ expects.
  const std::string url = FileURL("/gen/cat?X-Signature=secret");
  // In these brace lists nlohmann reads a list of name and value pairs as an object; one more pair
  // of braces around it makes "data" an array with one element.
  data_plane_.Expect()
      .Method("POST")
      .Path("/api/v3/images/generations")
      .Times(2)
      .Respond(200, json({{"created", 1700000000}, {"data", {{{"url", url}, {"size", "2048x2048"}}}}}).dump(),
               {{"Content-Type", "application/json"}});
  files_.Expect().Method("GET").Path("/gen/cat").Times(2).Respond(200, std::string(kPNG),
                                                                   {{"Content-Type", "image/png; charset=x"}});

  for (const std::string name : {"zarn-gen.png", "zarn-gen-1.png"}) {
    SCOPED_TRACE(name);
    // The prompt comes as two arguments, "a" and "red cat". The request body checked below must
    // hold them joined by a space, "a red cat".
    auto r = Run({"+gen", "a", "red cat", "--model", "olvista-5-0", "--save-to", "out"});
    ASSERT_EQ(r.exit_code, 0) << r;
    const std::string saved = home_.Join("out/" + name);
    EXPECT_EQ(Parse(r.out), json({{"kind", "image"},
                                  {"model", "olvista-5-0"},
                                  {"status", "succeeded"},
                                  {"output_url", url},
                                  {"output_urls", {url}},
                                  {"local_path", saved},
                                  {"local_paths", {saved}}}));
    EXPECT_EQ(home_.ReadFile("out/" + name), kPNG);
  }
  // Looks again after the second run, which must not have removed the first file.
  EXPECT_TRUE(IsFile(home_.Join("out/zarn-gen.png")));
  data_plane_.Verify();
  files_.Verify();

  // The body of the request: the model as no catalogue named it otherwise,
  // the image default of a model that declares no parameters, a URL answer.
  const auto req = data_plane_.Requests().at(0);
  // The value given with --api-key must arrive as a bearer token.
  EXPECT_EQ(req.Header("Authorization"), "Bearer k-test");
  EXPECT_EQ(Parse(req.body), json({{"model", "olvista-5-0"},
                                   {"prompt", "a red cat"},
                                   {"size", "2048x2048"},
                                   {"response_format", "url"}}));
}

// The prompt the model rewrote travels from the answer to the full result.
TEST_F(GenDataPlaneE2E, TheRevisedPromptOfAnImageIsPrinted) {
  // The second image has no revised_prompt. The expected items below leave the key out for it, so
  // an empty string or null there would fail the test.
  data_plane_.Expect().Method("POST").Path("/api/v3/images/generations")
      .Respond(200, json({{"created", 5},
                          {"data", {{{"url", "https://img.invalid/1.png"}, {"revised_prompt", "a red cat, oil"}},
                                    {{"url", "https://img.invalid/2.png"}}}}})
                        .dump(),
               fake::kJSON);
  auto r = Run({"+gen", "a red cat", "--model", "olvista-5-0", "--format", "json", "--save-to", ""});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Compares the "images" member alone. Its created_at comes from the answer's "created", and its
  // prompt is the one typed, while the rewritten one stays with its item.
  EXPECT_EQ(Parse(r.out)["images"], json({{"status", "succeeded"},
                                          {"model", "olvista-5-0"},
                                          {"prompt", "a red cat"},
                                          {"items", {{{"url", "https://img.invalid/1.png"}, {"revised_prompt", "a red cat, oil"}},
                                                     {{"url", "https://img.invalid/2.png"}}}},
                                          {"created_at", 5}}));
  data_plane_.Verify();
}

// A listed task prints the members the view keeps: empty ones left out, the
// content and usage that the runtime's task record always carries kept.
TEST_F(GenDataPlaneE2E, ListPrintsEachTaskAsAView) {
  // The first task fills in nearly all members and the second has just an id and a status, so one
  // list covers both ends. "frames" is 0 in the first task and must be missing from the output,
  // whereas "seed" 42 stays.
  data_plane_.Expect()
      .Method("GET")
      .Path("/api/v3/contents/generations/tasks")
      .Respond(200, json({{"total", 2},
                          {"items",
                           {{{"id", "cgt-1"},
                             {"model", "cindrel-1-0"},
                             {"status", "failed"},
                             {"failure_reason", {{"code", "E1"}, {"message", "bad"}}},
                             {"content", {{"video_url", "https://v.invalid/1.mp4"}}},
                             {"usage", {{"completion_tokens", 7}, {"total_tokens", 7}}},
                             {"frames", 0},
                             {"seed", 42},
                             {"revised_prompt", "a cat, running"},
                             {"draft", true},
                             {"tools", {{{"type", "web_search"}}}},
                             {"created_at", 1}},
                            {{"id", "cgt-2"}, {"status", "queued"}}}}})
                        .dump(),
               fake::kJSON);
  // The output is compared as raw text, since parsing it would lose the order of the keys and the
  // indentation. At the top "total" comes before "items", so that level is not sorted as the items
  // are.
  auto r = Run({"gen", "list"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Each item is a plain object: its keys are written sorted.
  EXPECT_EQ(r.out,
            "{\n  \"total\": 2,\n  \"items\": [\n"
            "    {\n      \"content\": {\n        \"video_url\": \"https://v.invalid/1.mp4\"\n      },\n"
            "      \"created_at\": 1,\n      \"draft\": true,\n"
            "      \"failure_reason\": {\n        \"code\": \"E1\",\n        \"message\": \"bad\"\n      },\n"
            "      \"id\": \"cgt-1\",\n      \"model\": \"cindrel-1-0\",\n      \"revised_prompt\": \"a cat, running\",\n"
            "      \"seed\": 42,\n      \"status\": \"failed\",\n"
            "      \"tools\": [\n        {\n          \"type\": \"web_search\"\n        }\n      ],\n"
            "      \"usage\": {\n        \"completion_tokens\": 7,\n        \"total_tokens\": 7\n      }\n"
            "    },\n"
            "    {\n      \"content\": {},\n      \"id\": \"cgt-2\",\n      \"status\": \"queued\",\n"
            "      \"usage\": {}\n    }\n  ]\n}\n");
  data_plane_.Verify();
}

// The image was made, so a refused download must not fail the command: the exit code is 0, the
// result is printed without local paths, and the reason goes to stderr.
TEST_F(GenDataPlaneE2E, AFailedDownloadIsAWarningThatHidesTheQuery) {
  const std::string url = FileURL("/gen/cat.png?X-Signature=secret");
  data_plane_.Expect().Method("POST").Path("/api/v3/images/generations")
      .Respond(200, json({{"created", 1}, {"data", {{{"url", url}}}}}).dump());
  files_.Expect().Method("GET").Path("/gen/cat.png").Respond(403, "<Error>AccessDenied</Error>");
  auto r = Run({"+gen", "a red cat", "--model", "olvista-5-0", "--save-to", "out"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The URL is printed in full on stdout, query included, so the user can still fetch the image.
  // It is the warning that must drop the query.
  EXPECT_EQ(Parse(r.out), json({{"kind", "image"},
                                {"model", "olvista-5-0"},
                                {"status", "succeeded"},
                                {"output_url", url},
                                {"output_urls", {url}}}));
  // The number in brackets is the position of the URL in the answer, counted from 0.
  EXPECT_EQ(r.err, "warn: auto-download[0] failed: http 403 from " + FileURL("/gen/cat.png") + "\n");
  // States the point of the test by itself: "secret" is the signature in the query of the URL.
  EXPECT_EQ(r.err.find("secret"), std::string::npos);
  // Checks both a name taken from the URL and the default stem without an extension, so the
  // refusal's body was not saved under either.
  EXPECT_FALSE(IsFile(home_.Join("out/cat.png")));
  EXPECT_FALSE(IsFile(home_.Join("out/zarn-gen")));
}

// Without --wait the command ends once the task is created: the one call expected is the POST, and
// the output holds the task id for a later look. --save-to is given but there is no video to save
// yet, so output_url is empty and no local path is printed.
TEST_F(GenDataPlaneE2E, VideoIsQueuedWithoutWait) {
  data_plane_.Expect()
      .Method("POST")
      .Path("/api/v3/contents/generations/tasks")
      .Respond(200, R"({"id":"cgt-1"})", {{"Content-Type", "application/json"}});
  auto r = Run({"+gen", "a cat runs", "--model", "cindrel-1-0", "--save-to", "out"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The compact result is a plain object: its keys are written sorted.
  EXPECT_EQ(r.out, "{\n  \"kind\": \"video\",\n  \"model\": \"cindrel-1-0\",\n  \"output_url\": \"\",\n"
                   "  \"status\": \"queued\",\n  \"task_id\": \"cgt-1\"\n}\n");
  data_plane_.Verify();
  // The command line gave no ratio, resolution or duration, so the last three members are defaults
  // that the tool itself must send.
  EXPECT_EQ(Parse(data_plane_.Requests().at(0).body),
            json({{"model", "cindrel-1-0"},
                  {"content", {{{"type", "text"}, {"text", "a cat runs"}}}},
                  {"ratio", "adaptive"},
                  {"resolution", "720p"},
                  {"duration", 5}}));
}

// The extra body reaches the wire at the top level: a key no record knows
// joins the request, a known key replaces the flag's value, integers stay
// exact; --priority, a key of the task alone, is sent as well.
TEST_F(GenDataPlaneE2E, VideoExtraBodyKeysReachTheWire) {
  // Each kind of key is covered once: "ratio" is set by a flag and again in the extra body, where
  // 16:9 must win over 1:1; "new_field" and "nested" must pass through as they are; "big" tests
  // exact integers.
  data_plane_.Expect()
      .Method("POST")
      .Path("/api/v3/contents/generations/tasks")
      .Respond(200, R"({"id":"cgt-2"})", {{"Content-Type", "application/json"}});
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. Read as a double it
  // would become 9007199254740992.
  auto r = Run({"+gen", "a cat runs", "--model", "cindrel-1-0", "--ratio", "1:1", "--priority", "3",
                "--extra-body", R"({"new_field":"value","ratio":"16:9","big":9007199254740993,"nested":{"a":[1]}})"});
  ASSERT_EQ(r.exit_code, 0) << r;
  data_plane_.Verify();
  const std::string body = data_plane_.Requests().at(0).body;
  EXPECT_EQ(Parse(body), json({{"model", "cindrel-1-0"},
                               {"content", {{{"type", "text"}, {"text", "a cat runs"}}}},
                               {"ratio", "16:9"},
                               {"resolution", "720p"},
                               {"duration", 5},
                               {"priority", 3},
                               {"new_field", "value"},
                               {"big", 9007199254740993ULL},
                               {"nested", {{"a", {1}}}}}));
  // The comparison above cannot prove the integer exact: nlohmann compares an integer with a float
  // by converting the integer to double, where both round to the same value. Searching the raw
  // body for the digits does prove it.
  EXPECT_NE(body.find("9007199254740993"), std::string::npos) << body;
}

// Follows one task from creation over two polls to the download, all in a single run of the
// command.
TEST_F(GenDataPlaneE2E, VideoWithWaitPollsUntilTheTaskEndsAndDownloads) {
  const std::string video = FileURL("/v/out.mp4?sig=1");
  data_plane_.Expect()
      .Method("POST")
      .Path("/api/v3/contents/generations/tasks")
      .Respond(200, R"({"id":"cgt-7"})", {{"Content-Type", "application/json"}});
  // The two expectations on this path stand for two polls. The first answers "running", which must
  // keep the wait going; the second answers "succeeded" with the video's URL and ends it.
  data_plane_.Expect()
      .Method("GET")
      .Path("/api/v3/contents/generations/tasks/cgt-7")
      .Respond(200, R"({"id":"cgt-7","model":"cindrel-1-0-250101","status":"running"})");
  data_plane_.Expect()
      .Method("GET")
      .Path("/api/v3/contents/generations/tasks/cgt-7")
      .Respond(200, json({{"id", "cgt-7"},
                          {"model", "cindrel-1-0-250101"},
                          {"status", "succeeded"},
                          {"content", {{"video_url", video}}},
                          {"resolution", "720p"},
                          {"duration", 5}})
                        .dump());
  files_.Expect().Method("GET").Path("/v/out.mp4").Respond(200, std::string(kMP4), {{"Content-Type", "video/mp4"}});

  auto r = Run({"+gen", "a cat runs", "--model", "cindrel-1-0", "--save-to", "out", "--wait"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The file takes its name from the task id, not from "out.mp4" in the URL.
  const std::string saved = home_.Join("out/cgt-7.mp4");
  // "model" is the name given on the command line, not the dated cindrel-1-0-250101 that the polls
  // answer with.
  EXPECT_EQ(Parse(r.out), json({{"kind", "video"},
                                {"model", "cindrel-1-0"},
                                {"status", "succeeded"},
                                {"output_url", video},
                                {"task_id", "cgt-7"},
                                {"local_path", saved},
                                {"local_paths", {saved}}}));
  EXPECT_EQ(home_.ReadFile("out/cgt-7.mp4"), std::string(kMP4.data(), kMP4.size()));
  data_plane_.Verify();
  files_.Verify();
}

// Reads a task that has already ended, so one GET is enough and no POST is expected. The result
// has another shape than that of +gen: "model" is the dated name from the task, and "status" is an
// object with a "phase".
TEST_F(GenDataPlaneE2E, GetDownloadsTheVideoOfATask) {
  const std::string video = FileURL("/v/1.mp4?sig=1");
  data_plane_.Expect()
      .Method("GET")
      .Path("/api/v3/contents/generations/tasks/cgt-3")
      .Respond(200, json({{"id", "cgt-3"}, {"model", "cindrel-1-0-250101"}, {"status", "succeeded"},
                          {"content", {{"video_url", video}}}, {"seed", 7}})
                        .dump());
  files_.Expect().Method("GET").Path("/v/1.mp4").Respond(200, std::string(kMP4.data(), kMP4.size()),
                                                          {{"Content-Type", "video/mp4"}});
  auto r = Run({"gen", "get", "cgt-3", "--save-to", "dl"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The comparison is exact, so the "seed" of the answer must not show up in the result. A single
  // "local_path" is expected here, with no "local_paths" beside it.
  EXPECT_EQ(Parse(r.out), json({{"id", "cgt-3"},
                                {"model", "cindrel-1-0-250101"},
                                {"status", {{"phase", "succeeded"}}},
                                {"output_url", video},
                                {"local_path", home_.Join("dl/cgt-3.mp4")},
                                // The runtime client's task record always carries a usage.
                                {"usage", json::object()}}));
  EXPECT_EQ(home_.ReadFile("dl/cgt-3.mp4"), std::string(kMP4.data(), kMP4.size()));
  data_plane_.Verify();
  files_.Verify();
}

// The poll itself succeeds with HTTP 200; the failure stands in the task's status. The command
// must stop waiting on it, exit with 1 and report the task's own error code.
TEST_F(GenDataPlaneE2E, AFailedTaskEndsTheWaitWithItsCode) {
  data_plane_.Expect().Method("POST").Path("/api/v3/contents/generations/tasks").Respond(200, R"({"id":"cgt-8"})");
  data_plane_.Expect()
      .Method("GET")
      .Path("/api/v3/contents/generations/tasks/cgt-8")
      .Respond(200, R"({"id":"cgt-8","status":"failed","error":{"code":"OutputVideoSensitiveContentDetected","message":""}})");
  auto r = Run({"+gen", "a cat runs", "--model", "cindrel-1-0", "--save-to", "out", "--wait"});
  EXPECT_EQ(r.exit_code, 1) << r;
  // A failed wait prints no partial result on stdout.
  EXPECT_EQ(r.out, "");
  // The task's error has an empty message, so the code takes its place after the colon and appears
  // twice in the text. The hint repeats it once more as the argument of the doctor command.
  EXPECT_EQ(Envelope(r),
            json({{"ok", false},
                  {"error",
                   {{"type", "generation_failed"},
                    {"message", "generation failed for task cgt-8 [OutputVideoSensitiveContentDetected]: "
                                "OutputVideoSensitiveContentDetected"},
                    {"hint", "diagnose + get a fix: zarncli doctor error \"OutputVideoSensitiveContentDetected\""}}}}))
      << r;
  data_plane_.Verify();
}

// Sends two typed events and the closing "[DONE]", and expects two JSON lines: the end marker must
// not print one.
TEST_F(GenDataPlaneE2E, StreamPrintsOneLinePerEvent) {
  const std::string url = FileURL("/s/0.png");
  // The body check ties this answer to a request that really asks for a stream, so the --stream
  // flag must reach the wire.
  data_plane_.Expect()
      .Method("POST")
      .Path("/api/v3/images/generations")
      .BodyContains(R"("stream":true)")
      .Stream({
          {fake::SseEvent(json({{"type", "image_generation.partial_succeeded"},
                                {"model", "olvista-5-0"},
                                {"created", 1},
                                {"image_index", 0},
                                {"url", url},
                                {"size", "2048x2048"}})
                              .dump())},
          {fake::SseEvent(json({{"type", "image_generation.completed"},
                                {"model", "olvista-5-0"},
                                {"created", 2},
                                {"usage", {{"generated_images", 1}, {"output_tokens", 16}, {"total_tokens", 16}}},
                                {"tools", {{{"type", " web_search "}}, {{"type", " "}}}}})
                              .dump())},
          {fake::SseEvent("[DONE]")},
      });
  auto r = Run({"+gen", "a red cat", "--model", "olvista-5-0", "--stream", "--save-to", "out"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The lines are compared as text, which fixes the key order too. "type" becomes "event_type",
  // "image_index" is dropped, and "usage" becomes "final_usage". Of the tools, " web_search " is
  // trimmed and the blank " " is left out, which gives ["web_search"].
  EXPECT_EQ(r.out,
            "{\"event_type\":\"image_generation.partial_succeeded\",\"model\":\"olvista-5-0\",\"created\":1,"
            "\"url\":\"" + url + "\",\"size\":\"2048x2048\"}\n"
            "{\"event_type\":\"image_generation.completed\",\"model\":\"olvista-5-0\",\"created\":2,"
            "\"final_usage\":{\"generated_images\":1,\"output_tokens\":16,\"total_tokens\":16},"
            "\"final_tools\":[\"web_search\"]}\n");
  data_plane_.Verify();
}

// The platform's refusals that retrying cannot fix become typed errors with a
// hint; the others are reported as they come.
TEST_F(GenDataPlaneE2E, PlatformRefusalsAreTranslated) {
  // One refusal by the data plane and the error the command must print for it. An empty hint means
  // that the printed error must have no "hint" member at all.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    int status;
    json error;  // the data plane's error object
    std::string type, message, hint;
  };
  // Lists possible causes and next steps, and is compared in full, so a change to the tool's
  // wording must be made here too. The model's name stands inside two of the suggested commands
  // and must match the one in image_run.
  const std::string not_found_hint =
      "可能原因:\n"
      "  - 模型未对当前账号 project 部署或开通\n"
      "  - 模型未在当前 region 部署 (默认 cn-beijing)\n"
      "  - 配额已耗尽 / 计费状态异常 (BFF 也用同一个 NotFound 码)\n"
      "  - 控制面与数据面同步延迟,或该模型需要单独申请\n"
      "建议下一步:\n"
      "  1. zarncli models list --page-all --format json | jq '.items[] | select(.name==\"olvista-5-0\") | "
      ".callable_model_id'  看可调用合并 ID\n"
      "  2. zarncli models search <相似关键词>  找替代模型 (search 已过滤已下线)\n"
      "  3. zarncli api model.list_model_charge_items --params "
      "'{\"PageSize\":100,\"Filter\":{\"FoundationModelNames\":[\"olvista-5-0\"]}}'  "
      "看实际开通状态 (含 InferenceFreeUsage / IsOverdue)\n"
      "  4. 联系Zarn支持确认该模型在当前账号的数据面部署\n"
      "  注:+gen / +chat 已自动尝试拼合并 ID,仍 NotFound 说明真不通 —\n"
      "     agent 不应对同一模型反复重试,改走上面建议的诊断路径。";
  const std::string image = "/api/v3/images/generations";
  const std::string tasks = "/api/v3/contents/generations/tasks";
  const std::vector<std::string> image_run = {"+gen", "a red cat", "--model", "olvista-5-0"};
  const std::vector<std::string> video_run = {"+gen", "a cat runs", "--model", "cindrel-1-0"};
  // The translation depends on both the code and the kind of run. An unknown model is translated
  // for images but not for videos, and a moderation refusal for videos but not for images; the
  // last two cases hold the untranslated halves. Spaces around a code or message are trimmed, and
  // a message of just a space counts as missing, so the code stands in for it.
  const std::vector<Case> cases = {
      {"an image model the data plane does not know", image_run, image, 404,
       {{"code", "InvalidEndpointOrModel.NotFound"}, {"message", "The model does not exist"}, {"type", "NotFound"}},
       "model_not_found",
       "model \"olvista-5-0\" 在控制面可见,但当前账号/地区/project 数据面 not found "
       "(BFF: InvalidEndpointOrModel.NotFound)",
       not_found_hint},
      {"a video prompt blocked by moderation", video_run, tasks, 400,
       {{"code", " InputTextSensitiveContentDetected "}, {"message", "  the prompt may be sensitive "}},
       "generation_failed", "generation blocked [InputTextSensitiveContentDetected]: the prompt may be sensitive",
       "diagnose + get a fix: zarncli doctor error \"InputTextSensitiveContentDetected\""},
      {"a blocked video without a message shows the code twice", video_run, tasks, 400,
       {{"code", "OutputVideoSensitiveContentDetected"}, {"message", " "}}, "generation_failed",
       "generation blocked [OutputVideoSensitiveContentDetected]: OutputVideoSensitiveContentDetected",
       "diagnose + get a fix: zarncli doctor error \"OutputVideoSensitiveContentDetected\""},
      {"an image refused by moderation is not translated", image_run, image, 400,
       {{"code", "InputTextSensitiveContentDetected"}, {"message", "sensitive"}}, "error",
       "zarnruntime.generate_images: zarnruntime: API error: sensitive", ""},
      {"a video model the data plane does not know is not translated", video_run, tasks, 404,
       {{"code", "InvalidEndpointOrModel.NotFound"}, {"message", "no such model"}}, "error",
       "zarnruntime.create_content_generation_task: zarnruntime: API error: no such model", ""},
  };
  // The home folder is shared by the cases, but each case expects a refusal, so no case builds on
  // files of an earlier one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own keeps the expectations and recorded calls of one case out of the next.
    // Run always points at data_plane_, so the command line is put together here instead.
    fake::FakeServer data_plane;
    // One call is expected: the refusal must be reported after the first answer, without a second
    // try.
    data_plane.Expect().Method("POST").Path(c.path).Respond(c.status, json({{"error", c.error}}).dump(),
                                                            {{"Content-Type", "application/json"}});
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--save-to", "out", "--api-key", "k-test", "--base-url", data_plane.BaseURL() + "/api/v3"});
    auto r = e2e::RunProcess({.args = args, .env = {{"CI", "true"}}, .time_limit = 60s, .home = home_.Path()});
    EXPECT_EQ(r.exit_code, 1) << r;
    // A refusal leaves stdout empty, whether it is translated or not.
    EXPECT_EQ(r.out, "");
    json want = {{"type", c.type}, {"message", c.message}};
    // The comparison below is exact, so adding an empty hint to the expected error would make the
    // untranslated cases fail.
    if (!c.hint.empty()) want["hint"] = c.hint;
    EXPECT_EQ(Envelope(r), json({{"ok", false}, {"error", want}})) << r;
    data_plane.Verify();
  }
}

}  // namespace
}  // namespace zarn
