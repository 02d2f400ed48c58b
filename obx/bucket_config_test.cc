/*
 * Checks the bucket configuration operations against a fake server. The first test is a table in
 * which a row pairs one call with the request text it must produce and the answer it receives, and
 * the callbacks also check the decoded fields. The second test scripts its own server to cover an
 * unexpected status, a blank answer and the failures that occur before sending.
 */
#include "obx/bucket_config.h"

#include <gtest/gtest.h>

#include "obx/testing_obx.h"
#include "obx/testing_ops.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;
using testing::Ok;
using testing::OpRow;

using testing::bg;
using testing::kBucket;

TEST(BucketConfigurations, Requests) {
  // A row holds a name, the call, the expected request, the headers of interest, then the answer's
  // status and body. Trailing parts may be left out.
  std::vector<OpRow> rows = {
      {"PutBucketAccessMonitor",
       [](ClientV2& c) {
         // Inputs are filled by position, here bucket, status and the generic part, so reordering
         // a struct's members breaks these rows.
         PutBucketAccessMonitorInput in{"bkt", "Enabled", {}};
         Ok(PutBucketAccessMonitor(c, bg, &in));
       },
       "PUT /bkt?accessmonitor=\nContent-MD5: body\n\n{\"Status\":\"Enabled\"}", {"Content-MD5"}},
      {"GetBucketAccessMonitor",
       [](ClientV2& c) {
         auto out = GetBucketAccessMonitor(c, bg, &kBucket);
         Ok(out);
         // The answer spells the key "status" in lower case, so this also shows that decoding
         // ignores case.
         EXPECT_EQ(out->Status, "Enabled");
       },
       "GET /bkt?accessmonitor=", {}, 200, R"({"status":"Enabled"})"},
      {"PutBucketTagging without tags",
       [](ClientV2& c) {
         // With no tags set, the "Tags" key stays and its value is null.
         PutBucketTaggingInput in{"bkt", {}, {}};
         Ok(PutBucketTagging(c, bg, &in));
       },
       "PUT /bkt?tagging=\nContent-MD5: body\n\n{\"TagSet\":{\"Tags\":null}}", {"Content-MD5"}},
      {"GetBucketTagging",
       [](ClientV2& c) {
         auto out = GetBucketTagging(c, bg, &kBucket);
         Ok(out);
         // Stops this callback before the next line reads through an unset Tags.
         ASSERT_TRUE(out->TagSet.Tags);
         EXPECT_EQ(out->TagSet.Tags->at(0).Key, "k");
       },
       "GET /bkt?tagging=", {}, 200, R"({"TagSet":{"Tags":[{"Key":"k","Value":"v"}]}})"},
      {"DeleteBucketTagging", [](ClientV2& c) { Ok(DeleteBucketTagging(c, bg, &kBucket)); }, "DELETE /bkt?tagging=",
       {}, 204},
      {"PutBucketCORS empty",
       [](ClientV2& c) {
         // The empty rule list disappears from the body, leaving {}.
         PutBucketCORSInput in{"bkt", {}, {}};
         Ok(PutBucketCORS(c, bg, &in));
       },
       "PUT /bkt?cors=\nContent-MD5: body\n\n{}", {"Content-MD5"}},
      {"PutBucketCORS with a rule",
       [](ClientV2& c) {
         // By position: origins, methods, two empty header lists, 60 seconds and no ResponseVary.
         // The empty lists and the false flag are omitted, so three keys remain.
         PutBucketCORSInput in{"bkt", {CorsRule{{"*"}, {"GET"}, {}, {}, 60, false}}, {}};
         Ok(PutBucketCORS(c, bg, &in));
       },
       R"(PUT /bkt?cors=
Content-MD5: body

{"CORSRules":[{"AllowedOrigins":["*"],"AllowedMethods":["GET"],"MaxAgeSeconds":60}]})", {"Content-MD5"}},
      {"GetBucketCORS",
       [](ClientV2& c) {
         auto out = GetBucketCORS(c, bg, &kBucket);
         Ok(out);
         EXPECT_EQ(out->CORSRules.at(0).AllowedOrigin.at(0), "a.example");
       },
       "GET /bkt?cors=", {}, 200, R"({"CORSRules":[{"AllowedOrigins":["a.example"]}]})"},
      {"DeleteBucketCORS", [](ClientV2& c) { Ok(DeleteBucketCORS(c, bg, &kBucket)); }, "DELETE /bkt?cors=", {}, 204},
      {"PutBucketCustomDomain empty rule",
       [](ClientV2& c) {
         // The opposite of the CORS case: the rule's keys are all written, with empty strings and
         // false.
         PutBucketCustomDomainInput in{"bkt", {}, {}};
         Ok(PutBucketCustomDomain(c, bg, &in));
       },
       R"(PUT /bkt?customdomain=
Content-MD5: body

{"CustomDomainRule":{"CertId":"","CertStatus":"","Domain":"","Forbidden":false,"ForbiddenReason":"","Cname":"","Protocol":""}})", {"Content-MD5"}},
      {"ListBucketCustomDomain",
       [](ClientV2& c) {
         auto out = ListBucketCustomDomain(c, bg, &kBucket);
         Ok(out);
         // The answer gives just two of the rule's keys; the others may be missing without failing
         // the decode.
         EXPECT_EQ(out->Rules.at(0).CertID, "c1");
       },
       "GET /bkt?customdomain=", {}, 200, R"({"CustomDomainRules":[{"CertId":"c1","Domain":"d.example"}]})"},
      {"DeleteBucketCustomDomain",
       [](ClientV2& c) {
         // The domain takes the place of the empty sub-resource value. Unlike the other removals,
         // this row names no 204, since the call accepts 200.
         DeleteBucketCustomDomainInput in{"bkt", "d.example", {}};
         Ok(DeleteBucketCustomDomain(c, bg, &in));
       },
       "DELETE /bkt?customdomain=d.example"},
      {"PutBucketEncryption",
       [](ClientV2& c) {
         // The outer braces are the rule and the inner ones its EncryptionByDefault. The empty key
         // ID does not appear in the body.
         PutBucketEncryptionInput in{"bkt", {{"kms", ""}}, {}};
         Ok(PutBucketEncryption(c, bg, &in));
       },
       R"(PUT /bkt?encryption=
Content-MD5: body

{"Rule":{"ApplyServerSideEncryptionByDefault":{"SSEAlgorithm":"kms"}}})", {"Content-MD5"}},
      {"GetBucketEncryption",
       [](ClientV2& c) {
         auto out = GetBucketEncryption(c, bg, &kBucket);
         Ok(out);
         EXPECT_EQ(out->Rule.ApplyServerSideEncryptionByDefault.KMSMasterKeyID, "key");
       },
       "GET /bkt?encryption=", {}, 200,
       R"({"Rule":{"ApplyServerSideEncryptionByDefault":{"SSEAlgorithm":"kms","KMSMasterKeyID":"key"}}})"},
      {"DeleteBucketEncryption", [](ClientV2& c) { Ok(DeleteBucketEncryption(c, bg, &kBucket)); },
       "DELETE /bkt?encryption=", {}, 204},
      {"PutBucketInventory",
       [](ClientV2& c) {
         // ID, IsEnabled and Schedule belong to the inherited configuration. Filter, Destination
         // and OptionalFields stay unset and are absent from the body, while the empty
         // IncludedObjectVersions and the false IsUnCompressed are written. In the expected text
         // "id" comes before "inventory", although SendConfig adds the sub-resource first.
         PutBucketInventoryInput in;
         in.Bucket = "bkt";
         in.ID = "inv";
         in.IsEnabled = true;
         in.Schedule = InventorySchedule{"Daily"};
         Ok(PutBucketInventory(c, bg, &in));
       },
       R"(PUT /bkt?id=inv&inventory=
Content-MD5: body

{"Id":"inv","IsEnabled":true,"Schedule":{"Frequency":"Daily"},"IncludedObjectVersions":"","IsUnCompressed":false})", {"Content-MD5"}},
      {"GetBucketInventory without an id",
       [](ClientV2& c) {
         // The empty id reaches the server as "id=" and causes no local error.
         BucketInventoryInput in{"bkt", "", {}};
         auto out = GetBucketInventory(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->ID, "inv");
         // Guards the read of the destination below; the answer supplies both nested levels.
         ASSERT_TRUE(out->Destination);
         EXPECT_EQ(out->Destination->OBXBucketDestination->Format, "CSV");
       },
       "GET /bkt?id=&inventory=", {}, 200,
       R"({"Id":"inv","Destination":{"OBXBucketDestination":{"Format":"CSV"}}})"},
      {"DeleteBucketInventory",
       [](ClientV2& c) {
         BucketInventoryInput in{"bkt", "inv", {}};
         Ok(DeleteBucketInventory(c, bg, &in));
       },
       "DELETE /bkt?id=inv&inventory=", {}, 204},
      {"ListBucketInventory without a token",
       [](ClientV2& c) {
         // As with the id, an empty token is still sent as a query pair.
         ListBucketInventoryInput in{"bkt", "", {}};
         auto out = ListBucketInventory(c, bg, &in);
         Ok(out);
         // Two entries show that the "InventoryConfigurations" key maps to Configurations.
         EXPECT_EQ(out->Configurations.size(), 2u);
         EXPECT_TRUE(out->IsTruncated);
       },
       "GET /bkt?continuation-token=&inventory=", {}, 200,
       R"({"InventoryConfigurations":[{"Id":"a"},{"Id":"b"}],"IsTruncated":true,"NextContinuationToken":"t"})"},
      {"PutBucketRealTimeLog",
       [](ClientV2& c) {
         // The nested braces are the role and then the access log part: service topic flag,
         // project and topic.
         PutBucketRealTimeLogInput in{"bkt", {"role", {true, "p", "t"}}, {}};
         Ok(PutBucketRealTimeLog(c, bg, &in));
       },
       R"(PUT /bkt?realtimeLog=
Content-MD5: body

{"RealTimeLogConfiguration":{"Role":"role","AccessLogConfiguration":{"UseServiceTopic":true,"LQSProjectID":"p","LQSTopicID":"t"}}})", {"Content-MD5"}},
      {"GetBucketRealTimeLog",
       [](ClientV2& c) {
         auto out = GetBucketRealTimeLog(c, bg, &kBucket);
         Ok(out);
         // The same member name occurs at two levels; the topic sits in the inner one.
         EXPECT_EQ(out->Configuration.Configuration.LQSTopicID, "t");
       },
       "GET /bkt?realtimeLog=", {}, 200,
       R"({"RealTimeLogConfiguration":{"Role":"r","AccessLogConfiguration":{"LQSTopicID":"t"}}})"},
      {"DeleteBucketRealTimeLog", [](ClientV2& c) { Ok(DeleteBucketRealTimeLog(c, bg, &kBucket)); },
       "DELETE /bkt?realtimeLog=", {}, 204},
      {"PutBucketWebsite empty",
       [](ClientV2& c) {
         PutBucketWebsiteInput in;
         in.Bucket = "bkt";
         // The rules are present but empty, which must give the same {} as leaving them out.
         in.RoutingRules = RoutingRules{};
         Ok(PutBucketWebsite(c, bg, &in));
       },
       "PUT /bkt?website=\nContent-MD5: body\n\n{}", {"Content-MD5"}},
      {"PutBucketWebsite with rules",
       [](ClientV2& c) {
         PutBucketWebsiteInput in;
         in.Bucket = "bkt";
         in.IndexDocument = IndexDocument{"index.html", false};
         // Inside the rule, {"", 404} is the condition and {} the redirect. The empty prefix is
         // dropped, 404 stays, and the redirect is still written as {}. ForbiddenSubDir, false in
         // the line above, is dropped too.
         in.RoutingRules = RoutingRules{{RoutingRule{{"", 404}, {}}}};
         Ok(PutBucketWebsite(c, bg, &in));
       },
       R"(PUT /bkt?website=
Content-MD5: body

{"IndexDocument":{"Suffix":"index.html"},"RoutingRules":[{"Condition":{"HttpErrorCodeReturnedEquals":404},"Redirect":{}}]})", {"Content-MD5"}},
      {"GetBucketWebsite",
       [](ClientV2& c) {
         auto out = GetBucketWebsite(c, bg, &kBucket);
         Ok(out);
         EXPECT_EQ(out->IndexDocument.Suffix, "i.html");
         // The answer has no "ErrorDocument" key, so the optional stays unset, whereas a missing
         // redirect would show up as default fields.
         EXPECT_FALSE(out->ErrorDocument);
       },
       "GET /bkt?website=", {}, 200, R"({"IndexDocument":{"Suffix":"i.html"}})"},
      {"DeleteBucketWebsite", [](ClientV2& c) { Ok(DeleteBucketWebsite(c, bg, &kBucket)); }, "DELETE /bkt?website=",
       {}, 204},
      {"PutBucketObjectLock zero days and years",
       [](ClientV2& c) {
         // The retention is filled as days, mode, years. Both zeros are left out, so Mode is the
         // one key that remains.
         PutBucketObjectLockInput in{"bkt", {"Enabled", RetentionRule{{0, "COMPLIANCE", 0}}}, {}};
         Ok(PutBucketObjectLock(c, bg, &in));
       },
       "PUT /bkt?object-lock=\nContent-MD5: body\n\n"
       R"({"ObjectLockEnabled":"Enabled","Rule":{"DefaultRetention":{"Mode":"COMPLIANCE"}}})", {"Content-MD5"}},
      {"PutBucketObjectLock without a rule",
       [](ClientV2& c) {
         // An unset rule leaves no "Rule" key behind.
         PutBucketObjectLockInput in{"bkt", {"Enabled", std::nullopt}, {}};
         Ok(PutBucketObjectLock(c, bg, &in));
       },
       "PUT /bkt?object-lock=\nContent-MD5: body\n\n{\"ObjectLockEnabled\":\"Enabled\"}", {"Content-MD5"}},
      {"GetBucketObjectLock",
       [](ClientV2& c) {
         auto out = GetBucketObjectLock(c, bg, &kBucket);
         Ok(out);
         ASSERT_TRUE(out->Configuration.Rule);
         // Decoded through the output's Configuration member; the answer has no "Years", which is
         // fine for a read.
         EXPECT_EQ(out->Configuration.Rule->DefaultRetention.Days, 3);
       },
       "GET /bkt?object-lock=", {}, 200,
       R"({"ObjectLockEnabled":"Enabled","Rule":{"DefaultRetention":{"Days":3,"Mode":"GOVERNANCE"}}})"},
  };
  testing::RunOps(rows);
}

