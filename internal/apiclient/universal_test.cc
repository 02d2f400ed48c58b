// The access-key road through the SDK universal client, against a fake.
#include <gtest/gtest.h>

#include "internal/apiclient/client.h"
#include "internal/apis/errors.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/halv_signature.h"

namespace zarn::apiclient {
namespace {

using nlohmann::json;

class AccessKeyRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys, region, profile or proxy settings of the machine running the tests could otherwise
    // reach the SDK or the HTTP stack, so they are overridden before a client is made.
    for (const char* n : {"HALVSTACK_ACCESS_KEY_ID", "HALVSTACK_SECRET_ACCESS_KEY", "HALVSTACK_REGION",
                          "HALVSTACK_PROFILE", "HALVSTACK_CA_BUNDLE", "HALVSTACK_SDK_LOAD_CONFIG", "HTTP_PROXY",
                          "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
      env_.Set(n, nullptr);
    }
    // An empty home of its own keeps the user's SDK files out of the test.
    env_.Set("HOME", home_.Path().c_str());
  }

  std::shared_ptr<UniversalClient> Make(std::string ak, std::string sk) {
    BaseClient base = NewBaseClient(nullptr, Env{}, {});
    auto u = DefaultUniversalFactory()({"cn-beijing", std::move(ak), std::move(sk), server_.BaseURL(),
                                        base.http_client});
    // A function that returns a value cannot use ASSERT_TRUE, so a failure is recorded here and
    // null is returned.
    EXPECT_TRUE(u) << u.error().Text();
    return u ? *u : nullptr;
  }

  testutil::ScopedEnv env_;
  testutil::TempDir home_;
  fake::FakeServer server_;
};

TEST_F(AccessKeyRoadTest, SignedWithTheKeyPairThroughTheToolsHTTPStack) {
  server_.Expect()
      .Method("POST")
      .Path("/")
      .Query("Action", "ListEndpoints")
      .Query("Version", "2024-01-01")
      .Respond(200, R"({"ResponseMetadata":{"RequestId":"r1"},"Result":{"TotalCount":2}})",
               {{"Content-Type", "application/json"}});
  auto u = Make("AKTESTKEY", "SKTESTSECRET");
  // No HttpMethod is given; DoCall sends whatever is not "GET" as POST, which the expectation
  // above requires.
  auto r = u->DoCall(Ctx::Background(), {"zarn", "ListEndpoints", "2024-01-01"}, {{"PageSize", 1}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["Result"]["TotalCount"], 2);
  auto req = server_.Requests().at(0);
  EXPECT_EQ(req.body, R"({"PageSize":1})");
  // The platform client's user agent shows that its transport was handed to the SDK session.
  EXPECT_EQ(req.Header("User-Agent"), UserAgent());
  // The signature is checked with the same secret against the fake server's host and port, the
  // endpoint the client was given.
  auto check = fixtures::VerifyHalvSignature(req, "SKTESTSECRET", server_.HostPort());
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_EQ(check.access_key, "AKTESTKEY");
  EXPECT_EQ(check.service, "zarn");
}

TEST_F(AccessKeyRoadTest, PlatformErrorsAreTheSDKsOwn) {
  // The status is 200, so the failure has to be found in the body's ResponseMetadata.Error.
  server_.Expect().Respond(
      200, R"({"ResponseMetadata":{"RequestId":"r2","Error":{"Code":"InvalidParameter","Message":"bad size"}}})",
      {{"Content-Type", "application/json"}});
  auto r = Make("AKTESTKEY", "SKTESTSECRET")->DoCall(Ctx::Background(), {"zarn", "ListEndpoints", "2024-01-01"},
                                                     json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("InvalidParameter"), std::string::npos) << r.error().Text();
  // The SDK's error is passed on without conversion, so the lookup for the platform's own metadata
  // error finds nothing.
  EXPECT_EQ(apis::AsResponseMetadataError(r.error()), nullptr);
}

TEST_F(AccessKeyRoadTest, NoKeysFailOnTheFirstCallWithoutSending) {
  // Making the client succeeds even with empty keys; the credentials are first needed by DoCall,
  // which fails before a request reaches the server.
  auto r = Make("", "")->DoCall(Ctx::Background(), {"zarn", "ListEndpoints", "2024-01-01"}, json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("EmptyStaticCreds"), std::string::npos) << r.error().Text();
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace zarn::apiclient
