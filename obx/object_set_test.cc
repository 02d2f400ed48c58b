/*
 * Runs the object set calls against a fake server. The first test is a table: a row gives a call
 * to make, the exact request text it must produce and, where the default will not do, the status
 * and body to answer with. The second test covers what the table cannot show: which status a call
 * accepts, which failures it sends again and what a null input gives. Reads and deletes mostly
 * share two constant inputs, while writes build their own.
 */
#include "obx/object_set.h"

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
// Names bucket "bkt" and set "s1". Calls given this input are expected to put the name in the
// query, as in ObjectSetName=s1, next to the marker of the operation.
const ObjectSetInput kSet{"bkt", "s1", {}};

// The expected text lists query parameters in byte order, so ObjectSetName comes before objectset,
// and a marker without a value keeps its equals sign. Rows that list Content-MD5 are the ones
// whose expected text has a line for that header.
TEST(ObjectSets, Requests) {
  std::vector<OpRow> rows = {
      {"PutBucketObjectSetConfiguration path level only",
       [](ClientV2& c) {
         // Only the path level is set, yet the body must still carry EnableDefaultObjectSet as
         // false and an empty Qos object. Zero limits inside Qos are dropped, but Qos itself is
         // not.
         PutBucketObjectSetConfigurationInput in;
         in.Bucket = "bkt";
         in.PathLevel = 2;
         Ok(PutBucketObjectSetConfiguration(c, bg, &in));
       },
       "PUT /bkt?objectsetconfiguration=\nContent-MD5: -\n\n"
       R"({"PathLevel":2,"EnableDefaultObjectSet":false,"Qos":{}})",
       {"Content-MD5"}},
      {"GetBucketObjectSetConfiguration",
       [](ClientV2& c) {
         auto out = GetBucketObjectSetConfiguration(c, bg, &kBucket);
         Ok(out);
         EXPECT_EQ(out->Qos.ListQps, 7);
       },
       "GET /bkt?objectsetconfiguration=", {}, 200, R"({"PathLevel":1,"Qos":{"ListQps":7}})"},
      {"PutObjectSet without tags",
       [](ClientV2& c) {
         // With no tags given, the body must hold "Tags":null, not an empty array and not a
         // missing field.
         PutObjectSetInput in;
         in.Bucket = "bkt";
         in.ObjectSetName = "s1";
         Ok(PutObjectSet(c, bg, &in));
       },
       "PUT /bkt?objectset=\nContent-MD5: -\n\n{\"ObjectSetName\":\"s1\",\"TagSet\":{\"Tags\":null}}", {"Content-MD5"}},
      {"GetObjectSet",
       [](ClientV2& c) {
         auto out = GetObjectSet(c, bg, &kSet);
         Ok(out);
         EXPECT_EQ(out->ObjectSetName, "s1");
       },
       "GET /bkt?ObjectSetName=s1&objectset=", {}, 200, R"({"ObjectSetName":"s1"})"},
      {"ListObjectSet",
       [](ClientV2& c) {
         // The values are positional: "p" becomes prefix, "t" tags, 5 max-keys and "m" marker.
         // Reordering the struct's fields would show up here as swapped query values.
         ListObjectSetInput in{"bkt", "p", "t", 5, "m", {}};
         auto out = ListObjectSet(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->ObjectSets.size(), 2u);
       },
       "GET /bkt?marker=m&max-keys=5&objectsets=&prefix=p&tags=t", {}, 200,
       R"({"IsTruncated":true,"NextMarker":"n","ObjectSets":[{"ObjectSetName":"a"},{"ObjectSetName":"b"}]})"},
      {"DeleteObjectSet", [](ClientV2& c) { Ok(DeleteObjectSet(c, bg, &kSet)); },
       "DELETE /bkt?ObjectSetName=s1&objectset=", {}, 204},
      {"PutObjectSetTagging",
       [](ClientV2& c) {
         // This write carries the set name in the JSON body, whereas the tagging read in the next
         // row carries it in the query.
         PutObjectSetTaggingInput in;
         in.Bucket = "bkt";
         in.ObjectSetName = "s1";
         in.TagSet.Tags = std::vector<Tag>{{"k", "v"}};
         Ok(PutObjectSetTagging(c, bg, &in));
       },
       "PUT /bkt?objectsettagging=\nContent-MD5: -\n\n"
       R"({"ObjectSetName":"s1","TagSet":{"Tags":[{"Key":"k","Value":"v"}]}})",
       {"Content-MD5"}, 204},
      {"GetObjectSetTagging", [](ClientV2& c) { Ok(GetObjectSetTagging(c, bg, &kSet)); },
       "GET /bkt?ObjectSetName=s1&objectsettagging=", {}, 200, "{}"},
      {"PutObjectSetQuota empty",
       [](ClientV2& c) {
         // With an empty name the ObjectSetName parameter is left out altogether, while the empty
         // quota is still written as "StorageQuota":"".
         PutObjectSetQuotaInput in{"bkt", "", "", {}};
         Ok(PutObjectSetQuota(c, bg, &in));
       },
       "PUT /bkt?objectsetquota=\nContent-MD5: -\n\n{\"StorageQuota\":\"\"}", {"Content-MD5"}},
      {"PutObjectSetQuota",
       [](ClientV2& c) {
         // With a name the parameter appears in the query, and the expected text has no
         // Content-MD5 line, unlike the row above.
         PutObjectSetQuotaInput in{"bkt", "s1", "10G", {}};
         Ok(PutObjectSetQuota(c, bg, &in));
       },
       "PUT /bkt?ObjectSetName=s1&objectsetquota=\n\n{\"StorageQuota\":\"10G\"}"},
      {"GetObjectSetQuota",
       [](ClientV2& c) {
         auto out = GetObjectSetQuota(c, bg, &kSet);
         Ok(out);
         EXPECT_EQ(out->StorageQuota, "10G");
       },
       "GET /bkt?ObjectSetName=s1&objectsetquota=", {}, 200, R"({"StorageQuota":"10G"})"},
      {"PutObjectSetQuotaByTag",
       [](ClientV2& c) {
         PutObjectSetQuotaByTagInput in;
         in.Bucket = "bkt";
         // The braces hold the tag, five limits and a final string. Only the first limit is
         // nonzero, so the body shows ReadsQps 1 and omits the four zeros and the empty string.
         in.Rules = std::vector<ObjectSetQuotaRule>{{{"k", "v"}, {1, 0, 0, 0, 0}, ""}};
         Ok(PutObjectSetQuotaByTag(c, bg, &in));
       },
       "PUT /bkt?objectsetquotabytag=\nContent-MD5: -\n\n"
       R"({"Rules":[{"Tag":{"Key":"k","Value":"v"},"Qos":{"ReadsQps":1}}]})", {"Content-MD5"}},
      {"GetObjectSetQuotaByTag", [](ClientV2& c) { Ok(GetObjectSetQuotaByTag(c, bg, &kBucket)); },
       "GET /bkt?objectsetquotabytag=", {}, 200, "{}"},
      {"DeleteObjectSetQuotaByTag", [](ClientV2& c) { Ok(DeleteObjectSetQuotaByTag(c, bg, &kBucket)); },
       "DELETE /bkt?objectsetquotabytag=", {}, 204},
      {"GetObjectSetStorage",
       [](ClientV2& c) {
         auto out = GetObjectSetStorage(c, bg, &kSet);
         Ok(out);
         EXPECT_EQ(out->IntelligentTieringStorageStats.LowFreqStorageStat.ObjectCount, 4);
       },
       "GET /bkt?ObjectSetName=s1&objectsetstorage=", {}, 200,
       R"({"TotalStorageStat":{"Storage":"1"},"IntelligentTieringStorageStats":{"LowFreqStorageStat":{"ObjectCount":4}}})"},
      {"GetObjectSetEndpoint",
       [](ClientV2& c) {
         auto out = GetObjectSetEndpoint(c, bg, &kSet);
         Ok(out);
         // The answer is a bare JSON array with lower-case keys, not an object. The size must be
         // asserted first because the next lines index into the list.
         ASSERT_EQ(out->Endpoints.size(), 2u);
         EXPECT_EQ(out->Endpoints[1].CapName, "b");
         EXPECT_EQ(out->Endpoints[0].S3Endpoint->at(0), "s3.a");
       },
       "GET /bkt?ObjectSetName=s1&objectsetendpoint=", {}, 200,
       R"([{"capname":"a","endpoint":["e.a"],"s3endpoint":["s3.a"]},{"capname":"b"}])"},
      {"PutObjectSetLifecycle without rules",
       [](ClientV2& c) {
         // Unlike the quota calls, lifecycle calls send the name even when it is empty, so the
         // query must contain "ObjectSetName=". Missing rules give the body {}.
         PutObjectSetLifecycleInput in{"bkt", "", {}, {}};
         Ok(PutObjectSetLifecycle(c, bg, &in));
       },
       "PUT /bkt?ObjectSetName=&objectset-lifecycle=\nContent-MD5: body\n\n{}", {"Content-MD5"}},
      {"GetObjectSetLifecycle with an empty name",
       [](ClientV2& c) {
         ObjectSetInput in{"bkt", "", {}};
         auto out = GetObjectSetLifecycle(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->Rules.at(0).ID, "r");
       },
       "GET /bkt?ObjectSetName=&objectset-lifecycle=", {}, 200, R"({"Rules":[{"ID":"r"}]})"},
      {"DeleteObjectSetLifecycle", [](ClientV2& c) { Ok(DeleteObjectSetLifecycle(c, bg, &kSet)); },
       "DELETE /bkt?ObjectSetName=s1&objectset-lifecycle=", {}, 204},
      {"PutObjectSetLifecycleByTag without rules",
       [](ClientV2& c) {
         PutObjectSetLifecycleByTagInput in;
         in.Bucket = "bkt";
         Ok(PutObjectSetLifecycleByTag(c, bg, &in));
       },
       "PUT /bkt?objectset-lifecycle-bytag=\nContent-MD5: body\n\n{}", {"Content-MD5"}},
      {"PutObjectSetLifecycleByTag converts dates",
       [](ClientV2& c) {
         PutObjectSetLifecycleByTagInput in;
         in.Bucket = "bkt";
         LifecycleRule rule;
         // A whole day becomes midnight UTC, so 2 January 2025 must be written as
         // 2025-01-02T00:00:00Z. The leading 0 is the day count, which is left out of the body.
         rule.Expiration = Expiration{0, {std::chrono::sys_days{std::chrono::year{2025} / 1 / 2}, {}}};
         in.ObjectSetTagRules = {{{"k", "v"}, {rule}}};
         Ok(PutObjectSetLifecycleByTag(c, bg, &in));
       },
       "PUT /bkt?objectset-lifecycle-bytag=\n\n"
       R"({"ObjectSetTagRules":[{"Tag":{"Key":"k","Value":"v"},"Rules":[{"Expiration":{"Date":"2025-01-02T00:00:00Z"}}]}]})"},
      {"GetObjectSetLifecycleByTag",
       [](ClientV2& c) {
         auto out = GetObjectSetLifecycleByTag(c, bg, &kBucket);
         Ok(out);
         // Reads a value four levels down, so a break in decoding at any level of the nesting
         // fails the row.
         EXPECT_EQ(out->ObjectSetTagRules->at(0).Rules.at(0).Transitions.at(0).Days, 3);
       },
       "GET /bkt?objectset-lifecycle-bytag=", {}, 200,
       R"({"ObjectSetTagRules":[{"Tag":{"Key":"k"},"Rules":[{"Transitions":[{"Days":3}]}]}]})"},
      {"DeleteObjectSetLifecycleByTag", [](ClientV2& c) { Ok(DeleteObjectSetLifecycleByTag(c, bg, &kBucket)); },
       "DELETE /bkt?objectset-lifecycle-bytag=", {}, 204},
  };
  testing::RunOps(rows);
}

