// The gateway and identity roads against a fake server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "internal/apiclient/client.h"
#include "internal/apiclient/testing_test_util.h"
#include "internal/apis/errors.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/halv_signature.h"

namespace zarn::apiclient {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::SignedInConfig;

constexpr const char* kGatewayHost = "zarn.cn-beijing.gw.halvex.example";
using testing::kJSON;

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ZARNCLI_GATEWAY_DOMAIN", "ZARNCLI_OPENAPI_HOST", "ZARNCLI_IAM_HOST", "ZARN_IAM_HOST"}) {
      SetVar(v, nullptr);
    }
    SetVar("ZARN_OPENKEL_HOST", (server_.BaseURL() + "/").c_str());
    cfg_ = SignedInConfig();
  }

  std::shared_ptr<ZarnClient> Client() { return h_.Client(&cfg_); }
  // Sets a variable of the run's environment (null: removes it).
  void SetVar(const std::string& name, const char* value) {
    if (value) {
      h_.env.vars[name] = value;
    } else {
      h_.env.vars.erase(name);
    }
  }

  fake::FakeServer server_;
  Harness h_;
  core::CliConfig cfg_;
};

TEST_F(GatewayTest, SignedRequestNamesTheStandardHost) {
  server_.Expect()
      .Method("POST")
      .Path("/")
      .Query("Action", "GetAssetQuota")
      .Query("Version", "2024-01-01")
      .Respond(200, R"({"ResponseMetadata":{"RequestId":"r1"},"Result":{"quota":{"tier":"free"}}})", kJSON);
  auto client = Client();
  auto r = client->Invoke(Ctx::Background(), apis::Road::kZarnAction, "GetAssetQuota", json::object());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["Result"]["quota"]["tier"], "free");

  auto req = server_.Requests().at(0);
  EXPECT_EQ(req.target, "/?Action=GetAssetQuota&Version=2024-01-01");
  EXPECT_EQ(req.body, R"({"ProjectName":"default"})");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("X-Security-Token"), "STSunittoken");
  EXPECT_EQ(req.Header("User-Agent"), UserAgent());
  auto check = fixtures::VerifyHalvSignature(req, "SKunitsecret", kGatewayHost);
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_EQ(check.access_key, "AKLTunit");
  EXPECT_EQ(check.region, "cn-beijing");
  EXPECT_EQ(check.service, "zarn");
  EXPECT_EQ(h_.sts_keys, (std::vector<std::string>{"halv-2100000001"}));
  EXPECT_TRUE(h_.events.empty());
  EXPECT_TRUE(h_.trace.str().empty()) << "no traces without --debug";
}

TEST_F(GatewayTest, StagingSignsForTheStagingServiceAndTellsTheConsole) {
  cfg_.Env = "stg";
  cfg_.Region = "cn-shanghai";
  server_.Expect().Query("Action", "OpenGetSampleCode").Respond(200, R"({"Result":{}})", kJSON);
  server_.Expect().Query("Action", "ListEndpoints").Respond(200, R"({"Result":{}})", kJSON);
  auto client = Client();
  ASSERT_TRUE(client->DoAction(Ctx::Background(), "OpenGetSampleCode", json::object()));
  ASSERT_TRUE(client->DoAction(Ctx::Background(), "ListEndpoints", json::object()));
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("x-zarnbff-env"), "bfftest");
  EXPECT_FALSE(reqs[1].HasHeader("x-zarnbff-env"));
  auto check = fixtures::VerifyHalvSignature(reqs[0], "SKunitsecret", "zarn-stg.cn-shanghai.gw.halvex.example");
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_EQ(check.service, "zarn_stg");
  EXPECT_EQ(check.region, "cn-shanghai");
}

TEST_F(GatewayTest, OtherServicesGoToTheOpenAPIHost) {
  server_.Expect().Query("Action", "QueryRange").Query("Version", "2021-03-03").Respond(200, "{}", kJSON);
  auto client = Client();
  ASSERT_TRUE(client->DoAction(Ctx::Background(), "QueryRange", json::object()));
  auto check = fixtures::VerifyHalvSignature(server_.Requests().at(0), "SKunitsecret", "open.halvex.example");
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_EQ(check.service, "mtw");
}

