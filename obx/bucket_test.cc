/*
 * Runs bucket and object calls against a FakeServer that is given the expected requests together
 * with their answers. The expectations stand in the order in which the calls send their requests,
 * so a test describes the sequence as well as the contents. Appends get the closest look, because
 * the bucket's type, the object's state and whether the content's length is known decide which
 * requests follow. Refusals are told apart by error type: ObxClientError where the client itself
 * stops the call, ObxServerError where an answer is not accepted.
 */
#include "obx/bucket.h"
#include "obx/object.h"

#include <gtest/gtest.h>

#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "obx/object_write.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;

using testing::ClientFor;

// The status alone does not decide. A 404 with code 0006-00000001 is a plain no, while a 404 with
// 0017-00000003 is an error, just as the 403 is.
TEST(DoesBucketExist, AnswersByStatusAndCode) {
  struct Case {
    int status;
    std::string ec;
    bool exists;
    bool error;
  };
  const Case cases[] = {
      {200, "", true, false}, {404, "0006-00000001", false, false}, {403, "0003-00000001", false, true},
      {404, "0017-00000003", false, true}};
  for (const auto& c : cases) {
    FakeServer server;
    fake::Headers h;
    // The code travels in a header because an answer to HEAD has no body to carry it.
    if (!c.ec.empty()) h.emplace("X-Obx-Ec", c.ec);
    server.Expect().Method("HEAD").Path("/bkt").Respond(c.status, "", h);
    auto client = ClientFor(server);
    DoesBucketExistInput in;
    in.Bucket = "bkt";
    auto [exists, err] = DoesBucketExist(*client, Ctx::Background(), &in);
    EXPECT_EQ(exists, c.exists) << c.status;
    EXPECT_EQ(static_cast<bool>(err), c.error) << c.status;
    // The flag is false in the error cases too, so a caller has to look at the error before taking
    // false to mean that the bucket is missing.
    if (err) {
      const auto* se = AsError<ObxServerError>(err);
      ASSERT_NE(se, nullptr);
      EXPECT_EQ(se->Info.StatusCode, c.status);
    }
  }
  // This server expects no request: a null input has to be refused before anything is sent.
  FakeServer none;
  auto client = ClientFor(none);
  EXPECT_EQ(DoesBucketExist(*client, Ctx::Background(), nullptr).second.Text(), errs::InputIsNil().Text());
}

TEST(CreateBucketV2, SendsOnlyTheGivenHeadersAndChecksValues) {
  FakeServer server;
  server.Expect().Method("PUT").Path("/bkt").Respond(200, "", {{"Location", "/bkt"}});
  auto client = ClientFor(server);
  auto out = CreateBucketV2(*client, Ctx::Background(), CreateBucketV2Input{.Bucket = "bkt"});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Location, "/bkt");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // Options that were not set must be absent, not sent as empty headers.
  for (const char* h : {"X-Obx-Acl", "X-Obx-Storage-Class", "X-Obx-Az-Redundancy"}) EXPECT_FALSE(seen[0].HasHeader(h));
  // The value is checked in the client. The single queued answer is already used up, so this call
  // must fail without a request.
  auto bad = CreateBucketV2(*client, Ctx::Background(), CreateBucketV2Input{.Bucket = "bkt", .AzRedundancy = "two-az"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(AsError<ObxClientError>(bad.error())->Base.Message, "invalid az redundancy type");
}

TEST(HeadObjectV2, GivesTheSizeAndPassesNotFoundThrough) {
  FakeServer server;
  // For a HEAD the body given here matters by its length alone, which comes back as ContentLength
  // 42.
  server.Expect().Method("HEAD").Path("/bkt/a.txt").Respond(200, std::string(42, 'x'));
  // The raw length header wins over the length of the answer itself: 7, not the 0 of the empty
  // body.
  server.Expect().Method("HEAD").Path("/bkt/raw").Respond(200, "", {{"X-Obx-Raw-Content-Length", "7"}});
  server.Expect().Method("HEAD").Path("/bkt/gone").Respond(404, "", {{"X-Obx-Ec", "0017-00000003"}});
  auto client = ClientFor(server);
  auto a = HeadObjectV2(*client, Ctx::Background(), HeadObjectV2Input{"bkt", "a.txt", {}});
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Meta.ContentLength, 42);
  auto raw = HeadObjectV2(*client, Ctx::Background(), HeadObjectV2Input{"bkt", "raw", {}});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Meta.ContentLength, 7);
  auto gone = HeadObjectV2(*client, Ctx::Background(), HeadObjectV2Input{"bkt", "gone", {}});
  ASSERT_FALSE(gone);
  const auto* se = AsError<ObxServerError>(gone.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Info.StatusCode, 404);
  // Both the status and the code have to reach the caller, since a 404 can carry different codes.
  EXPECT_EQ(se->Info.EcCode, "0017-00000003");
}