TEST(ObjectSets, StatusesAndRetries) {
  // One input serves both calls below, so the accepted status is the only thing that can make
  // their results differ.
  PutObjectSetInput set;
  set.Bucket = "bkt";
  {
    SCOPED_TRACE("tagging needs 204, the set 200");
    FakeServer server;
    server.Allow().Respond(200);
    auto client = testing::ClientFor(server);
    EXPECT_FALSE(PutObjectSetTagging(*client, bg, &set));
    EXPECT_TRUE(PutObjectSet(*client, bg, &set));
  }
  // The request count also encodes the outcome: 2 means the call was sent again and succeeded, 1
  // means it gave up on the first answer.
  struct Case {
    std::string name;
    std::function<bool(ClientV2&)> run;
    size_t requests;
  };
  const Case cases[] = {
      {"lifecycle retries the busy code",
       [](ClientV2& c) { return GetObjectSetLifecycle(c, bg, &kSet).has_value(); }, 2},
      {"lifecycle by tag too",
       [](ClientV2& c) { return GetObjectSetLifecycleByTag(c, bg, &kBucket).has_value(); }, 2},
      {"the set read does not",
       [](ClientV2& c) { return GetObjectSet(c, bg, &kSet).has_value(); }, 1},
      {"the quota write does not",
       [](ClientV2& c) {
         PutObjectSetQuotaInput in{"bkt", "s", "1G", {}};
         return PutObjectSetQuota(c, bg, &in).has_value();
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    // The first request gets a 400 with the busy code, and later ones get a 200. A call that
    // repeats on this code therefore ends well after two requests.
    server.Expect().Respond(400, R"({"Code":"Busy","EC":"0005-00000044"})", {{"X-Obx-Ec", "0005-00000044"}});
    server.Allow().Respond(200, "{}");
    auto client = testing::ClientFor(server);
    EXPECT_EQ(c.run(*client), c.requests == 2);
    EXPECT_EQ(server.Requests().size(), c.requests);
  }
  // The set read that gave up on the 400 above must repeat after a 503, so the two kinds of
  // failure are told apart.
  FakeServer server;
  server.Expect().Respond(503, R"({"Code":"Busy"})");
  server.Allow().Respond(200, "{}");
  auto client = testing::ClientFor(server);
  EXPECT_TRUE(GetObjectSet(*client, bg, &kSet)) << "a 503 is retried by every call of the family";
  EXPECT_EQ(server.Requests().size(), 2u);
  // A null input comes back as a client error rather than a crash. The expected message ends in a
  // space, and the comparison includes it.
  EXPECT_EQ(AsError<ObxClientError>(GetObjectSetStorage(*client, bg, nullptr).error())->Base.Message,
            "input is nil. ");
}

}  // namespace
}  // namespace zarn::obx
