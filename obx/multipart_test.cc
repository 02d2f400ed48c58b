/*
 * Runs the multipart upload calls against a FakeServer and checks both what goes over the wire and
 * what comes back. A test queues its expectations first, points a client at the server, makes the
 * call, then compares the returned output with the recorded Requests(). Input that must be refused
 * locally is checked the other way round: the call returns an error and the server has seen
 * nothing. Part() supplies a valid part input for a test to spoil or fill, and CrcReply gives an
 * answer whose checksum matches the bytes received. The retry tests use QuickClient, so failed
 * attempts are repeated without real waiting.
 */
#include "obx/multipart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "obx/client.h"
#include "obx/crc64.h"
#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using testing::ClientMessage;
using testing::Crc;

using fake::FakeServer;
namespace fs = std::filesystem;

// A client whose retries do not wait.
std::unique_ptr<ClientV2> QuickClient(const FakeServer& server, std::vector<Option> more = {}) {
  auto r = std::make_shared<Retryer>();
  r->SetSleeper([](const Ctx&, std::chrono::nanoseconds) { return true; });
  // Region and retryer are put at the front of the list, so options passed by a test come after
  // them.
  more.insert(more.begin(), {WithRegion("r1"), WithRetryer(r)});
  auto c = NewClientV2(server.BaseURL(), more);
  EXPECT_TRUE(c);
  return std::move(*c);
}

