// `usage balance` against the local platform: the catalog's free quota and
// resource packs, and the media-asset library's quota of the profile's
// project.
#include <gtest/gtest.h>

#include <chrono>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/signed_in_home.h"
#include "tests/localplatform/local_platform.h"
#include "tests/localplatform/signed_in.h"

namespace zarn::localplatform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs `usage balance` as a child process and checks the JSON it prints against the data the
// platform serves. Run signs the temporary home in as the platform's account, starts the process
// with the platform's environment and returns its exit code and output. The tests script no
// replies, so the expected figures have to follow the platform's data. gtest builds a new fixture
// for each test, so neither the platform object nor the home is shared between tests.
class BalanceOnLocalPlatformTest : public ::testing::Test {
 protected:
  e2e::RunResult Run(std::vector<std::string> args) {
    const Account& a = platform_.account();
    fixtures::WriteSignedInHome(home_.Path(), localplatform::SignedInAs(a));
    auto env = platform_.Env();
    // env is this run's own copy, so the platform object keeps its environment unchanged.
    env["CI"] = "true";
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 60s, .home = home_.Path()});
  }

  LocalPlatform platform_;
  testutil::TempDir home_{"zarn-localplatform-"};
};

TEST_F(BalanceOnLocalPlatformTest, FreeQuotaListsTheModelsWithAllowanceOrPacks) {
  auto r = Run({"usage", "balance", "--type", "free-quota"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["page_size"], 20);
  // Fatal, because out is const and indexing a const json past its end is undefined.
  ASSERT_EQ(out["items"].size(), 2u) << out;
  EXPECT_EQ(out["items"][0]["free_usage"], json::parse(R"({"total":500000,"consumed":125000,"remaining":375000})"));
  EXPECT_EQ(out["items"][1]["resource_packs"], json::parse(R"([{"type":"token","total":10000000,"consumed":2500000,
      "remaining":7500000,"sync_time":"2026-01-01T00:00:00Z"}])"));
}

TEST_F(BalanceOnLocalPlatformTest, MediaAssetQuotaOfTheProfilesProject) {
  auto r = Run({"usage", "balance", "--type", "media-asset"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  // The percentage is used over total: 50 of 200 is 25.
  EXPECT_EQ(out["assets"], json::parse(R"({"total":200,"used":50,"remaining":150,"percent":25})"));
  EXPECT_EQ(out["capabilities"], json::parse(R"({"aigc_readable":true,"aigc_writable":true,"liveness_readable":true})"));
  EXPECT_EQ(out["projects"][0]["project_name"], "default");
  EXPECT_FALSE(out.contains("shared_pool"));
}

}  // namespace
}  // namespace zarn::localplatform
