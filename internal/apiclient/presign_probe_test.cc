// The console pre-sign call and the connectivity probes against fakes.
#include <gtest/gtest.h>

#include "internal/apiclient/client.h"
#include "internal/apiclient/testing_test_util.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"

namespace zarn::apiclient {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::SignedInConfig;

using testing::kJSON;

// Each test builds its client from h_ and cfg_ after SetUp, so it can still change the profile
// first.
class PreSignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sends the pre-sign host to the fake server; it has to be in place before a test builds its
    // client.
    h_.env.vars["ZARNCLI_PRESIGN_URL"] = server_.BaseURL();
    cfg_ = SignedInConfig();
  }
  // A valid input with Query and Region left empty, so the tests also see an absent Query member
  // and the fallback for the region.
  types::OBXPreSignInput Input() {
    types::OBXPreSignInput in;
    in.Method = "PUT";
    in.TargetURL = "https://bucket.obx.example/data/train.jsonl";
    in.Header = {{"Content-Type", {"application/jsonl"}}};
    in.ExpireMinutes = 30;
    return in;
  }
  fake::FakeServer server_;
  Harness h_;
  core::CliConfig cfg_;
};

// Follows one good call from end to end: the path and token sent, the exact body, the output, and
// what the trace shows of it.
TEST_F(PreSignTest, PresignsWithTheIDToken) {
  // The trace is checked below, and it is written only with debugging on.
  cfg_.Debug = true;
  server_.Expect()
      .Method("POST")
      .Path("/api/v2/kel/pre_sign/url/obx/obx/cn-beijing")
      .Header("Authorization", "Bearer header.payload.sig")
      .Respond(200,
               R"({"ResponseMetadata":{"RequestId":"p1","Region":"cn-beijing"},)"
               R"("Result":{"URL":"https://bucket.obx.example/data/train.jsonl?X-Signature=abc&X-Date=1"}})",
               kJSON);
  auto client = h_.Client(&cfg_);
  auto out = client->PreSignOBX(Ctx::Background(), Input());
  ASSERT_TRUE(out) << out.error().Text();
  // The caller gets the full query, while the trace of the same answer must lack it.
  EXPECT_EQ(out->URL, "https://bucket.obx.example/data/train.jsonl?X-Signature=abc&X-Date=1");
  EXPECT_EQ(out->RequestID, "p1");
  EXPECT_EQ(out->Region, "cn-beijing");
  auto req = server_.Requests().at(0);
  // Compared as text, so the order of members counts as well. "Alg" was not in the input;
  // PreSignOBX adds it.
  EXPECT_EQ(req.body,
            R"({"Method":"PUT","TargetURL":"https://bucket.obx.example/data/train.jsonl",)"
            R"("Header":{"Content-Type":["application/jsonl"]},"Alg":"obx","ExpireMinutes":30})");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  const std::string trace = h_.trace.str();
  // These two make the absences below mean something: an empty trace would pass those as well.
  EXPECT_NE(trace.find("[debug] obx-presign request "), std::string::npos);
  EXPECT_NE(trace.find("[debug] obx-presign response "), std::string::npos);
  EXPECT_EQ(trace.find("X-Signature"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("header.payload.sig"), std::string::npos) << trace;
}

// The spaces are trimmed and the slash becomes %2F, so the region cannot climb out of its place in
// the path. The answer has no ResponseMetadata, which is no failure.
TEST_F(PreSignTest, RegionStaysOnePathSegment) {
  server_.Expect()
      .Path("/api/v2/kel/pre_sign/url/obx/obx/..%2Fadmin")
      .Respond(200, R"({"Result":{"URL":"https://x/y?s=1"}})", kJSON);
  auto in = Input();
  in.Region = " ../admin ";
  ASSERT_TRUE(h_.Client(&cfg_)->PreSignOBX(Ctx::Background(), in));
}

// Answers that arrive but hold no usable URL. The error's text must tell an API error, an empty
// URL and an unreadable body apart.
TEST_F(PreSignTest, Failures) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {200, R"({"ResponseMetadata":{"RequestId":"p"},"Result":{"URL":""}})",
       "zarn: obx pre-sign: empty URL in response status=200 raw="
       R"({"ResponseMetadata":{"RequestId":"p"},"Result":{"URL":""}})"},
      {403, R"({"ResponseMetadata":{"Error":{"Code":"Denied","Message":"no"}}})",
       "zarn: obx pre-sign: API error: Denied - no"},
      {500, R"({"Result":{"URL":""}})", "zarn: obx pre-sign: empty URL in response status=500 raw={\"Result\":{\"URL\":\"\"}}"},
  };
  for (const auto& c : cases) {
    // A 500 is expected to be asked for twice, since the client repeats a request after a server
    // error; the 200 and 403 are asked for once.
    server_.Expect().Times(c.status >= 500 ? 2 : 1).Respond(c.status, c.body, kJSON);
    auto out = h_.Client(&cfg_)->PreSignOBX(Ctx::Background(), Input());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), c.want);
  }
  // 502 - 100 is 402, which is below 500, so one expected request is enough.
  server_.Expect().Respond(502 - 100, "<html/>", kJSON);
  auto out = h_.Client(&cfg_)->PreSignOBX(Ctx::Background(), Input());
  ASSERT_FALSE(out);
  // The middle of the message is the parser's own wording, so only its start and end are checked.
  EXPECT_EQ(out.error().Text().rfind("zarn: obx pre-sign: parse response: ", 0), 0u);
  EXPECT_TRUE(out.error().Text().ends_with(" status=402 raw=<html/>")) << out.error().Text();
}

