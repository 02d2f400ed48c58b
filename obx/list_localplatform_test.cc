// Listings against the local platform's object store, which pages at most
// 1,000 entries and checks every signature.
#include <gtest/gtest.h>

#include <cstdio>

#include "obx/client.h"
#include "obx/list.h"
#include "obx/object_write.h"
#include "obx/older.h"
#include "obx/testing_platform.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::obx {
namespace {

// Runs the multi-page listing and the single-page ones over one bucket whose 1,103 keys do not fit
// in one page of the store.
TEST(LocalPlatformListings, PagesThroughTheStore) {
  localplatform::LocalPlatform platform;
  auto made = testing::PlatformClient(platform);
  ASSERT_TRUE(made);
  ClientV2& c = *made;
  const Ctx ctx = Ctx::Background();
  // 1,100 objects at the top and three under "dir/".
  std::vector<std::string> keys;
  for (int i = 0; i < 1100; ++i) {
    char name[16];
    // Zero padding makes byte order match number order, and "dir/" sorts before "k".
    std::snprintf(name, sizeof name, "k%05d", i);
    keys.push_back(name);
  }
  keys.insert(keys.end(), {"dir/a", "dir/b", "dir/c"});
  for (const auto& key : keys) {
    PutObjectV2Input put;
    put.Basic.Bucket = "bkt";
    put.Basic.Key = key;
    put.Content = std::make_shared<BytesReader>("x");
    auto sent = PutObjectV2(c, ctx, put);
    ASSERT_TRUE(sent) << key << ": " << sent.error().Text();
  }

  ListObjectsType2Input all;
  all.Bucket = "bkt";
  // More than one page but fewer than the 1,103 stored: the store gives 1,000, the second request
  // asks for the other 50, and the listing stays truncated.
  all.MaxKeys = 1050;
  auto out = ListObjectsType2(c, ctx, &all);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Contents.size(), 1050u);
  EXPECT_EQ(out->KeyCount, 1050);
  EXPECT_EQ(out->Contents.front().Key, "dir/a");
  EXPECT_TRUE(out->IsTruncated);

  ListObjectsType2Input grouped;
  grouped.Bucket = "bkt";
  grouped.Delimiter = "/";
  // Above what exists, so the end comes from an untruncated page. The three keys under "dir/" fold
  // into one prefix, leaving 1,100 objects and 1 prefix.
  grouped.MaxKeys = 5000;
  out = ListObjectsType2(c, ctx, &grouped);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Contents.size(), 1100u);
  ASSERT_EQ(out->CommonPrefixes.size(), 1u);
  EXPECT_EQ(out->CommonPrefixes[0].Prefix, "dir/");
  EXPECT_FALSE(out->IsTruncated);

  auto bucket = Client(c).Bucket("bkt");
  ASSERT_TRUE(bucket);
  ListObjectsInput first;
  first.Prefix = "dir/";
  first.MaxKeys = 2;
  auto page = bucket->ListObjects(ctx, first);
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->Contents.size(), 2u);
  EXPECT_TRUE(page->IsTruncated);
  // The older face does not go on by itself: the caller feeds NextMarker back, here to get the
  // third key after a page of two.
  first.Marker = page->NextMarker;
  page = bucket->ListObjects(ctx, first);
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->Contents.size(), 1u);
  EXPECT_EQ(page->Contents[0].Key, "dir/c");

  ListObjectVersionsV2Input versions;
  versions.Bucket = "bkt";
  versions.ListObjectVersionsInput.Prefix = "dir/";
  auto listed = ListObjectVersionsV2(c, ctx, &versions);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->Versions.size(), 3u);
  EXPECT_EQ(listed->Versions[0].VersionID, "null");
  EXPECT_TRUE(listed->Versions[0].IsLatest);
}

TEST(LocalPlatformListings, TheGeneratedBucketListsItsKeysPageAfterPage) {
  // With pages of at most 1,000, these 2,500 keys take three requests when 5,000 are asked for.
  localplatform::LocalPlatform platform(localplatform::Account{.obx_generated_keys = 2500});
  auto made = testing::PlatformClient(platform);
  ASSERT_TRUE(made);
  struct Case {
    std::string start_after;
    int64_t max_keys;
    size_t keys;
    std::string first, last;
  };
  // StartAfter itself is left out, so after key 999 there remain 1000 to 2499, or 1500 keys.
  // "key-00010" is no key but sorts just before "key-0001000"; asking for 1001 from there forces a
  // second page for a single key, 2000.
  const Case cases[] = {
      {"", 5000, 2500, "key-0000000", "key-0002499"},
      {"key-0000999", 5000, 1500, "key-0001000", "key-0002499"},
      {"key-00010", 1001, 1001, "key-0001000", "key-0002000"},  // between two keys
      {"key-0002499", 5000, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_after);
    ListObjectsType2Input in;
    in.Bucket = "generated";
    in.StartAfter = c.start_after;
    in.MaxKeys = c.max_keys;
    auto out = ListObjectsType2(*made, Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    ASSERT_EQ(out->Contents.size(), c.keys);
    // front() and back() need a non-empty vector.
    if (c.keys == 0) continue;
    EXPECT_EQ(out->Contents.front().Key, c.first);
    EXPECT_EQ(out->Contents.back().Key, c.last);
    EXPECT_EQ(out->Contents.back().Size, 1024);
  }
}

}  // namespace
}  // namespace zarn::obx
