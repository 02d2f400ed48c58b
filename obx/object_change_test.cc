/*
 * Pins down the HTTP requests that the object-changing calls produce and how their replies are
 * read. The first test is a table: a row pairs a call with the request text expected for it and a
 * canned reply, and RunOps works through the rows. Header lines appear in the expected text just
 * for the names in the row's header list. Rows marked "older face" reach the operation through the
 * bucket handle from Handle instead of the ClientV2 function. The second test covers inputs that
 * must fail with a given message, and the third checks that a retried write repeats its body
 * exactly.
 */
#include "obx/object_change.h"

#include <gtest/gtest.h>

#include "obx/errors.h"
#include "obx/older.h"
#include "obx/testing_obx.h"
#include "obx/testing_ops.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;
using testing::Ok;
using testing::ClientMessage;
using testing::OpRow;
using namespace std::chrono_literals;

// Wraps the V2 client in the older Client and takes its handle on "bkt", the bucket that the
// older-face rows expect in the request path.
Bucket Handle(ClientV2& c) {
  auto b = Client(c).Bucket("bkt");
  EXPECT_TRUE(b);
  return *b;
}

using testing::bg;

TEST(ObjectChanges, Requests) {
  std::vector<OpRow> rows = {
      {"DeleteObjectV2 recursive",
       [](ClientV2& c) {
         // The trailing slash of "dir/" has to survive into the path, and the version and the
         // recursive flag both become query pairs. The 204 reply has no body, so all three output
         // fields checked below come from response headers.
         DeleteObjectV2Input in{"bkt", "dir/", "v1", true, {}};
         auto out = DeleteObjectV2(c, bg, &in);
         Ok(out);
         EXPECT_TRUE(out->DeleteMarker);
         EXPECT_EQ(out->VersionID, "dv");
         EXPECT_EQ(out->TrashPath, "/trash/dir");
       },
       "DELETE /bkt/dir/?recursive=true&versionId=v1", {}, 204, "",
       {{"X-Obx-Delete-Marker", "true"}, {"X-Obx-Version-Id", "dv"}, {"X-Obx-Trash-Path", "/trash/dir"}}},
      {"DeleteObjectV2 without recursive",
       [](ClientV2& c) {
         // An empty version and a false flag add nothing to the query: the expected path ends at
         // "k" with no question mark.
         DeleteObjectV2Input in{"bkt", "k", "", false, {}};
         Ok(DeleteObjectV2(c, bg, &in));
       },
       "DELETE /bkt/k", {}, 204},
      {"DeleteObject older face",
       [](ClientV2& c) { Ok(Handle(c).DeleteObject(bg, "k")); }, "DELETE /bkt/k", {}, 204},
      {"DeleteMultiObjects",
       [](ClientV2& c) {
         DeleteMultiObjectsInput in;
         in.Bucket = "bkt";
         // Object "a" has an empty version, so its JSON entry has no VersionId at all, while "b"
         // keeps "v2". Recursive goes into the query and not into the body.
         in.Objects = {{"a", ""}, {"b", "v2"}};
         in.Recursive = true;
         auto out = DeleteMultiObjects(c, bg, &in);
         Ok(out);
         // ASSERT leaves the lambda on a wrong size, which keeps the [0] below from reading an
         // empty vector.
         ASSERT_EQ(out->Deleted.size(), 1u);
         EXPECT_EQ(out->Deleted[0].DeleteMarkerVersionID, "m");
         // A 200 reply can still report objects that were not deleted. The call counts as a
         // success, so a caller has to look through Error as well as at the result.
         ASSERT_EQ(out->Error.size(), 1u);
         EXPECT_EQ(out->Error[0].VersionID, "v2");
       },
       "POST /bkt?delete=&recursive=true\nContent-MD5: body\n\n"
       R"({"Objects":[{"Key":"a"},{"Key":"b","VersionId":"v2"}]})",
       {"Content-MD5"}, 200,
       R"({"Deleted":[{"Key":"a","DeleteMarker":true,"DeleteMarkerVersionId":"m"}],)"
       R"("Error":[{"Code":"AccessDenied","Key":"b","VersionId":"v2"}]})"},
      {"DeleteMultiObjects older face sends no list and Quiet",
       [](ClientV2& c) {
         // Neither Bucket nor Objects is set. The handle supplies "bkt", and the empty list is
         // sent as a body without "Objects", whereas the V2 function refuses an empty list in
         // RefusedBeforeSending.
         DeleteMultiObjectsInput in;
         in.Quiet = true;
         Ok(Handle(c).DeleteMultiObjects(bg, in));
       },
       "POST /bkt?delete=\n\n{\"Quiet\":true}", {}, 200, "{}"},
      {"SetObjectMeta",
       [](ClientV2& c) {
         SetObjectMetaInput in;
         in.Bucket = "bkt";
         in.Key = "k";
         in.ContentDisposition = "attachment; filename=\"a b\"";
         // VectorTime is 2025-01-02 03:04:05 UTC, which the Expires header must show in the HTTP
         // date form.
         in.Expires = Time{testing::VectorTime()};
         in.ObjectExpires = 3;
         in.Meta = {{"Owner", "me"}};
         Ok(SetObjectMeta(c, bg, &in));
       },
       "POST /bkt/k?metadata=\nContent-Disposition: attachment; filename=\"a b\"\n"
       "Expires: Thu, 02 Jan 2025 03:04:05 GMT\nX-Obx-Object-Expires: 3\nX-Obx-Meta-Owner: me",
       {"Content-Disposition", "Expires", "X-Obx-Object-Expires", "X-Obx-Meta-Owner"}},
      {"SetObjectExpires",
       [](ClientV2& c) {
         // Zero days is a real value here: the body must say "ObjectExpires":0 instead of leaving
         // the member out.
         SetObjectExpiresInput in{"bkt", "k", "v", 0, {}};
         Ok(SetObjectExpires(c, bg, &in));
       },
       "POST /bkt/k?objectExpires=&versionId=v\nContent-MD5: body\n\n{\"ObjectExpires\":0}", {"Content-MD5"}},
      {"SetObjectTime half a second past",
       [](ClientV2& c) {
         // The time is split over two headers, whole seconds and the nanoseconds left over:
         // 1735787045.5 s gives 1735787045 and 500000000.
         SetObjectTimeInput in{{}, "bkt", "k", Time{testing::VectorTime() + 500ms}};
         Ok(SetObjectTime(c, bg, &in));
       },
       "POST /bkt/k?time=\nX-Obx-Modify-Timestamp: 1735787045\nX-Obx-Modify-Timestamp-Ns: 500000000",
       {"X-Obx-Modify-Timestamp", "X-Obx-Modify-Timestamp-Ns"}},
      {"SetObjectTime before 1970",
       [](ClientV2& c) {
         // Seconds round down, not towards zero, so that the nanosecond part stays non-negative.
         // Here -1.5 s becomes -2 s plus 500000000 ns; truncation would give -1 and a negative
         // remainder.
         SetObjectTimeInput in{{}, "bkt", "k", Time{std::chrono::system_clock::time_point(-1500ms)}};
         Ok(SetObjectTime(c, bg, &in));
       },
       "POST /bkt/k?time=\nX-Obx-Modify-Timestamp: -2\nX-Obx-Modify-Timestamp-Ns: 500000000",
       {"X-Obx-Modify-Timestamp", "X-Obx-Modify-Timestamp-Ns"}},
      {"PutObjectTagging",
       [](ClientV2& c) {
         // The tags are wrapped twice in the body, as "TagSet" and then "Tags", and the version of
         // the reply is read from a header because the body is empty.
         PutObjectTaggingInput in{"bkt", "k", "v", {std::vector<Tag>{{"a", "1"}}}, {}};
         auto out = PutObjectTagging(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->VersionID, "nv");
       },
       "PUT /bkt/k?tagging=&versionId=v\nContent-MD5: body\n\n"
       R"({"TagSet":{"Tags":[{"Key":"a","Value":"1"}]}})",
       {"Content-MD5"}, 200, "", {{"X-Obx-Version-Id", "nv"}}},
      {"GetObjectTagging",
       [](ClientV2& c) {
         GetObjectTaggingInput in{"bkt", "k", "", {}, {}};
         auto out = GetObjectTagging(c, bg, &in);
         Ok(out);
         // Tags is optional, so it is checked before the dereference below. The canned reply
         // spells its keys in lower case, so this row also holds the decoder to matching names
         // without regard to case.
         ASSERT_TRUE(out->TagSet.Tags);
         EXPECT_EQ(out->TagSet.Tags->at(0).Value, "1");
       },
       "GET /bkt/k?tagging=", {}, 200, R"({"tagset":{"tags":[{"key":"a","value":"1"}]}})"},
      {"DeleteObjectTagging",
       [](ClientV2& c) {
         DeleteObjectTaggingInput in{"bkt", "k", "", {}, {}};
         Ok(DeleteObjectTagging(c, bg, &in));
       },
       "DELETE /bkt/k?tagging=", {}, 204},
      {"RestoreObject answered 202",
       [](ClientV2& c) {
         // Both 202 and the default success status must be accepted for a restore; the output
         // keeps the status, so a caller can tell which one came back.
         RestoreObjectInput in{"bkt", "k", "", 2, RestoreJobParameters{"Expedited"}};
         auto out = RestoreObject(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->StatusCode, 202);
       },
       "POST /bkt/k?restore=\nContent-MD5: body\n\n"
       R"({"Days":2,"RestoreJobParameters":{"Tier":"Expedited"}})",
       {"Content-MD5"}, 202},
      {"RestoreObject without parameters",
       [](ClientV2& c) {
         // An absent RestoreJobParameters drops the member from the body, but zero Days is still
         // written.
         RestoreObjectInput in{"bkt", "k", "", 0, std::nullopt};
         Ok(RestoreObject(c, bg, &in));
       },
       "POST /bkt/k?restore=\n\n{\"Days\":0}"},
      {"PutSymlink",
       [](ClientV2& c) {
         PutSymlinkInput in;
         in.Bucket = "bkt";
         in.Key = "link";
         // The target key is query-escaped before it goes into the header, so the space in "a
         // b.txt" travels as a plus sign. GetSymlink below has to undo the same escaping.
         in.SymlinkTargetKey = "a b.txt";
         in.StorageClass = "cold";
         Ok(PutSymlink(c, bg, &in));
       },
       "PUT /bkt/link?symlink=\nX-Obx-Symlink-Target: a+b.txt\nX-Obx-Forbid-Overwrite: false\n"
       "X-Obx-Storage-Class: cold",
       {"X-Obx-Symlink-Target", "X-Obx-Forbid-Overwrite", "X-Obx-Storage-Class"}},
      {"PutSymlink older face takes the handle's bucket",
       [](ClientV2& c) {
         PutSymlinkInput in;
         in.Key = "link";
         // The older face takes the input by pointer and writes the handle's bucket into it, so
         // the caller's own struct is changed by the call.
         Ok(Handle(c).PutSymlink(bg, &in));
         EXPECT_EQ(in.Bucket, "bkt");
       },
       "PUT /bkt/link?symlink=\nX-Obx-Symlink-Target: -", {"X-Obx-Symlink-Target"}},
      {"GetSymlink",
       [](ClientV2& c) {
         GetSymlinkInput in{"bkt", "link", "v", {}};
         auto out = GetSymlink(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->SymlinkTargetKey, "a b.txt");
         EXPECT_EQ(out->SymlinkTargetBucket, "other");
         // The HTTP date in Last-Modified has to parse back to the same instant that SetObjectMeta
         // formats above.
         EXPECT_EQ(out->LastModified.t, testing::VectorTime());
       },
       "GET /bkt/link?symlink=", {}, 200, "",
       {{"X-Obx-Symlink-Target", "a+b.txt"},
        {"X-Obx-Symlink-Bucket", "other"},
        {"Last-Modified", "Thu, 02 Jan 2025 03:04:05 GMT"}}},
      {"RenameObject",
       [](ClientV2& c) {
         // The new name goes in the query, where its slash must become %2F. The two flags travel
         // as headers, and the false one is sent as well.
         RenameObjectInput in{"bkt", "old", "new/name", true, false, {}};
         Ok(RenameObject(c, bg, &in));
       },
       "PUT /bkt/old?name=new%2Fname&rename=\nX-Obx-Recursive-Mkdir: true\nX-Obx-Forbid-Overwrite: false",
       {"X-Obx-Recursive-Mkdir", "X-Obx-Forbid-Overwrite"}, 204},
      {"PutBucketRename",
       [](ClientV2& c) {
         // False is written out in the body, so that switching the setting off differs from not
         // mentioning it.
         PutBucketRenameInput in{"bkt", false, {}};
         Ok(PutBucketRename(c, bg, &in));
       },
       "PUT /bkt?rename=\nContent-MD5: body\n\n{\"RenameEnable\":false}", {"Content-MD5"}},
      {"GetBucketRename",
       [](ClientV2& c) {
         BucketInput in{"bkt", {}};
         auto out = GetBucketRename(c, bg, &in);
         Ok(out);
         EXPECT_TRUE(out->RenameEnable);
       },
       "GET /bkt?rename=", {}, 200, R"({"RenameEnable":true})"},
      {"DeleteBucketRename",
       [](ClientV2& c) {
         BucketInput in{"bkt", {}};
         Ok(DeleteBucketRename(c, bg, &in));
       },
       "DELETE /bkt?rename=", {}, 204},
      {"VideoMediaProcess snapshots",
       [](ClientV2& c) {
         // The bare argument "t_1" gets the "x-obx-post-process=video/snapshots," prefix in the
         // body. Compare the next row, whose argument already starts with it.
         VideoMediaProcessInput in{{}, "bkt", "v.mp4", "t_1"};
         auto out = VideoMediaProcess(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->TotalFrameCount, 2);
         EXPECT_EQ(out->SuccFrameList.at(0).Object, "f0.jpg");
         EXPECT_EQ(out->FailFrameList.at(0).ErrMessage, "bad");
         // The reply holds "object_size" as a JSON string, "1234", and it must still decode to the
         // number 1234.
         EXPECT_EQ(out->PcmObjectSize.v, 1234);
         EXPECT_EQ(out->PcmStatus, "done");
       },
       "POST /bkt/v.mp4?x-obx-post-process=\nContent-MD5: -\n\nx-obx-post-process=video/snapshots,t_1",
       {"Content-MD5"}, 200,
       R"({"TotalFrameCount":2,"SuccFrameList":[{"FrameIndex":0,"Object":"f0.jpg"}],)"
       R"("FailFrameList":[{"FrameIndex":1,"ErrMessage":"bad"}],"object_size":"1234","status":"done"})"},
      {"VideoMediaProcess sent as given",
       [](ClientV2& c) {
         // A value that already has the full prefix must go out unchanged; prefixing it again
         // would double the command.
         VideoMediaProcessInput in{{}, "bkt", "v.mp4", "x-obx-post-process=video/snapshots,t_1"};
         Ok(VideoMediaProcess(c, bg, &in));
       },
       "POST /bkt/v.mp4?x-obx-post-process=\n\nx-obx-post-process=video/snapshots,t_1", {}, 200, "{}"},
  };
  // Up to here the lambdas have only been stored; the calls are made from RunOps.
  testing::RunOps(rows);
}

