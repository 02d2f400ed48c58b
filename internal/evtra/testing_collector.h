// Test helper: telemetry on, sent to a fake collector on 127.0.0.1 for the
// life of the object; env_ is the run's environment that points there.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/core/env.h"
#include "base/core/json_library.h"
#include "internal/evtra/evtra.h"
#include "tests/fake/fake_server.h"

namespace zarn::evtra::testing {

class Collector {
 public:
  Collector() {
    env_.vars["ZARNCLI_EVTRA_URL"] = server.BaseURL() + "/list?aid=940776";
    server.AllowUnexpected();
  }
  // Sets a variable of the run's environment (null: removes it).
  void Set(const std::string& name, const char* value) {
    if (value) {
      env_.vars[name] = value;
    } else {
      env_.vars.erase(name);
    }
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
  zarn::Env env_;
  fake::FakeServer server;
};

}  // namespace zarn::evtra::testing
