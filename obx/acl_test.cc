/*
 * Drives the bucket ACL, object ACL and bucket info calls against a fake server and checks both
 * directions: the exact request that goes out and the record that comes back. Each test first
 * registers the answers it expects to hand out, then builds a client for that server, makes the
 * call and inspects the result or the recorded requests. The table-driven tests build a fresh
 * server for each row, so the first recorded request is that row's own. Refusals made by the
 * client are told apart from bad answers by error type, ObxClientError against ObxServerError.
 */
#include "obx/acl.h"

#include <gtest/gtest.h>

#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;

using testing::ClientFor;

// The grantee id is fixed at "u1" and the display name is empty, so in an expected body "ID"
// always appears and "DisplayName" is dropped.
GrantV2 MakeGrant(std::string type, std::string canned, std::string permission) {
  return GrantV2{GranteeV2{"u1", "", std::move(type), std::move(canned)}, std::move(permission)};
}

// Pins the rule that decides between a body and headers alone, and that the ACL header goes out in
// both cases.
TEST(PutBucketACL, BodyOnlyWithOwnerAndGrantsOrDelivered) {
  struct Case {
    std::string what;
    Owner owner;
    std::vector<GrantV2> grants;
    bool delivered;
    std::string body;  // "" for none
  };
  // Bodies are compared as text, so key order counts. The rows also pin what is left out: an empty
  // grant list disappears, while an empty owner stays as {} and a false BucketAclDelivered is
  // still written. In the last row the owner has a name but no id, which is not enough for a body
  // even though a grant is present.
  const Case cases[] = {
      {"owner and grants", {"o1", ""}, {MakeGrant("CanonicalUser", "", "READ")}, false,
       R"({"Owner":{"ID":"o1"},"Grants":[{"Grantee":{"ID":"u1","Type":"CanonicalUser"},"Permission":"READ"}],)"
       R"("BucketAclDelivered":false})"},
      {"delivered without an owner", {}, {}, true, R"({"Owner":{},"BucketAclDelivered":true})"},
      {"owner without grants", {"o1", ""}, {}, false, ""},
      {"grants without an owner id", {"", "name"}, {MakeGrant("Group", "AllUsers", "READ")}, false, ""},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.Expect().Method("PUT").Path("/bkt").Query("acl", "").Header("X-Obx-Acl", "private").Respond(200);
    auto client = ClientFor(server);
    PutBucketACLInput in;
    in.Bucket = "bkt";
    in.ACLType = "private";
    in.Owner = c.owner;
    in.Grants = c.grants;
    in.BucketAclDelivered = c.delivered;
    auto out = PutBucketACL(*client, Ctx::Background(), &in);
    ASSERT_TRUE(out) << c.what << ": " << out.error().Text();
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, c.body) << c.what;
    // The digest header has to appear exactly when a body does; a headers-only request carries
    // none.
    EXPECT_EQ(seen[0].HasHeader("Content-MD5"), !c.body.empty()) << c.what;
  }
}

// The same input is used twice: the first answer decodes, the second does not.
TEST(GetBucketACL, DecodesOwnerGrantsAndDelivery) {
  FakeServer server;
  server.Expect().Method("GET").Path("/bkt").Query("acl", "").Respond(
      200, R"({"Owner":{"ID":"o1"},"Grants":[{"Grantee":{"Canned":"AllUsers","Type":"Group"},"Permission":"READ"}],)"
           R"("BucketAclDelivered":true})");
  // Well-formed JSON with the wrong shape: a string where the grant list belongs. It gets past
  // parsing and fails only when the document is decoded into the record.
  server.Expect().Method("GET").Path("/bkt").Query("acl", "").Respond(200, R"({"Grants":"no"})");
  auto client = ClientFor(server);
  BucketInput in{"bkt", {}};
  auto out = GetBucketACL(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Owner.ID, "o1");
  ASSERT_EQ(out->Grants.size(), 1u);
  EXPECT_EQ(out->Grants[0].Grantee.Canned, "AllUsers");
  EXPECT_EQ(out->Grants[0].Permission, "READ");
  EXPECT_TRUE(out->BucketAclDelivered);
  auto bad = GetBucketACL(*client, Ctx::Background(), &in);
  ASSERT_FALSE(bad);
  EXPECT_NE(AsError<ObxServerError>(bad.error()), nullptr) << "an undecodable answer is the server's fault";
}