TEST(BucketConfigurations, StatusesAndChecks) {
  FakeServer server;
  // The two answers are used in order: 204 for the removal, then a blank body with 200 for the
  // read.
  server.Expect().Respond(204);
  server.Expect().Respond(200, " ");
  auto client = testing::ClientFor(server);
  DeleteBucketCustomDomainInput del{"bkt", "d", {}};
  auto out = DeleteBucketCustomDomain(*client, bg, &del);
  ASSERT_FALSE(out);
  // A 204 is normally a success, but this removal expects 200, so it comes back as a server error.
  EXPECT_NE(AsError<ObxServerError>(out.error()), nullptr) << out.error().Text();
  auto read = GetBucketCORS(*client, bg, &kBucket);
  ASSERT_FALSE(read);
  // The status is right here; the error comes from a body that holds nothing but a space.
  EXPECT_EQ(AsError<ObxServerError>(read.error())->Base.Message, "server returns empty result");

  // Two characters, one below the minimum of three, so the name check fails before a request is
  // built.
  BucketInput bad{"ab", {}};
  EXPECT_EQ(AsError<ObxClientError>(GetBucketCORS(*client, bg, &bad).error())->Base.Message,
            "invalid bucket name, the length must be [3, 63]");
  // PutBucketCORS must notice the null itself, as it reads the rules before calling ConfigInfo.
  EXPECT_EQ(AsError<ObxClientError>(PutBucketCORS(*client, bg, nullptr).error())->Base.Message, "input is nil. ");
  // Just the two scripted exchanges reached the server; the bad name and the null input were
  // refused locally.
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
}  // namespace zarn::obx
