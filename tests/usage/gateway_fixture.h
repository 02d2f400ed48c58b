// The fixture of the `usage` end-to-end tests: the gateway fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {

class UsageGatewayTest : public fixtures::GatewayTest {
 protected:
  // A required route for one action of the gateway.
  fake::Route& Action(const std::string& action) { return On(action); }

  // The JSON bodies sent to `action`, in arrival order.
  std::vector<nlohmann::json> SentTo(const std::string& action) const { return Sent(action); }
};

}  // namespace zarn
