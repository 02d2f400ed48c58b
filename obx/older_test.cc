/*
 * Runs the older client's calls against a FakeServer and checks both what a call returns and what
 * reached the server. A test scripts the expected requests with their replies, gets a v2 client
 * for that server from ClientFor, wraps it in Client and, for object calls, takes a handle from
 * Bucket. Expectations stand in the order of the calls below them; the append test depends on
 * this, as its last two differ only in their replies.
 */
#include "obx/older.h"

#include <gtest/gtest.h>

#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;

using testing::ClientFor;

// Another kind of error gives a text that cannot equal the expected message, so it shows up as a
// readable mismatch instead of a null dereference.
std::string ClientMessage(const Error& err) {
  const auto* ce = AsError<ObxClientError>(err);
  return ce ? ce->Base.Message : "not a client error: " + err.Text();
}

TEST(OlderClient, HandleAndCreateCheckNamesEvenOnACustomDomain) {
  FakeServer server;
  // The one scripted request is for HeadBucket. With a custom domain the bucket stays out of the
  // path, hence "/" and not "/Bad_Name".
  server.Expect().Method("HEAD").Path("/").Respond(200, "", {{"X-Obx-Bucket-Type", "fns"}});
  auto v2 = ClientFor(server);
  v2->isCustomDomain = true;
  Client client(*v2);
  EXPECT_EQ(ClientMessage(client.Bucket("Bad_Name").error()), "invalid bucket name, the character set is illegal");
  EXPECT_EQ(ClientMessage(client.CreateBucket(Ctx::Background(), CreateBucketInput{.Bucket = "-bkt"}).error()),
            "invalid bucket name, the bucket name can be neither starting with '-' nor ending with '-'");
  // The name that Bucket refuses above goes through here: HeadBucket leaves the answer to the
  // server.
  auto head = client.HeadBucket(Ctx::Background(), "Bad_Name");
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->BucketType, "fns");
}

TEST(OlderClient, CallsTakeTheirArgumentsAndOptions) {
  FakeServer server;
  server.Expect().Method("PUT").Path("/bkt").Header("X-Obx-Grant-Write", "id=w").Respond(200, "", {{"Location", "/bkt"}});
  server.Expect().Method("HEAD").Path("/bkt").Header("X-Extra", "1").Respond(200, "", {{"X-Obx-Bucket-Region", "r1"}});
  // The ListBuckets input below is filled with "p" and "hns", yet no project header may be sent.
  server.Expect().Method("GET").Path("/").Match([](const fake::Request& r) { return !r.HasHeader("X-Obx-Project-Name"); },
                                                 "no project filter")
      .Respond(200, R"({"Buckets":[]})");
  // The policy keeps its inner spaces. Parsing and rewriting it would give {"p":1} and miss this
  // match, so it must be sent as handed in.
  server.Expect().Method("PUT").Path("/bkt").Query("policy", "").Body("{ \"p\": 1 }").Respond(204);
  server.Expect().Method("GET").Path("/bkt").Query("acl", "").Header("X-Extra", "2").Respond(200, R"({"Owner":{"ID":"o"}})");
  // 200 is a success status, but not the one a delete accepts; the call must turn it into a server
  // error that still carries the 200.
  server.Expect().Method("DELETE").Path("/bkt").Respond(200);
  auto v2 = ClientFor(server);
  Client client(*v2);
  auto ctx = Ctx::Background();

  auto created = client.CreateBucket(ctx, CreateBucketInput{.Bucket = "bkt", .GrantWrite = "id=w"});
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->Location, "/bkt");
  // Options are functions run on the request builder, so this header has to arrive at the HEAD
  // expectation above.
  auto head = client.HeadBucket(ctx, "bkt", {[](RequestBuilder& b) { b.WithHeader("X-Extra", "1"); }});
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->Region, "r1");
  EXPECT_TRUE(client.ListBuckets(ctx, ListBucketsInput{"p", "hns", {}}));
  EXPECT_TRUE(client.PutBucketPolicy(ctx, "bkt", BucketPolicy{"{ \"p\": 1 }"}));
  BucketInput acl{"bkt", {}};
  auto got = client.GetBucketACL(ctx, &acl, {[](RequestBuilder& b) { b.WithHeader("X-Extra", "2"); }});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Owner.ID, "o");
  auto deleted = client.DeleteBucket(ctx, "bkt");
  ASSERT_FALSE(deleted) << "a delete expects 204";
  EXPECT_EQ(AsError<ObxServerError>(deleted.error())->Info.StatusCode, 200);
}

