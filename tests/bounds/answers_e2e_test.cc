// Answers of any size from the gateway: a success answer past the limit is
// refused, an error answer is looked at through its first MiB only, and the
// message that reaches the error envelope is cut to a few KiB.
//
// Memory bounds are the child's own peak over that of an ordinary run.
#include <gtest/gtest.h>

#include <chrono>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using e2e::EnvelopeError;

using namespace std::chrono_literals;
using nlohmann::json;

constexpr size_t kMiB = size_t{1} << 20;
const std::string kTruncated = "...(truncated)";

// `size` bytes of HTML, sent in pieces of a MiB.
std::vector<fake::Chunk> HTMLPage(size_t size) {
  std::vector<fake::Chunk> chunks;
  std::string piece = "<html><body>";
  piece.resize(kMiB, 'x');
  for (size_t sent = 0; sent < size; sent += kMiB) chunks.push_back({.data = piece});
  return chunks;
}

class AnswersTest : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path()); }

  e2e::RunResult ListModels() {
    return e2e::RunProcess({.args = {"models", "list", "--no-cache"},
                            .env = {{"CI", "true"}, {"ZARN_OPENKEL_HOST", server_.BaseURL()}},
                            .time_limit = 300s,
                            .home = home_.Path()});
  }

  fake::Route& Catalog() {
    server_.Allow().Method("POST").Path("/").Query("Action", "ZarnModels").Respond(200, R"({"Result":{"data":[]}})");
    return server_.Allow().Method("POST").Path("/").Query("Action", "ListFoundationModels");
  }

  testutil::TempDir home_;
  fake::FakeServer server_;
};

// The peak of an ordinary run, the base the memory bounds are added to;
// measured once by whichever test asks first.
int64_t BaseMiB() {
  static const int64_t base = [] {
    testutil::TempDir home;
    fixtures::WriteSignedInHome(home.Path());
    fake::FakeServer server;
    server.Allow().Method("POST").Path("/").Query("Action", "ZarnModels").Respond(200, R"({"Result":{"data":[]}})");
    server.Allow().Method("POST").Path("/").Query("Action", "ListFoundationModels").Respond(
        200, R"({"Result":{"TotalCount":1,"Items":[{"Name":"m"}]}})");
    auto r = e2e::RunProcess({.args = {"models", "list", "--no-cache"},
                              .env = {{"CI", "true"}, {"ZARN_OPENKEL_HOST", server.BaseURL()}},
                              .time_limit = 300s,
                              .home = home.Path()});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_GT(r.peak_rss_mib, 0);
    return static_cast<int64_t>(r.peak_rss_mib);
  }();
  return base;
}

TEST_F(AnswersTest, A50MBErrorPageIsRefusedWithoutReadingIt) {
  fake::Reply page{.status = 502, .headers = {{"Content-Type", "text/html"}}, .chunks = HTMLPage(50 * kMiB)};
  Catalog().Answer(page);
  auto r = ListModels();
  EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 2000);
  const std::string message = EnvelopeError(r).value("message", "");
  EXPECT_NE(message.find("<html><body>xxx"), std::string::npos) << message;
  EXPECT_LT(message.size(), 1024u) << "the page is quoted by its start only";
  EXPECT_LT(r.err.size(), 8192u);
  // The error page is read to 1 MiB and the exchange then closed; reading it
  // whole costs its size at least twice over.
  EXPECT_LT(r.peak_rss_mib, BaseMiB() + 24) << "base " << BaseMiB();
}

TEST_F(AnswersTest, AHugeErrorMessageIsCutInTheEnvelope) {
  const std::string huge(20 * kMiB, 'e');
  const std::string platform_error =
      fixtures::PlatformError("Boom", huge);
  for (int status : {200, 400}) {
    Catalog().Times(1).Respond(status, platform_error);
    auto r = ListModels();
    EXPECT_EQ(r.exit_code, 1) << status << ": " << r.err.substr(0, 2000);
    EXPECT_LT(r.err.size(), 8192u) << status;
    const std::string message = EnvelopeError(r).value("message", "");
    EXPECT_TRUE(message.ends_with(kTruncated)) << status << ": " << message.substr(0, 300);
    EXPECT_LE(message.size(), 4096u) << status;
  }
}

// A success answer that declares a length past the limit is refused before
// a byte of it is read. One sent in chunks is read to the limit and no
// further: internal/apiclient/gateway_test.cc shows that in-process, where
// the client's 10-second bound can be raised above what a loaded machine
// takes to move 64 MiB through a sanitized client and server.
TEST_F(AnswersTest, ASuccessAnswerDeclaredPastTheLimitIsRefusedUnread) {
  std::string big = R"({"Result":{"TotalCount":1,"Items":[{"Name":")";
  big.append(100 * kMiB, 'a');
  big += R"("}]}})";
  Catalog().Respond(200, std::move(big));
  auto r = ListModels();
  EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 2000);
  EXPECT_TRUE(EnvelopeError(r).value("message", "").ends_with("answer exceeds 67108864 bytes")) << EnvelopeError(r);
  EXPECT_EQ(r.out, "");
  EXPECT_LT(r.peak_rss_mib, BaseMiB() + 24) << "base " << BaseMiB();
}

}  // namespace
}  // namespace zarn
