/*
 * These tests run the two copy calls against a scripted fake server and check both sides of the
 * exchange: the path, query and headers that were sent, and the output or error built from the
 * answer. The two range builders are plain functions and are tested by table, without a server. A
 * second listener, the raw sink, serves where the exact header bytes matter. Counting the recorded
 * requests shows that a failed copy was not repeated and that refused input was not sent.
 */
#include "obx/copy.h"

#include <gtest/gtest.h>

#include "obx/client.h"
#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "obx/testing_sink.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using testing::ClientMessage;

using fake::FakeServer;

// A valid input that each test alters as needed. The source key holds a space and a slash because
// the two are escaped differently in the copy-source header.
CopyObjectInput Copy() {
  CopyObjectInput in;
  in.Bucket = "dst";
  in.Key = "copied";
  in.SrcBucket = "src";
  in.SrcKey = "a b/c";
  return in;
}

TEST(CopyRange, Table) {
  struct Case {
    std::optional<int64_t> start, size;
    std::string want;
  };
  // The second value is a size, while the header's end is inclusive: start 0 with size 5 ends at
  // 0+5-1 = 4. A size alone means the first bytes of the source, not the last.
  const Case cases[] = {
      {0, 5, "bytes=0-4"}, {10, std::nullopt, "bytes=10-"}, {std::nullopt, 100, "bytes=0-99"}, {{}, {}, ""}};
  for (const auto& c : cases) EXPECT_EQ(CopyRange(c.start, c.size), c.want);
}

TEST(CopyRangeV2, Table) {
  struct Case {
    int64_t start, end;
    std::string want;
  };
  // The end is inclusive, so 5 to 5 asks for one byte. An end of 0 counts as not given: {0, 0} is
  // no range rather than the first byte, and {100, 0} does not become "bytes=100-".
  const Case cases[] = {{0, 9, "bytes=0-9"}, {5, 5, "bytes=5-5"}, {5, 4, ""}, {0, 0, ""}, {100, 0, ""}};
  for (const auto& c : cases) EXPECT_EQ(CopyRangeV2(c.start, c.end), c.want) << c.start << "-" << c.end;
}

TEST(CopyObject, SourceVersionTravelsInTheCopySourceOnly) {
  FakeServer server;
  // The fake's HTTP library decodes percent-escapes in header values, so the
  // header's bytes on the wire are read from the raw sink below.
  server.Expect()
      .Method("PUT")
      .Path("/dst/copied")
      .Header("X-Obx-Copy-Source", "/src/a+b/c?versionId=v")
      .Header("X-Obx-Metadata-Directive", "REPLACE")
      .Respond(200, R"({"ETag":"\"e\"","LastModified":"2025-01-02T03:04:05Z"})",
               {{"X-Obx-Version-Id", "dv"}, {"X-Obx-Copy-Source-Version-Id", "v"}});
  auto client = testing::ClientFor(server);
  auto in = Copy();
  in.SrcVersionID = "v";
  in.MetadataDirective = "REPLACE";
  auto out = CopyObject(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->ETag, "\"e\"");
  EXPECT_EQ(out->LastModified, "2025-01-02T03:04:05Z");
  EXPECT_EQ(out->VersionID, "dv");
  EXPECT_EQ(out->SourceVersionID, "v");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The input's record declares SrcVersionID as a query field, so this guards against it also
  // reaching the destination's URL.
  EXPECT_EQ(seen[0].query, "") << "no versionId pair";

  testing::UploadSink sink;
  auto raw = NewClientV2("http://" + sink.HostPort(), {WithRegion("r1")});
  // The call's result is ignored because only the request the sink recorded matters here.
  ASSERT_TRUE(raw);
  (void)CopyObject(**raw, Ctx::Background(), &in);
  auto wire = sink.Requests();
  ASSERT_EQ(wire.size(), 1u);
  // The key's space becomes "+" and its slash "%2F", while the slash before the key and the "?"
  // before the version stay literal. The fake server above shows "a+b/c" because decoding
  // percent-escapes leaves "+" alone.
  EXPECT_EQ(wire[0].Header("X-Obx-Copy-Source"), "/src/a+b%2Fc?versionId=v");
  EXPECT_EQ(wire[0].target, "/dst/copied");
}

