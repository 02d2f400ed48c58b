// The fixture of the `usage` end-to-end tests: the gateway fixture with a
// time limit a test may raise.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {

class UsageGatewayTest : public fixtures::GatewayTest {
 protected:
  e2e::RunResult Run(std::vector<std::string> args) { return GatewayTest::Run(std::move(args), {}, time_limit_); }

  // A required route for one action of the gateway.
  fake::Route& Action(const std::string& action) { return On(action); }

  // The JSON bodies sent to `action`, in arrival order.
  std::vector<nlohmann::json> SentTo(const std::string& action) const { return Sent(action); }

  std::chrono::seconds time_limit_{30};
};

}  // namespace zarn