TEST_F(GatewayTest, PlatformErrorInTheEnvelope) {
  server_.Expect().Respond(
      200, R"({"ResponseMetadata":{"RequestId":"req-9","Error":{"Code":"QuotaExceeded","Message":"too many"}}})",
      kJSON);
  auto client = Client();
  auto r = client->Invoke(Ctx::Background(), apis::Road::kZarnAction, "GetAssetQuota", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "zarn: GetAssetQuota: zarn: API error: too many");
  const auto* e = apis::AsResponseMetadataError(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Transport, "zarn");
  EXPECT_EQ(e->Code, "QuotaExceeded");
  EXPECT_EQ(e->Message, "too many");
  EXPECT_EQ(e->RequestID, "req-9");
  EXPECT_EQ(e->StatusCode, 0);
  EXPECT_EQ(e->RawResponse,
            R"({"ResponseMetadata":{"RequestId":"req-9","Error":{"Code":"QuotaExceeded","Message":"too many"}}})");
  ASSERT_EQ(h_.events.size(), 1u);
  EXPECT_EQ(h_.events[0].props.Extra.at("target"), "GetAssetQuota");
}

TEST_F(GatewayTest, ErrorStatusWithoutErrorBody) {
  server_.Expect().Times(2).Respond(502, R"({"ResponseMetadata":{"RequestId":"x"}})", kJSON);
  auto client = Client();
  auto r = client->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_FALSE(r);
  const auto* e = apis::AsResponseMetadataError(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "UnexpectedStatus");
  EXPECT_EQ(e->StatusCode, 502);
  EXPECT_EQ(e->ContentType, "application/json");
  EXPECT_EQ(e->RawResponse, R"({"ResponseMetadata":{"RequestId":"x"}})");
  EXPECT_EQ(e->Message, "upstream zarn returned HTTP 502 without ResponseMetadata.Error");
  EXPECT_EQ(server_.Requests().size(), 2u) << "a 5xx is tried twice";
}

// An error answer over the read limit is cut there: the platform's code and
// message still come through as far as they came before the cut; a message
// cut off says the body was cut, names the status and quotes its start.
TEST_F(GatewayTest, AnErrorBodyCutAtTheLimitKeepsWhatCameBeforeTheCut) {
  const std::string pad(size_t{2} << 20, 'x');
  struct Case {
    std::string body;
    std::string code, message, request_id;
  } cases[] = {
      {R"({"ResponseMetadata":{"RequestId":"rq-1","Error":{"Code":"InvalidParameter","Message":"bad \"name\""}},)"
       R"("Result":{"Detail":")" + pad + R"("}})",
       "InvalidParameter", "bad \"name\"", "rq-1"},
      {R"({"ResponseMetadata":{"RequestId":"rq-2","Error":{"Code":"InvalidParameter","Message":")" + pad + R"("}}})",
       "InvalidParameter",
       "upstream zarn returned HTTP 400 with an error body cut at 1048576 bytes", "rq-2"},
      {R"({"Result":{"Detail":")" + pad + R"("},"ResponseMetadata":{"Error":{"Code":"Late"}}})", "",
       "upstream zarn returned HTTP 400 with an error body cut at 1048576 bytes", ""},
  };
  for (const auto& c : cases) {
    server_.Expect().Respond(400, c.body, kJSON);
    auto r = Client()->DoAction(Ctx::Background(), "ListEndpoints", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text().find("parse response"), std::string::npos) << r.error().Text().substr(0, 200);
    const auto* e = apis::AsResponseMetadataError(r.error());
    ASSERT_NE(e, nullptr) << r.error().Text().substr(0, 200);
    EXPECT_EQ(e->Code, c.code.empty() ? "UnexpectedStatus" : c.code);
    EXPECT_TRUE(e->Message.starts_with(c.message)) << e->Message.substr(0, 300);
    if (c.message.starts_with("upstream")) {
      EXPECT_TRUE(e->Message.starts_with(c.message + "\n" + c.body.substr(0, 100))) << e->Message.substr(0, 300);
      EXPECT_LE(e->Message.size(), size_t{512});
    } else {
      EXPECT_EQ(e->Message, c.message);
    }
    EXPECT_EQ(e->RequestID, c.request_id);
    EXPECT_EQ(e->StatusCode, 400);
    EXPECT_LE(e->RawResponse.size(), size_t{4096});
  }
}

