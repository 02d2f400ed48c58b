// The frame of the `plans` end-to-end tests: the gateway fixture, whose
// fake also stands in for the identity service where a test points it there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {

class PlansGatewayTest : public fixtures::GatewayTest {
 protected:
  // The body of the first request of `action`; null when none came.
  nlohmann::json BodyOf(const std::string& action) const {
    auto sent = Sent(action);
    return sent.empty() ? nlohmann::json() : sent.front();
  }
};

}  // namespace zarn
