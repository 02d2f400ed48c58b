#include "internal/apiclient/client.h"

#include <gtest/gtest.h>

#include "internal/apiclient/testing_test_util.h"
#include "tests/common/scoped_env.h"

namespace zarn::apiclient {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::SignedInConfig;

TEST(StampProjectNameTest, AddsTheProfilesProjectWhereNoneIsGiven) {
  struct Case {
    std::string project, protocol, target;
    json body, want;
  } cases[] = {
      {"p1", "zarn_action", "ListEndpoints", json::object(), {{"ProjectName", "p1"}}},
      {"  p1 ", "zarn_action", "ListEndpoints", json::object(), {{"ProjectName", "p1"}}},
      {"p1", "zarn_action", "ListEndpoints", {{"ProjectName", "mine"}}, {{"ProjectName", "mine"}}},
      {"p1", "zarn_action", "ListEndpoints", {{"ProjectName", "  "}}, {{"ProjectName", "p1"}}},
      {"p1", "zarn_action", "ListEndpoints", {{"ProjectName", nullptr}}, {{"ProjectName", "p1"}}},
      {"p1", "zarn_action", "ListEndpoints", {{"ProjectName", 7}}, {{"ProjectName", "p1"}}},
      {"p1", "zarn_action", "ListEndpoints", {{"projectname", "x"}}, {{"projectname", "x"}, {"ProjectName", "p1"}}},
      {"p1", "zarn_runtime", "CreateResponses", json::object(), json::object()},
      {"p1", "halv_iam_action", "ListProjects", json::object(), json::object()},
      {"p1", "zarn_bff_action", "X", json::object(), {{"ProjectName", "p1"}}},
      {"", "zarn_action", "ListEndpoints", json::object(), json::object()},
      {"__zarn_account_all__", "zarn_action", "ListApiKeys", json::object(), {{"ProjectName", "default"}}},
      {"__zarn_account_all__", "zarn_action", "GetSeatInfo", json::object(), {{"ProjectName", "default"}}},
      {"__zarn_account_all__", "zarn_action", "GetSeatInfo", {{"ProjectName", "p9"}}, {{"ProjectName", "p9"}}},
      {"__zarn_account_all__", "zarn_action", "ListEndpoints", json::object(), json::object()},
  };
  Harness h;
  for (auto& c : cases) {
    core::CliConfig cfg = SignedInConfig();
    cfg.ProjectName = c.project;
    auto client = h.Client(&cfg);
    ASSERT_TRUE(client);
    json body = c.body;
    client->stampProjectName(c.protocol, c.target, body);
    EXPECT_EQ(body, c.want) << c.project << " " << c.protocol << " " << c.target << " " << c.body.dump();
  }
  auto none = h.Client(nullptr);
  json body = json::object();
  none->stampProjectName("zarn_action", "ListEndpoints", body);
  EXPECT_EQ(body, json::object());
}

TEST(InvokeTest, RefusedProtocolsFailAndAreTrackedOnce) {
  struct Case {
    std::string protocol, want;
  } cases[] = {
      {"zarn_bff_action", "zarn: ZarnBFF protocol is not available on the Halvex control plane (use OpenKEL actions)"},
      {"node_bff_action", "zarn: NodeBFF protocol is not available on the Halvex control plane (use OpenKEL actions)"},
      {"Zarn_Action", "zarn: unsupported protocol \"Zarn_Action\""},
      {"", "zarn: unsupported protocol \"\""},
  };
  for (const auto& c : cases) {
    Harness h;
    core::CliConfig cfg = SignedInConfig();
    auto client = h.Client(&cfg);
    auto r = client->Invoke(Ctx::Background(), c.protocol, "GetThing", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].event, "api_request_fail");
    EXPECT_EQ(h.events[0].props.FailReason, c.want);
    EXPECT_GE(h.events[0].props.DurationMs, 0);
    EXPECT_EQ(h.events[0].props.Extra, (std::map<std::string, std::string>{{"protocol", c.protocol},
                                                                            {"target", "GetThing"}}));
  }
}

TEST(InvokeTest, DataPlaneRoadIsNamedAsMissing) {
  Harness h;
  core::CliConfig cfg = SignedInConfig();
  auto client = h.Client(&cfg);
  auto r = client->Invoke(Ctx::Background(), "zarn_runtime", "CreateResponses", json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("data-plane road is not available"), std::string::npos) << r.error().Text();
  EXPECT_EQ(h.events.size(), 1u);

  Error err = client->InvokeStreamIter(Ctx::Background(), "zarn_runtime", "CreateResponsesStream", json::object(),
                                       [](const apis::StreamEvent&) { return Error(); });
  EXPECT_NE(err.Text().find("data-plane road is not available"), std::string::npos);
  EXPECT_EQ(h.events.size(), 2u);
}