TEST_F(GatewayTest, AnswersThatAreNotJSONObjects) {
  struct Case {
    int status;
    std::string body;
    std::string want_prefix;
  } cases[] = {
      {200, "<html>oops</html>", "zarn: ListEndpoints: zarn: parse response: "},
      {200, "", "zarn: ListEndpoints: zarn: parse response: "},
      {200, "[1,2]", "zarn: ListEndpoints: zarn: parse response: "},
  };
  for (const auto& c : cases) {
    server_.Expect().Respond(c.status, c.body, {{"Content-Type", "text/html"}});
    auto client = Client();
    auto r = client->DoAction(Ctx::Background(), "ListEndpoints", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text().rfind(c.want_prefix, 0), 0u) << r.error().Text();
    EXPECT_TRUE(r.error().Text().ends_with("\n" + c.body)) << r.error().Text();
  }
}

// An answer sent in chunks, with no length declared, is read to the limit
// and no further: the rest is never asked of the server. (The time bound is
// raised: a loaded machine can take more than 10 s to move 64 MiB through a
// sanitized client and server.)
TEST_F(GatewayTest, AnAnswerPastTheLimitIsReadOnlyToIt) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Shared with the server, which can still ask for a piece after the test
  // body has ended.
  auto served = std::make_shared<std::atomic<int>>(0);
  fake::Reply streamed;
  const std::string head = R"({"Result":")";
  std::string piece(kMiB, 'a');
  piece.replace(0, head.size(), head);
  constexpr int kPieces = 128;
  for (int i = 0; i < kPieces; ++i) {
    streamed.chunks.push_back({.data = piece, .before = [served] { ++*served; }});
    piece.assign(kMiB, 'a');
  }
  server_.Expect().Answer(std::move(streamed));
  auto options = h_.Options();
  options.push_back([](BaseClient& b) { b.timeout = std::chrono::minutes(5); });
  auto client = NewZarnClient(&cfg_, h_.env, options);
  ASSERT_TRUE(client) << client.error().Text();
  auto r = (*client)->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().ends_with("answer exceeds 67108864 bytes")) << r.error().Text();
  // 64 pieces and what the connection's buffers took (up to tens of MiB on
  // loopback), but never the last.
  EXPECT_LT(served->load(), kPieces);
}

TEST_F(GatewayTest, NullAnswerIsAnEmptyObject) {
  server_.Expect().Respond(200, "null", kJSON);
  auto r = Client()->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::object());
}

TEST_F(GatewayTest, NoSessionCredentials) {
  h_.sts_error = Error::New("no STS credentials found");
  auto r = Client()->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "zarn: ListEndpoints: zarn: ListEndpoints requires Halv SSO STS, please run `zarncli auth login "
            "halv-sso`: no STS credentials found");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(GatewayTest, OverrideMayUsePlainHTTPOnlyOnThisMachine) {
  SetVar("ZARN_OPENKEL_HOST", "http://gateway.example.net");
  auto r = Client()->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("ZARN_OPENKEL_HOST: plain http is only allowed for a loopback host"),
            std::string::npos)
      << r.error().Text();
}

