// The api command of the built binary against a fake gateway, in a HOME where
// a user is signed in; and the identity road over that same HOME.
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <mutex>

#include "internal/apiclient/client.h"
#include "internal/store/resolve.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/halv_signature.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Runs the built binary's api command as a child process against an in-process fake gateway, then
// checks both ends: the request the gateway recorded, and the exit code and text the child left
// behind. The fixture writes a signed-in home before each test, and the credentials it returns
// serve as the expected values for the header and signature checks. A test queues the gateway's
// answer, runs the command, and only then reads the recorded requests. The identity test drives
// the configuration and client code in-process instead, over the same home.
constexpr const char* kGatewayHost = "zarn.cn-beijing.gw.halvex.example";
const fake::Headers kJSON{{"Content-Type", "application/json"}};
constexpr const char* kQuotaAnswer =
    R"({"ResponseMetadata":{"RequestId":"rq-1","Action":"GetAssetQuota"},"Result":{"quota":{"tier":"free","max_assets":100}}})";

// Recomputes the body hash independently of the client. The 32 digest bytes become 64 lowercase
// characters, high half first, so the byte 0xAF is written as "af".
std::string Sha256Hex(const std::string& s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  static const char* k = "0123456789abcdef";
  std::string out;
  // The bytes are unsigned, so both indexes stay within 0 to 15. With a signed char, a byte of
  // 0x80 or more would shift to a negative index.
  for (unsigned char c : md) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

class ApiGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { who_ = fixtures::WriteSignedInHome(home_.Path()); }

  // Extra arguments go after the fixed ones, so Api({"--debug"}) runs `api
  // mediaasset.get_asset_quota --params {} --debug`. The child learns the fake's address through
  // ZARN_OPENKEL_HOST.
  e2e::RunResult Api(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"api", "mediaasset.get_asset_quota", "--params", "{}"};
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::RunProcess({.args = args,
                            .env = {{"CI", "true"}, {"ZARN_OPENKEL_HOST", server_.BaseURL()}},
                            .time_limit = 30s,
                            .home = home_.Path()});
  }

  testutil::TempDir home_;
  fixtures::SignedIn who_;
  fake::FakeServer server_;
};

TEST_F(ApiGatewayTest, ReachesTheGatewaySignedWithTheSession) {
  server_.Expect().Method("POST").Path("/").Respond(200, kQuotaAnswer, kJSON);
  auto r = Api();
  ASSERT_EQ(r.exit_code, 0) << r;
  // The answer listed RequestId before Action and tier before max_assets. Here the keys come out
  // sorted and indented, so the output is parsed and written anew rather than copied through.
  EXPECT_EQ(r.out,
            "{\n  \"ResponseMetadata\": {\n    \"Action\": \"GetAssetQuota\",\n    \"RequestId\": \"rq-1\"\n  },\n"
            "  \"Result\": {\n    \"quota\": {\n      \"max_assets\": 100,\n      \"tier\": \"free\"\n    }\n  }\n}\n");
  EXPECT_EQ(r.err, "");

  auto req = server_.Requests().at(0);
  EXPECT_EQ(req.target, "/?Action=GetAssetQuota&Version=2024-01-01");
  // The connection goes to the fake's local address, yet the Host header still carries the
  // gateway's own name, which is also the host the signature is verified with below.
  EXPECT_EQ(req.Header("Host"), kGatewayHost);
  // The command was given empty params, so ProjectName is a default the binary added itself.
  EXPECT_EQ(req.body, R"({"ProjectName":"default"})");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("X-Content-Sha256"), Sha256Hex(req.body));
  EXPECT_EQ(req.Header("X-Date").size(), 16u);
  EXPECT_EQ(req.Header("X-Security-Token"), who_.options.sts_session_token);
  EXPECT_EQ(req.Header("User-Agent").rfind("zarncli/", 0), 0u);
  auto check = fixtures::VerifyHalvSignature(req, who_.options.sts_secret_key, kGatewayHost);
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_EQ(check.access_key, who_.options.sts_access_key);
  EXPECT_EQ(check.region, "cn-beijing");
  EXPECT_EQ(check.service, "zarn");
}

