// The operations against the local platform's object storage, which checks
// every signature and keeps what it is sent: a multipart upload, a ranged
// read, a head with metadata, a copy and a part copy.
#include <gtest/gtest.h>

#include "base/httpx/httpx.h"

#include "obx/client.h"
#include "obx/copy.h"
#include "obx/crc64.h"
#include "obx/multipart.h"
#include "obx/object.h"
#include "obx/object_write.h"
#include "obx/presign.h"
#include "obx/testing_platform.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::obx {
namespace {

// The steps build on one another: the object completed from two parts is read in part, headed and
// copied, and the copy then serves as the source of a part copy and of the last read. A result is
// asserted before it is dereferenced, so a failed call ends the test with a message.
TEST(LocalPlatformObjectStore, MultipartReadHeadAndCopy) {
  localplatform::LocalPlatform platform;
  auto made = testing::PlatformClient(platform);
  ASSERT_TRUE(made);
  ClientV2& c = *made;
  const Ctx ctx = Ctx::Background();

  CreateMultipartUploadV2Input create;
  create.Bucket = "bkt";
  // The fake decodes percent-escapes in header values before the signature
  // is checked, so the copied key needs none in the copy source.
  create.Key = "data.bin";
  // Each entry travels as a header of its own, here X-Obx-Meta-team with the value ml; the head
  // request below reads it back.
  create.Meta = {{"team", "ml"}};
  auto upload = CreateMultipartUploadV2(c, ctx, &create);
  ASSERT_TRUE(upload) << upload.error().Text();

  // The sizes put the border between the parts at offset 100000, with 18 bytes after it, so the
  // ranges used further down can be checked by hand.
  const std::string first(100000, 'a');
  const std::string second = "tail of the object";
  std::vector<UploadedPartV2> parts;
  // Part 2 goes first, so the list handed to the completion is in the order 2, 1. The completion
  // has to sort it, or the numbers would not ascend in its body.
  for (auto [number, data] : {std::pair<int64_t, std::string>{2, second}, {1, first}}) {
    UploadPartV2Input part;
    part.Basic.Bucket = "bkt";
    part.Basic.Key = create.Key;
    part.Basic.UploadID = upload->UploadID;
    part.Basic.PartNumber = number;
    part.Content = std::make_shared<BytesReader>(data);
    auto sent = UploadPartV2(c, ctx, &part);
    ASSERT_TRUE(sent) << sent.error().Text();
    EXPECT_EQ(sent->HashCrc64ecma, Crc64(data));
    parts.push_back({sent->PartNumber, sent->ETag, {}, 0});
  }
  CompleteMultipartUploadV2Input complete;
  complete.Bucket = "bkt";
  complete.Key = create.Key;
  complete.UploadID = upload->UploadID;
  complete.Parts = parts;
  auto done = CompleteMultipartUploadV2(c, ctx, &complete);
  ASSERT_TRUE(done) << done.error().Text();
  // The part numbers decide the content, not the order of sending: the CRC-64 is that of the
  // 100000 letters followed by the tail.
  EXPECT_EQ(done->HashCrc64ecma, Crc64(first + second));
  ASSERT_EQ(done->CompletedParts.size(), 2u);
  EXPECT_EQ(done->CompletedParts[0].PartNumber, 1);

  GetObjectV2Input get;
  get.Bucket = "bkt";
  get.Key = create.Key;
  // Both ends are inclusive, so this asks for 100005 - 99998 + 1 = 8 bytes: the last two of part
  // 1, "aa", and the first six of part 2, "tail o".
  get.RangeStart = 99998;
  get.RangeEnd = 100005;
  auto ranged = GetObjectV2(c, ctx, &get);
  ASSERT_TRUE(ranged) << ranged.error().Text();
  EXPECT_EQ(ranged->Info.StatusCode, 206);
  auto bytes = httpx::ReadAll(*ranged->Content);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "aatail o");

  HeadObjectV2Input head;
  head.Bucket = "bkt";
  head.Key = create.Key;
  auto meta = HeadObjectV2(c, ctx, head);
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_EQ(meta->Meta.ContentLength, static_cast<int64_t>(first.size() + second.size()));
  // Set as "team" and looked up as "Team": the key came back as part of a header name, where case
  // carries no meaning.
  EXPECT_EQ(meta->Meta.Meta.Get("Team").first, "ml");

  CopyObjectInput copy;
  copy.Bucket = "other";
  copy.Key = "copy.bin";
  copy.SrcBucket = "bkt";
  copy.SrcKey = create.Key;
  auto copied = CopyObject(c, ctx, &copy);
  ASSERT_TRUE(copied) << copied.error().Text();

