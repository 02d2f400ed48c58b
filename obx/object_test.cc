/*
 * Tests object reads, the parsing of object headers, existence checks and downloads to a file. The
 * network tests script a fake server first, then make a client for it and compare the result or
 * the requests seen. A read hands back a stream, so some failures appear only while the body is
 * drained, not when the call returns. Header parsing is tested directly, without a server.
 */
#include "obx/object.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "obx/client.h"
#include "obx/crc64.h"
#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "obx/testing_transfer.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using testing::ClientMessage;
using testing::Crc;

using fake::FakeServer;
namespace fs = std::filesystem;

// Fills in just the bucket and key, giving the path /bkt/a.txt, so each test sets only the fields
// it is about.
GetObjectV2Input Get(std::string key = "a.txt") {
  GetObjectV2Input in;
  in.Bucket = "bkt";
  in.Key = std::move(key);
  return in;
}

using testing::TempDir;

TEST(GetObjectV2, RangeHeaderAndExpectedStatus) {
  struct Case {
    int64_t start, end;
    std::string range;
    // Doubles as a switch: when empty, no expectation is registered and the test demands that the
    // server saw no request.
    std::string sent;  // "" when nothing may be sent
    std::string error;
  };
  // Start 0 and end 99 form an inclusive range of 100 bytes. An end before the start, 100 to 0, is
  // refused. A ready-made Range string wins over the numbers, so 5 and 9 are ignored in the last
  // case.
  const Case cases[] = {
      {0, 99, "", "bytes=0-99", ""},
      {100, 0, "", "", "obx: invalid range"},
      {5, 9, "bytes=100-", "bytes=100-", ""},
  };
  for (const auto& c : cases) {
    FakeServer server;
    if (!c.sent.empty()) {
      server.Expect().Method("GET").Path("/bkt/a.txt").Header("Range", c.sent).Respond(206, "part");
    }
    auto client = testing::ClientFor(server);
    auto in = Get();
    in.RangeStart = c.start;
    in.RangeEnd = c.end;
    in.Range = c.range;
    auto out = GetObjectV2(*client, Ctx::Background(), &in);
    if (!c.error.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().Text(), c.error);
      EXPECT_EQ(AsError<ObxClientError>(out.error()), nullptr) << "a plain error";
      EXPECT_TRUE(server.Requests().empty());
      continue;
    }
    ASSERT_TRUE(out) << out.error().Text();
    auto body = testing::Drain(*out->Content, 3);
    ASSERT_TRUE(body) << body.error().Text();
    EXPECT_EQ(*body, "part");
  }
}