// A stream that can seek but not start over by itself.
class SeekOnly final : public httpx::Reader, public Seeker {
 public:
  explicit SeekOnly(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override {
    // The count falls to 0 once pos_ reaches the end of the data, which is how a reader here tells
    // its end.
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    // The offset counts from the start, from pos_ or from the end. The new absolute position is
    // stored and returned, so Seek(0, Whence::kCurrent) reports the place without moving it.
    int64_t base = whence == Whence::kStart ? 0 : whence == Whence::kCurrent ? static_cast<int64_t>(pos_)
                                                                                : static_cast<int64_t>(data_.size());
    pos_ = static_cast<size_t>(base + offset);
    return base + offset;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Builds a valid input for part 2 that tests then alter one field at a time. The space in the
// upload id means it has to be escaped in the query string. With the default length of 0 the input
// itself states no size, so what the client knows about the size depends on the kind of reader.
UploadPartV2Input Part(std::shared_ptr<httpx::Reader> body, int64_t length = 0) {
  UploadPartV2Input in;
  in.Basic.Bucket = "bkt";
  in.Basic.Key = "big.bin";
  in.Basic.UploadID = "up 1";
  in.Basic.PartNumber = 2;
  in.Content = std::move(body);
  in.ContentLength = length;
  return in;
}

// Answers a part upload with the CRC-64 of the body it got.
fake::Reply CrcReply(const fake::Request& r) {
  fake::Reply reply;
  reply.headers.emplace("ETag", "\"p\"");
  // The sum is taken over the bytes that really arrived. UploadPartV2 compares this header with
  // its own sum, so the upload succeeds only when both sides agree on the body.
  reply.headers.emplace("X-Obx-Hash-Crc64ecma", std::to_string(Crc(r.body)));
  return reply;
}

// Parts go in as 3, 1, 2 and the expected body lists 1, 2, 3, so the call must sort them itself.
// The body is compared as text, which also pins the field names and their order.
TEST(CompleteMultipartUploadV2, PartsAreSentInAscendingOrder) {
  FakeServer server;
  server.Expect()
      .Method("POST")
      .Path("/bkt/big.bin")
      .Query("uploadId", "u")
      .Body(R"({"Parts":[{"PartNumber":1,"ETag":"a"},{"PartNumber":2,"ETag":"b"},{"PartNumber":3,"ETag":"c"}]})")
      .Respond(200, R"({"bucket":"bkt","Key":"big.bin","ETag":"e","CompletedParts":[{"PartNumber":1,"ETag":"a"}]})",
               {{"X-Obx-Hash-Crc64ecma", "42"}, {"X-Obx-Version-Id", "v"}});
  auto client = testing::ClientFor(server);
  CompleteMultipartUploadV2Input in;
  in.Bucket = "bkt";
  in.Key = "big.bin";
  in.UploadID = "u";
  in.Parts = {{3, "c"}, {1, "a"}, {2, "b"}};
  auto out = CompleteMultipartUploadV2(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  // The answer spells this field "bucket" in lower case, so the decoder has to match names without
  // regard to case.
  EXPECT_EQ(out->Bucket, "bkt");
  EXPECT_EQ(out->ETag, "e");
  // The checksum and the version id come from response headers, while the ETag above comes from
  // the JSON body.
  EXPECT_EQ(out->HashCrc64ecma, 42u);
  EXPECT_EQ(out->VersionID, "v");
  ASSERT_EQ(out->CompletedParts.size(), 1u);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].HasHeader("Content-MD5"));
  // The header is sent as "false" even though the input never set it.
  EXPECT_EQ(seen[0].Header("X-Obx-Forbid-Overwrite"), "false");
}

// One input is reused for three calls. The first has both CompleteAll and Parts, the second has
// neither, and both must fail before anything is sent. The queued expectation is therefore still
// there for the third call, which sends an empty body and leaves the choice of parts to the
// X-Obx-Complete-All header.
TEST(CompleteMultipartUploadV2, CompleteAll) {
  FakeServer server;
  server.Expect().Method("POST").Header("X-Obx-Complete-All", "yes").Body("").Respond(200, R"({"ETag":"e"})");
  auto client = testing::ClientFor(server);
  CompleteMultipartUploadV2Input in;
  in.Bucket = "bkt";
  in.Key = "big.bin";
  in.UploadID = "u";
  in.CompleteAll = true;
  in.Parts = {{1, "a"}};
  auto both = CompleteMultipartUploadV2(*client, Ctx::Background(), &in);
  ASSERT_FALSE(both);
  EXPECT_EQ(ClientMessage(both.error()), "Should not specify both complete all and Parts");
  in.CompleteAll = false;
  in.Parts.clear();
  auto none = CompleteMultipartUploadV2(*client, Ctx::Background(), &in);
  ASSERT_FALSE(none);
  EXPECT_EQ(ClientMessage(none.error()), "You must specify at least one part");
  // This must come before the last call, since that one does reach the server.
  EXPECT_TRUE(server.Requests().empty());
  in.CompleteAll = true;
  auto all = CompleteMultipartUploadV2(*client, Ctx::Background(), &in);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->ETag, "e");
}

// With a callback set, the body belongs to the callback and is not decoded as the usual answer.
// ETag and Location are then taken from the headers, the ETag keeps its quotes, and Bucket stays
// empty.
TEST(CompleteMultipartUploadV2, CallbackAnswerIsKeptAsText) {
  FakeServer server;
  server.Expect().Method("POST").Header("X-Obx-Callback", "cb").Respond(200, R"({"from":"callback"})",
                                                                       {{"ETag", "\"h\""}, {"Location", "/l"}});
  auto client = testing::ClientFor(server);
  CompleteMultipartUploadV2Input in;
  in.Bucket = "bkt";
  in.Key = "big.bin";
  in.UploadID = "u";
  in.Callback = "cb";
  in.Parts = {{1, "a"}};
  auto out = CompleteMultipartUploadV2(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->CallbackResult, R"({"from":"callback"})");
  EXPECT_EQ(out->ETag, "\"h\"");
  EXPECT_EQ(out->Location, "/l");
  EXPECT_EQ(out->Bucket, "");
}

TEST(CreateMultipartUploadV2, ValueChecksAndTheAnswer) {
  struct Case {
    std::string sse, acl, storage_class;
    std::string error;
  };
  // Each row spoils one value and leaves the other two empty. The later rows show that an empty
  // value passes its check, because the error named is that of the spoiled field.
  const Case cases[] = {
      {"aes256", "", "", "invalid encryption-decryption algorithm"},
      {"", "everyone", "", "invalid acl type"},
      {"", "", "GLACIER", "invalid storage class"},
  };
  FakeServer server;
  auto client = testing::ClientFor(server);
  for (const auto& c : cases) {
    CreateMultipartUploadV2Input in;
    in.Bucket = "bkt";
    in.Key = "k";
    in.SSECAlgorithm = c.sse;
    in.Headers.ACL = c.acl;
    in.Headers.StorageClass = c.storage_class;
    auto out = CreateMultipartUploadV2(*client, Ctx::Background(), &in);
    ASSERT_FALSE(out);
    EXPECT_EQ(ClientMessage(out.error()), c.error);
  }
  EXPECT_TRUE(server.Requests().empty());

  // Queued only after the check above, so the refused inputs met a server with no expectations at
  // all. The empty "uploads" parameter is what marks the POST as starting an upload.
  server.Expect()
      .Method("POST")
      .Path("/bkt/k")
      .Query("uploads", "")
      .Header("X-Obx-Acl", "default")
      .Header("X-Obx-Meta-Team", "a b")  // sent as a%20b; the fake decodes header values
      .Respond(200, R"({"Bucket":"bkt","Key":"k","UploadId":"u-1"})");
  CreateMultipartUploadV2Input in;
  in.Bucket = "bkt";
  in.Key = "k";
  in.Headers.ACL = "default";
  in.Meta = {{"team", "a b"}};
  auto out = CreateMultipartUploadV2(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->UploadID, "u-1");
}

// Every non-null input here has no content, yet the error names the other bad field, so these
// checks do not depend on a body. The trailing space in some messages is part of the text and is
// compared too.
TEST(UploadPartV2, ChecksBeforeSending) {
  FakeServer server;
  auto client = testing::ClientFor(server);
  EXPECT_EQ(ClientMessage(UploadPartV2(*client, Ctx::Background(), nullptr).error()), "input data is invalid. ");
  auto zero = Part(nullptr);
  zero.Basic.PartNumber = 0;
  EXPECT_EQ(ClientMessage(UploadPartV2(*client, Ctx::Background(), &zero).error()), "input part number is invalid. ");
  auto no_upload = Part(nullptr);
  no_upload.Basic.UploadID.clear();
  EXPECT_EQ(ClientMessage(UploadPartV2(*client, Ctx::Background(), &no_upload).error()), "input upload id is invalid. ");
  auto sse = Part(nullptr);
  sse.Basic.SSECAlgorithm = "aes256";
  EXPECT_EQ(ClientMessage(UploadPartV2(*client, Ctx::Background(), &sse).error()),
            "invalid encryption-decryption algorithm");
  EXPECT_TRUE(server.Requests().empty());
}

// Pins when the client asks for "Expect: 100-continue". A BytesReader has a known size: 65536
// bytes go without the header and 65537 with it. A stream of unknown size gets the header even at
// 10 bytes.
TEST(UploadPartV2, ExpectContinueByLength) {
  struct Case {
    size_t size;
    bool known_length;
    bool expect;
  };
  const Case cases[] = {{65536, true, false}, {65537, true, true}, {10, false, true}};
  for (const auto& c : cases) {
    FakeServer server;
    server.Expect().Method("PUT").Path("/bkt/big.bin").Query("uploadId", "up 1").Query("partNumber", "2").Handle(CrcReply);
    auto client = testing::ClientFor(server);
    std::string data(c.size, 'x');
    // The cast gives both arms of the conditional one common type.
    std::shared_ptr<httpx::Reader> body =
        c.known_length ? std::shared_ptr<httpx::Reader>(std::make_shared<BytesReader>(data)) : httpx::StringReader(data);
    auto in = Part(body);
    auto out = UploadPartV2(*client, Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->HashCrc64ecma, Crc(data));
    EXPECT_EQ(out->PartNumber, 2);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // The comparison yields a bool, so one line covers both the rows that want the header and the
    // row that must not have it.
    EXPECT_EQ(seen[0].Header("Expect") == "100-continue", c.expect) << c.size;
    EXPECT_EQ(seen[0].body, data);
  }
}

// The status is 200, but the server claims a checksum of 1 for "data". The call must turn that
// into an ObxServerError whose message gives the server's value first and the computed one second.
TEST(UploadPartV2, PartCrcMismatchFails) {
  FakeServer server;
  server.Expect().Method("PUT").Respond(200, "", {{"X-Obx-Hash-Crc64ecma", "1"}});
  auto client = testing::ClientFor(server);
  auto in = Part(std::make_shared<BytesReader>("data"));
  auto out = UploadPartV2(*client, Ctx::Background(), &in);
  ASSERT_FALSE(out);
  const auto* se = AsError<ObxServerError>(out.error());
  ASSERT_NE(se, nullptr) << out.error().Text();
  EXPECT_EQ(se->Base.Message, "obx: crc64 check failed, expected:1, in fact:" + std::to_string(Crc("data")));
}

// The data is ten filler bytes followed by the eight bytes of "the part", and the stream is moved
// to 10 before the upload. A retry that went back to 0 would send 18 bytes, so the second recorded
// body shows that the starting position was remembered. The matching checksum shows that the sum
// was started afresh as well.
TEST(UploadPartV2, RetriesFromWhereTheSeekableStreamBeganAndNeverRetriesAPlainStream) {
  std::string data = std::string(10, 'h') + "the part";
  {
    FakeServer server;
    // The two PUT expectations are used in the order they were added: the first attempt gets 503,
    // the retry gets a real answer.
    server.Expect().Method("PUT").Respond(503);
    server.Expect().Method("PUT").Handle(CrcReply);
    auto client = QuickClient(server);
    auto body = std::make_shared<SeekOnly>(data);
    ASSERT_TRUE(body->Seek(10, Whence::kStart));
    auto in = Part(body);
    auto out = UploadPartV2(*client, Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "the part");
    EXPECT_EQ(out->HashCrc64ecma, Crc("the part"));
  }
  {
    // A plain stream cannot be rewound once read, so the 503 must end the call after a single
    // request.
    FakeServer server;
    server.Expect().Method("PUT").Respond(503);
    auto client = QuickClient(server);
    auto in = Part(httpx::StringReader("the part"));
    auto out = UploadPartV2(*client, Ctx::Background(), &in);
    ASSERT_FALSE(out);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(UploadPartFromFile, SendsExactlyTheRange) {
  // The process id keeps test processes running at the same time from sharing a file.
  auto path = fs::temp_directory_path() / ("obx_part_" + std::to_string(::getpid()));
  std::string content(12 << 20, '\0');
  // The first term repeats every 256 bytes, and the second raises the pattern by one every 4096,
  // so neighbouring blocks differ.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the upload opens it.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  // The range covers bytes 5242880 to 10485759 of 12582912. Another 2 MiB follow it, so reading on
  // to the end of the file would give the wrong size.
  const std::string want = content.substr(5242880, 5242880);
  FakeServer server;
  server.Expect().Method("PUT").Respond(500);
  server.Expect().Method("PUT").Handle(CrcReply);
  auto client = QuickClient(server);
  UploadPartFromFileInput in;
  in.Basic = Part(nullptr).Basic;
  in.FilePath = path.string();
  in.Offset = 5242880;
  in.PartSize = 5242880;
  auto out = UploadPartFromFile(*client, Ctx::Background(), &in);
  // Removed before the first ASSERT, because a failing ASSERT leaves the test at once and the file
  // would stay behind.
  fs::remove(path);
  ASSERT_TRUE(out) << out.error().Text();
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.body.size(), want.size());
    EXPECT_TRUE(s.body == want) << "a retry sends the same bytes";
    EXPECT_EQ(s.Header("Content-Length"), "5242880");
  }
  EXPECT_EQ(out->HashCrc64ecma, Crc(want));
}

// The first abort has an empty upload id and is refused locally, so the DELETE expectation is
// still unused when the second abort runs.
TEST(Multipart, AbortAndListings) {
  FakeServer server;
  server.Expect().Method("DELETE").Path("/bkt/k").Query("uploadId", "u").Respond(204);
  server.Expect()
      .Method("GET")
      .Path("/bkt/k")
      .Query("uploadId", "u")
      .Query("max-parts", "10")
      .Respond(200, R"({"UploadId":"u","IsTruncated":true,"NextPartNumberMarker":5,
                        "Parts":[{"PartNumber":5,"ETag":"e","LastModified":"2025-01-02T03:04:05Z","Size":9}]})");
  // The whole query string is compared, which shows that unset listing options are left out and
  // not sent as empty values.
  server.Expect()
      .Method("GET")
      .Path("/bkt")
      .Match([](const fake::Request& r) { return r.query == "uploads="; }, "only the uploads pair")
      .Respond(200, R"({"Uploads":[{"Key":"k","UploadId":"u","Initiated":"2025-01-02T03:04:05Z"}],
                        "NextUploadIdMarker":"n"})");
  auto client = testing::ClientFor(server);
  AbortMultipartUploadInput abort_none{"bkt", "k", "", {}};
  EXPECT_EQ(ClientMessage(AbortMultipartUpload(*client, Ctx::Background(), &abort_none).error()),
            "input upload id is invalid. ");
  AbortMultipartUploadInput abort{"bkt", "k", "u", {}};
  ASSERT_TRUE(AbortMultipartUpload(*client, Ctx::Background(), &abort));
  ListPartsInput parts;
  parts.Bucket = "bkt";
  parts.Key = "k";
  parts.UploadID = "u";
  parts.MaxParts = 10;
  auto listed = ListParts(*client, Ctx::Background(), &parts);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(listed->UploadID, "u");
  EXPECT_TRUE(listed->IsTruncated);
  ASSERT_EQ(listed->Parts.size(), 1u);
  EXPECT_EQ(listed->Parts[0].LastModified.t, testing::VectorTime());
  EXPECT_EQ(listed->Parts[0].Size, 9);
  ListMultipartUploadsV2Input uploads;
  uploads.Bucket = "bkt";
  auto ups = ListMultipartUploadsV2(*client, Ctx::Background(), &uploads);
  ASSERT_TRUE(ups) << ups.error().Text();
  ASSERT_EQ(ups->Uploads.size(), 1u);
  EXPECT_EQ(ups->Uploads[0].UploadID, "u");
  EXPECT_EQ(ups->NextUploadIDMarker, "n");
}

}  // namespace
}  // namespace zarn::obx
