// The api command of the built binary on the data-plane road: an API key and
// a base URL on the command line, a fake data plane behind them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_NE(r.err.find(R"(zarn runtime: unsupported action \"CreateChatCompletionsStream\")"), std::string::npos)
      << r.err;
  EXPECT_TRUE(data_plane_.Requests().empty());
}

}  // namespace
}  // namespace zarn