// Each case returns the error of one call, and ExpectRefused compares it with the message given.
// The lambdas capture err by reference, so they must not outlive this test body.
TEST(ObjectChanges, RefusedBeforeSending) {
  auto err = [](const auto& r) { return testing::ErrorOf(r); };
  testing::ExpectRefused({
      {"no objects",
       [&](ClientV2& c) {
         DeleteMultiObjectsInput in;
         in.Bucket = "bkt";
         return err(DeleteMultiObjects(c, bg, &in));
       },
       "You must specify at least one object"},
      {"an empty key in the list",
       [&](ClientV2& c) {
         DeleteMultiObjectsInput in;
         in.Bucket = "bkt";
         // One empty key spoils the whole list, even though the first entry is valid.
         in.Objects = {{"a", ""}, {"", ""}};
         return err(DeleteMultiObjects(c, bg, &in));
       },
       "invalid object name, the length must be [1, 696]"},
      {"absent input", [&](ClientV2& c) { return err(SetObjectTime(c, bg, nullptr)); }, "input is nil. "},
      {"bad bucket",
       [&](ClientV2& c) {
         PutObjectTaggingInput in;
         // Two characters, one below the minimum of 3.
         in.Bucket = "ab";
         return err(PutObjectTagging(c, bg, &in));
       },
       "invalid bucket name, the length must be [3, 63]"},
      {"older face tagging with an empty bucket",
       [&](ClientV2& c) {
         // Unlike PutSymlink, this older call does not take the handle's bucket: the input's empty
         // Bucket is what gets checked, and it fails although the handle is on "bkt".
         PutObjectTaggingInput in;
         in.Key = "k";
         return err(Handle(c).PutObjectTagging(bg, &in));
       },
       "invalid bucket name, the length must be [3, 63]"},
      {"video without a key",
       [&](ClientV2& c) {
         VideoMediaProcessInput in{{}, "bkt", "", "t_1"};
         return err(VideoMediaProcess(c, bg, &in));
       },
       "invalid object name, the length must be [1, 696]"},
  });
}