  CreateMultipartUploadV2Input again;
  again.Bucket = "other";
  again.Key = "tail.bin";
  auto second_upload = CreateMultipartUploadV2(c, ctx, &again);
  ASSERT_TRUE(second_upload);
  UploadPartCopyV2Input part_copy;
  part_copy.Bucket = "other";
  part_copy.Key = "tail.bin";
  part_copy.UploadID = second_upload->UploadID;
  part_copy.PartNumber = 1;
  part_copy.SrcBucket = "other";
  part_copy.SrcKey = "copy.bin";
  // Inclusive again: offsets 100000 to 100003 of the copy are the four letters "tail", which is
  // why the listing must show one part of size 4.
  part_copy.CopySourceRangeStart = 100000;
  part_copy.CopySourceRangeEnd = 100003;
  auto part = UploadPartCopyV2(c, ctx, &part_copy);
  ASSERT_TRUE(part) << part.error().Text();
  ListPartsInput list;
  list.Bucket = "other";
  list.Key = "tail.bin";
  list.UploadID = second_upload->UploadID;
  auto listed = ListParts(c, ctx, &list);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->Parts.size(), 1u);
  EXPECT_EQ(listed->Parts[0].Size, 4);
  EXPECT_EQ(listed->Parts[0].ETag, part->ETag);
  // This upload is dropped without being completed. The members are filled by position: bucket,
  // key, upload ID and generic input.
  AbortMultipartUploadInput abort{"other", "tail.bin", second_upload->UploadID, {}};
  ASSERT_TRUE(AbortMultipartUpload(c, ctx, &abort));

  GetObjectV2Input whole;
  whole.Bucket = "other";
  whole.Key = "copy.bin";
  auto read = GetObjectV2(c, ctx, &whole);
  ASSERT_TRUE(read) << read.error().Text();
  auto all = httpx::ReadAll(*read->Content);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(*all, first + second);
}

// A key's "." and ".." segments travel escaped ("%2E", "%2E%2E") so that
// nothing on the way folds them, and are signed as the store computes the
// canonical path from that wire path: unescaped, then escaped again, where
// "." stays as it is. The store checks every signature with code of its own,
// sent requests and presigned URLs alike.
TEST(LocalPlatformObjectStore, KeysWithDotSegmentsAreSignedAsTheStoreReadsThem) {
  localplatform::LocalPlatform platform;
  auto made = testing::PlatformClient(platform);
  ASSERT_TRUE(made);
  ClientV2& c = *made;
  const Ctx ctx = Ctx::Background();
  struct Case {
    std::string key, wire_path;
  };
  // The keys cover dot segments inside a path, keys that are nothing but dots, and dots after a
  // segment with a space. A name such as c.txt keeps its dot, since only whole segments of dots
  // are escaped.
  for (const Case& k : std::vector<Case>{{"a/./b/../c.txt", "/bkt/a/%2E/b/%2E%2E/c.txt"},
                                         {"..", "/bkt/%2E%2E"},
                                         {".", "/bkt/%2E"},
                                         {"d e/..", "/bkt/d%20e/%2E%2E"}}) {
    SCOPED_TRACE(k.key);
    // The count before the write is the index of the first request the write sends, so the path
    // check below looks at that one even if others follow.
    const size_t asked = platform.ObjectStore().Requests().size();
    PutObjectV2Input put;
    put.Basic.Bucket = "bkt";
    put.Basic.Key = k.key;
    put.Content = std::make_shared<BytesReader>("bytes of " + k.key);
    auto sent = PutObjectV2(c, ctx, put);
    ASSERT_TRUE(sent) << sent.error().Text();
    ASSERT_GT(platform.ObjectStore().Requests().size(), asked);
    EXPECT_EQ(platform.ObjectStore().Requests()[asked].path, k.wire_path);

    GetObjectV2Input get;
    get.Bucket = "bkt";
    get.Key = k.key;
    auto read = GetObjectV2(c, ctx, &get);
    ASSERT_TRUE(read) << read.error().Text();
    auto bytes = httpx::ReadAll(*read->Content);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "bytes of " + k.key);

    PreSignedURLInput presign;
    presign.HTTPMethod = "GET";
    presign.Bucket = "bkt";
    presign.Key = k.key;
    auto url = c.PreSignedURL(presign);
    ASSERT_TRUE(url) << url.error().Text();
    // The fetch goes through a plain HTTP client that adds no signature of its own, so the
    // presigned URL has to be enough, together with the signed headers sent with the values they
    // were signed with.
    httpx::Request fetch{"GET", url->SignedUrl};
    for (const auto& [name, value] : url->SignedHeader) fetch.header.Set(name, value);
    auto got = httpx::Client().Do(ctx, fetch);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(*got->ReadBody(), "bytes of " + k.key);
  }
}

}  // namespace
}  // namespace zarn::obx