// Builds an append at offset 0 whose content has a known length, because BytesReader can tell how
// many bytes are left. The test for unknown lengths swaps the content afterwards.
AppendObjectV2Input Append(std::string data) {
  AppendObjectV2Input in;
  in.Bucket = "bkt";
  in.Key = "log.txt";
  in.Offset = 0;
  in.Content = std::make_shared<BytesReader>(std::move(data));
  return in;
}

TEST(AppendObjectV2, HierarchicalAppendToMissingObjectIsAnUploadThatForbidsOverwrite) {
  FakeServer server;
  server.Expect().Method("HEAD").Path("/bkt").Respond(200, "", {{"X-Obx-Bucket-Type", "hns"}});
  server.Expect().Method("HEAD").Path("/bkt/log.txt").Respond(404, "", {{"X-Obx-Ec", "0017-00000003"}});
  // The HEAD and the PUT are separate requests. The header keeps an object created between them
  // from being overwritten.
  server.Expect().Method("PUT").Path("/bkt/log.txt").Header("X-Obx-Forbid-Overwrite", "true").Respond(200);
  auto client = ClientFor(server);
  auto out = AppendObjectV2(*client, Ctx::Background(), Append("hello"));
  ASSERT_TRUE(out) << out.error().Text();
  // The PUT's answer names no next offset, so the 5 has to come from the content: offset 0 plus
  // the five bytes of hello.
  EXPECT_EQ(out->NextAppendOffset, 5);
  EXPECT_EQ(server.Requests().back().body, "hello");
}

TEST(AppendObjectV2, HierarchicalAppendToNonEmptyObjectStopsAfterTheHead) {
  FakeServer server;
  server.Expect().Method("HEAD").Path("/bkt").Respond(200, "", {{"X-Obx-Bucket-Type", "hns"}});
  // The object already holds three bytes, so an append at offset 0 does not meet its end. No write
  // is queued, as the client has to stop here.
  server.Expect().Method("HEAD").Path("/bkt/log.txt").Respond(200, "abc");
  auto client = ClientFor(server);
  auto out = AppendObjectV2(*client, Ctx::Background(), Append("hello"));
  ASSERT_FALSE(out);
  EXPECT_EQ(AsError<ObxClientError>(out.error())->Base.Message, "obx: The object offset of this modify not matched.");
}

// Two different conditions end in the same modify request: the HEAD shows an object of length 0,
// or the content's length is unknown and the object is not asked about at all.
TEST(AppendObjectV2, HierarchicalAppendGoesStraightToModifyForAnEmptyObjectOrAnUnknownLength) {
  struct Case {
    std::string what;
    bool known_length;
    bool head;
  };
  const Case cases[] = {{"existing empty object", true, true}, {"stream of unknown length", false, false}};
  for (const auto& c : cases) {
    FakeServer server;
    server.Expect().Method("HEAD").Path("/bkt").Respond(200, "", {{"X-Obx-Bucket-Type", "hns"}});
    if (c.head) server.Expect().Method("HEAD").Path("/bkt/log.txt").Respond(200, "");
    // The new end is read from X-Obx-Next-Modify-Offset here, not from the append header that flat
    // buckets answer with.
    server.Expect().Method("POST").Path("/bkt/log.txt").Query("modify", "").Query("offset", "0").Body("hello")
        .Respond(200, "", {{"X-Obx-Next-Modify-Offset", "5"}});
    auto client = ClientFor(server);
    auto in = Append("hello");
    // TryResolveLength knows BytesReader and FileReader, so the same five bytes in this reader
    // count as a stream of unknown length.
    if (!c.known_length) in.Content = httpx::StringReader("hello");
    auto out = AppendObjectV2(*client, Ctx::Background(), in);
    ASSERT_TRUE(out) << c.what << ": " << out.error().Text();
    EXPECT_EQ(out->NextAppendOffset, 5) << c.what;
    EXPECT_FALSE(server.Requests().back().HasHeader("X-Obx-Forbid-Overwrite")) << c.what;
  }
}

