// What a client with a logger writes about reads and copies that carry a
// customer key and a security token: the access lines and the slow-read
// line name the exchange, never its secrets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "obx/client.h"
#include "obx/copy.h"
#include "obx/object.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using namespace std::chrono_literals;
using fake::FakeServer;

// Keeps the lines of all levels in one list, so that a secret is found whichever level it was
// logged at. Lines hands out a copy made under the lock, so the caller can walk it while more
// lines are added.
class CapturingLogger final : public Logger {
 public:
  void Debug(std::string_view line) override { Add(line); }
  void Error(std::string_view line) override { Add(line); }
  void Fatal(std::string_view line) override { Add(line); }
  void Info(std::string_view line) override { Add(line); }
  void Warn(std::string_view line) override { Add(line); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void Add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

constexpr const char* kCustomerKey = "Y3VzdG9tZXIta2V5LXNlY3JldC12YWx1ZS0zMmJ5dGVz";
constexpr const char* kSourceKey = "c291cmNlLWtleS1zZWNyZXQtdmFsdWUtMzJieXRlcyE=";
constexpr const char* kToken = "session-token-secret-value";

TEST(Logging, ReadAndCopyLinesShowNoKeyHeaderNorToken) {
  FakeServer server;
  // The delay is there for the slow-read line, which the end of the test requires; its text could
  // not be checked if it were not written.
  server.Expect().Method("GET").Answer(fake::Reply{.status = 200, .body = "data", .delay = 600ms});
  server.Expect().Method("PUT").Respond(200, R"({"ETag":"e"})");
  auto logger = std::make_shared<CapturingLogger>();
  auto client = NewClientV2(
      server.BaseURL(),
      {WithRegion("r1"), WithLogger(logger), WithHighLatencyLogThreshold(1 << 30),
       WithCredentials(std::make_shared<StaticCredentials>(testing::VectorCredential(kToken)))});
  ASSERT_TRUE(client);

  auto dir = std::filesystem::temp_directory_path() / ("obx_redact_" + std::to_string(::getpid()));
  GetObjectToFileInput get;
  get.Get.Bucket = "bkt";
  get.Get.Key = "a.txt";
  get.Get.Conditions.SSECAlgorithm = "AES256";
  get.Get.Conditions.SSECKey = kCustomerKey;
  get.FilePath = (dir / "a.txt").string();
  auto got = GetObjectToFile(**client, Ctx::Background(), &get);
  // Removed before the result is asserted, so a failed read leaves no directory behind; the
  // process id in the name keeps parallel runs apart.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(got) << got.error().Text();

  CopyObjectInput copy;
  copy.Bucket = "bkt";
  copy.Key = "b.txt";
  copy.SrcBucket = "src";
  copy.SrcKey = "a.txt";
  copy.Conditions.CopySourceSSECKey = kSourceKey;
  copy.Conditions.SSECKey = kCustomerKey;
  ASSERT_TRUE(CopyObject(**client, Ctx::Background(), &copy));

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // Shows first that secrets did go out: their absence from the log would prove nothing if they
  // had not been sent.
  ASSERT_EQ(seen[0].Header("X-Obx-Server-Side-Encryption-Customer-Key"), kCustomerKey) << "the key was sent";
  ASSERT_EQ(seen[1].Header("X-Obx-Security-Token"), kToken);
  std::string signature = seen[1].Header("Authorization");
  // Takes what follows the last '=': a header ending in "Signature=ab12" leaves "ab12". With no
  // '=' at all, npos + 1 wraps to 0 and the whole header is searched for. An empty value would be
  // found in every line and fail the test.
  signature = signature.substr(signature.rfind('=') + 1);

  auto lines = logger->Lines();
  ASSERT_GE(lines.size(), 5u) << "access lines of both exchanges and the slow-read line";
  bool slow_line = false;
  for (const auto& line : lines) {
    slow_line = slow_line || line.find("[obx slow log]") != std::string::npos;
    for (std::string_view secret : {std::string_view(kCustomerKey), std::string_view(kSourceKey),
                                    std::string_view(kToken), std::string_view(signature)}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // Header names are refused as well, so a line that lists these headers with masked values
    // fails too.
    for (const char* name : {"Authorization", "Security-Token", "Customer-Key"}) {
      EXPECT_EQ(line.find(name), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(slow_line);
}

}  // namespace
}  // namespace zarn::obx