TEST_F(ApiGatewayTest, DebugTracesWithoutSecrets) {
  server_.Expect().Respond(200, kQuotaAnswer, kJSON);
  auto r = Api({"--debug"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const std::string url = server_.BaseURL() + "/?Action=GetAssetQuota&Version=2024-01-01";
  EXPECT_NE(r.err.find("[debug] openkel request " + url + "\n{\"ProjectName\":\"default\"}\n"), std::string::npos)
      << r;
  EXPECT_NE(r.err.find("[debug] openkel response " + url + " status=200\n{\"ResponseMetadata\":"), std::string::npos)
      << r;
  // The last two entries are names rather than values: finding either in the trace would mean that
  // signing material is being printed, even if its value were masked.
  for (const std::string& secret : {who_.options.sts_secret_key, who_.options.sts_session_token,
                                    who_.options.sts_access_key, who_.id_token, std::string("Signature"),
                                    std::string("Authorization")}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << "trace shows " << secret << "\n" << r;
  }
  EXPECT_EQ(r.out.rfind("{\n  \"ResponseMetadata\"", 0), 0u) << r;
}

// Parses without exceptions. If stderr is not the expected JSON, the raw text is returned behind a
// marker, so a failed comparison shows what the child really printed.
std::string ErrorMessage(const e2e::RunResult& r) {
  auto parsed = nlohmann::json::parse(r.err, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("error")) return "<no envelope> " + r.err;
  return parsed["error"].value("message", "");
}

TEST_F(ApiGatewayTest, PlatformErrorInASuccessfulAnswer) {
  server_.Expect().Respond(
      200, R"({"ResponseMetadata":{"RequestId":"rq-2","Error":{"Code":"QuotaNotOpened","Message":"asset quota is not opened"}}})",
      kJSON);
  auto r = Api();
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ErrorMessage(r),
            "zarn: GetAssetQuota: zarn: API error: asset quota is not opened") << r;
  EXPECT_NE(r.err.find("\"ok\": false"), std::string::npos) << r;
}

TEST_F(ApiGatewayTest, ErrorStatusWithoutErrorBodyIsTriedTwice) {
  // The test thread is blocked in Api() while requests arrive, so the handler runs on another
  // thread and takes the lock for each push.
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  server_.Expect().Times(2).Handle([&](const fake::Request&) {
    std::lock_guard<std::mutex> lock(mu);
    arrivals.push_back(std::chrono::steady_clock::now());
    return fake::Reply{.status = 502, .headers = kJSON, .body = R"({"ResponseMetadata":{"RequestId":"x"}})"};
  });
  auto r = Api();
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ErrorMessage(r),
            "zarn: GetAssetQuota: zarn: API error: upstream zarn returned HTTP 502 without ResponseMetadata.Error")
      << r;
  // Must stop the test on a mismatch, because the next check indexes both entries.
  ASSERT_EQ(arrivals.size(), 2u);
  // Only a lower bound on the pause between the tries is checked, so a slow machine cannot fail
  // it.
  EXPECT_GE(arrivals[1] - arrivals[0], 100ms);
}

TEST_F(ApiGatewayTest, ServiceUnavailableTwice) {
  server_.Expect().Times(2).Respond(503, "Service Unavailable", {{"Content-Type", "text/plain"}});
  auto r = Api();
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server_.Requests().size(), 2u);
  // The body is plain text, so the final message reports a parse failure. The 502 case above had a
  // JSON body and got a message built from the status.
  EXPECT_EQ(ErrorMessage(r).rfind("zarn: GetAssetQuota: zarn: parse response: ", 0), 0u) << r;
}

TEST_F(ApiGatewayTest, AnswersThatAreNotJSON) {
  for (const std::string body : {"<html><body>Bad Gateway</body></html>", "", "not json"}) {
    server_.Expect().Respond(200, body, {{"Content-Type", "text/html"}});
    auto r = Api();
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    std::string msg = ErrorMessage(r);
    EXPECT_EQ(msg.rfind("zarn: GetAssetQuota: zarn: parse response: ", 0), 0u) << r;
    // The raw body follows the message after a newline. For the empty body this means that the
    // message just ends in "\n".
    EXPECT_TRUE(msg.ends_with("\n" + body)) << r;
  }
}

TEST_F(ApiGatewayTest, WithoutSignInTheGatewayIsNeverCalled) {
  // The fixture's own home holds a session, so this run needs a separate home and cannot go
  // through Api().
  testutil::TempDir empty;
  auto r = e2e::RunProcess({.args = {"api", "mediaasset.get_asset_quota", "--params", "{}"},
                            .env = {{"CI", "true"}, {"ZARN_OPENKEL_HOST", server_.BaseURL()}},
                            .time_limit = 30s,
                            .home = empty.Path()});
  EXPECT_NE(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(server_.Requests().empty());
}

// The identity road over the signed-in HOME: the real configuration
// resolution and the stored STS session, no test doubles in the client.
TEST_F(ApiGatewayTest, IdentityActionIsASortedSignedGet) {
  // The resolution and the client read the Env they are handed: its home
  // holds the stored STS session, its variables the identity host's override.
  Env run_env;
  run_env.home = home_.Path();
  run_env.vars = {{"HOME", home_.Path()}, {"CI", "true"}, {"ZARN_IAM_HOST", server_.BaseURL()}};
  std::ostringstream notes;
  auto cfg = store::LoadConfigWithOptions({}, run_env, notes);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->IdentityKey, who_.identity_key);
  // The client is handed a pointer to cfg, so cfg is declared first and outlives it.
  auto client = apiclient::NewZarnClient(&*cfg, run_env);
  ASSERT_TRUE(client) << client.error().Text();
  ASSERT_FALSE((*client)->HasUniversal());

  server_.Expect().Method("GET").Respond(200, R"({"Result":{"UserMetadata":[],"Total":0}})", kJSON);
  auto r = (*client)->Invoke(Ctx::Background(), apis::Road::kHalvIAMAction, "ListUsers",
                             {{"Query", "al ice"}, {"Limit", 10}, {"Offset", 0}});
  ASSERT_TRUE(r) << r.error().Text();
  auto req = server_.Requests().at(0);
  // Parameters are sorted by name with Action and Version among them, the numbers become plain
  // digits, and the space in "al ice" becomes "+".
  EXPECT_EQ(req.target, "/?Action=ListUsers&Limit=10&Offset=0&Query=al+ice&Version=2018-01-01");
  EXPECT_EQ(req.Header("Host"), "iam.halvex.example");
  EXPECT_EQ(req.body, "");
  auto check = fixtures::VerifyHalvSignature(req, who_.options.sts_secret_key, "iam.halvex.example");
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_EQ(check.region, "cn-north-1");
  EXPECT_EQ(check.service, "iam");
}

}  // namespace
}  // namespace zarn
