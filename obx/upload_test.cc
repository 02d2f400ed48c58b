/*
 * Uploads objects to a local sink that records each request's method, target, headers, byte count
 * and CRC, and that can answer the first few with 503 or be slow. ClientFor points a client at the
 * sink, and Put wraps a body into an input. The kind of body decides much: a BytesReader can be
 * measured and rewound, so it gets a Content-Length and retries, while a OneShot body allows
 * neither. The last test checks the slow-log rule on its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "obx/access_log.h"
#include "obx/errors.h"
#include "obx/object_write.h"
#include "obx/testing_sink.h"

namespace zarn::obx {
namespace {

using std::chrono::milliseconds;
using testing::UploadSink;

// A stream that can neither seek nor reset.
std::shared_ptr<httpx::Reader> OneShot(std::string data) { return httpx::StringReader(std::move(data)); }

std::unique_ptr<ClientV2> ClientFor(const UploadSink& sink, std::vector<Option> more = {}) {
  more.insert(more.begin(), WithRegion("r1"));
  auto c = NewClientV2("http://" + sink.HostPort(), more);
  EXPECT_TRUE(c);
  return std::move(*c);
}

// Length 0 leaves the size to be found from the body: a BytesReader yields a Content-Length, and a
// OneShot body goes out chunked.
PutObjectV2Input Put(std::shared_ptr<httpx::Reader> body, int64_t length = 0) {
  PutObjectV2Input in;
  in.Basic.Bucket = "bkt";
  in.Basic.Key = "data/train.jsonl";
  in.Basic.ContentLength = length;
  in.Content = std::move(body);
  return in;
}

TEST(PutObjectV2, LargeFileStreamsAndItsCrcMatchesTheServers) {
  UploadSink sink;
  auto client = ClientFor(sink);
  auto path = std::filesystem::temp_directory_path() / ("obx_upload_" + std::to_string(::getpid()));
  {
    // The inner scope closes this stream, which flushes the 256 MiB before the upload opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 256; ++i) {
      // One byte in every 4096 is set from the block number and the position: in block 1 the byte
      // at 4096 becomes 1 + 1 = 2. Neighbouring blocks therefore differ.
      for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j / 4096);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  PutObjectFromFileInput in;
  in.Basic.Bucket = "bkt";
  in.Basic.Key = "big.bin";
  in.FilePath = path.string();
  auto out = PutObjectFromFile(*client, Ctx::Background(), in);
  // Removed before the first assertion, since a failing ASSERT returns at once and would leave 256
  // MiB behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(out) << out.error().Text();
  auto seen = sink.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/bkt/big.bin");
  EXPECT_EQ(seen[0].bytes, int64_t{256} << 20);
  EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(int64_t{256} << 20));
  EXPECT_EQ(out->HashCrc64ecma, seen[0].crc);
  EXPECT_EQ(seen[0].Header("X-Obx-Forbid-Overwrite"), "false");
}

TEST(PutObjectV2, ExpectContinueAboveTheThresholdOnly) {
  struct Case {
    int64_t size;
    bool known_length;
    int64_t threshold;
    bool expect;
  };
  // The threshold must be exceeded, not just met: 65536 bytes send no Expect header, 65537 do. A
  // body of unknown length sends it even at 10 bytes, and a threshold of 0 turns it off.
  const Case cases[] = {
      {65536, true, 65536, false}, {65537, true, 65536, true}, {10, false, 65536, true}, {65537, true, 0, false}};
  for (const auto& c : cases) {
    UploadSink sink;
    auto client = ClientFor(sink, {WithExcept100ContinueThreshold(c.threshold)});
    std::string data(static_cast<size_t>(c.size), 'x');
    std::shared_ptr<httpx::Reader> body;
    if (c.known_length) {
      body = std::make_shared<BytesReader>(data);
    } else {
      body = OneShot(data);
    }
    auto out = PutObjectV2(*client, Ctx::Background(), Put(body));
    ASSERT_TRUE(out) << out.error().Text();
    auto seen = sink.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("Expect") == "100-continue", c.expect) << c.size << " threshold " << c.threshold;
    EXPECT_EQ(seen[0].bytes, c.size);
    EXPECT_EQ(seen[0].Header("Transfer-Encoding") == "chunked", !c.known_length);
  }
}

TEST(PutObjectV2, SeekableBodyIsRetriedWithBackoffAndRetryCount) {
  // Four failures use up the first attempt and its three retries, so the call ends with the sink's
  // 503.
  UploadSink sink(4);
  auto client = ClientFor(sink);
  auto body = std::make_shared<BytesReader>(std::string(100, 'h') + std::string(1000, 'b'));
  // The caller has already moved past 100 bytes, so each attempt must rewind to offset 100 and
  // send 1000 bytes; a rewind to 0 would send 1100.
  ASSERT_TRUE(body->Seek(100, Whence::kStart));
  auto start = std::chrono::steady_clock::now();
  auto out = PutObjectV2(*client, Ctx::Background(), Put(body));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out);
  const auto* se = AsError<ObxServerError>(out.error());
  ASSERT_NE(se, nullptr) << out.error().Text();
  EXPECT_EQ(se->Info.StatusCode, 503);
  auto seen = sink.Requests();
  ASSERT_EQ(seen.size(), 4u);
  // Waits of at least 100, 200 and 400 ms lie between the four attempts, so the call cannot take
  // less than 700 ms.
  EXPECT_GE(elapsed, milliseconds(100 + 200 + 400));
  EXPECT_EQ(seen[0].Header("X-Sdk-Retry-Count"), "");
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(seen[i].Header("X-Sdk-Retry-Count"), "attempt=" + std::to_string(i) + "; max=3");
  }
  for (const auto& s : seen) EXPECT_EQ(s.bytes, 1000) << "every attempt starts where the caller's stream stood";
}

TEST(PutObjectV2, RetriedBodyReachesTheServerWholeAfterFailures) {
  // Two failures, then success: the third request must carry all 5000 bytes again.
  UploadSink sink(2);
  auto client = ClientFor(sink);
  auto body = std::make_shared<BytesReader>(std::string(5000, 'z'));
  auto out = PutObjectV2(*client, Ctx::Background(), Put(body));
  ASSERT_TRUE(out) << out.error().Text();
  auto seen = sink.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].bytes, 5000);
  EXPECT_EQ(out->HashCrc64ecma, seen[2].crc) << "the local CRC covers the last attempt only";
}

TEST(PutObjectV2, BodyThatCannotRewindIsSentOnce) {
  UploadSink sink(4);
  auto client = ClientFor(sink);
  // The sink is set to fail four times, but a body already read cannot be sent again, so one
  // request is made even though the length is given.
  auto out = PutObjectV2(*client, Ctx::Background(), Put(OneShot("payload"), 7));
  ASSERT_FALSE(out);
  EXPECT_EQ(sink.Requests().size(), 1u);
}

TEST(PutObjectV2, InputChecksFailBeforeSending) {
  UploadSink sink;
  auto client = ClientFor(sink);
  struct Case {
    std::function<void(PutObjectV2Input&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](auto& in) { in.Basic.Key = ""; }, "invalid object name, the length must be [1, 696]"},
      {[](auto& in) { in.Basic.Bucket = "Bkt_"; }, "invalid bucket name, the character set is illegal"},
      {[](auto& in) {
         // Both fields are wrong, and the message shows that the encryption algorithm is checked
         // before the ACL.
         in.Basic.SSECAlgorithm = "aes256";
         in.Basic.ACL = "bad";
       },
       "invalid encryption-decryption algorithm"},
      {[](auto& in) { in.Basic.ACL = "Private"; }, "invalid acl type"},
      {[](auto& in) { in.Basic.StorageClass = "standard"; }, "invalid storage class"},
  };
  for (const auto& c : cases) {
    auto in = Put(std::make_shared<BytesReader>("x"));
    c.change(in);
    auto out = PutObjectV2(*client, Ctx::Background(), in);
    ASSERT_FALSE(out);
    EXPECT_EQ(AsError<ObxClientError>(out.error())->Base.Message, c.message);
  }
  EXPECT_TRUE(sink.Requests().empty());
}

TEST(PutObjectV2, ThrottledUploadWritesTheSlowLogToStandardError) {
  UploadSink sink(0, milliseconds(1500));
  auto client = ClientFor(sink);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto out = PutObjectV2(*client, Ctx::Background(), Put(std::make_shared<BytesReader>(std::string(128 << 10, 's'))));
  // Both captures end before the assertions, so that a failure message reaches the real streams.
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string std_out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(std_out, "");
  EXPECT_NE(err.find("[obx slow log] requestId: req-1, method: PUT, host: " + sink.HostPort() +
                     ", request uri: /bkt/data/train.jsonl, dns cost: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[obx slow log] requestId: req-1 Response StatusCode:200, Cost:"), std::string::npos) << err;
}

TEST(PutObjectV2, FastUploadWritesNoLogWithoutALogger) {
  UploadSink sink;
  auto client = ClientFor(sink);
  ::testing::internal::CaptureStderr();
  auto out = PutObjectV2(*client, Ctx::Background(), Put(std::make_shared<BytesReader>("quick")));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out);
  EXPECT_EQ(err, "");
}

TEST(AccessLog, SlowDecision) {
  EXPECT_TRUE(IsSlow(true, true, 100, 20000, 1 << 20));
  // One byte in 400 is a far lower rate than 1048576 in 20000, yet it does not count as slow: a
  // short request is left out whatever its rate.
  EXPECT_FALSE(IsSlow(true, true, 100, 400, 1));
  EXPECT_FALSE(IsSlow(true, true, 0, 20000, 1));
  EXPECT_FALSE(IsSlow(true, false, 100, 20000, 0));
  EXPECT_FALSE(IsSlow(false, true, 100, 20000, 1));
}

}  // namespace
}  // namespace zarn::obx
