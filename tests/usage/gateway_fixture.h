// The fixture of the `usage` end-to-end tests: the built binary in a
// signed-in HOME against a fake gateway. A test scripts the gateway by
// action, runs the binary and reads back what each action was sent.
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

class UsageGatewayTest : public ::testing::Test {
 protected:
  // Writes the signed-in HOME from `options_`; a fixture that changes them
  // does so before calling this.
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path(), options_); }

  e2e::RunResult Run(std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args),
                            .env = {{"CI", "true"}, {"ZARN_OPENKEL_HOST", server_.BaseURL()}},
                            .time_limit = time_limit_,
                            .home = home_.Path()});
  }

  // A required route for one action of the gateway.
  fake::Route& Action(const std::string& action) { return server_.Expect().Method("POST").Query("Action", action); }

  // The JSON bodies sent to `action`, in arrival order.
  std::vector<nlohmann::json> SentTo(const std::string& action) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : server_.Requests()) {
      if (r.Param("Action") == action) out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }

  fixtures::SignedInOptions options_;
  std::chrono::seconds time_limit_{30};
  testutil::TempDir home_;
  fake::FakeServer server_;
};

}  // namespace zarn
