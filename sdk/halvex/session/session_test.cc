/*
 * Builds sessions from a controlled environment and a temporary home directory, then checks the
 * credentials, region, endpoints, proxy, CA bundle, handlers and configuration dump that result.
 * Files and variables that shape a session must be in place before NewSession or
 * NewSessionWithOptions runs, whereas the proxy variables also take effect when set later, before
 * ClientConfig. Failures surface at different stages: a broken shared, endpoint or CA file stops
 * the session, a malformed proxy stops ClientConfig, and absent credentials show up at
 * Credentials->Get().
 */
#include "sdk/halvex/session/session.h"

#include <gtest/gtest.h>

#include "sdk/halvex/corehandlers/handlers.h"
#include "sdk/halvex/endpoints/endpoints.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/halvexutil/endpoint.h"
#include "sdk/internal/httpxclient/httpxclient.h"
#include "tests/sdktest/sdktest.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"

namespace halvex::session {
namespace {

using zarn::testutil::ScopedEnv;
using zarn::testutil::TempDir;

// Isolates each test from the machine it runs on. A test starts with no SDK or proxy variable set
// and an empty home, so every setting it sees is one it made itself or a built-in default.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HALVSTACK_SDK_LOAD_CONFIG", "HALVSTACK_ACCESS_KEY_ID", "HALVSTACK_ACCESS_KEY",
                          "HALVSTACK_SECRET_ACCESS_KEY", "HALVSTACK_SECRET_KEY", "HALVSTACK_SESSION_TOKEN",
                          "HALVSTACK_REGION", "HALVSTACK_DEFAULT_REGION", "HALVSTACK_PROFILE",
                          "HALVSTACK_DEFAULT_PROFILE", "HALVSTACK_SHARED_CREDENTIALS_FILE", "HALVSTACK_CONFIG_FILE",
                          "HALVSTACK_CA_BUNDLE", "HALVSTACK_ENABLE_ENDPOINT_CONFIG_STATE",
                          "HALVSTACK_ENDPOINT_CONFIG_PATH", "HALV_BOOTSTRAP_REGION_LIST_CONF", "HALV_ENABLE_DUALSTACK",
                          "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
      // The proxy names are cleared in both spellings, because a proxy configured on the machine
      // could otherwise reroute the requests below or make ClientConfig fail.
      env_.Set(n, nullptr);
    }
    // The default paths of the shared files hang off HOME, so a file written to .halvex/ under
    // home_ is found without setting any path variable.
    env_.Set("HOME", home_.Path().c_str());
  }
  ScopedEnv env_;
  TempDir home_;
};

TEST_F(SessionTest, GivenCredentialsAreNotResolvedAndABadFileIsTolerated) {
  // The quoted value is never closed, so the INI parser rejects the file. Both halves of the test
  // read this same file; only the presence of credentials in the configuration differs.
  home_.WriteFile(".halvex/credentials", "[default]\nk = \"unterminated\n");
  Config cfg;
  cfg.WithAkSk("AK", "SK");
  auto s = NewSession({cfg});
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ((*s)->Config->Credentials->Get()->AccessKeyID, "AK");

  // Without credentials at hand the same file stops the session, naming it.
  auto bad = NewSession();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(halvexerr::Code(bad.error()), "SharedConfigLoadError");
  EXPECT_NE(bad.error().Text().find(home_.Join(".halvex/credentials")), std::string::npos) << bad.error().Text();
}

TEST_F(SessionTest, CredentialSources) {
  env_.Set("HALVSTACK_ACCESS_KEY_ID", "EAK");
  env_.Set("HALVSTACK_SECRET_ACCESS_KEY", "ESK");
  auto s = NewSession();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // The provider name proves where the pair came from: envConfigLoad stamps it on credentials
  // taken from the variables.
  auto v = (*s)->Config->Credentials->Get();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->AccessKeyID, "EAK");
  EXPECT_EQ(v->ProviderName, "EnvConfigCredentials");

  // The secret is still set, but half a pair counts as none, so the environment no longer supplies
  // credentials. The home holds no shared files either, a case in which loadSharedConfig gives
  // empty settings instead of reporting the profile "nowhere" as absent. The session is therefore
  // built, and the error waits until Get() is called.
  env_.Set("HALVSTACK_ACCESS_KEY_ID", nullptr);
  env_.Set("HALVSTACK_PROFILE", "nowhere");
  auto none = NewSession();
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  auto failed = (*none)->Config->Credentials->Get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(halvexerr::Code(failed.error()), "NoCredentialProviders");
}

TEST_F(SessionTest, ProfileFromTheSharedFiles) {
  // The two files spell the section differently on purpose: setFromIniFile looks for "work" first
  // and then for "profile work", so both contribute to one profile.
  home_.WriteFile(".halvex/config", "[profile work]\nregion = cn-work\n");
  home_.WriteFile(".halvex/credentials", "[work]\nhalvex_access_key_id = WAK\nhalvex_secret_access_key = WSK\n");
  Options opts;
  opts.Profile = "work";
  // The region key is read only when loadSharedConfig gets extra_keys, hence the shared
  // configuration is switched on here. The key pair would be read without it.
  opts.SharedConfigMode = SharedConfigState::SharedConfigOn;
  auto s = NewSessionWithOptions(opts);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(StringValue((*s)->Config->Region), "cn-work");
  EXPECT_EQ((*s)->Config->Credentials->Get()->AccessKeyID, "WAK");
}