TEST_F(GatewayTest, RegionThatWouldChangeTheHostIsRefused) {
  cfg_.Region = "evil.example/x?";
  auto r = Client()->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("cannot be part of a host name"), std::string::npos);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(GatewayTest, RegionsNameTheGatewayHostOnlyWhenHostSafe) {
  struct Case {
    const char* region;
    const char* host;  // null: refused before any request
  } cases[] = {
      {"cn-shanghai", "zarn.cn-shanghai.gw.halvex.example"},
      {"ap-southeast_1.x", "zarn.ap-southeast_1.x.gw.halvex.example"},
      {".cn", nullptr},
      {"cn.", nullptr},
      {"a..b", nullptr},
      {"a@b", nullptr},
      {"x:1", nullptr},
  };
  for (const auto& c : cases) {
    cfg_.Region = c.region;
    if (c.host) server_.Expect().Respond(200, R"({"Result":{}})", kJSON);
    size_t before = server_.Requests().size();
    auto r = Client()->DoAction(Ctx::Background(), "ListEndpoints", json::object());
    if (!c.host) {
      ASSERT_FALSE(r) << c.region;
      EXPECT_NE(r.error().Text().find("zarn: region " + gofmt::Quote(c.region) + " cannot be part of a host name"),
                std::string::npos)
          << r.error().Text();
      EXPECT_EQ(server_.Requests().size(), before) << c.region;
    } else {
      ASSERT_TRUE(r) << c.region << ": " << r.error().Text();
      EXPECT_EQ(server_.Requests().back().Header("Host"), c.host);
    }
  }
}

TEST_F(GatewayTest, DebugTracesShowURLAndBodiesWithSecretsMasked) {
  cfg_.Debug = true;
  server_.Expect().Respond(200, R"({"Result":{"ApiKey":"zz-abcdefghij","Name":"k"}})", kJSON);
  auto r = Client()->Invoke(Ctx::Background(), apis::Road::kZarnAction, "OpenGetApiKeySID", {{"ApiKey", "ak-1234567890"}});
  ASSERT_TRUE(r);
  const std::string url = server_.BaseURL() + "/?Action=OpenGetApiKeySID&Version=2024-01-01";
  EXPECT_EQ(h_.trace.str(), "[debug] openkel request " + url + "\n" +
                                R"({"ApiKey":"ak-******7890","ProjectName":"default"})" + "\n" +
                                "[debug] openkel response " + url + " status=200\n" +
                                R"({"Result":{"ApiKey":"zz-******ghij","Name":"k"}})" + "\n");
  EXPECT_EQ(h_.trace.str().find("STSunittoken"), std::string::npos);
  EXPECT_EQ(h_.trace.str().find("Signature"), std::string::npos);
}

TEST_F(GatewayTest, PasswordOfTheOverrideNeverReachesTracesOrRefusals) {
  cfg_.Debug = true;
  const std::string host_port = server_.BaseURL().substr(std::string("http://").size());
  SetVar("ZARN_OPENKEL_HOST", ("http://user:s3cret@" + host_port + "/").c_str());
  server_.Expect().Respond(200, R"({"Result":{}})", kJSON);
  ASSERT_TRUE(Client()->Invoke(Ctx::Background(), apis::Road::kZarnAction, "ListEndpoints", json::object()));
  const std::string url = server_.BaseURL() + "/?Action=ListEndpoints&Version=2024-01-01";
  EXPECT_NE(h_.trace.str().find("[debug] openkel request " + url + "\n"), std::string::npos) << h_.trace.str();
  EXPECT_NE(h_.trace.str().find("[debug] openkel response " + url + " status=200\n"), std::string::npos);
  EXPECT_EQ(h_.trace.str().find("s3cret"), std::string::npos) << h_.trace.str();

  SetVar("ZARN_OPENKEL_HOST", "http://user:s3cret@gateway.example.net");
  auto r = Client()->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("ZARN_OPENKEL_HOST: plain http is only allowed for a loopback host, got "
                                  "\"http://gateway.example.net\""),
            std::string::npos)
      << r.error().Text();
  EXPECT_EQ(r.error().Text().find("s3cret"), std::string::npos);
}