TEST(InvokeStreamTest, OnlyTheDataPlaneStreams) {
  Harness h;
  core::CliConfig cfg = SignedInConfig();
  auto client = h.Client(&cfg);
  Error err = client->InvokeStreamIter(Ctx::Background(), "zarn_action", "ListEndpoints", json::object(), {});
  EXPECT_EQ(err.Text(), "zarn: unsupported streaming protocol \"zarn_action\"");
  auto [events, err2] = client->InvokeStream(Ctx::Background(), "halv_iam_action", "ListUsers", json::object());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(err2.Text(), "zarn: unsupported streaming protocol \"halv_iam_action\"");
  EXPECT_EQ(h.events.size(), 2u);
}

TEST(InvokeStreamTest, CallbackErrorsComeBackAsTheCallbackReturnedThem) {
  const Error sentinel = Error::New("stop here");
  int calls = 0;
  apis::StreamCallback cb = [&](const apis::StreamEvent&) -> Error { return ++calls == 2 ? sentinel : Error(); };
  apis::StreamCallback wrapped = wrapStreamCallback(cb);
  EXPECT_FALSE(wrapped({"", "{}"}));
  Error err = wrapped({"", "{}"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "stop here");
  // Whatever a road wraps around it, the callback's own error is found again.
  Error road = Wrap("zarn runtime: stream", err);
  EXPECT_TRUE(streamCallbackErrorIn(road).SameAs(sentinel));
  EXPECT_FALSE(streamCallbackErrorIn(Error::New("zarn runtime: stream broke")));
  apis::StreamCallback none;
  EXPECT_FALSE(wrapStreamCallback(none)({"", "{}"}));
}

TEST(NewZarnClientTest, AccessKeyRoadOnlyForLongLivedKeys) {
  struct Case {
    std::string name;
    core::CliConfig cfg;
    bool want_universal;
  };
  core::CliConfig aksk;
  aksk.AK = "AK";
  aksk.SK = "SK";
  core::CliConfig apikey;
  apikey.APIKey = "key";
  core::CliConfig sso = SignedInConfig();
  core::CliConfig sso_and_aksk = SignedInConfig();
  sso_and_aksk.AK = "AK";
  sso_and_aksk.SK = "SK";
  core::CliConfig sts;
  sts.HalvControlPlaneSTS = true;
  core::CliConfig quenloft = aksk;
  quenloft.Quenloft = true;
  core::CliConfig nothing;
  std::vector<Case> cases = {
      {"aksk", aksk, true},       {"apikey", apikey, false}, {"sso", sso, false}, {"sso+aksk", sso_and_aksk, false},
      {"sts", sts, false},        {"quenloft", quenloft, false}, {"none", nothing, true},
  };
  for (const auto& c : cases) {
    Harness h;
    auto client = h.Client(&c.cfg);
    ASSERT_TRUE(client) << c.name;
    EXPECT_EQ(client->HasUniversal(), c.want_universal) << c.name;
  }
}

TEST(NewZarnClientTest, UniversalClientSettings) {
  Harness h;
  core::CliConfig cfg;
  cfg.AK = "AK";
  cfg.SK = "SK";
  cfg.BaseURL = "https://private.example:8443/api/v3/";
  auto client = h.Client(&cfg);
  ASSERT_EQ(h.universals.size(), 1u);
  const auto& uc = h.universals[0]->made_with;
  EXPECT_EQ(uc.Region, "cn-beijing");
  EXPECT_EQ(uc.AccessKey, "AK");
  EXPECT_EQ(uc.SecretKey, "SK");
  EXPECT_EQ(uc.Endpoint, "private.example:8443");
  EXPECT_EQ(uc.HTTPClient, client->base().http_client);
}

TEST(NewZarnClientTest, SessionFailureEndsConstruction) {
  core::CliConfig cfg;
  cfg.AK = "AK";
  cfg.SK = "SK";
  auto c = NewZarnClient(&cfg, {[](BaseClient& b) {
                           b.universal = [](const UniversalConfig&) -> Result<std::shared_ptr<UniversalClient>> {
                             return Fail("bad region");
                           };
                         }});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "zarn: create session: bad region");
}

