// The shared JSON reader and the result printer at the edges of the built
// binary: hostile --params, hostile gateway answers, a corrupt update state
// and a standard output that refuses writes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

const fake::Headers kJSON{{"Content-Type", "application/json"}};

std::string ErrorMessage(const e2e::RunResult& r) {
  auto parsed = nlohmann::json::parse(r.err, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("error")) return "<no envelope> " + r.err;
  return parsed["error"].value("message", "");
}

std::string Nested(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s.append(depth, '}');
  return s;
}

class JsonEdgeTest : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path()); }

  e2e::RunResult Api(const std::string& params) {
    return e2e::RunProcess({.args = {"api", "mediaasset.get_asset_quota", "--params", params},
                            .env = {{"CI", "true"}, {"ZARN_OPENKEL_HOST", server_.BaseURL()}},
                            .time_limit = 30s,
                            .home = home_.Path()});
  }

  testutil::TempDir home_;
  fake::FakeServer server_;
};

// Parameters the reader cannot take fail with a validation envelope before
// any request.
TEST_F(JsonEdgeTest, HostileParamsFailWithAnEnvelope) {
  struct Case {
    std::string params;
    std::string message_part;
  } cases[] = {
      {R"({"a":1e999})", "json: cannot unmarshal number 1e999 into Go value of type float64"},
      {R"({"a":[-1e400]})", "json: cannot unmarshal number -1e400 into Go value of type float64"},
      // 60,000 levels in one argument (an argument holds at most 128 KiB).
      {"{\"a\":" + std::string(60000, '[') + std::string(60000, ']') + "}", "invalid character '[' exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto r = Api(c.params);
    EXPECT_EQ(r.term_signal, 0) << r;
    EXPECT_EQ(r.exit_code, 2) << r;  // a validation error
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ErrorMessage(r), "invalid --params JSON: " + c.message_part) << ErrorMessage(r);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// Invalid UTF-8 in --params is read as U+FFFD and sent on.
TEST_F(JsonEdgeTest, InvalidUTF8InParamsReadsAsReplacementCharacters) {
  server_.Expect().Method("POST").Respond(200, R"({"ResponseMetadata":{"RequestId":"r"},"Result":{}})", kJSON);
  auto r = Api("{\"Note\":\"a\xff" "b\"}");
  ASSERT_EQ(r.exit_code, 0) << r;
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_NE(server_.Requests()[0].body.find("\"Note\":\"a\xEF\xBF\xBD" "b\""), std::string::npos)
      << server_.Requests()[0].body;
}

// Answers the reader cannot take fail cleanly; invalid UTF-8 in an answer
// reads as U+FFFD.
TEST_F(JsonEdgeTest, HostileGatewayAnswers) {
  std::string deep = R"({"ResponseMetadata":{"RequestId":"r"},"Result":)" + Nested(60000) + "}";
  std::string huge = R"({"ResponseMetadata":{"RequestId":"r"},"Result":{"n":1e999}})";
  for (const std::string& body : {deep, huge}) {
    server_.Expect().Respond(200, body, kJSON);
    auto r = Api("{}");
    EXPECT_EQ(r.term_signal, 0) << r;
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ErrorMessage(r).rfind("zarn: GetAssetQuota: zarn: parse response: ", 0), 0u) << ErrorMessage(r).substr(0, 200);
  }
  server_.Expect().Respond(200, "{\"ResponseMetadata\":{\"RequestId\":\"r\"},\"Result\":{\"t\":\"x\xc3(\"}}", kJSON);
  auto r = Api("{}");
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_NE(r.out.find("\"t\": \"x\xEF\xBF\xBD(\""), std::string::npos) << r;
}

// A result that cannot be written (a full disk) is an error with exit 1.
TEST(JsonPrintTest, WriteErrorOnStandardOutputFails) {
  auto r = e2e::RunProcess({.args = {"-c", "exec \"$0\" api >/dev/full", e2e::ZarncliPath()},
                            .env = {{"CI", "true"}},
                            .time_limit = 30s,
                            .program = "/bin/sh"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(ErrorMessage(r), "write error") << r;
}

// An update state the reader cannot take behaves as a missing one.
TEST(JsonUpdateStateTest, CorruptStateLeavesTheVersionWorking) {
  testutil::TempDir home;
  auto clean = e2e::RunProcess({.args = {"--version"}, .home = home.Path()});
  ASSERT_EQ(clean.exit_code, 0) << clean;
  std::string deep = std::string(60000, '[') + std::string(60000, ']');
  for (const std::string& state : {std::string(R"({"latest_version":"99.0.0","checked_at":1e999})"), deep,
                                   std::string(R"({"latest_version":"99.0.0","checked_at":-9223372036854775808})")}) {
    home.WriteFile(".zarncli/update-state.json", state);
    auto r = e2e::RunProcess({.args = {"--version"},
                              .env = {{"ZARNCLI_REGISTRY_URL", "http://127.0.0.1:9"}},
                              .time_limit = 30s,
                              .home = home.Path()});
    EXPECT_EQ(r.term_signal, 0) << r;
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, clean.out);
  }
}

}  // namespace
}  // namespace zarn