TEST_F(GatewayTest, DebugTraceOfAPlatformErrorAndNoneForUndecodableAnswers) {
  cfg_.Debug = true;
  server_.Expect().Respond(400, R"({"ResponseMetadata":{"Error":{"Code":"C","Message":"M"}}})", kJSON);
  server_.Expect().Respond(200, "not json", kJSON);
  auto client = Client();
  ASSERT_FALSE(client->DoAction(Ctx::Background(), "ListEndpoints", json::object()));
  EXPECT_NE(h_.trace.str().find("status=400\n{\"ResponseMetadata\""), std::string::npos) << h_.trace.str();
  h_.trace.str("");
  ASSERT_FALSE(client->DoAction(Ctx::Background(), "ListEndpoints", json::object()));
  EXPECT_NE(h_.trace.str().find("openkel request"), std::string::npos);
  EXPECT_EQ(h_.trace.str().find("openkel response"), std::string::npos);
}

// InvokeText is Invoke with the answer's text kept: a plain answer comes as
// its text, which reads as Invoke's object; any other answer as Invoke's
// object or error, with the same traces and telemetry.
TEST_F(GatewayTest, TextAnswersPassInvokesChecks) {
  struct Case {
    int status;
    std::string body;
    bool debug;
    bool text;  // handed over as text
  } cases[] = {
      {200, R"({"ResponseMetadata":{"RequestId":"r"},"Result":{"ResultType":"matrix","Result":[]}})", false, true},
      {200, R"({"Result":{"ApiKey":"zz-abcdefghij"}})", true, false},
      {200, R"({"ResponseMetadata":{"RequestId":"r","Error":{"Code":"C","Message":"M"}}})", false, false},
      {200, R"({"ResponseMetadata":{"RequestId":"r","Error":{"Code":"C","Message":"M"}}})", true, false},
      {200, R"({"Re\u0073ult":{}})", false, false},
      {200, "null", false, false},
      {200, "[1]", false, false},
      {200, "not json", false, false},
      {404, R"({"Result":{}})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    cfg_.Debug = c.debug;
    auto client = Client();
    server_.Expect().Respond(c.status, c.body, kJSON);
    h_.trace.str("");
    const size_t before = h_.events.size();
    auto object = client->Invoke(Ctx::Background(), apis::Road::kZarnAction, "QueryRange", json::object());
    const std::string object_trace = h_.trace.str();
    const size_t after_object = h_.events.size();

    server_.Expect().Respond(c.status, c.body, kJSON);
    h_.trace.str("");
    auto text = client->InvokeText(Ctx::Background(), apis::Road::kZarnAction, "QueryRange", json::object());
    EXPECT_EQ(h_.trace.str(), object_trace);
    ASSERT_EQ(h_.events.size() - after_object, after_object - before);
    if (after_object > before) {
      EXPECT_EQ(h_.events.back().props.FailReason, h_.events[before].props.FailReason);
    }
    const auto reqs = server_.Requests();
    EXPECT_EQ(reqs[reqs.size() - 1].body, reqs[reqs.size() - 2].body);
    ASSERT_EQ(static_cast<bool>(text), static_cast<bool>(object));
    if (!object) {
      EXPECT_EQ(text.error().Text(), object.error().Text());
      continue;
    }
    EXPECT_EQ(text->Text.has_value(), c.text);
    EXPECT_EQ(text->Text ? jsonx::Parse(*text->Text).value() : text->Object, *object);
  }
}

// The other roads keep no text: InvokeText gives Invoke's object.
TEST_F(GatewayTest, OtherRoadsGiveTheObject) {
  core::CliConfig keys;
  keys.AK = "AK";
  keys.SK = "SK";
  keys.Region = "cn-beijing";
  auto client = h_.Client(&keys);
  ASSERT_TRUE(client && client->HasUniversal());
  auto r = client->InvokeText(Ctx::Background(), apis::Road::kZarnAction, "QueryRange", json::object());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->Text);
  EXPECT_EQ(r->Object, (json{{"Result", json::object()}}));

  auto refused = Client()->InvokeText(Ctx::Background(), apis::Road::kZarnBFFAction, "X", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), Client()->Invoke(Ctx::Background(), apis::Road::kZarnBFFAction, "X", json::object()).error().Text());
  EXPECT_TRUE(server_.Requests().empty());
}

class IdentityRoadTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    SetVar("ZARN_OPENKEL_HOST", nullptr);
    SetVar("ZARN_IAM_HOST", (server_.BaseURL() + "/").c_str());
  }
};

TEST_F(IdentityRoadTest, GetWithSortedScalarQuery) {
  server_.Expect().Method("GET").Respond(200, R"({"Result":{"UserMetadata":[]}})", kJSON);
  auto client = Client();
  auto r = client->Invoke(Ctx::Background(), apis::Road::kHalvIAMAction, "ListUsers",
                          {{"Limit", 10}, {"Query", ""}, {"Enabled", true}, {"Skip", nullptr}});
  ASSERT_TRUE(r) << r.error().Text();
  auto req = server_.Requests().at(0);
  EXPECT_EQ(req.target, "/?Action=ListUsers&Enabled=true&Limit=10&Version=2018-01-01");
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  auto check = fixtures::VerifyHalvSignature(req, "SKunitsecret", "iam.halvex.example");
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_EQ(check.region, "cn-north-1");
  EXPECT_EQ(check.service, "iam");
}

TEST_F(IdentityRoadTest, ListProjectsIsAPostOnTheOpenAPIHost) {
  server_.Expect().Method("POST").Query("Version", "2021-08-01").Respond(200, R"({"Result":{"Total":0}})", kJSON);
  auto client = Client();
  ASSERT_TRUE(client->DoHalvIAMAction(Ctx::Background(), "ListProjects", {{"Limit", 10}}));
  auto req = server_.Requests().at(0);
  EXPECT_EQ(req.body, R"({"Limit":10})");
  EXPECT_EQ(req.Header("Content-Type"), "application/json; charset=utf-8");
  auto check = fixtures::VerifyHalvSignature(req, "SKunitsecret", "open.halvex.example");
  EXPECT_TRUE(check.ok) << check.reason;
}

TEST_F(IdentityRoadTest, NonScalarParametersFailBeforeSending) {
  struct Case {
    json value;
    std::string type;
  } cases[] = {{1.5, "float64"}, {json::array({1}), "[]interface {}"}};
  for (const auto& c : cases) {
    auto r = Client()->DoHalvIAMAction(Ctx::Background(), "ListUsers", {{"Limit", c.value}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "iam: ListUsers param \"Limit\" has unsupported type " + c.type + " (only scalars allowed)");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(IdentityRoadTest, EnvelopeErrorsCarryTheIdentityTransport) {
  server_.Expect().Respond(200, R"({"ResponseMetadata":{"RequestId":"i1","Error":{"Code":"NoPerm","Message":"denied"}}})",
                           kJSON);
  server_.Expect().Respond(403, "{}", kJSON);
  auto client = Client();
  auto r = client->DoHalvIAMAction(Ctx::Background(), "ListUsers", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "iam: API error: denied");
  auto r2 = client->DoHalvIAMAction(Ctx::Background(), "ListUsers", json::object());
  ASSERT_FALSE(r2);
  const auto* e = apis::AsResponseMetadataError(r2.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Transport, "iam");
  EXPECT_EQ(e->Code, "UnexpectedStatus");
  EXPECT_EQ(e->StatusCode, 403);
}

TEST_F(IdentityRoadTest, NoSessionCredentials) {
  h_.sts_error = Error::New("expired");
  auto r = Client()->DoHalvIAMAction(Ctx::Background(), "ListUsers", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "iam: ListUsers requires Halv SSO STS, please run `zarncli auth login halv-sso`: expired");
}

}  // namespace
}  // namespace zarn::apiclient