TEST_F(SessionTest, ClientConfigEndpoints) {
  Config cfg;
  cfg.WithAkSk("AK", "SK").WithRegion("cn-beijing");
  auto s = NewSession({cfg});
  ASSERT_TRUE(s.has_value());
  auto cc = (*s)->ClientConfig("zarn");
  ASSERT_TRUE(cc.has_value()) << cc.error().Text();
  EXPECT_EQ(cc->Endpoint, "https://" + halvexutil::DefaultOpenAPIHost());
  EXPECT_EQ(cc->SigningRegion, "cn-beijing");
  EXPECT_EQ(cc->SigningName, "");

  Config given;
  given.WithEndpoint("api.example:8443");
  cc = (*s)->ClientConfig("zarn", {given});
  EXPECT_EQ(cc->Endpoint, "https://api.example:8443");
  Config plain;
  plain.WithEndpoint("api.example").WithDisableSSL(true);
  cc = (*s)->ClientConfig("zarn", {plain});
  EXPECT_EQ(cc->Endpoint, "http://api.example");
  EXPECT_FALSE((*s)->Config->Endpoint) << "client configurations work on a copy";
}

TEST_F(SessionTest, EndpointFile) {
  // Only the state variable is set, not the path variable, so the session has to find the file at
  // its default place under HOME.
  std::string path = home_.WriteFile(".halvex/endpoint", "zarn:\n  RegionEndpointMap:\n    cn-beijing: zarn.bj.example\n");
  env_.Set("HALVSTACK_ENABLE_ENDPOINT_CONFIG_STATE", "true");
  Config cfg;
  cfg.WithAkSk("AK", "SK").WithRegion("cn-beijing");
  auto s = NewSession({cfg});
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto cc = (*s)->ClientConfig("zarn");
  ASSERT_TRUE(cc.has_value());
  EXPECT_EQ(cc->Endpoint, "https://zarn.bj.example");
  EXPECT_EQ(ConfigDump(*(*s)->Config).find("  Resolver    : FileEndpointConfigResolver\n") != std::string::npos, true);

  // Overwrites the file at the same path with an unclosed YAML list. The file is parsed while the
  // session is being built, so a second NewSession is needed to see the error, which must name the
  // file.
  home_.WriteFile(".halvex/endpoint", "zarn: [unclosed\n");
  auto bad = NewSession({cfg});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Text().find(path), std::string::npos) << bad.error().Text();
}

TEST_F(SessionTest, ProxyChoice) {
  Config cfg;
  cfg.WithAkSk("AK", "SK").WithRegion("cn-beijing");
  auto s = NewSession({cfg});
  ASSERT_TRUE(s.has_value());
  // Set after the session exists, yet it still decides the outcome: the proxy variables are
  // consulted by ClientConfig. The value lacks the bracket that closes the IPv6 host, so it does
  // not parse as a URL.
  env_.Set("HTTPS_PROXY", "http://[::1");
  auto cc = (*s)->ClientConfig("zarn");
  ASSERT_FALSE(cc.has_value()) << "a proxy that is not a URL fails the client configuration";

  // With plain HTTP only the HTTP variables count.
  Config plain;
  // The malformed HTTPS_PROXY is still set at this point. Success shows that it is not even parsed
  // when the endpoint uses plain HTTP.
  plain.WithDisableSSL(true);
  cc = (*s)->ClientConfig("zarn", {plain});
  EXPECT_TRUE(cc.has_value()) << cc.error().Text();
}

TEST_F(SessionTest, ProxyFromTheEnvironmentCarriesTheRequest) {
  zarn::fake::FakeServer proxy;
  proxy.Expect().Always().Respond(200, R"({"ResponseMetadata":{"RequestId":"p"},"Result":{}})");
  env_.Set("HTTP_PROXY", proxy.BaseURL().c_str());
  // A decoy: if the HTTPS variable were chosen for this plain HTTP request, the call would go to
  // port 1 instead of the fake proxy and the request count below would be off.
  env_.Set("HTTPS_PROXY", "http://127.0.0.1:1");
  Config cfg;
  // The .invalid domain is reserved and does not resolve, so the request can succeed only by going
  // through the proxy. The proxy sees the intended target in the Host header.
  cfg.WithAkSk("AK", "SK").WithRegion("cn-beijing").WithDisableSSL(true).WithEndpoint("service.invalid");
  auto s = NewSession({cfg});
  ASSERT_TRUE(s.has_value());
  auto cc = (*s)->ClientConfig("zarn");
  ASSERT_TRUE(cc.has_value()) << cc.error().Text();
  auto req = nethttp::NewRequest("GET", cc->Endpoint + "/probe");
  ASSERT_TRUE(req.has_value());
  auto res = cc->Config->HTTPClient->Do(**req);
  ASSERT_FALSE(res.error) << res.error.Text();
  auto got = proxy.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Host"), "service.invalid");
}

