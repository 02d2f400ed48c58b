// Answers of the fake gateway in the platform's envelope, shared by the
// fine-tuning end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/fake/fake_server.h"

namespace zarn::testutil {

inline const fake::Headers kJSON{{"Content-Type", "application/json"}};

// {"ResponseMetadata": {...}, "Result": result}.
inline std::string Answer(const nlohmann::json& result) {
  return nlohmann::json{{"ResponseMetadata", {{"RequestId", "rq"}}}, {"Result", result}}.dump();
}

// The JSON bodies of the requests for `action` that reached `server`, in
// arrival order.
inline std::vector<nlohmann::json> SentBodies(const fake::FakeServer& server, const std::string& action) {
  std::vector<nlohmann::json> out;
  for (const auto& r : server.Requests()) {
    if (r.Param("Action") == action) out.push_back(nlohmann::json::parse(r.body));
  }
  return out;
}

}  // namespace zarn::testutil