TEST(OlderBucket, ObjectAclSendsRulesAndGrantWithoutWrite) {
  FakeServer server;
  // The input sets no version, but versionId is still expected, with an empty value.
  server.Expect().Method("PUT").Path("/bkt/k").Query("versionId", "").Query("acl", "").Respond(200);
  // Body and header disagree on the version, and the result must take "v9" from the header.
  // CompleteMultipartUpload goes the other way and keeps the body's value.
  server.Expect().Method("GET").Path("/bkt/k").Query("acl", "").Respond(
      200, R"({"VersionId":"body","Grants":[{"Grantee":{"Canned":"AllUsers","Type":"Group"},"Permission":"READ"}]})",
      {{"X-Obx-Version-Id", "v9"}});
  auto v2 = ClientFor(server);
  auto bucket = Client(*v2).Bucket("bkt");
  ASSERT_TRUE(bucket);
  PutObjectAclInput in;
  in.Key = "k";
  // GrantWrite is filled so that its absence from the request can be checked below.
  in.AclGrant = ObjectAclGrant{.ACL = "private", .GrantWrite = "id=w", .GrantWriteAcp = "id=a"};
  in.AclRules = ObjectAclRules{.Owner = {"o", ""}, .IsDefault = true};
  ASSERT_TRUE(bucket->PutObjectAcl(Ctx::Background(), in));
  const auto put = server.Requests()[0];
  // Empty parts are left out of the JSON: the owner's second field is "" and no grants were given,
  // so ID and IsDefault remain.
  EXPECT_EQ(put.body, R"({"Owner":{"ID":"o"},"IsDefault":true})");
  EXPECT_EQ(put.Header("X-Obx-Acl"), "private");
  EXPECT_EQ(put.Header("X-Obx-Grant-Write-Acp"), "id=a");
  EXPECT_FALSE(put.HasHeader("X-Obx-Grant-Write"));
  EXPECT_FALSE(put.HasHeader("Content-MD5"));

  auto got = bucket->GetObjectAcl(Ctx::Background(), "k");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->VersionID, "v9");
  ASSERT_EQ(got->Grants.size(), 1u);
  EXPECT_EQ(got->Grants[0].Grantee.URI, "AllUsers");
  EXPECT_EQ(ClientMessage(bucket->GetObjectAcl(Ctx::Background(), "").error()),
            "invalid object name, the length must be [1, 696]");
}

TEST(OlderBucket, PutObjectRetriesOnlyABodyThatCanSeek) {
  struct Case {
    std::string what;
    bool seekable;
    size_t requests;
  };
  // A seekable body allows a second request after the 503. A one-shot reader is used up by the
  // first, so that case ends with the error.
  const Case cases[] = {{"seekable", true, 2}, {"one-shot", false, 1}};
  for (const auto& c : cases) {
    FakeServer server;
    server.Expect().Method("PUT").Path("/bkt/data.bin").Respond(503);
    // Optional, because the one-shot case never gets this far.
    server.Expect().Method("PUT").Path("/bkt/data.bin").Optional().Respond(200, "", {{"ETag", "\"e\""},
                                                                                  {"X-Obx-Hash-Crc64ecma", "1"}});
    auto v2 = ClientFor(server);
    auto bucket = Client(*v2).Bucket("bkt");
    ASSERT_TRUE(bucket);
    std::shared_ptr<httpx::Reader> body;
    if (c.seekable) {
      auto bytes = std::make_shared<BytesReader>("skip|payload");
      // "skip|" is five bytes, so the upload starts at "payload". A retry has to return to
      // position 5, not 0; otherwise the second request would carry "skip|payload".
      ASSERT_TRUE(bytes->Seek(5, Whence::kStart));
      body = bytes;
    } else {
      body = httpx::StringReader("payload");
    }
    auto out = bucket->PutObject(Ctx::Background(), "data.bin", body);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), c.requests) << c.what;
    for (const auto& r : seen) {
      EXPECT_EQ(r.body, "payload") << c.what;
      EXPECT_FALSE(r.HasHeader("Expect")) << c.what;
    }
    if (c.seekable) {
      ASSERT_TRUE(out) << out.error().Text();
      EXPECT_EQ(out->ETag, "\"e\"") << "no CRC-64 check on the older upload";
    } else {
      EXPECT_FALSE(out);
    }
  }
}

