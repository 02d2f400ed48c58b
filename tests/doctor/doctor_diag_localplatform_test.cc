// `doctor infer-endpoint`, `doctor model` and `doctor metrics` against the
// local platform: a seeded endpoint and model give whole reports, metrics
// included, and a catalog query gets the workspace's generated series.
#include <gtest/gtest.h>

#include <chrono>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/signed_in_home.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/local_platform.h"
#include "tests/localplatform/signed_in.h"

namespace zarn::localplatform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the doctor commands of the binary against a LocalPlatform object and checks the reports as
// a whole. SetUp writes a sign-in for the platform's account into a temporary HOME, and Run passes
// the platform's environment on to the binary, so both must belong to the same platform_.
// Catalog() gives the names the commands ask about as well as those expected back, while the
// expected figures have to agree with the data that the platform serves.
class DoctorOnTheLocalPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    const Account& a = platform_.account();
    fixtures::WriteSignedInHome(home_.Path(), localplatform::SignedInAs(a));
  }

  e2e::RunResult Run(std::vector<std::string> args) {
    auto env = platform_.Env();
    // Set after Env(), so these values win over entries of the same name. A fixed time zone keeps
    // times in the output from depending on the machine.
    env["CI"] = "true";
    env["TZ"] = "UTC";
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 60s, .home = home_.Path()});
  }

  LocalPlatform platform_;
  testutil::TempDir home_{"zarn-doctor-"};
};

TEST_F(DoctorOnTheLocalPlatform, TheSeededEndpointGetsAWholeReport) {
  // The endpoint id and the model name come from one catalog entry, which is what lets the
  // report's model_info be checked against it.
  const CatalogModel& seeded = Catalog().front();
  auto r = Run({"doctor", "infer-endpoint", std::string(seeded.endpoint)});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["exists"]["ok"], true);
  EXPECT_EQ(out["status"]["healthy"], true);
  EXPECT_EQ(out["model_info"]["name"], seeded.name);
  EXPECT_EQ(out["usage"]["available"], true);
  EXPECT_EQ(out["error_rate"]["overall"]["rate_percent"], 2);
  EXPECT_EQ(out["errors"]["overall"]["total"], 4);
  // A peak of 30 against a limit of 100 is 30 percent, which passes.
  EXPECT_EQ(out["quota_pressure"]["rpm"], json::parse(R"({"limit":100,"peak":30,"percent":30,"level":"pass"})"));
}

TEST_F(DoctorOnTheLocalPlatform, AModelGetsAWholeReport) {
  const CatalogModel& seeded = Catalog().front();
  auto r = Run({"doctor", "model", std::string(seeded.name)});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["exists"]["ok"], true);
  EXPECT_EQ(out["exists"]["vendor"], "Halvex");
  // The local platform lists every endpoint whatever the filter.
  EXPECT_EQ(out["endpoint_total"]["total"], static_cast<int64_t>(Catalog().size()));
  EXPECT_EQ(out["endpoint_state_distribution"]["buckets"][0]["status"], "Running");
  EXPECT_EQ(out["errors"]["overall"]["by_error_code"].size(), 2u);
  EXPECT_EQ(out["account_quota_pressure"]["rpm"]["peak"], 30);

  // An unknown model is a finding and not a failure: the exit code stays 0 and the report says
  // not_found.
  auto missing = Run({"doctor", "model", "no-such-model"});
  ASSERT_EQ(missing.exit_code, 0) << missing;
  EXPECT_EQ(json::parse(missing.out)["exists"]["not_found"], true);
}

TEST_F(DoctorOnTheLocalPlatform, ACatalogQueryGetsSeriesByAPIAndModel) {
  auto r = Run({"doctor", "metrics", "request.rpm.by_api"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  ASSERT_EQ(out["series"].size(), 6u) << out;
  for (const json& s : out["series"]) {
    // Two tags in number, and both names present, rule out a further tag.
    EXPECT_EQ(s["tags"].size(), 2u) << s;
    EXPECT_TRUE(s["tags"].contains("api") && s["tags"].contains("base_model")) << s;
    EXPECT_EQ(s["points"].size(), 60u);  // a point a minute over the hour
  }

  auto table = Run({"doctor", "metrics", "request.rpm.by_api", "--format", "table"});
  ASSERT_EQ(table.exit_code, 0) << table;
  // The blank line ends the head of the output, and the table has to start right after it.
  EXPECT_NE(table.out.find("\n\nTAGS "), std::string::npos) << table.out;
  // The space after the model name makes sure that the whole name is matched, not the start of a
  // longer one.
  EXPECT_NE(table.out.find("\napi=chat, base_model=" + std::string(Catalog().front().name) + " "), std::string::npos)
      << table.out;
}

}  // namespace
}  // namespace zarn::localplatform