// Each refusal is checked by its exact text, and the server has no expectations because no request
// may reach it.
TEST_F(PreSignTest, RefusedBeforeSending) {
  core::CliConfig no_token = cfg_;
  no_token.IDToken = "  ";
  EXPECT_EQ(h_.Client(&no_token)->PreSignOBX(Ctx::Background(), Input()).error().Text(),
            "zarn: obx pre-sign requires SSO login (IDToken)");
  auto in = Input();
  in.Method = " ";
  EXPECT_EQ(h_.Client(&cfg_)->PreSignOBX(Ctx::Background(), in).error().Text(),
            "zarn: obx pre-sign: Method is required");
  in = Input();
  // The input was made anew before this line: with the blank Method still in it, the check on
  // Method would answer first.
  in.TargetURL = "";
  EXPECT_EQ(h_.Client(&cfg_)->PreSignOBX(Ctx::Background(), in).error().Text(),
            "zarn: obx pre-sign: TargetURL is required");
  EXPECT_TRUE(server_.Requests().empty());
}

// With no keys to sign with, the three probes must each report a failure of their own, and none
// may stop the others.
TEST(ProbeTest, WithoutCredentialsEveryProbeFailsInOrder) {
  // The SDK must find no keys of its own either; it reads the process's
  // environment.
  testutil::TempDir home;
  testutil::ScopedEnv env;
  env.Set("HOME", home.Path().c_str());
  for (const char* n : {"HALVSTACK_ACCESS_KEY_ID", "HALVSTACK_SECRET_ACCESS_KEY", "HALVSTACK_PROFILE"}) {
    env.Set(n, nullptr);
  }
  core::CliConfig nothing;
  // The client takes its home directory from this Env and the SDK from the process, so both are
  // pointed at the empty one.
  Env run_env;
  run_env.home = home.Path();
  auto client = NewZarnClient(&nothing, run_env, {[](BaseClient& b) {
                                b.track = [](const core::CliConfig*, std::string_view, const evtra::EventProps&) {};
                              }});
  ASSERT_TRUE(client);
  auto results = (*client)->Probe(Ctx::Background());
  // The probes run at once, yet the results keep the order of the table in Probe, which the
  // indexes below rely on.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Name, "Foundation models");
  EXPECT_EQ(results[1].Name, "API key management");
  EXPECT_EQ(results[2].Name, "Endpoints");
  for (const auto& r : results) {
    EXPECT_FALSE(r.OK) << r.Name;
    EXPECT_FALSE(r.Detail.empty());
  }
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with" and
  // npos means "does not".
  EXPECT_EQ(results[0].Detail.rfind("zarn: ListFoundationModels: ", 0), 0u) << results[0].Detail;
  EXPECT_EQ(results[1].Detail.rfind("zarn: ListApiKeys: ", 0), 0u) << results[1].Detail;
  EXPECT_EQ(results[2].Detail.rfind("zarn: ", 0), std::string::npos) << "no prefix on the endpoint probe";
  EXPECT_NE(results[2].Detail.find("EmptyStaticCreds"), std::string::npos) << results[2].Detail;
}