TEST(OlderBucket, AppendNeedsTheNextOffsetAndIsNeverRepeated) {
  FakeServer server;
  // Five bytes appended at offset 7 make 12, the offset that the next append passes.
  server.Expect().Method("POST").Path("/bkt/log").Query("append", "").Query("offset", "7").Respond(
      200, "", {{"X-Obx-Next-Append-Offset", "12"}, {"ETag", "\"t\""}});
  // "x1" is not a number, so even a 200 must end in an error: the caller would have no offset to
  // continue from.
  server.Expect().Method("POST").Path("/bkt/log").Respond(200, "", {{"X-Obx-Next-Append-Offset", "x1"}});
  // This 503 must not be retried although a BytesReader can be rewound: the first attempt may
  // already have been written, which would make its offset stale.
  server.Expect().Method("POST").Path("/bkt/log").Respond(503);
  auto v2 = ClientFor(server);
  auto bucket = Client(*v2).Bucket("bkt");
  ASSERT_TRUE(bucket);
  auto ok = bucket->AppendObject(Ctx::Background(), "log", std::make_shared<BytesReader>("hello"), 7);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->NextAppendOffset, 12);
  EXPECT_EQ(ok->ETag, "\"t\"");
  auto bad = bucket->AppendObject(Ctx::Background(), "log", std::make_shared<BytesReader>("hello"), 12);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "obx: server return unexpected Next-Append-Offset header \"x1\"");
  EXPECT_EQ(AsError<ObxServerError>(bad.error()), nullptr) << "the older append's offset error is a plain one";
  EXPECT_FALSE(bucket->AppendObject(Ctx::Background(), "log", std::make_shared<BytesReader>("hello"), 12));
  // Three calls make three requests; a retry of the last would make four.
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST(OlderBucket, PartCopyFeedsTheCompletionAndRangesFollowTheOptions) {
  FakeServer server;
  server.Expect()
      .Method("PUT")
      .Path("/bkt/dst")
      .Query("partNumber", "2")
      .Query("uploadId", "u")
      .Header("X-Obx-Copy-Source", "/src/k?versionId=v")
      .Header("X-Obx-Copy-Source-Range", "bytes=10-")
      .Respond(200, R"({"ETag":"pc","LastModified":"t"})");
  server.Expect().Method("POST").Path("/bkt/dst").Query("uploadId", "u").Body(R"({"Parts":[{"PartNumber":2,"ETag":"pc"}]})")
      .Respond(200, R"({"VersionId":"from-body","ETag":"whole"})", {{"X-Obx-Version-Id", "from-header"}});
  // An empty part list is not refused, and must be written as an empty array rather than null or a
  // missing member.
  server.Expect().Method("POST").Path("/bkt/empty").Body(R"({"Parts":[]})").Respond(200, "{}");
  server.Expect().Method("GET").Path("/bkt/dst").Header("Range", "bytes=0-1").Respond(206, "wh", {{"Content-Range", "bytes 0-1/5"}});
  auto v2 = ClientFor(server);
  Client client(*v2);
  auto bucket = client.Bucket("bkt");
  ASSERT_TRUE(bucket);
  UploadPartCopyInput copy;
  copy.UploadID = "u";
  copy.DestinationKey = "dst";
  copy.SourceBucket = "src";
  copy.SourceKey = "k";
  copy.SourceVersionID = "v";
  // Offset 10 with no end set gives the open range "bytes=10-".
  copy.StartOffset = 10;
  copy.PartNumber = 2;
  auto part = bucket->UploadPartCopy(Ctx::Background(), copy);
  ASSERT_TRUE(part) << part.error().Text();
  // The copy's JSON reply has no part number, so the 2 comes from the input by way of the part
  // result; PartOf pairs it with ETag "pc".
  auto done = bucket->CompleteMultipartUpload(Ctx::Background(), {"dst", "u", {PartOf(*part)}});
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->VersionID, "from-body");
  EXPECT_EQ(done->ETag, "whole");
  ASSERT_TRUE(bucket->CompleteMultipartUpload(Ctx::Background(), {"empty", "u", {}}));
  auto read = bucket->GetObject(Ctx::Background(), "dst", {[](RequestBuilder& b) { b.WithHeader("Range", "bytes=0-1"); }});
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->ContentRange, "bytes 0-1/5");
  EXPECT_EQ(*httpx::ReadAll(*read->Content), "wh");
  // Request 0 is the part copy. The source version belongs in its copy-source header and must not
  // appear in the query too.
  EXPECT_EQ(server.Requests()[0].query.find("versionId"), std::string::npos);
}

