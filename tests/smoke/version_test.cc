// The built binary starts, answers --version and exits cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/runner.h"

namespace zarn::e2e {
namespace {

TEST(ZarncliSmokeTest, VersionPrintsItsNameAndExitsZero) {
  RunResult r = RunProcess({.args = {"--version"}, .time_limit = std::chrono::seconds(30)});
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_THAT(r.out, ::testing::ContainsRegex("zarncli[^\n]*\n")) << r;
}

}  // namespace
}  // namespace zarn::e2e
