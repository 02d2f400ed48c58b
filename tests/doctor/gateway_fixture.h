// The fixture of the doctor end-to-end tests: the gateway fixture, whose
// fake also stands in for the identity service, with the binary's local
// times in UTC.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/core/json_library.h"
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

  // A platform answer carrying `result`.
  static fake::Reply answer(const nlohmann::json& result) {
    return fake::Reply{.status = 200, .headers = fake::kJSON, .body = nlohmann::json{{"Result", result}}.dump()};
  }
};

}  // namespace zarn
