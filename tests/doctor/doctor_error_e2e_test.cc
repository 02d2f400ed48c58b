// The bare `doctor` and `doctor error` of the built binary on a fresh HOME:
// neither needs a sign-in, a configuration or the network.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Checks what `doctor` can answer from the binary alone: the path of the config file and the
// diagnosis of an error code. Run starts the binary in the fixture's temporary HOME, and tests
// compare stdout with exact text or parsed JSON, or the error envelope with a whole object. This
// expected message carries the number of registered codes, so adding or removing a code changes
// it.
constexpr const char* kUnknownModelNotOpenX =
    "unknown Zarn error code \"ModelNotOpen.x\"; 83 codes registered "
    "(see skills/zarncli-doctor/references/error-codes.md)";

class DoctorErrorTest : public ::testing::Test {
 protected:
  // emplace leaves an existing entry alone, so a test that passes its own CI value keeps it.
  e2e::RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.emplace("CI", "true");
    return e2e::RunProcess({.args = std::move(args), .env = std::move(env), .time_limit = 30s, .home = home_.Path()});
  }

  testutil::TempDir home_;
};

TEST_F(DoctorErrorTest, BareDoctorNamesTheConfigFileOfAFreshHome) {
  auto r = Run({"doctor"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Compared byte for byte, which also fixes the indent, the key order and the final newline.
  EXPECT_EQ(r.out, "{\n  \"config_path\": \"" + home_.Path() + "/.zarncli/config.yaml\",\n  \"ok\": true\n}\n");
  EXPECT_EQ(r.err, "");
  // The path is reported even though the file is missing; the command must not create it on the
  // way.
  EXPECT_FALSE(std::filesystem::exists(home_.Join(".zarncli/config.yaml"))) << "doctor writes no configuration";

  auto extra = Run({"doctor", "nosuch"});
  EXPECT_EQ(extra.exit_code, 1) << extra;
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(e2e::EnvelopeError(extra),
            (nlohmann::json{{"type", "error"}, {"message", "unknown command \"nosuch\" for \"zarncli doctor\""}}));
}

TEST_F(DoctorErrorTest, ErrorPrintsTheDiagnosisInKeyOrder) {
  // The blanks around the code are there to be trimmed: the report has to show ModelNotOpen
  // without them.
  auto r = Run({"doctor", "error", "  ModelNotOpen "});
  ASSERT_EQ(r.exit_code, 0) << r;
  const ordered_json out = ordered_json::parse(r.out);
  // The one-element brace list under "rules" becomes a JSON array, so a bare string in the output
  // would not match.
  const ordered_json want = {
      {"category", "zarn"},
      {"subtype", "model_access_denied"},
      {"code", "ModelNotOpen"},
      {"root_cause", "当前账号未开通该模型"},
      {"hint", "控制台 → 模型广场开通对应模型;详细决策树见 error-codes.md §1.2 修复 A"},
      {"rules", {"model_not_activated"}},
      {"skill", "zarncli-doctor"},
      {"reference", "error-codes"},
  };
  EXPECT_EQ(out, want);
  // ordered_json keeps keys in the order they were read, so the dumped texts differ when the order
  // does.
  EXPECT_EQ(out.dump(), want.dump()) << "key order";
}

TEST_F(DoctorErrorTest, ErrorAnswersFamiliesModerationCodesAndConsoleLinks) {
  // The code is echoed in full while the cause speaks of invalid parameters in general. Fields
  // without content, here rules and needs_backend, are left out and not printed as empty lists.
  auto family = Run({"doctor", "error", "InvalidParameter.top_p"});
  ASSERT_EQ(family.exit_code, 0) << family;
  const auto f = nlohmann::json::parse(family.out);
  EXPECT_EQ(f["code"], "InvalidParameter.top_p");
  EXPECT_EQ(f["root_cause"], "请求包含非法参数");
  EXPECT_FALSE(f.contains("rules"));
  EXPECT_FALSE(f.contains("needs_backend"));

  auto video = Run({"doctor", "error", "OutputVideoSensitiveContentDetected.PolicyViolation"});
  ASSERT_EQ(video.exit_code, 0) << video;
  const auto v = nlohmann::json::parse(video.out);
  EXPECT_EQ(v["category"], "policy");
  EXPECT_EQ(v["subtype"], "output_video_copyright");
  EXPECT_EQ(v["rules"].size(), 4u);
  EXPECT_EQ(v["needs_backend"], (nlohmann::json{"deface"}));

  // The variable replaces the start of the console link, and the path after it stays the same.
  auto overdue = Run({"doctor", "error", "AccountOverdueError"}, {{"ZARNCLI_CONSOLE_URL", "http://127.0.0.1:9"}});
  ASSERT_EQ(overdue.exit_code, 0) << overdue;
  EXPECT_EQ(nlohmann::json::parse(overdue.out)["hint"], "前往Halvex费用中心充值:http://127.0.0.1:9/finance/fund/recharge");

  // The transform picks one field and prints it as JSON, hence the quotes around the string. The
  // diagnosis is printed under --dry-run as well.
  auto transformed = Run({"--dry-run", "--transform", "subtype", "doctor", "error", "QuotaExceeded"});
  ASSERT_EQ(transformed.exit_code, 0) << transformed;
  EXPECT_EQ(transformed.out, "\"rate_limit_exceeded\"\n");
}

// A suffix is not accepted for every code: InvalidParameter.top_p gets an answer above, but
// ModelNotOpen.x is refused as unknown. Wrong argument counts end with the same exit code 1 and
// the same envelope type.
TEST_F(DoctorErrorTest, RefusalsExitWithCodeOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"doctor", "error", "ModelNotOpen.x"}, kUnknownModelNotOpenX},
      {{"doctor", "error", "ModelNotOpen", "AccessDenied"}, "accepts 1 arg(s), received 2"},
      {{"doctor", "error"}, "accepts 1 arg(s), received 0"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::EnvelopeError(r), (nlohmann::json{{"type", "error"}, {"message", c.message}})) << r;
  }
}

}  // namespace
}  // namespace zarn