TEST(CopyObject, SuccessStatusWithoutETagIsTheBodysErrorAndNotRetried) {
  FakeServer server;
  // The body has no RequestId, so the "rid" expected below can come only from the response header.
  server.Expect().Method("PUT").Respond(
      200, R"({"Error":{"Code":"InternalError","Message":"copy failed","HostId":"h","EC":"0000-00000001"}})",
      {{"X-Obx-Request-Id", "rid"}});
  auto client = testing::ClientFor(server);
  auto in = Copy();
  auto out = CopyObject(*client, Ctx::Background(), &in);
  ASSERT_FALSE(out);
  const auto* se = AsError<ObxServerError>(out.error());
  ASSERT_NE(se, nullptr) << out.error().Text();
  EXPECT_EQ(se->Code, "InternalError");
  EXPECT_EQ(se->Base.Message, "copy failed");
  EXPECT_EQ(se->Base.ReqID, "rid");
  EXPECT_EQ(se->HostID, "h");
  EXPECT_EQ(se->EC, "0000-00000001");
  // The error names the destination key, not the source key "a b/c".
  EXPECT_EQ(se->Key, "copied");
  // The status stays 200 in the error, so a caller cannot recognise this failure by status code.
  EXPECT_EQ(se->Info.StatusCode, 200);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(CopyObject, ChecksBeforeSending) {
  struct Case {
    std::function<void(CopyObjectInput&)> change;
    std::string error;
  };
  // Each case spoils one field of a valid input. The lower-case "copy" shows that directives are
  // matched by case, and "ab" is one character short of the minimum.
  const Case cases[] = {
      {[](CopyObjectInput& in) { in.MetadataDirective = "copy"; }, "invalid metadata directive type"},
      {[](CopyObjectInput& in) { in.SrcBucket = "ab"; }, "invalid bucket name, the length must be [3, 63]"},
      {[](CopyObjectInput& in) { in.SrcKey.clear(); }, "invalid object name, the length must be [1, 696]"},
  };
  FakeServer server;
  auto client = testing::ClientFor(server);
  for (const auto& c : cases) {
    auto in = Copy();
    c.change(in);
    auto out = CopyObject(*client, Ctx::Background(), &in);
    ASSERT_FALSE(out);
    EXPECT_EQ(ClientMessage(out.error()), c.error);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(UploadPartCopyV2, RangeHeaderAndUploadPairs) {
  struct Case {
    int64_t start, end;
    std::string range;
    std::string sent;  // "" for no header
  };
  // An end of 0 gives no range header even with a start of 100. When both forms are given, the
  // ready-made string wins over the numbers.
  const Case cases[] = {{100, 0, "", ""}, {0, 9, "", "bytes=0-9"}, {0, 9, "bytes=3-4", "bytes=3-4"}};
  for (const auto& c : cases) {
    // A new server for each case keeps the count of one request, checked below, from including
    // earlier cases.
    FakeServer server;
    server.Expect()
        .Method("PUT")
        .Path("/dst/copied")
        .Query("uploadId", "u")
        .Query("partNumber", "3")
        .Respond(200, R"({"ETag":"p"})", {{"Last-Modified", "Thu, 02 Jan 2025 03:04:05 GMT"}});
    auto client = testing::ClientFor(server);
    UploadPartCopyV2Input in;
    in.Bucket = "dst";
    in.Key = "copied";
    in.SrcBucket = "src";
    in.SrcKey = "k";
    in.UploadID = "u";
    in.PartNumber = 3;
    in.CopySourceRangeStart = c.start;
    in.CopySourceRangeEnd = c.end;
    in.CopySourceRange = c.range;
    auto out = UploadPartCopyV2(*client, Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->ETag, "p");
    // The answer carries no part number, so the output takes it from the input.
    EXPECT_EQ(out->PartNumber, 3);
    EXPECT_EQ(out->LastModified.t, testing::VectorTime());
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("X-Obx-Copy-Source-Range"), c.sent);
    // Checks that the header is absent, which comparing its text with "" could not tell from a
    // header sent empty.
    EXPECT_EQ(seen[0].HasHeader("X-Obx-Copy-Source-Range"), !c.sent.empty());
  }
  FakeServer server;
  auto client = testing::ClientFor(server);
  // UploadID is left empty, and the call must fail on that before the missing part number is
  // reported.
  UploadPartCopyV2Input in;
  in.Bucket = "dst";
  in.Key = "copied";
  in.SrcBucket = "src";
  in.SrcKey = "k";
  auto out = UploadPartCopyV2(*client, Ctx::Background(), &in);
  ASSERT_FALSE(out);
  EXPECT_EQ(ClientMessage(out.error()), "input upload id is invalid. ");
}

}  // namespace
}  // namespace zarn::obx
