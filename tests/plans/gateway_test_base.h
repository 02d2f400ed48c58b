// The frame of the `plans` end-to-end tests: a signed-in HOME, one fake
// server standing in for the gateway (and, where a test points the identity
// service at it too, for that), and what the server received.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {

class PlansGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path()); }

  // The next POST of `action`, to be answered.
  fake::Route& Action(const std::string& action) { return server_.Expect().Method("POST").Query("Action", action); }

  // The actions received, in order.
  std::vector<std::string> Actions() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.Param("Action"));
    return out;
  }

  // The body of the first request of `action`; null when none came.
  nlohmann::json BodyOf(const std::string& action) const {
    for (const auto& r : server_.Requests()) {
      if (r.Param("Action") == action) return nlohmann::json::parse(r.body);
    }
    return nullptr;
  }

  testutil::TempDir home_;
  fake::FakeServer server_;
};

}  // namespace zarn
