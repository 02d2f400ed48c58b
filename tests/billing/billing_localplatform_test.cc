// `billing list` against the local platform, whose gateway verifies every
// signature and bills the first seeded endpoint for this month and the five
// before it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/signed_in_home.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/local_platform.h"
#include "tests/localplatform/signed_in.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// "YYYY-MM" of the UTC month `back` months before this one.
std::string monthsAgo(int back) {
  // year_month_day is built from a whole-day time point, so the clock is floored first;
  // system_clock counts in UTC, whatever the local zone.
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  // Dropping the day first keeps the subtraction exact: a year_month carries over the year, so
  // 2025-02 less 3 months is 2024-11, and no day can fall outside a shorter month.
  const auto ym = std::chrono::year_month(today.year(), today.month()) - std::chrono::months(back);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
  return buf;
}

class BillingLocalPlatformTest : public ::testing::Test {
 protected:
  // The platform's own account is written into the home before the child starts, so the signatures
  // the child makes are ones the gateway can verify.
  e2e::RunResult Run(std::vector<std::string> args) {
    const auto& a = platform_.account();
    fixtures::WriteSignedInHome(home_.Path(), localplatform::SignedInAs(a));
    auto env = platform_.Env();
    env["CI"] = "true";
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 60s, .home = home_.Path()});
  }

  localplatform::LocalPlatform platform_;
  testutil::TempDir home_{"zarn-billing-"};
};

TEST_F(BillingLocalPlatformTest, SixMonthsOfTheSeededEndpoint) {
  // The range opens one month before the first billed one: seven months are asked for, six hold
  // rows, and 6 x 2 items gives 12.
  auto r = Run({"billing", "list", "--start", monthsAgo(6), "--end", monthsAgo(0)});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["returned"], 12) << "two charge items in each of six months, none seven months ago";
  EXPECT_EQ(out["total_records"], 12);
  // Rows come oldest month first, so index 0 is five months back and index 11 the current month.
  EXPECT_EQ(out["items"][0]["BillPeriod"], monthsAgo(5));
  EXPECT_EQ(out["items"][11]["BillPeriod"], monthsAgo(0));
  EXPECT_EQ(out["items"][0]["SplitItemID"], localplatform::Catalog().front().endpoint);
}

TEST_F(BillingLocalPlatformTest, MineByDayPagesThroughEveryEndpoint) {
  auto r = Run({"billing", "list", "--start", monthsAgo(1), "--interval", "day", "--mine"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  const int rows = out["returned"];
  // 56 is 28 days x 2 rows, the least a whole month can hold; the exact count depends on the date
  // of the run.
  EXPECT_GE(rows, 56) << "two rows a day of a whole month";
  EXPECT_EQ(out["total_records"], rows);
  std::set<std::string> endpoints;
  for (const json& item : out["items"]) endpoints.insert(item["SplitItemID"].get<std::string>());
  EXPECT_EQ(endpoints, std::set<std::string>{std::string(localplatform::Catalog().front().endpoint)});
  // The notice goes to standard error, which leaves standard output parseable as JSON.
  EXPECT_NE(r.err.find("--mine: querying " + std::to_string(localplatform::Catalog().size()) + " endpoints;"),
            std::string::npos)
      << r;
}

}  // namespace
}  // namespace zarn
