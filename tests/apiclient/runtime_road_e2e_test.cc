// The api command of the built binary on the data-plane road: an API key and
// a base URL on the command line, a fake data plane behind them.
#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Runs the built binary's api command with a key and base URL on the command line and checks what
// reaches a fake data plane. Api() starts one child process per call, and the fixture's server
// records its requests for the test to inspect afterwards. Operations that are accepted have their
// answers queued before the run, while refused ones must leave the request list empty. The image
// test follows a longer path, in which an upload and status polls come before the real request.
class RuntimeRoadE2E : public ::testing::Test {
 protected:
  e2e::RunResult Api(const std::string& op, const std::string& params) {
    return e2e::RunProcess({.args = {"api", op, "--params", params, "--api-key", "k-test", "--base-url",
                                     data_plane_.BaseURL() + "/api/v3"},
                            .env = {{"CI", "true"}},
                            .time_limit = 30s,
                            .home = home_.Path()});
  }

  fake::FakeServer data_plane_;
  testutil::TempDir home_{"zarn-runtime-e2e-"};
};

TEST_F(RuntimeRoadE2E, PlainOperationReachesTheDataPlane) {
  data_plane_.Expect()
      .Method("POST")
      .Path("/api/v3/contents/generations/tasks")
      .Respond(200, R"({"id":"cgt-9"})", {{"Content-Type", "application/json"}});
  auto r = Api("zarnruntime.create_content_generation_task",
               R"({"model":"ep-1","content":[{"type":"text","text":"a cat"}]})");
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"id\": \"cgt-9\"\n}\n");
  data_plane_.Verify();
  auto req = data_plane_.Requests().at(0);
  EXPECT_EQ(req.Header("Authorization"), "Bearer k-test");
  EXPECT_EQ(req.Header("X-Client-Request-Id").size(), 34u);
  auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["model"], "ep-1");
  EXPECT_EQ(body["content"][0]["text"], "a cat");
}

TEST_F(RuntimeRoadE2E, StreamOperationIsRefusedAndSendsNothing) {
  auto r = Api("zarnruntime.create_chat_completion_stream", R"({"model":"ep-1","messages":[]})");
  EXPECT_NE(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "");
  // The message sits inside a JSON string on stderr, so its quotes appear there with a backslash,
  // and the raw literal spells those backslashes out.
  EXPECT_NE(r.err.find(R"(zarn runtime: unsupported action \"CreateChatCompletionsStream\")"), std::string::npos)
      << r.err;
  EXPECT_TRUE(data_plane_.Requests().empty());
}

// A local image of a Responses input: uploaded, waited for while the
// platform processes it, then referred to by its file id.
TEST_F(RuntimeRoadE2E, LocalImageIsUploadedBeforeTheResponsesRequest) {
  // The escape ends at \x89 because P is not a hex digit. That byte is not valid UTF-8 here, so
  // the later comparison also shows that the content is sent byte for byte.
  const std::string image = home_.WriteFile("shots/cat.png", "\x89PNG-bytes");
  // Builds the same file record each time, with only the status differing between the upload and
  // the polls.
  auto meta = [](const std::string& status) {
    return nlohmann::json{{"object", "file"}, {"id", "file-7"},  {"purpose", "user_data"}, {"filename", "cat.png"},
                          {"created_at", 1},  {"expire_at", 2}, {"status", status}}
        .dump();
  };
  const fake::Headers json_type = {{"Content-Type", "application/json"}};
  // The upload and the first poll both answer "processing" and the second poll "active", so the
  // binary has to ask twice before it may send the Responses request.
  data_plane_.Expect().Method("POST").Path("/api/v3/files").Respond(200, meta("processing"), json_type);
  data_plane_.Expect().Method("GET").Path("/api/v3/files/file-7").Respond(200, meta("processing"), json_type);
  data_plane_.Expect().Method("GET").Path("/api/v3/files/file-7").Respond(200, meta("active"), json_type);
  data_plane_.Expect().Method("POST").Path("/api/v3/responses").Respond(
      200, R"({"id":"resp_9","object":"response","status":"completed","model":"m"})", json_type);
  auto r = Api("zarnruntime.create_responses",
               nlohmann::json{{"model", "m"},
                              {"input",
                               {{{"role", "user"},
                                 {"content",
                                  {{{"type", "input_text"}, {"text", "what is it?"}},
                                   {{"type", "input_image"}, {"image_url", "file://" + image}}}}}}}}
                   .dump());
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(nlohmann::json::parse(r.out)["id"], "resp_9");
  data_plane_.Verify();
  const auto sent = data_plane_.Requests();
  // One upload, two polls and one Responses request make four. The size checks stop the test
  // before the indexing below could run past the end.
  ASSERT_EQ(sent.size(), 4u);
  ASSERT_EQ(sent[0].form.size(), 2u);
  EXPECT_EQ(sent[0].form[0].filename, "cat.png");
  EXPECT_EQ(sent[0].form[0].content, "\x89PNG-bytes");
  EXPECT_EQ(sent[0].form[1].content, "user_data");
  for (const auto& req : sent) EXPECT_EQ(req.Header("Authorization"), "Bearer k-test");
  // Index 3 is the Responses request, after the upload at 0 and the polls at 1 and 2. Within its
  // content, the text is item 0 and the image item 1.
  auto body = nlohmann::json::parse(sent[3].body);
  const auto& item = body["input"][0]["content"][1];
  EXPECT_EQ(item["file_id"], "file-7");
  EXPECT_FALSE(item.contains("image_url")) << sent[3].body;
}

TEST_F(RuntimeRoadE2E, UnknownToolTypeIsRefusedBeforeSending) {
  // The type is checked locally, and the 0 in "tool[0]" is the position of the refused entry in
  // the tools array.
  auto r = Api("zarnruntime.create_responses", R"({"model":"m","input":"hi","tools":[{"type":"mcp"}]})");
  EXPECT_NE(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(R"(zarn runtime: tool[0] type \"mcp\" not supported in this build (function/web_search only; mcp/knowledge land in PR-5b))"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(data_plane_.Requests().empty());
}

}  // namespace
}  // namespace zarn
