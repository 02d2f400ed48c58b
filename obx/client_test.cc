/*
 * Builds clients with NewClientV2 from various endpoints and options, then reads their public
 * fields to check what construction derived. The later tests call the name checks, the user-agent
 * builder and the refresh methods on the same terms. No test calls a bucket operation; the closest
 * is signing a request in memory to read what the signer logs. A failed construction is examined
 * through its error's type or text, since callers see those.
 */
#include "obx/client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/hosts/hosts.h"
#include "obx/errors.h"
#include "obx/logger.h"
#include "obx/testing_obx.h"
#include "obx/transport.h"

namespace zarn::obx {
namespace {

TEST(ClientConstruction, EndpointGivesSchemeHostAndUrlStyle) {
  struct Case {
    std::string endpoint;
    std::string scheme;
    std::string host;
    UrlMode mode;
  };
  const Case cases[] = {
      {"http://10.0.0.1:9000", "http", "10.0.0.1:9000", UrlMode::kPath},
      {"https://[::1]:443", "https", "[::1]:443", UrlMode::kPath},
      {"obx.example.test", "https", "obx.example.test", UrlMode::kVirtualHost},
      {"https://obx.example.test:8443", "https", "obx.example.test:8443", UrlMode::kVirtualHost},
      // Without a scheme, plain http only to a loopback host (an overridden
      // regional host on this machine); a scheme given is kept.
      {"::1", "http", "::1", UrlMode::kPath},
      {"[::1]:9000", "http", "[::1]:9000", UrlMode::kPath},
      {"127.0.0.1:9000", "http", "127.0.0.1:9000", UrlMode::kPath},
      {"localhost:9000", "http", "localhost:9000", UrlMode::kVirtualHost},
      {"LocalHost", "http", "LocalHost", UrlMode::kVirtualHost},
      {"https://localhost:9000", "https", "localhost:9000", UrlMode::kVirtualHost},
      {"10.0.0.1:9000", "https", "10.0.0.1:9000", UrlMode::kPath},
      {"localhost.example.test:9000", "https", "localhost.example.test:9000", UrlMode::kVirtualHost},
      {"obx.localhost:9000", "https", "obx.localhost:9000", UrlMode::kVirtualHost},
  };
  for (const auto& c : cases) {
    auto client = NewClientV2(c.endpoint);
    ASSERT_TRUE(client) << c.endpoint;
    EXPECT_EQ((*client)->scheme, c.scheme) << c.endpoint;
    EXPECT_EQ((*client)->host, c.host) << c.endpoint;
    EXPECT_EQ((*client)->urlMode, c.mode) << c.endpoint;
  }
}

TEST(ClientConstruction, S3CompatibleEndpointsAreRefused) {
  for (const std::string region : {"cn-beijing", "ap-southeast-1"}) {
    for (const auto* s : {&hosts::kObjectStorageS3, &hosts::kObjectStorageS3Internal}) {
      // The host is resolved with the process environment, so the test builds its endpoints from
      // the same kind of lookup as other callers of ForRegion.
      std::string host = hosts::ForRegion(*s, region, Env::FromProcess());
      for (const std::string& ep : {host, "https://" + host}) {
        auto c = NewClientV2(ep);
        ASSERT_FALSE(c) << ep;
        EXPECT_TRUE(AsError<ObxClientError>(c.error()) != nullptr);
        EXPECT_EQ(AsError<ObxClientError>(c.error())->Base.Message,
                  "do not support s3 endpoint, please use obx endpoint");
      }
      // The refusal looks at the end of the endpoint, so a suffix after the S3 host makes it an
      // ordinary name.
      EXPECT_TRUE(NewClientV2(host + ".more")) << "a longer host passes";
    }
  }
}

TEST(ClientConstruction, RegionComesFromTheEndpointHostOrTheOption) {
  std::string shanghai = SupportedRegion().at("cn-shanghai");
  for (const std::string& ep : {shanghai, "https://" + shanghai}) {
    auto c = NewClientV2(ep);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)->config.Region, "cn-shanghai");
    EXPECT_EQ((*c)->controlEndpoint, SupportedControlRegion().at("cn-shanghai"));
    EXPECT_EQ((*c)->controlScheme, "https");
  }
  // With ":443" appended the host no longer equals the table's entry, so no region is derived;
  // construction still succeeds because no credentials ask for one.
  auto with_port = NewClientV2(shanghai + ":443");
  ASSERT_TRUE(with_port);
  EXPECT_EQ((*with_port)->config.Region, "");