TEST(DoCallTest, AccessKeyRoadRoutesByService) {
  testutil::ScopedEnv env;
  env.Set("ZARNCLI_OPENAPI_HOST", nullptr);
  Harness h;
  core::CliConfig cfg;
  cfg.AK = "AK";
  cfg.SK = "SK";
  cfg.Region = "cn-shanghai";
  auto client = h.Client(&cfg);
  auto r = client->DoAction(Ctx::Background(), "ListEndpoints", {{"PageSize", 1}});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(h.universals.size(), 1u);
  ASSERT_EQ(h.universals[0]->calls.size(), 1u);
  const auto& [req, body] = h.universals[0]->calls[0];
  EXPECT_EQ(req.ServiceName, "zarn");
  EXPECT_EQ(req.Action, "ListEndpoints");
  EXPECT_EQ(req.Version, "2024-01-01");
  EXPECT_EQ(req.HttpMethod, "POST");
  EXPECT_EQ(body, (json{{"PageSize", 1}}));

  // Other services get their own client on the default open-API host, made once.
  ASSERT_TRUE(client->DoAction(Ctx::Background(), "QueryRange", json::object()));
  ASSERT_TRUE(client->DoAction(Ctx::Background(), "ListWorkspaces", json::object()));
  ASSERT_EQ(h.universals.size(), 2u);
  const auto& mtw = *h.universals[1];
  EXPECT_EQ(mtw.made_with.Endpoint, "open.halvex.example");
  EXPECT_EQ(mtw.made_with.Region, "cn-shanghai");
  ASSERT_EQ(mtw.calls.size(), 2u);
  EXPECT_EQ(mtw.calls[0].first.ServiceName, "mtw");
  EXPECT_EQ(mtw.calls[0].first.Version, "2021-03-03");
  EXPECT_EQ(mtw.calls[1].first.Action, "ListWorkspaces");
}

TEST(DoCallTest, OtherServicesNeedBothKeys) {
  Harness h;
  core::CliConfig nothing;
  auto client = h.Client(&nothing);
  auto r = client->DoAction(Ctx::Background(), "ListSplitBillDetail", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "zarn: ListSplitBillDetail: zarn: action requires AK/SK auth (service=billing); current profile has no "
            "AK/SK");
  EXPECT_EQ(h.universals.size(), 1u) << "only the default client was made";
  EXPECT_TRUE(h.universals[0]->calls.empty());
}

TEST(DoActionTest, MissingAnswerBecomesAnEmptyObject) {
  Harness h;
  core::CliConfig cfg;
  cfg.AK = "AK";
  cfg.SK = "SK";
  auto client = h.Client(&cfg);
  h.universals[0]->answer = nullptr;
  auto r = client->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::object());
}

TEST(CustomBaseURLTest, OnlyNonDefaultURLsCount) {
  struct Case {
    std::string base_url, want_url, want_host;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {core::DefaultBaseURL(), "", ""},
      {core::DefaultBaseURL() + "/", "", ""},
      {"https://private.example/api/v3/", "https://private.example/api/v3", "private.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"private.example/api", "private.example/api", "private.example/api"},
  };
  for (const auto& c : cases) {
    core::CliConfig cfg;
    cfg.BaseURL = c.base_url;
    EXPECT_EQ(customBaseURL(&cfg), c.want_url) << c.base_url;
    EXPECT_EQ(customEndpointHost(&cfg), c.want_host) << c.base_url;
  }
  EXPECT_EQ(customBaseURL(nullptr), "");
}

TEST(ResolveRuntimeBaseURLTest, FollowsTypeAndRegion) {
  core::CliConfig cfg;
  cfg.BaseURL = core::DefaultBaseURL();
  cfg.Region = "cn-shanghai";
  cfg.Type = "platform";
  EXPECT_EQ(resolveRuntimeBaseURL(&cfg), core::DeriveBaseURL("platform", "cn-shanghai"));
  cfg.Type = "";
  EXPECT_EQ(resolveRuntimeBaseURL(&cfg), core::DefaultBaseURL());
  cfg.BaseURL = "https://mine.example/v3/";
  EXPECT_EQ(resolveRuntimeBaseURL(&cfg), "https://mine.example/v3/");
  EXPECT_EQ(resolveRuntimeBaseURL(nullptr), core::DefaultBaseURL());
}

TEST(IamScalarToStringTest, ScalarsOnly) {
  struct Case {
    json value;
    std::string text;
    bool ok;
  } cases[] = {
      {"abc", "abc", true}, {"", "", true},       {true, "true", true},       {false, "false", true},
      {10, "10", true},     {-3, "-3", true},     {json(10.0), "10", true},   {1.5, "", false},
      {json::array({1}), "", false},              {json::object(), "", false},
      {json(uint64_t{18446744073709551615u}), "18446744073709551615", true},
  };
  for (const auto& c : cases) {
    auto [text, ok] = iamScalarToString(c.value);
    EXPECT_EQ(ok, c.ok) << c.value.dump();
    EXPECT_EQ(text, c.text) << c.value.dump();
  }
}

TEST(MaskTest, SecretsKeepOnlyTheirEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"abcd", "****"},
      {"abcde", "a***e"},
      {"abcdefgh", "a******h"},
      {"abcdefghi", "abc**fghi"},
      {"sk-0123456789abcdef", "sk-************cdef"},
      {"ключ-секрет-ключ", "клю*********ключ"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecret(c.in), c.want) << c.in;
}