// The checksum is known only after the last byte, so GetObjectV2 itself succeeds in all four cases
// and a mismatch surfaces as an error from draining the content.
TEST(GetObjectV2, WholeReadChecksTheCrcAtTheEnd) {
  struct Case {
    int status;
    std::string crc_header;  // "" for none
    bool fails;
  };
  const std::string data(100000, 'z');
  // Adding 1 to the true checksum forces a mismatch. The same wrong value must pass with a 206,
  // and a missing header leaves nothing to compare.
  const Case cases[] = {
      {200, std::to_string(Crc(data)), false},
      {200, std::to_string(Crc(data) + 1), true},
      {200, "", false},
      {206, std::to_string(Crc(data) + 1), false},  // a range never compares with the whole object's
  };
  for (const auto& c : cases) {
    FakeServer server;
    fake::Headers h;
    if (!c.crc_header.empty()) h.emplace("X-Obx-Hash-Crc64ecma", c.crc_header);
    server.Expect().Method("GET").Respond(c.status, data, h);
    auto client = testing::ClientFor(server);
    auto in = Get();
    if (c.status == 206) in.Range = "bytes=0-";
    auto out = GetObjectV2(*client, Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    auto body = testing::Drain(*out->Content, 4096);
    if (c.fails) {
      ASSERT_FALSE(body);
      EXPECT_EQ(ClientMessage(body.error()), "crc check not equal");
    } else {
      ASSERT_TRUE(body) << body.error().Text();
      EXPECT_EQ(body->size(), data.size());
    }
  }
}

TEST(GetObjectV2, SendsConditionsCustomerKeyAndQueries) {
  FakeServer server;
  server.Expect()
      .Method("GET")
      .Path("/bkt/a.txt")
      .Query("versionId", "v1")
      .Query("response-content-type", "text/plain")
      .Query("start-page", "2")
      .Header("If-Match", "\"e\"")
      .Header("If-Modified-Since", "Thu, 02 Jan 2025 03:04:05 GMT")
      .Header("X-Obx-Server-Side-Encryption-Customer-Algorithm", "AES256")
      .Header("X-Obx-Traffic-Limit", "800")
      .Respond(200, "x");
  auto client = testing::ClientFor(server);
  auto in = Get();
  in.VersionID = "v1";
  in.ResponseContentType = "text/plain";
  in.Process = "doc-preview";
  in.StartPage = 2;
  in.Conditions.IfMatch = "\"e\"";
  // The fixed test time is the instant written in the matcher above, 2 January 2025 03:04:05 GMT.
  in.Conditions.IfModifiedSince = Time{testing::VectorTime()};
  in.Conditions.SSECAlgorithm = "AES256";
  in.TrafficLimit = 800;
  auto out = GetObjectV2(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // A condition that was not set must be absent from the request, not sent as an empty header.
  EXPECT_FALSE(seen[0].HasHeader("If-None-Match"));
  EXPECT_FALSE(seen[0].HasHeader("X-Obx-Trailer")) << "trailers are off by default";
}

TEST(ObjectMetaV2, ReadFromHeaders) {
  // The names are deliberately uneven in case and partly percent-encoded, and some fields have two
  // competing sources, such as the two length headers.
  httpx::Header h{{"X-Obx-Meta-My%20Key", "a%20b"},
                  {"x-obx-meta-Plain", "v"},
                  {"Content-Length", "10"},
                  {"X-Obx-Raw-Content-Length", "7"},
                  {"Content-Encoding", "obx-raw-trailer,gzip"},
                  {"Content-Disposition", "attachment%3B%20filename%3Dx"},
                  {"Last-Modified", "Thu, 02 Jan 2025 03:04:05 GMT"},
                  {"X-Obx-Last-Modified-Ns", "500"},
                  {"X-Obx-Hash-Crc64ecma", "not a number"},
                  {"X-Obx-Directory", "true"},
                  {"X-Obx-Tagging-Count", "3"}};
  // The second argument turns decoding off. With false, metadata names and values and the content
  // disposition are percent-decoded.
  auto m = ReadObjectMetaV2(h, false);
  // "My%20Key" decodes to "My Key" and is then found as "MY KEY", so lookup ignores case. The
  // second half of the pair says whether the key was present.
  EXPECT_EQ(m.Meta.Get("MY KEY"), (std::pair<std::string, bool>{"a b", true}));
  EXPECT_EQ(m.Meta.Get("plain").first, "v");
  // The raw length of 7 takes precedence over the Content-Length of 10.
  EXPECT_EQ(m.ContentLength, 7);
  // The trailer marker is removed from the encoding list, leaving just the object's own gzip.
  EXPECT_EQ(m.ContentEncoding, "gzip");
  EXPECT_EQ(m.ContentDisposition, "attachment; filename=x");
  EXPECT_EQ(m.LastModified.t, testing::VectorTime());
  // The nanosecond header holds only the fraction, which is added to the whole-second
  // Last-Modified.
  EXPECT_EQ(m.LastModifyTimestamp.t - m.LastModified.t, std::chrono::nanoseconds(500));
  // An unreadable checksum becomes 0 instead of failing the whole parse.
  EXPECT_EQ(m.HashCrc64ecma, 0u);
  EXPECT_TRUE(m.IsDirectory);
  EXPECT_EQ(m.TaggingCount, 3);
  EXPECT_FALSE(m.RestoreInfo);

  // With decoding off, names and values stay as sent, so the key must be looked up in its encoded
  // form. Case is still ignored.
  auto off = ReadObjectMetaV2(h, true);
  EXPECT_EQ(off.Meta.Get("my%20key").first, "a%20b");
  EXPECT_EQ(off.ContentDisposition, "attachment%3B%20filename%3Dx");
}

TEST(ObjectMetaV2, RestoreState) {
  struct Case {
    std::string header;
    bool ongoing;
    bool has_expiry;
  };
  const Case cases[] = {
      {R"(ongoing-request="true")", true, false},
      {R"(ongoing-request="false", expiry-date="Thu, 02 Jan 2025 03:04:05 GMT")", false, true},
  };
  for (const auto& c : cases) {
    auto info = ReadRestoreInfo(httpx::Header{{"X-Obx-Restore", c.header}});
    ASSERT_TRUE(info) << c.header;
    EXPECT_EQ(info->RestoreStatus.OngoingRequest, c.ongoing);
    // A restore still in progress has no expiry date, which shows as a zero time.
    EXPECT_EQ(!info->RestoreStatus.ExpiryDate.IsZero(), c.has_expiry);
    if (c.has_expiry) {
      EXPECT_EQ(info->RestoreStatus.ExpiryDate.t, testing::VectorTime());
    }
    EXPECT_FALSE(info->RestoreParam);
  }
  // The restore parameters are filled in when the tier and days headers come along; the cases
  // above lack them and must leave the field empty.
  auto with_param = ReadRestoreInfo(httpx::Header{
      {"X-Obx-Restore", R"(ongoing-request="true")"}, {"X-Obx-Restore-Tier", "Expedited"}, {"X-Obx-Restore-Expiry-Days", "2"}});
  ASSERT_TRUE(with_param && with_param->RestoreParam);
  EXPECT_EQ(with_param->RestoreParam->Tier, "Expedited");
  EXPECT_EQ(with_param->RestoreParam->ExpiryDays, 2);
  // Without the X-Obx-Restore header there is no restore info at all.
  EXPECT_FALSE(ReadRestoreInfo(httpx::Header{}));
}

TEST(HeadObjectV2, MetadataAndSymlinkSize) {
  FakeServer server;
  server.Expect().Method("HEAD").Path("/bkt/a.txt").Query("versionId", "v").Respond(
      200, "", {{"X-Obx-Meta-My%20Key", "a%20b"}, {"X-Obx-Symlink-Target-Size", "12"}, {"X-Obx-Hash-Crc64ecma", "99"}});
  auto client = testing::ClientFor(server);
  HeadObjectV2Input in;
  in.Bucket = "bkt";
  in.Key = "a.txt";
  in.VersionID = "v";
  auto out = HeadObjectV2(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Meta.Meta.Get("my key").first, "a b");
  EXPECT_EQ(out->SymlinkTargetSize, 12);
  EXPECT_EQ(out->Meta.HashCrc64ecma, 99u);
}

// A 404 with its code means absent and is no error, while a 409 with its code counts as existing.
// A 403 also gives false but sets the error, so callers must check the error before believing a
// false.
TEST(DoesObjectExist, AnswersFromTheHead) {
  struct Case {
    int status;
    std::string ec;
    bool exists;
    bool error;
  };
  const Case cases[] = {
      {200, "", true, false},
      {404, "0017-00000003", false, false},
      {409, "0015-00000008", true, false},
      {403, "0003-00000001", false, true},
  };
  for (const auto& c : cases) {
    FakeServer server;
    fake::Headers h;
    // A HEAD answer has no body, so the detailed code can travel only in a header.
    if (!c.ec.empty()) h.emplace("X-Obx-Ec", c.ec);
    server.Expect().Method("HEAD").Path("/bkt/k").Respond(c.status, "", h);
    auto client = testing::ClientFor(server);
    DoesObjectExistInput in;
    in.Bucket = "bkt";
    in.Key = "k";
    auto [exists, err] = DoesObjectExist(*client, Ctx::Background(), &in);
    EXPECT_EQ(exists, c.exists) << c.status;
    EXPECT_EQ(static_cast<bool>(err), c.error) << c.status;
  }
}

TEST(GetObjectToFile, WritesThroughATemporaryFileAndCreatesFolders) {
  TempDir dir;
  FakeServer server;
  server.Expect().Method("GET").Respond(200, "hello", {{"X-Obx-Hash-Crc64ecma", std::to_string(Crc("hello"))}});
  auto client = testing::ClientFor(server);
  GetObjectToFileInput in;
  in.Get = Get();
  // Neither "a" nor "b" exists yet, so the download has to create both.
  in.FilePath = (fs::path(dir.path()) / "a" / "b" / "out.txt").string();
  auto out = GetObjectToFile(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  std::ifstream f(in.FilePath);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "hello");
  // Exactly one entry may remain, which proves the temporary file did not stay behind next to the
  // result.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(dir.path()) / "a" / "b"), fs::directory_iterator()), 1);
}

TEST(GetObjectToFile, PathBelowAFileIsRefusedUnsent) {
  TempDir dir;
  // The unnamed stream closes at the end of this statement, so a regular file is in place where
  // the download needs a folder.
  std::ofstream(fs::path(dir.path()) / "file") << "x";
  FakeServer server;
  auto client = testing::ClientFor(server);
  GetObjectToFileInput in;
  in.Get = Get();
  in.FilePath = (fs::path(dir.path()) / "file" / "out.txt").string();
  auto out = GetObjectToFile(*client, Ctx::Background(), &in);
  ASSERT_FALSE(out);
  EXPECT_EQ(ClientMessage(out.error()), "invalid file path");
  ASSERT_TRUE(out.error().Cause());
  EXPECT_EQ(out.error().Cause().Text(), "dir name same as file name. ");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(GetObjectToFile, FailedCopyLeavesNoTemporaryFile) {
  TempDir dir;
  FakeServer server;
  // The checksum "1" does not match "hello", so the copy fails after the request itself has
  // succeeded.
  server.Expect().Method("GET").Respond(200, "hello", {{"X-Obx-Hash-Crc64ecma", "1"}});
  auto client = testing::ClientFor(server);
  GetObjectToFileInput in;
  in.Get = Get();
  in.FilePath = (fs::path(dir.path()) / "out.txt").string();
  auto out = GetObjectToFile(*client, Ctx::Background(), &in);
  ASSERT_FALSE(out);
  // The outer error names the operation, and its cause holds the checksum failure.
  EXPECT_EQ(ClientMessage(out.error()), "GetObject to File error");
  EXPECT_EQ(ClientMessage(out.error().Cause()), "crc check not equal");
  // An empty folder means that neither the temporary file nor a partial target survived.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace zarn::obx