  // The region fills in the host only when the endpoint is empty. An endpoint that was given
  // stays, and a region missing from the table is kept as written with an empty host, without an
  // error.
  auto filled = NewClientV2("", {WithRegion("cn-beijing")});
  ASSERT_TRUE(filled);
  EXPECT_EQ((*filled)->host, SupportedRegion().at("cn-beijing"));
  auto kept = NewClientV2("obx.example.test", {WithRegion("cn-beijing")});
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)->host, "obx.example.test");
  auto other = NewClientV2("", {WithRegion("mars-1")});
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->config.Region, "mars-1");
  EXPECT_EQ((*other)->host, "");
}

// The region is part of what gets signed, so credentials without one fail at construction and not
// at the first request. obx.example.test is in no region table, hence the option in the second
// call.
TEST(ClientConstruction, CredentialsNeedARegion) {
  auto creds = std::make_shared<StaticCredentials>(Credential{"ak", "sk", ""});
  auto c = NewClientV2("obx.example.test", {WithCredentials(creds)});
  ASSERT_FALSE(c);
  EXPECT_EQ(AsError<ObxClientError>(c.error())->Base.Message, "obx: missing Region option");
  auto ok = NewClientV2("obx.example.test", {WithCredentials(creds), WithRegion("r1")});
  ASSERT_TRUE(ok);
  EXPECT_NE((*ok)->signer, nullptr);
}

TEST(ClientConstruction, DefaultsAndTimeoutOptions) {
  auto c = NewClientV2("obx.example.test",
                       {WithRequestTimeout(std::chrono::seconds(300)), WithConnectionTimeout(std::chrono::seconds(30))});
  ASSERT_TRUE(c);
  const auto& tc = (*c)->config.transport;
  EXPECT_EQ(tc.ResponseHeaderTimeout, std::chrono::seconds(300));
  EXPECT_EQ(tc.DialTimeout, std::chrono::seconds(30));
  // The 300 seconds of WithRequestTimeout go to the wait for response headers; the read timeout
  // keeps its default of 30 seconds.
  EXPECT_EQ(tc.ReadTimeout, std::chrono::seconds(30));
  EXPECT_EQ(tc.DNSCacheTime, std::chrono::minutes(15));
  EXPECT_EQ(tc.HighLatencyLogThreshold, 100);
  EXPECT_TRUE((*c)->enableCRC);
  EXPECT_TRUE((*c)->disableTrailerHeader);
  EXPECT_EQ((*c)->except100ContinueThreshold, 65536);
  EXPECT_EQ((*c)->retry->backoff().size(), 3u);
}

TEST(ClientConstruction, CertificateFilesThatDoNotParseAreReported) {
  // The process id keeps test runs in parallel processes from sharing, and deleting, each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("obx_client_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string junk = (dir / "junk.pem").string();
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // client reads it.
  std::ofstream(junk) << "not a certificate\n";
  auto bad_ca = NewClientV2("obx.example.test", {WithCACrt(junk)});
  ASSERT_FALSE(bad_ca);
  EXPECT_EQ(bad_ca.error().Text(), "failed to parse CA certificate");
  auto missing_ca = NewClientV2("obx.example.test", {WithCACrt((dir / "none.pem").string())});
  ASSERT_FALSE(missing_ca);
  // The text after the prefix is the underlying cause, which varies, so only the prefix is
  // compared.
  EXPECT_TRUE(missing_ca.error().Text().starts_with("failed to read CA certificate: ")) << missing_ca.error().Text();
  auto bad_pair = NewClientV2("obx.example.test", {WithClientCert(junk, junk)});
  ASSERT_FALSE(bad_pair);
  EXPECT_TRUE(bad_pair.error().Text().starts_with("failed to load client certificate: ")) << bad_pair.error().Text();
  std::filesystem::remove_all(dir);
}

TEST(ClientConstruction, UserAgentParts) {
  // Without product, soft name and version, the key-value pair is dropped and the bare base comes
  // back, which the next checks build on.
  std::string base = BuildUserAgent("", "", "", {{"a", "1"}});
  EXPECT_TRUE(base.starts_with("zarn-obx-sdk/v2.9.5 (linux/")) << base;
  // Empty parts become "undefined", and the space before the missing pair list remains at the end.
  EXPECT_EQ(BuildUserAgent("p", "", "", {}), base + " -- p/undefined/undefined ");
  // The pairs come out in key order, a before b, because they travel in a std::map.
  EXPECT_EQ(BuildUserAgent("p", "s", "v", {{"b", "2"}, {"a", "1"}}), base + " -- p/s/v (a/1;b/2;)");
}