// Covers the grant checks, the body rule of the object call and its key check.
// BucketOwnerEntrusted does not trigger a body by itself, as the first row shows.
TEST(PutObjectACL, ChecksGrantsAndSendsABodyOnlyForGrantsOrDefault) {
  struct Case {
    std::string what;
    std::vector<GrantV2> grants;
    bool is_default;
    bool entrusted;
    std::string error;  // "" for success
    std::string body;
  };
  // An empty grantee type and an empty canned group are accepted; a non-empty value must be a
  // known one. Matching is case-sensitive for permissions: "READ" passes and "read" is refused.
  // Unlike in the bucket ACL body, false flags are left out here.
  const Case cases[] = {
      {"entrusted alone", {}, false, true, "", ""},
      {"default without grants", {}, true, false, "", R"({"Owner":{},"IsDefault":true})"},
      {"read-non-list, empty type", {MakeGrant("", "", "READ_NON_LIST")}, false, false, "",
       R"({"Owner":{},"Grants":[{"Grantee":{"ID":"u1"},"Permission":"READ_NON_LIST"}]})"},
      {"bad type", {MakeGrant("User", "", "READ")}, false, false, "invalid grantee type", ""},
      {"bad canned", {MakeGrant("Group", "Everyone", "READ")}, false, false, "invalid canned type", ""},
      {"bad permission", {MakeGrant("Group", "AllUsers", "read")}, false, false, "invalid permission type", ""},
  };
  for (const auto& c : cases) {
    FakeServer server;
    // Rows that expect an error register no answer, because the refusal has to come from the
    // client's own checks.
    if (c.error.empty()) {
      // The bucket name breaks the rules; the server judges it.
      server.Expect().Method("PUT").Path("/B_kt/k.bin").Query("acl", "").Header("X-Obx-Grant-Write", "id=w").Respond(200);
    }
    auto client = ClientFor(server);
    PutObjectACLInput in;
    in.Bucket = "B_kt";
    in.Key = "k.bin";
    in.GrantWrite = "id=w";
    in.Grants = c.grants;
    in.IsDefault = c.is_default;
    in.BucketOwnerEntrusted = c.entrusted;
    auto out = PutObjectACL(*client, Ctx::Background(), in);
    if (!c.error.empty()) {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(AsError<ObxClientError>(out.error())->Base.Message, c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(out) << c.what << ": " << out.error().Text();
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, c.body) << c.what;
    // The object call sends no digest even with a body, unlike the bucket call above.
    EXPECT_FALSE(seen[0].HasHeader("Content-MD5"));
    // VersionID was left empty, so the parameter must be missing altogether, not present with an
    // empty value.
    EXPECT_FALSE(seen[0].params.count("versionId"));
  }
  FakeServer none;
  auto client = ClientFor(none);
  auto empty_key = PutObjectACL(*client, Ctx::Background(), PutObjectACLInput{.Bucket = "bkt"});
  ASSERT_FALSE(empty_key);
  EXPECT_EQ(AsError<ObxClientError>(empty_key.error())->Base.Message, "invalid object name, the length must be [1, 696]");
}

// The body names a version, "in-body", that must never reach the output. With the header the
// result is "v1"; without it the result is empty, while the owner is still decoded from the body.
TEST(GetObjectACL, VersionComesFromTheHeaderOnly) {
  FakeServer server;
  const std::string body = R"({"VersionID":"in-body","Owner":{"ID":"o"},"IsDefault":true,"BucketOwnerEntrusted":true})";
  server.Expect().Method("GET").Path("/bkt/k").Query("versionId", "v1").Respond(200, body, {{"X-Obx-Version-Id", "v1"}});
  server.Expect().Method("GET").Path("/bkt/k").Respond(200, body);
  auto client = ClientFor(server);
  auto with = GetObjectACL(*client, Ctx::Background(), GetObjectACLInput{"bkt", "k", "v1", {}});
  ASSERT_TRUE(with) << with.error().Text();
  EXPECT_EQ(with->VersionID, "v1");
  EXPECT_TRUE(with->IsDefault);
  EXPECT_TRUE(with->BucketOwnerEntrusted);
  auto without = GetObjectACL(*client, Ctx::Background(), GetObjectACLInput{"bkt", "k", "", {}});
  ASSERT_TRUE(without) << without.error().Text();
  EXPECT_EQ(without->VersionID, "");
  EXPECT_EQ(without->Owner.ID, "o");

  // Reading an object ACL checks the bucket name in the client: "B_kt" is refused here, although
  // PutObjectACL lets the same name through. The second input has a valid bucket and an empty key.
  for (const auto& in : {GetObjectACLInput{"B_kt", "k", "", {}}, GetObjectACLInput{"bkt", "", "", {}}}) {
    auto refused = GetObjectACL(*client, Ctx::Background(), in);
    ASSERT_FALSE(refused);
    EXPECT_NE(AsError<ObxClientError>(refused.error()), nullptr);
  }
}

// The record sits under a top-level "Bucket" key, and the key id is four levels further down, so
// this exercises decoding through each nested record.
TEST(GetBucketInfo, DecodesTheNestedRecord) {
  FakeServer server;
  server.Expect().Method("GET").Path("/bkt").Query("bucketInfo", "").Respond(
      200, R"({"Bucket":{"Name":"bkt","CreationDate":"2025-01-02T03:04:05Z","Type":"hns","AzRedundancy":"multi-az",)"
           R"("Versioning":"Enabled","ServerSideEncryptionConfiguration":{"Rule":{"ApplyServerSideEncryptionByDefault":)"
           R"({"SSEAlgorithm":"kms","KMSMasterKeyID":"key-1"}}}}})");
  auto client = ClientFor(server);
  BucketInput in{"bkt", {}};
  auto out = GetBucketInfo(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Bucket.Name, "bkt");
  EXPECT_EQ(out->Bucket.CreationDate, "2025-01-02T03:04:05Z");
  EXPECT_EQ(out->Bucket.Type, "hns");
  EXPECT_EQ(out->Bucket.Versioning, "Enabled");
  EXPECT_EQ(out->Bucket.ServerSideEncryptionConfiguration.Rule.ApplyServerSideEncryptionByDefault.KMSMasterKeyID,
            "key-1");
  // A null input gives the nil-input error; no second answer is registered for it.
  EXPECT_EQ(GetBucketInfo(*client, Ctx::Background(), nullptr).error().Text(), errs::InputIsNil().Text());
}

}  // namespace
}  // namespace zarn::obx
