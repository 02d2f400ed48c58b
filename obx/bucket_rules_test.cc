/*
 * Checks the JSON that the bucket rule calls for lifecycle, mirror back, notification and
 * replication send, and how their answers are read. Lifecycle dates have two tests of their own,
 * one for the written form and one for reading through a FakeServer. The calls are then covered by
 * one table, in which a row names a case, runs a call on a client and gives the expected request
 * text, followed where needed by the headers that text shows, the status and the answer's body.
 * testing::RunOps takes the finished table, so a new call is covered by adding a row.
 */
#include "obx/bucket_rules.h"

#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"
#include "obx/testing_obx.h"
#include "obx/testing_ops.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;
using testing::Ok;
using testing::OpRow;
using namespace std::chrono_literals;

using testing::bg;
using testing::kBucket;

// A whole second, so a date made from it prints without decimals unless a case adds a fraction
// itself.
std::chrono::system_clock::time_point Midnight() {
  return std::chrono::sys_days{std::chrono::year{2025} / 1 / 2};
}

TEST(LifecycleRules, SentForm) {
  struct Case {
    std::string name;
    LifecycleRule rule;
    std::string want;
  };
  LifecycleRule utc, east, days, dated, noncurrent, filter;
  // The leading 0 stands beside a set date, and only Date may show up in the JSON.
  utc.Expiration = Expiration{0, {Midnight(), 0s}};
  // The offset changes how the moment is written, not the moment itself: midnight UTC at 8h prints
  // as 08:00:00+08:00.
  east.Expiration = Expiration{0, {Midnight(), 8h}};
  days.Transitions = {Transition{30, {}, "IA"}};
  dated.Transitions = {Transition{0, {Midnight(), 0s}, "ARCHIVE"}};
  // The extra 500ms has to come out as .5Z, without trailing zeros. The second entry has no date
  // and an empty class; both members are left out and just NoncurrentDays 6 remains.
  noncurrent.NonCurrentVersionTransition = {{5, ZonedTime{Midnight() + 500ms, 0s}, "IA"}, {6, std::nullopt, ""}};
  // A filter that is set but zero differs from one that is not set: the other cases write no
  // Filter member, while this one writes its members with 0 and empty strings.
  filter.Filter = LifecycleRuleFilter{};
  const Case cases[] = {
      {"midnight UTC", utc, R"({"Expiration":{"Date":"2025-01-02T00:00:00Z"}})"},
      {"the same moment at +08:00", east, R"({"Expiration":{"Date":"2025-01-02T08:00:00+08:00"}})"},
      {"a transition by days", days, R"({"Transitions":[{"Days":30,"StorageClass":"IA"}]})"},
      {"a transition by date", dated,
       R"({"Transitions":[{"Date":"2025-01-02T00:00:00Z","StorageClass":"ARCHIVE"}]})"},
      {"non-current dates keep their fraction", noncurrent,
       R"({"NoncurrentVersionTransitions":[{"NoncurrentDays":5,"NoncurrentDate":"2025-01-02T00:00:00.5Z","StorageClass":"IA"},{"NoncurrentDays":6}]})"},
      {"a zero filter writes its four members", filter,
       R"({"Filter":{"ObjectSizeGreaterThan":0,"GreaterThanIncludeEqual":"","ObjectSizeLessThan":0,"LessThanIncludeEqual":""}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = ParseLifecycleRules({c.rule});
    // Asserted, not expected, because sent[0] on an empty result would be undefined.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(reflect::ToJSON(sent[0]).dump(), c.want);
  }
}

// Two answers are queued and the two calls take them in order: first a date with an offset, then a
// bare day that has to be refused.
TEST(LifecycleRules, ReadKeepsTheZone) {
  FakeServer server;
  // The answer calls the list Tags while the struct's field is Tag, so the check on Tag also
  // covers that mapping. The tag has no value, which must not make the read fail.
  server.Expect().Respond(
      200, R"({"Rules":[{"ID":"r","Expiration":{"Date":"2025-01-02T08:00:00+08:00"},"Tags":[{"Key":"a"}]}]})");
  server.Expect().Respond(200, R"({"Rules":[{"Expiration":{"Date":"2025-01-02"}}]})");
  auto client = testing::ClientFor(server);
  auto out = GetBucketLifecycle(*client, bg, &kBucket);
  Ok(out);
  ASSERT_EQ(out->Rules.size(), 1u);
  // 08:00 at +08:00 is 00:00 UTC, so the instant equals Midnight() and the offset is kept beside
  // it. Without the offset the rule could not be written back in the zone it came in.
  EXPECT_EQ(out->Rules[0].Expiration->Date.t, Midnight());
  EXPECT_EQ(out->Rules[0].Expiration->Date.offset, 8h);
  EXPECT_EQ(out->Rules[0].Tag.at(0).Key, "a");
  // A bare day names neither a time nor a zone, so the whole call fails instead of assuming
  // midnight somewhere.
  EXPECT_FALSE(GetBucketLifecycle(*client, bg, &kBucket)) << "a date without a time";
}

// An expected text holds the request line, the listed headers, a blank line and the body. A query
// parameter with an empty value still prints its equals sign, as in ?lifecycle=.
TEST(BucketRules, Requests) {
  std::vector<OpRow> rows = {
      {"PutBucketLifecycle without rules",
       [](ClientV2& c) {
         // With no rules the body is {}, unlike the mirror back and notification rows, where an
         // unset list is sent as null. The overlap header goes out as false although the input
         // never sets it.
         PutBucketLifecycleInput in;
         in.Bucket = "bkt";
         Ok(PutBucketLifecycle(c, bg, &in));
       },
       "PUT /bkt?lifecycle=\nContent-MD5: body\nX-Obx-Allow-Same-Action-Overlap: false\n\n{}",
       {"Content-MD5", "X-Obx-Allow-Same-Action-Overlap"}},
      {"GetBucketLifecycle",
       [](ClientV2& c) {
         auto out = GetBucketLifecycle(c, bg, &kBucket);
         Ok(out);
         // at() throws on an empty list, so a rule lost while reading fails here instead of being
         // read past the end.
         EXPECT_EQ(out->Rules.at(0).ID, "r");
       },
       "GET /bkt?lifecycle=", {}, 200, R"({"Rules":[{"ID":"r","Status":"Enabled"}]})"},
      {"DeleteBucketLifecycle", [](ClientV2& c) { Ok(DeleteBucketLifecycle(c, bg, &kBucket)); },
       "DELETE /bkt?lifecycle=", {}, 204},
      {"PutBucketMirrorBack without rules",
       [](ClientV2& c) {
         // Rules is optional, and leaving it unset writes null instead of dropping the member.
         PutBucketMirrorBackInput in;
         in.Bucket = "bkt";
         Ok(PutBucketMirrorBack(c, bg, &in));
       },
       "PUT /bkt?mirror=\nContent-MD5: body\n\n{\"Rules\":null}", {"Content-MD5"}},
      {"PutBucketMirrorBack an empty rule",
       [](ClientV2& c) {
         PutBucketMirrorBackInput in;
         in.Bucket = "bkt";
         // One default rule shows which nested objects are written even when they hold nothing,
         // such as Condition and MirrorHeader. Its ID and its query fetch flag are left out.
         in.Rules = std::vector<MirrorBackRule>(1);
         Ok(PutBucketMirrorBack(c, bg, &in));
       },
       "PUT /bkt?mirror=\nContent-MD5: body\n\n"
       R"({"Rules":[{"Condition":{},"Redirect":{"MirrorHeader":{},"PublicSource":{"SourceEndpoint":{}},"Transform":{"ReplaceKeyPrefix":{}}}}]})", {"Content-MD5"}},
      {"PutBucketMirrorBack with query fetch set false",
       [](ClientV2& c) {
         PutBucketMirrorBackInput in;
         in.Bucket = "bkt";
         MirrorBackRule rule;
         rule.ID = "m";
         // A false that was set must be sent. The row before shows the member missing when it is
         // untouched, so the field has to tell unset from false.
         rule.Redirect.FetchSourceOnRedirectWithQuery = false;
         in.Rules = std::vector<MirrorBackRule>{rule};
         Ok(PutBucketMirrorBack(c, bg, &in));
       },
       "PUT /bkt?mirror=\nContent-MD5: body\n\n"
       R"({"Rules":[{"ID":"m","Condition":{},"Redirect":{"MirrorHeader":{},"PublicSource":{"SourceEndpoint":{}},"Transform":{"ReplaceKeyPrefix":{}},"FetchSourceOnRedirectWithQuery":false}}]})", {"Content-MD5"}},
      {"GetBucketMirrorBack",
       [](ClientV2& c) {
         auto out = GetBucketMirrorBack(c, bg, &kBucket);
         Ok(out);
         EXPECT_EQ(out->Rules->at(0).Condition.HttpCode, 404);
       },
       "GET /bkt?mirror=", {}, 200, R"({"Rules":[{"Condition":{"HttpCode":404}}]})"},
      {"DeleteBucketMirrorBack", [](ClientV2& c) { Ok(DeleteBucketMirrorBack(c, bg, &kBucket)); },
       "DELETE /bkt?mirror=", {}, 204},
      {"PutBucketNotification empty",
       [](ClientV2& c) {
         PutBucketNotificationInput in;
         in.Bucket = "bkt";
         Ok(PutBucketNotification(c, bg, &in));
       },
       "PUT /bkt?notification=\nContent-MD5: body\n\n{\"CloudFunctionConfigurations\":null,\"RocketMQConfigurations\":null}", {"Content-MD5"}},
      {"PutBucketNotification a rule without filter rules",
       [](ClientV2& c) {
         PutBucketNotificationInput in;
         in.Bucket = "bkt";
         // The braces fill the struct by position, so reordering its fields would change this
         // case. Unset events and filter rules become null, while Filter and OBXKey are still
         // written as objects.
         in.CloudFunctionConfigurations = std::vector<CloudFunctionConfiguration>{{"r", std::nullopt, {}, "f"}};
         Ok(PutBucketNotification(c, bg, &in));
       },
       "PUT /bkt?notification=\nContent-MD5: body\n\n"
       R"({"CloudFunctionConfigurations":[{"RuleId":"r","Events":null,"Filter":{"OBXKey":{"FilterRules":null}},"CloudFunction":"f"}],"RocketMQConfigurations":null})", {"Content-MD5"}},
      {"GetBucketNotification",
       [](ClientV2& c) {
         auto out = GetBucketNotification(c, bg, &kBucket);
         Ok(out);
         // The answer has no CloudFunctionConfigurations, which must not stop the other list from
         // being read.
         EXPECT_EQ(out->RocketMQConfigurations->at(0).RocketMQ.InstanceID, "i");
       },
       "GET /bkt?notification=", {}, 200, R"({"RocketMQConfigurations":[{"RocketMQ":{"InstanceId":"i"}}]})"},
      {"PutBucketNotificationType2",
       [](ClientV2& c) {
         PutBucketNotificationType2Input in;
         in.Bucket = "bkt";
         in.Version = "1";
         // Here a default rule keeps its empty RuleId and writes the destinations as null, in
         // contrast to the default mirror back rule, whose empty ID is dropped.
         in.Rules = std::vector<NotificationRule>(1);
         Ok(PutBucketNotificationType2(c, bg, &in));
       },
       "PUT /bkt?notification_v2=\nContent-MD5: body\n\n"
       R"({"Rules":[{"RuleId":"","Events":null,"Filter":{"OBXKey":{"FilterRules":null}},"Destination":{"RocketMQ":null,"HalvFaaS":null,"Kafka":null}}],"Version":"1"})", {"Content-MD5"}},
      {"GetBucketNotificationType2",
       [](ClientV2& c) {
         auto out = GetBucketNotificationType2(c, bg, &kBucket);
         Ok(out);
         EXPECT_EQ(out->Rules->at(0).Destination.HalvFaaS->at(0).FunctionID, "fn");
         EXPECT_EQ(out->Version, "2");
       },
       "GET /bkt?notification_v2=", {}, 200,
       R"({"Rules":[{"Destination":{"HalvFaaS":[{"FunctionId":"fn"}]}}],"Version":"2"})"},
      {"PutBucketReplication",
       [](ClientV2& c) {
         PutBucketReplicationInput in;
         in.Bucket = "bkt";
         in.Role = "role";
         // The two empty strings in the destination are left out of the JSON, whereas
         // AccessControlTranslation is sent as null when it has no value.
         in.Rules = std::vector<ReplicationRule>{{"r", "Enabled", {}, {"dst", "loc", "", ""}, "Disabled", {}}};
         Ok(PutBucketReplication(c, bg, &in));
       },
       "PUT /bkt?replication=\nContent-MD5: body\n\n"
       R"({"Role":"role","Rules":[{"ID":"r","Status":"Enabled","Destination":{"Bucket":"dst","Location":"loc"},"HistoricalObjectReplication":"Disabled","AccessControlTranslation":null}]})", {"Content-MD5"}},
      {"GetBucketReplication without a rule id",
       [](ClientV2& c) {
         // An empty rule id adds no rule-id parameter, but progress is asked for in both forms of
         // the call.
         GetBucketReplicationInput in{"bkt", "", {}};
         auto out = GetBucketReplication(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->Rules.at(0).ID, "r");
         EXPECT_DOUBLE_EQ(out->Rules.at(0).Progress->HistoricalObject, 0.5);
       },
       "GET /bkt?progress=&replication=", {}, 200,
       R"({"Role":"x","Rules":[{"ID":"r","Progress":{"HistoricalObject":0.5,"NewObject":"n"}}]})"},
      {"GetBucketReplication of a rule",
       [](ClientV2& c) {
         // The answer {} is enough for success, so a missing role or rule list is not an error.
         GetBucketReplicationInput in{"bkt", "r1", {}};
         Ok(GetBucketReplication(c, bg, &in));
       },
       "GET /bkt?progress=&replication=&rule-id=r1", {}, 200, "{}"},
      {"DeleteBucketReplication", [](ClientV2& c) { Ok(DeleteBucketReplication(c, bg, &kBucket)); },
       "DELETE /bkt?replication=", {}, 204},
  };
  testing::RunOps(rows);
}

}  // namespace
}  // namespace zarn::obx
