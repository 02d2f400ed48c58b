// The fixture of the doctor end-to-end tests: the gateway fixture, whose
// fake also stands in for the identity service, with the binary's local
// times in UTC.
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

class DoctorGatewayTest : public fixtures::GatewayTest {
 protected:
  DoctorGatewayTest() {
    env_ = {{"TZ", "UTC"}, {"ZARN_IAM_HOST", server_.BaseURL()}};
    time_limit_ = std::chrono::seconds(60);
  }

  // Any method: the identity service's actions come here too.
  fake::Route& Action(const std::string& action) { return server_.Expect().Query("Action", action); }

  // The JSON bodies sent to `action`, in arrival order ({} for an empty one).
  std::vector<nlohmann::json> BodiesOf(const std::string& action) const { return Sent(action); }

  // A platform answer carrying `result`.
  static fake::Reply answer(const nlohmann::json& result) {
    return fake::Reply{.status = 200, .headers = fake::kJSON, .body = nlohmann::json{{"Result", result}}.dump()};
  }
};

}  // namespace zarn
