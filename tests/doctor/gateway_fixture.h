// The fixture of the doctor end-to-end tests: the built binary in a
// signed-in HOME against a fake gateway that also stands in for the
// identity service. A test scripts the gateway by action, runs the binary
// and reads back what each action was sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {

class DoctorGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path()); }

  e2e::RunResult Run(std::vector<std::string> args) {
    using namespace std::chrono_literals;
    return e2e::RunProcess({.args = std::move(args),
                            .env = {{"CI", "true"}, {"TZ", "UTC"}, {"ZARN_OPENKEL_HOST", server_.BaseURL()},
                                    {"ZARN_IAM_HOST", server_.BaseURL()}},
                            .time_limit = 60s,
                            .home = home_.Path()});
  }

  fake::Route& Action(const std::string& action) { return server_.Expect().Query("Action", action); }

  // The JSON bodies sent to `action`, in arrival order ({} for an empty one).
  std::vector<nlohmann::json> BodiesOf(const std::string& action) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : server_.Requests()) {
      if (r.Param("Action") == action) out.push_back(r.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(r.body));
    }
    return out;
  }

  // A platform answer carrying `result`.
  static fake::Reply answer(const nlohmann::json& result) {
    return fake::Reply{.status = 200, .headers = fake::kJSON, .body = nlohmann::json{{"Result", result}}.dump()};
  }

  testutil::TempDir home_;
  fake::FakeServer server_;
};

}  // namespace zarn
