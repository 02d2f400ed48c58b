/*
 * Runs the built binary's "train finetune sdk login" in a temporary home where a user is already
 * signed in, and checks the authorization.json it leaves behind. SetUp writes the session and
 * keeps its values in who_, so the expected file text and messages are built from the same account
 * and keys the binary reads. Login starts one process per call against that home, which lets a
 * test run it twice and see how the second run treats what is on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives only the permission bits, or 0 when stat fails, so a file that was never written fails the
// mode checks instead of passing them.
unsigned Mode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class SDKLoginE2E : public ::testing::Test {
 protected:
  void SetUp() override { who_ = fixtures::WriteSignedInHome(home_.Path()); }
  e2e::RunResult Login(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"train", "finetune", "sdk", "login"};
    args.insert(args.end(), more.begin(), more.end());
    return e2e::RunProcess({.args = args, .home = home_.Path()});
  }
  std::string File() const { return home_.Path() + "/.zarn/authorization.json"; }
  testutil::TempDir home_;
  fixtures::SignedIn who_;
};

TEST_F(SDKLoginE2E, WritesTheSignedInSessionForTheSDK) {
  auto r = Login();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto& o = who_.options;
  // Compared byte for byte: keys in alphabetical order, account_id as a bare number, no spaces and
  // no newline at the end.
  EXPECT_EQ(Slurp(File()), R"({"account_id":)" + o.account_id + R"(,"ak":")" + o.sts_access_key +
                               R"(","endpoint":"open.halvex.example","project":"default","region":"cn-beijing",)"
                               R"("service":"zarn","sk":")" + o.sts_secret_key + R"(","sts_token":")" +
                               o.sts_session_token + R"("})");
  EXPECT_EQ(Mode(File()), 0600u);
  EXPECT_EQ(Mode(home_.Path() + "/.zarn"), 0700u);
  for (const auto& secret : {o.sts_secret_key, o.sts_session_token}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  auto printed = nlohmann::json::parse(r.out);
  EXPECT_EQ(printed["account_id"], o.account_id);
  EXPECT_EQ(printed["path"], File());
}

TEST_F(SDKLoginE2E, AnotherAccountsFileNeedsForce) {
  std::filesystem::create_directories(home_.Path() + "/.zarn");
  // The unnamed stream closes at the end of this statement, so the text is on disk before the mode
  // changes and the process starts.
  std::ofstream(File()) << R"({"account_id":7,"ak":"theirs"})";
  ::chmod(File().c_str(), 0644);
  auto refused = Login();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(e2e::EnvelopeError(refused).value("message", ""),
            "refusing to overwrite " + File() + ": existing account_id=7, zarncli active=" + who_.options.account_id +
                ". Pass --force if this is intentional");
  EXPECT_EQ(Slurp(File()), R"({"account_id":7,"ak":"theirs"})");

  auto forced = Login({"--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(Slurp(File()).find(who_.options.sts_access_key), std::string::npos);
  // The file stood at 0644 before this run, so overwriting has to tighten the mode as well as
  // replace the text.
  EXPECT_EQ(Mode(File()), 0600u);
}

}  // namespace
}  // namespace zarn
