// The access-key road end to end: a profile with a long-lived key pair and
// a custom endpoint reaches that endpoint through the SDK's universal
// client, signed with the pair.
#include <gtest/gtest.h>

#include "internal/apiclient/client.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/halv_signature.h"

namespace zarn::apiclient {
namespace {

using nlohmann::json;

TEST(AccessKeyProfileTest, ReachesTheCustomEndpointSignedWithTheKeyPair) {
  testutil::ScopedEnv env;
  testutil::TempDir home;
  // Variables of the machine running the test that could supply another key pair, region or
  // profile, or send the request through a proxy instead of straight to the fake server.
  for (const char* n : {"HALVSTACK_ACCESS_KEY_ID", "HALVSTACK_SECRET_ACCESS_KEY", "HALVSTACK_REGION",
                        "HALVSTACK_PROFILE", "HALVSTACK_CA_BUNDLE", "HALVSTACK_SDK_LOAD_CONFIG", "HTTP_PROXY",
                        "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
    env.Set(n, nullptr);
  }
  env.Set("HOME", home.Path().c_str());
  fake::FakeServer server(fake::Scheme::kHttps);
  // The expected path is "/" although BaseURL below ends in "/api/v3": on this road the action and
  // version travel in the query, and the path of the custom endpoint is not used.
  server.Expect()
      .Method("POST")
      .Path("/")
      .Query("Action", "ListEndpoints")
      .Query("Version", "2024-01-01")
      .Respond(200,
               R"({"ResponseMetadata":{"RequestId":"r-1","Action":"ListEndpoints","Version":"2024-01-01"},)"
               R"("Result":{"Items":[{"Id":"ep-1"}],"TotalCount":1}})",
               {{"Content-Type", "application/json"}});
  core::CliConfig cfg;
  cfg.AK = "AKLTroad";
  cfg.SK = "SKroad";
  cfg.Region = "cn-shanghai";
  cfg.ProjectName = "p1";
  cfg.BaseURL = server.BaseURL() + "/api/v3";
  const std::string ca = server.CACertPath();
  Env run_env;
  run_env.home = home.Path();
  // The option gives the client a transport that trusts the fake server's CA file, and an empty
  // track function in place of usage telemetry.
  auto client = NewZarnClient(&cfg, run_env, {[ca](BaseClient& b) {
                                b.transport = httpx::NewCurlTransport({.ca_file = ca});
                                b.track = [](const core::CliConfig*, std::string_view, const evtra::EventProps&) {};
                              }});
  ASSERT_TRUE(client) << client.error().Text();
  ASSERT_TRUE((*client)->HasUniversal());

  auto r = (*client)->Invoke(Ctx::Background(), apis::Road::kZarnAction, "ListEndpoints", json{{"PageSize", 1}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["Result"]["Items"][0]["Id"], "ep-1") << r->dump();
  server.Verify();
  const auto sent = server.Requests().at(0);
  // The caller passes only PageSize; ProjectName is filled in from the profile, so the body that
  // goes out holds both keys.
  EXPECT_EQ(json::parse(sent.body), (json{{"PageSize", 1}, {"ProjectName", "p1"}}));
  // The check runs on the request as the server received it, with the profile's secret and the
  // host and port the server listens on.
  auto check = fixtures::VerifyHalvSignature(sent, "SKroad", server.HostPort());
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_EQ(check.access_key, "AKLTroad");
  EXPECT_EQ(check.service, "zarn");
  // The header names the access key, but the secret must never appear in it.
  EXPECT_EQ(sent.Header("Authorization").find("SKroad"), std::string::npos);
}

}  // namespace
}  // namespace zarn::apiclient