TEST(MaskTest, CredentialNamesOfEveryRoadAtAnyDepth) {
  json in = {
      {"Password", "hunter2-password"},
      {"Result",
       {{"Credentials",
         {{{"AccessKeySecret", "aks-0123456789"}, {"secret_access_key", "sak-0123456789"}, {"Id", "AKID"}}}},
        {"OAuth", {{"client_secret", "cs-0123456789"}, {"refresh_token", "rt-0123456789"}}},
        {"Nested", {{"Deeper", {{"PASSWORD", "p4ss"}, {"RefreshToken", "rt-abcdefghij"}}}}}}},
  };
  json got = maskTraceValue(in);
  EXPECT_EQ(got["Password"], "hun*********word");
  EXPECT_EQ(got["Result"]["Credentials"][0]["AccessKeySecret"], "aks*******6789");
  EXPECT_EQ(got["Result"]["Credentials"][0]["secret_access_key"], "sak*******6789");
  EXPECT_EQ(got["Result"]["Credentials"][0]["Id"], "AKID");
  EXPECT_EQ(got["Result"]["OAuth"]["client_secret"], "cs-******6789");
  EXPECT_EQ(got["Result"]["OAuth"]["refresh_token"], "rt-******6789");
  EXPECT_EQ(got["Result"]["Nested"]["Deeper"]["PASSWORD"], "****");
  EXPECT_EQ(got["Result"]["Nested"]["Deeper"]["RefreshToken"], "rt-******ghij");
}

TEST(MaskTest, TraceValuesAtAnyDepth) {
  json in = {
      {"ApiKey", "ak-1234567890"},
      {"Result",
       {{"Items", {{{"apikey", "zz-abcdefghij"}, {"Name", "k1"}}}},
        {"SessionToken", "tok-abcdefgh"},
        {"secret_key", "s3cr3t-value"},
        {"X-Security-Token", "abc"},
        {"Count", 3},
        {"Key", 42},
        {"Header", {{"Authorization", {"Bearer abcdefghijkl"}}, {"Accept", {"*/*"}}}},
        {"DownloadURL", "https://obx.example/a.png?X-Signature=abc&X-Date=1"},
        {"Page", "https://docs.example/a?page=2"}}},
  };
  json got = maskTraceValue(in);
  EXPECT_EQ(got["ApiKey"], "ak-******7890");
  EXPECT_EQ(got["Result"]["Items"][0]["apikey"], "zz-******ghij");
  EXPECT_EQ(got["Result"]["Items"][0]["Name"], "k1");
  EXPECT_EQ(got["Result"]["SessionToken"], "tok*****efgh");
  EXPECT_EQ(got["Result"]["secret_key"], "s3c*****alue");
  EXPECT_EQ(got["Result"]["X-Security-Token"], "***");
  EXPECT_EQ(got["Result"]["Count"], 3);
  EXPECT_EQ(got["Result"]["Key"], 42);
  EXPECT_EQ(got["Result"]["Header"]["Authorization"][0], "Bea************ijkl");
  EXPECT_EQ(got["Result"]["Header"]["Accept"][0], "*/*");
  EXPECT_EQ(got["Result"]["DownloadURL"], "https://obx.example/a.png");
  EXPECT_EQ(got["Result"]["Page"], "https://docs.example/a?page=2");
}

}  // namespace
}  // namespace zarn::apiclient