// The expectations are told apart by Action, as the three requests run in parallel and may arrive
// in any order.
TEST(ProbeTest, CountsFromTheGateway) {
  fake::FakeServer server;
  server.Expect().Query("Action", "ListFoundationModels").Body(R"({"PageSize":1})")
      .Respond(200, R"({"Result":{"Items":[{"Name":"m"}]}})", kJSON);
  // The probe passes only the two page members. ProjectName is added on the way, as
  // StampProjectName does for this listing, even on an account-wide profile.
  server.Expect().Query("Action", "ListApiKeys").Body(R"({"PageNumber":1,"PageSize":1,"ProjectName":"default"})")
      .Respond(200, R"({"Result":{"TotalCount":4}})", kJSON);
  // TotalCount is read as an integer, so a string must fail the decoding and not pass as a count
  // of 0.
  server.Expect().Query("Action", "ListEndpoints").Body(R"({"PageNumber":1,"PageSize":1})")
      .Respond(200, R"({"Result":{"TotalCount":"many"}})", kJSON);
  Harness h;
  h.env.vars["ZARN_OPENKEL_HOST"] = server.BaseURL();
  core::CliConfig cfg = SignedInConfig();
  auto results = h.Client(&cfg)->Probe(Ctx::Background());
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].OK);
  EXPECT_EQ(results[0].Detail, "1 model(s) accessible");
  EXPECT_TRUE(results[1].OK);
  EXPECT_EQ(results[1].Detail, "4 key(s) found");
  EXPECT_FALSE(results[2].OK) << "a count of the wrong type fails the probe";
}

// What is asked is whether the key was accepted, not whether the request worked: a 400 or a 429
// still counts as a yes, while a 404 does so only with the code for an unknown model.
TEST(RuntimeProbeTest, StatusDecidesWhetherTheKeyWasAccepted) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string detail;
  } cases[] = {
      {404, R"({"error":{"code":"InvalidEndpointOrModel.NotFound","message":"no model"}})", true,
       "HTTP 404 InvalidEndpointOrModel.NotFound"},
      {404, R"({"error":{"code":"NotFound"}})", false, "runtime probe failed: HTTP 404 NotFound"},
      {401, R"({"error":{"code":"AuthenticationError","message":"bad key"}})", false,
       "runtime auth failed: HTTP 401 AuthenticationError"},
      {403, "", false, "runtime auth failed: HTTP 403"},
      {400, R"({"error":{"message":"bad input Request id: 123"}})", true, "HTTP 400 bad input"},
      {429, "slow   down\n now", true, "HTTP 429 slow down now"},
      {200, "{}", true, "HTTP 200 {}"},
      {418, "teapot", false, "runtime probe failed: HTTP 418 teapot"},
  };
  for (const auto& c : cases) {
    fake::FakeServer server;
    server.Expect()
        .Method("POST")
        .Path("/api/v3/embeddings")
        .Header("Authorization", "Bearer key-123")
        .Body(R"({"model":"zarncli-status-probe","input":["ping"]})")
        .Respond(c.status, c.body, kJSON);
    Harness h;
    core::CliConfig cfg;
    // The spaces around the key and the slash after "/api/v3" are there on purpose: the expected
    // header and path hold neither.
    cfg.APIKey = " key-123 ";
    cfg.BaseURL = server.BaseURL() + "/api/v3/";
    auto [ok, detail] = h.Client(&cfg)->ProbeAPIKeyConnectivity(Ctx::Background());
    EXPECT_EQ(ok, c.ok) << c.status << " " << c.body;
    EXPECT_EQ(detail, c.detail);
  }
}

// A blank key counts as none, and the answer comes before a URL is even worked out.
TEST(RuntimeProbeTest, NoKeyNoRequest) {
  Harness h;
  core::CliConfig cfg;
  cfg.APIKey = "  ";
  auto [ok, detail] = h.Client(&cfg)->ProbeAPIKeyConnectivity(Ctx::Background());
  EXPECT_FALSE(ok);
  EXPECT_EQ(detail, "runtime API key not configured");
}

}  // namespace
}  // namespace zarn::apiclient