TEST(AppendObjectV2, FlatAppendNeedsTheNextOffset) {
  FakeServer server;
  server.Expect().Method("HEAD").Path("/bkt").Respond(200, "", {{"X-Obx-Bucket-Type", "fns"}});
  server.Expect().Method("POST").Path("/bkt/log.txt").Query("offset", "0").Respond(200, "", {{"X-Obx-Next-Append-Offset", "5"}});
  // A 200 without the next offset must become an error, because the caller would not know where to
  // append next.
  server.Expect().Method("POST").Path("/bkt/log.txt").Respond(200);
  auto client = ClientFor(server);
  auto out = AppendObjectV2(*client, Ctx::Background(), Append("hello"));
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->NextAppendOffset, 5);
  // Request 0 is the HEAD for the bucket type, so the first append is request 1.
  EXPECT_TRUE(server.Requests()[1].params.count("append"));
  auto missing = AppendObjectV2(*client, Ctx::Background(), Append("again"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(AsError<ObxServerError>(missing.error())->Base.Message,
            "obx: server return unexpected Next-Append-Offset header \"\"");
  // One HEAD and two POSTs make three.
  EXPECT_EQ(server.Requests().size(), 3u) << "the bucket type came from the cache";
}

TEST(AppendObjectV2, AnOffsetThatIsNoNumberInRangeIsRefused) {
  // An offset past the type's range once read as 0, so the next append
  // would have been sent to write over the start of the object.
  for (std::string offset : {"99999999999999999999", "5x", "-"}) {
    // A fresh server and client for each value make every round start with its own HEAD for the
    // bucket type.
    FakeServer server;
    server.Expect().Method("HEAD").Path("/bkt").Respond(200, "", {{"X-Obx-Bucket-Type", "fns"}});
    // The first value has 20 digits and exceeds the int64 limit of 9223372036854775807, the second
    // has a letter after its digit, and the third is a sign without digits.
    server.Expect().Method("POST").Path("/bkt/log.txt").Respond(200, "", {{"X-Obx-Next-Append-Offset", offset}});
    auto client = ClientFor(server);
    auto out = AppendObjectV2(*client, Ctx::Background(), Append("hello"));
    ASSERT_FALSE(out) << offset;
    EXPECT_EQ(AsError<ObxServerError>(out.error())->Base.Message,
              "obx: server return unexpected Next-Append-Offset header \"" + offset + "\"");
  }
}

}  // namespace
}  // namespace zarn::obx

namespace zarn::obx {
namespace {

// One client makes the calls in the order of the expectations, so a call added in the middle needs
// its expectation at the same place.
TEST(BucketCalls, SubResourcesMethodsAndAnswers) {
  fake::FakeServer server;
  server.Expect().Method("GET").Path("/bkt").Query("location", "").Respond(
      200, R"({"Region":"r1","ExtranetEndpoint":"e","IntranetEndpoint":"i"})");
  server.Expect().Method("PUT").Path("/bkt").Query("policy", "").Body(R"({"Statement":[]})").Respond(204);
  // This text is not JSON and has outer spaces. It must come back unchanged, which shows that the
  // policy is neither parsed nor trimmed.
  server.Expect().Method("GET").Path("/bkt").Query("policy", "").Respond(200, " {raw} ");
  server.Expect().Method("DELETE").Path("/bkt").Query("policy", "").Respond(204);
  // The digest covers the exact body bytes, so a change in the JSON's spacing would break this
  // header as well as the body check.
  server.Expect().Method("PUT").Path("/bkt").Query("versioning", "").Body(R"({"Status":"Enabled"})")
      .Header("Content-MD5", "HNSt+GsJf5B3qtzgBHVvXw==").Respond(200);
  server.Expect().Method("GET").Path("/").Header("X-Obx-Project-Name", "p").Respond(
      200, R"({"Buckets":[{"Name":"a","BucketType":"hns"}],"Owner":{"ID":"o1"}})");
  // A body of nothing but white space counts as empty, and the call fails in spite of the 200.
  server.Expect().Method("GET").Path("/bkt").Query("versioning", "").Respond(200, "  \n");
  auto c = NewClientV2(server.BaseURL(), {WithRegion("r1")});
  ASSERT_TRUE(c);
  auto& client = **c;
  auto ctx = Ctx::Background();
  BucketInput bucket{"bkt", {}};

  auto loc = GetBucketLocation(client, ctx, &bucket);
  ASSERT_TRUE(loc) << loc.error().Text();
  EXPECT_EQ(loc->Region, "r1");
  EXPECT_EQ(loc->IntranetEndpoint, "i");
  PutBucketPolicyV2Input policy{"bkt", R"({"Statement":[]})", {}};
  EXPECT_TRUE(PutBucketPolicyV2(client, ctx, &policy));
  auto got = GetBucketPolicyV2(client, ctx, &bucket);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Policy, " {raw} ");
  EXPECT_TRUE(DeleteBucketPolicyV2(client, ctx, &bucket));
  PutBucketVersioningInput versioning{"bkt", "Enabled", {}};
  auto put_versioning = PutBucketVersioning(client, ctx, &versioning);
  EXPECT_TRUE(put_versioning) << put_versioning.error().Text();
  auto list = ListBuckets(client, ctx, ListBucketsInput{"p", "", {}});
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->Buckets.size(), 1u);
  EXPECT_EQ(list->Buckets[0].BucketType, "hns");
  EXPECT_EQ(list->OwnerID, "o1");
  auto blank = GetBucketVersioning(client, ctx, &bucket);
  ASSERT_FALSE(blank);
  EXPECT_EQ(AsError<ObxServerError>(blank.error())->Base.Message, "server returns empty result");

  // No expectations are left for the last two calls: a null input and an empty storage class are
  // refused before anything is sent.
  EXPECT_EQ(GetBucketLocation(client, ctx, nullptr).error().Text(), errs::InputIsNil().Text());
  PutBucketStorageClassInput no_class{"bkt", "", {}};
  auto refused = PutBucketStorageClass(client, ctx, &no_class);
  ASSERT_FALSE(refused);
  EXPECT_EQ(AsError<ObxClientError>(refused.error())->Base.Message, "invalid storage class");
}

}  // namespace
}  // namespace zarn::obx