TEST(ClientConstruction, BucketAndObjectNames) {
  for (const auto& c : testing::BucketNameCases()) {
    Error err = ValidBucketName(c.name, false);
    // An empty error in the table marks a name that must be accepted.
    EXPECT_EQ(err ? AsError<ObxClientError>(err)->Base.Message : "", c.error) << c.name;
    // An Error converts to true when it holds a failure, so EXPECT_FALSE means accepted: on a
    // custom domain even the names refused above pass.
    EXPECT_FALSE(ValidBucketName(c.name, true)) << "custom domain: " << c.name;
  }
  Error empty_key = ValidNames("bucket", "", false);
  ASSERT_TRUE(empty_key);
  EXPECT_EQ(AsError<ObxClientError>(empty_key)->Base.Message, "invalid object name, the length must be [1, 696]");
  EXPECT_FALSE(ValidNames("bucket", std::string(2000, 'k'), false));
}

TEST(ClientConstruction, RefreshesChangeOnlyWhatTheyMay) {
  auto c = NewClientV2("obx.example.test", {WithRegion("r1")});
  ASSERT_TRUE(c);
  auto& client = **c;
  EXPECT_FALSE(client.RefreshEndpointRegion("", ""));
  // A refused endpoint rejects the whole call: the valid region "r2" passed with it is not applied
  // either, as the next line shows.
  EXPECT_FALSE(client.RefreshEndpointRegion(hosts::ForRegion(hosts::kObjectStorageS3, "cn-beijing", Env::FromProcess()), "r2"));
  EXPECT_EQ(client.config.Region, "r1");
  EXPECT_TRUE(client.RefreshEndpointRegion("http://127.0.0.1:9", "r2"));
  EXPECT_EQ(client.host, "127.0.0.1:9");
  EXPECT_EQ(client.urlMode, UrlMode::kPath);
  EXPECT_EQ(client.config.Region, "r2");
  // Half a key pair changes nothing, so credentials stay null until both keys are given.
  EXPECT_FALSE(client.RefreshCredentials("ak", "", ""));
  EXPECT_EQ(client.credentials, nullptr);
  EXPECT_TRUE(client.RefreshCredentials("ak", "sk", "tok"));
  // The client was built without credentials and had its region already, so this refresh has to
  // create the signer itself.
  ASSERT_NE(client.signer, nullptr);
  EXPECT_EQ(client.credentials->Get().SecurityToken, "tok");
}

// A region change needs a signer for the new region, and this one must still write to the logger
// given at construction. The test signs one request and looks for the signer's output in the
// captured text.
TEST(ClientConstruction, SignerOfANewRegionLogsThroughTheClientsLogger) {
  // Declared before the client so that it is destroyed after it; the logger writes here through a
  // pointer.
  std::ostringstream lines;
  auto c = NewClientV2("obx.example.test",
                       {WithRegion("r1"), WithLogger(std::make_shared<StdLogger>(&lines)),
                        WithCredentials(std::make_shared<StaticCredentials>(Credential{"ak", "sk", ""}))});
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->RefreshEndpointRegion("", "r2"));
  Request r;
  r.Method = "GET";
  r.Host = "bkt.obx.example.test";
  r.Path = "/k";
  (*c)->signer->SignHeader(r);
  EXPECT_NE(lines.str().find("[obx] StringToSign:\n"), std::string::npos) << lines.str();
  // The new region in the signed scope proves that the output comes from the signer in use after
  // the refresh.
  EXPECT_NE(lines.str().find("/r2/obx/request"), std::string::npos) << lines.str();
}

TEST(ClientConstruction, ProxyUrl) {
  Proxy p{"http://proxy.example.test", "", "", 3128};
  EXPECT_EQ(p.Url(), "http://proxy.example.test:3128");
  p.WithAuth("user", "pw");
  EXPECT_EQ(p.Url(), "http://user:pw@proxy.example.test:3128");
  // An empty host and port 0 form ":0", which yields no usable host.
  EXPECT_EQ(Proxy{}.Url(), "");
}

}  // namespace
}  // namespace zarn::obx
