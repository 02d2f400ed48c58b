// Test helper: telemetry switched on (CI and the opt-outs unset) and sent
// to a fake collector on 127.0.0.1 for the life of the object.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/evtra/evtra.h"
#include "tests/common/scoped_env.h"
#include "tests/fake/fake_server.h"

namespace zarn::evtra::testing {

class Collector {
 public:
  Collector() {
    env_.Set("CI", nullptr);
    env_.Set("ZARNCLI_SKIP_POSTINSTALL", nullptr);
    env_.Set("ZARNCLI_EVTRA_VERBOSE", nullptr);
    env_.Set("ZARNCLI_EVTRA_URL", (server.BaseURL() + "/list?aid=940776").c_str());
    server.AllowUnexpected();
  }
  // The parameter maps of every event received, in order.
  std::vector<nlohmann::json> Events() {
    Flush(std::chrono::seconds(5));
    std::vector<nlohmann::json> out;
    for (const auto& r : server.Requests()) {
      auto body = nlohmann::json::parse(r.body);
      out.push_back(nlohmann::json::parse(body[0]["events"][0]["params"].get<std::string>()));
    }
    return out;
  }
  testutil::ScopedEnv env_;
  fake::FakeServer server;
};

}  // namespace zarn::evtra::testing
