// The peers a training-data upload meets on the local platform: the
// console's pre-sign service refuses what it must not sign, the object store
// takes what it signed and nothing unsigned.
#include <gtest/gtest.h>

#include <httplib.h>

#include "base/core/json_library.h"
#include "base/url/url.h"
#include "internal/auth/testing_tokens.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::localplatform {
namespace {

using nlohmann::json;

// The tests make an ID token, send it with a target to PreSign, and take the signed URL to the
// object store. GoogleTest builds a new fixture for each test, so each has a platform of its own.
class UploadPeersTest : public ::testing::Test {
 protected:
  // Taken from the environment the platform offers, so the targets name this run's store; at()
  // throws if the entry is absent.
  std::string StoreHost() { return platform_.Env().at("ZARNCLI_OBX_HOST"); }
  std::string IDToken(const std::string& account) {
    // Only the account varies, so a token for another account differs from a good one in nothing
    // else.
    return auth::testing::IDToken(account, platform_.account().user_name, platform_.account().user_id);
  }
  // The pre-sign service's answer to a request for `target`.
  httplib::Result PreSign(const std::string& bearer, const std::string& target, const std::string& method = "PUT") {
    httplib::Client console(platform_.Misc().BaseURL());
    httplib::Headers headers;
    // An empty bearer sends no Authorization header at all, which keeps "no ID token" apart from a
    // token that cannot be read.
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    // Names the same content header and value that the uploads below send with their PUT.
    json body = {{"Method", method},
                 {"TargetURL", target},
                 {"Header", {{"X-Obx-Content-Sha256", {"UNSIGNED-PAYLOAD"}}}},
                 {"Alg", "obx"}};
    return console.Post("/api/v2/kel/pre_sign/url/obx/obx/cn-beijing", headers, body.dump(), "application/json");
  }

  LocalPlatform platform_;
};

TEST_F(UploadPeersTest, PreSignRefusesWhatItMustNotSign) {
  const std::string target = "https://bkt." + StoreHost() + "/a.jsonl";
  struct Case {
    std::string name, bearer, target;
    int status;
    std::string code;
  };
  // Each case spoils one part of a request that would otherwise be signed, so the expected code
  // can be put down to that part.
  const Case cases[] = {
      {"no ID token", "", target, 401, "Unauthorized"},
      {"another account's ID token", IDToken("2100000999"), target, 401, "InvalidIDToken"},
      {"not a token", "opaque", target, 401, "InvalidIDToken"},
      {"plain http target", IDToken("2100000001"), "http://bkt." + StoreHost() + "/a.jsonl", 400, "InvalidParameter"},
      {"another host", IDToken("2100000001"), "https://bkt.obx.cn-beijing.halvex.example/a.jsonl", 400,
       "InvalidParameter"},
      {"no bucket", IDToken("2100000001"), "https://" + StoreHost() + "/a.jsonl", 400, "InvalidParameter"},
      {"no key", IDToken("2100000001"), "https://bkt." + StoreHost() + "/", 400, "InvalidParameter"},
  };
  for (const auto& c : cases) {
    auto res = PreSign(c.bearer, c.target);
    // Stops here when the call itself failed, since the lines below read through `res`.
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(json::parse(res->body)["ResponseMetadata"]["Error"]["Code"], c.code) << c.name << ": " << res->body;
  }
}

TEST_F(UploadPeersTest, TheStoreTakesAPresignedWriteIntoABucketItHasAndNothingUnsigned) {
  // The escaped space checks the round trip: "%20" in the target must parse to a space in Path and
  // go out escaped again in the PUT.
  auto res = PreSign(IDToken("2100000001"), "https://bkt." + StoreHost() + "/dir/a%20b.jsonl");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto u = url::ParseURL(json::parse(res->body)["Result"]["URL"].get<std::string>());
  ASSERT_TRUE(u);
  // The target had to be https, yet the URL handed back is http, the scheme in which the test then
  // reaches the local store.
  EXPECT_EQ(u->Scheme, "http");
  EXPECT_EQ(u->Host, "bkt." + StoreHost());
  EXPECT_EQ(u->Path, "/dir/a b.jsonl");

  // The store reached by its own address, the bucket named in the Host.
  httplib::Client store(platform_.ObjectStore().BaseURL());
  const httplib::Headers signed_headers = {{"Host", u->Host}, {"X-Obx-Content-Sha256", "UNSIGNED-PAYLOAD"}};
  // RequestURI carries the path and the query with the signature. EscapedPath, used for the
  // anonymous PUT, leaves the query out.
  auto put = store.Put(u->RequestURI(), signed_headers, "{}\n", "application/x-ndjson");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  // Without the signature, or with its query changed, nothing is written.
  auto anonymous = store.Put(u->EscapedPath(), signed_headers, "{}\n", "application/x-ndjson");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 403);
  EXPECT_EQ(json::parse(anonymous->body)["Code"], "AccessDenied");
  // The signature is still there but the query has grown by one parameter, so the refusal has
  // another code than the one for a missing signature.
  auto changed = store.Put(u->RequestURI() + "&acl=", signed_headers, "{}\n", "application/x-ndjson");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 403);
  EXPECT_EQ(json::parse(changed->body)["Code"], "SignatureDoesNotMatch");

  // A bucket the account does not hold is named as missing.
  auto elsewhere = PreSign(IDToken("2100000001"), "https://zarn-auto-x." + StoreHost() + "/a.jsonl");
  // Signing succeeds here: the pre-sign service does not look for the bucket, and the store is the
  // one to answer 404.
  ASSERT_TRUE(elsewhere);
  auto v = url::ParseURL(json::parse(elsewhere->body)["Result"]["URL"].get<std::string>());
  ASSERT_TRUE(v);
  auto missing = store.Put(v->RequestURI(), {{"Host", v->Host}, {"X-Obx-Content-Sha256", "UNSIGNED-PAYLOAD"}}, "{}\n",
                           "application/x-ndjson");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(json::parse(missing->body)["Code"], "NoSuchBucket");
}

}  // namespace
}  // namespace zarn::localplatform