TEST_F(SessionTest, CABundle) {
  // The stages of this test share cfg and change only the variable, so each result depends on the
  // bundle alone: first an absent file, then one without a certificate, then a usable one.
  env_.Set("HALVSTACK_CA_BUNDLE", home_.Join("missing.pem").c_str());
  Config cfg;
  cfg.WithAkSk("AK", "SK");
  auto s = NewSession({cfg});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(halvexerr::Code(s.error()), "LoadCustomCABundleError");
  EXPECT_EQ(halvexerr::Message(s.error()), "failed to open custom CA bundle PEM file");

  std::string empty = home_.WriteFile("empty.pem", "not a certificate\n");
  env_.Set("HALVSTACK_CA_BUNDLE", empty.c_str());
  s = NewSession({cfg});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(halvexerr::Message(s.error()), "failed to load custom CA bundle PEM file");
  EXPECT_NE(s.error().Text().find(empty), std::string::npos) << "the error names the file";

  zarn::fake::FakeServer server(zarn::fake::Scheme::kHttps);
  server.Expect().Path("/ok").Respond(200, "fine");
  env_.Set("HALVSTACK_CA_BUNDLE", server.CACertPath().c_str());
  s = NewSession({cfg});
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // Sends a real HTTPS request through the session's own client, which shows that the bundle
  // reached the transport and not just that the file could be read.
  auto req = nethttp::NewRequest("GET", server.BaseURL() + "/ok");
  auto res = (*s)->Config->HTTPClient->Do(**req);
  ASSERT_FALSE(res.error) << res.error.Text();
  EXPECT_EQ(res.response->StatusCode, 200);

  // A client of the caller's own kind cannot take the bundle.
  class OwnClient : public nethttp::Client {
   public:
    nethttp::SendResult Do(nethttp::Request&) override { return {}; }
    nethttp::SendResult RoundTrip(nethttp::Request&) override { return {}; }
  };
  // The variable still points to the good bundle, so this failure can come only from the client
  // type. Copying cfg leaves the original without a custom client.
  Config own = cfg;
  own.WithHTTPClient(std::make_shared<OwnClient>());
  s = NewSession({own});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(halvexerr::Message(s.error()), "unable to load custom CA bundle, HTTPClient's transport unsupported type");
}

TEST_F(SessionTest, ValidationHandlerIsRemovedAndConfigDumped) {
  Options opts;
  opts.Config.WithAkSk("AK", "SK");
  opts.Handlers.Validate.PushBackNamed(corehandlers::ValidateParametersHandler());
  opts.Handlers.Validate.PushBackNamed(corehandlers::ValidateEndpointHandler());
  auto logger = std::make_shared<sdktest::RecordingLogger>();
  opts.Config.WithLogger(logger).WithLogLevel(LogLevelOff);
  auto s = NewSessionWithOptions(opts);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // Two handlers went in and one remains: building the session drops the parameter validation
  // handler and keeps the endpoint one. Copy() below does the same to a handler added again later.
  ASSERT_EQ((*s)->Handlers.Validate.Len(), 1u);
  EXPECT_EQ((*s)->Handlers.Validate.Items()[0].Name, "core.ValidateEndpointHandler");
  EXPECT_TRUE(logger->debug.empty());

  (*s)->Handlers.Validate.PushBackNamed(corehandlers::ValidateParametersHandler());
  EXPECT_EQ((*s)->Copy()->Handlers.Validate.Len(), 1u);

  // The logger is shared with the first session, which logged nothing at LogLevelOff, so the
  // single entry counted below belongs to this second session.
  opts.Config.WithLogLevel(LogLevelDebugConfig);
  s = NewSessionWithOptions(opts);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(logger->debug.size(), 1u);
  EXPECT_EQ(logger->debug[0], "[Config]");
  std::string dump = ConfigDump(*(*s)->Config);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(dump.rfind("========================= SDK CONFIGURATION =========================\nSDK Version        : 1.2.25\n", 0),
            0u);
  EXPECT_NE(dump.find("[Retry]\n  Auto Retry       : false\n  Max Retries   \t  : -1\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("[Timeout]"), std::string::npos) << dump;
  // The dump ends exactly with the closing rule; a trailing newline would break this comparison.
  EXPECT_EQ(dump.substr(dump.size() - 55), std::string(55, '='));

  // A client with a bound on the whole exchange shows it after the proxies.
  Config bounded;
  // The ten second bound makes the [Timeout] section appear, which the dump above leaves out for a
  // client without one.
  bounded.WithHTTPClient(std::make_shared<httpxclient::HttpxClient>(nullptr, std::chrono::seconds(10)));
  dump = ConfigDump(bounded);
  EXPECT_NE(dump.find("  HTTPS Proxy      : \n[Timeout]\n  Timeout     : 10s\n[Endpoint Resolver]\n"), std::string::npos)
      << dump;
}

}  // namespace
}  // namespace halvex::session