TEST(OlderBucket, CopiesCheckTheOtherBucketEvenOnACustomDomain) {
  // Nothing is scripted, since each call must fail on its arguments before a request is made.
  FakeServer server;
  auto v2 = ClientFor(server);
  Client client(*v2);
  auto bucket = client.Bucket("bkt");
  ASSERT_TRUE(bucket);
  v2->isCustomDomain = true;
  // "ab" is one character below the minimum, and the custom domain does not lift the check on the
  // other bucket.
  EXPECT_EQ(ClientMessage(bucket->CopyObjectTo(Ctx::Background(), "ab", "d", "s").error()),
            "invalid bucket name, the length must be [3, 63]");
  EXPECT_EQ(ClientMessage(bucket->CopyObjectFrom(Ctx::Background(), "ab", "s", "d").error()),
            "invalid bucket name, the length must be [3, 63]");
  EXPECT_EQ(ClientMessage(bucket->CopyObject(Ctx::Background(), "", "d").error()),
            "invalid object name, the length must be [1, 696]");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(OlderBucket, ListingsSendEveryPair) {
  FakeServer server;
  server.Expect()
      .Method("GET")
      .Path("/bkt")
      .Match([](const fake::Request& r) {
        // Comparing the whole query catches an extra pair as well as a missing one. Unset strings
        // go out empty and the unset count as 0.
        return r.query == "delimiter=&key-marker=&max-uploads=0&prefix=&upload-id-marker=&uploads=";
      }, "every pair, empty")
      .Respond(200, R"({"Uploads":[{"Key":"k","UploadId":"u"}],"MaxUploads":1000})");
  server.Expect()
      .Method("GET")
      .Path("/bkt/k")
      .Match([](const fake::Request& r) { return r.query == "max-parts=0&part-number-marker=0&uploadId=u"; },
             "every pair, zero")
      .Respond(200, R"({"UploadId":"u","Parts":[{"PartNumber":1,"ETag":"e","Size":3}]})");
  auto v2 = ClientFor(server);
  Client client(*v2);
  auto bucket = client.Bucket("bkt");
  ASSERT_TRUE(bucket);
  auto uploads = bucket->ListMultipartUploads(Ctx::Background(), {});
  ASSERT_TRUE(uploads) << uploads.error().Text();
  ASSERT_EQ(uploads->Upload.size(), 1u);
  EXPECT_EQ(uploads->Upload[0].UploadId, "u");
  EXPECT_EQ(uploads->MaxUploads, 1000);
  auto parts = bucket->ListUploadedParts(Ctx::Background(), {"k", "u", 0, 0});
  ASSERT_TRUE(parts) << parts.error().Text();
  ASSERT_EQ(parts->UploadedParts.size(), 1u);
  // PartOf takes a listed part as well as a copied one, so a completion can be built from a
  // listing.
  EXPECT_EQ(PartOf(parts->UploadedParts[0]).ETag, "e");
}

}  // namespace
}  // namespace zarn::obx