// A body that has been consumed by the first attempt must not reach the second one empty or cut
// short. Each case gets its own server, so the count of two requests belongs to that case alone.
TEST(ObjectChanges, BodiesAreSentWholeAgainAfterAServerError) {
  struct Case {
    std::string name;
    std::function<bool(ClientV2&)> run;
  };
  const Case cases[] = {
      {"tagging",
       [](ClientV2& c) {
         PutObjectTaggingInput in{"bkt", "k", "", {std::vector<Tag>{{"a", "1"}, {"b", "2"}}}, {}};
         return PutObjectTagging(c, bg, &in).has_value();
       }},
      {"expires",
       [](ClientV2& c) {
         SetObjectExpiresInput in{"bkt", "k", "", 7, {}};
         return SetObjectExpires(c, bg, &in).has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    // The first reply is a server error that has to be retried, and the second lets the call
    // succeed.
    server.Expect().Respond(503, R"({"Code":"ServiceUnavailable"})");
    server.Expect().Respond(200);
    auto client = testing::ClientFor(server);
    ASSERT_TRUE(c.run(*client));
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    // Without this check, two empty bodies would pass the comparison below.
    EXPECT_FALSE(seen[0].body.empty());
    EXPECT_EQ(seen[1].body, seen[0].body);
    EXPECT_EQ(seen[1].Header("Content-MD5"), seen[0].Header("Content-MD5"));
  }
}

}  // namespace
}  // namespace zarn::obx
