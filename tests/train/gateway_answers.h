// Answers of the fake gateway in the platform's envelope, shared by the
// fine-tuning end-to-end tests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tests/fake/fake_server.h"

namespace zarn::testutil {

inline const fake::Headers kJSON{{"Content-Type", "application/json"}};

// {"ResponseMetadata": {...}, "Result": result}.
inline std::string Answer(const nlohmann::json& result) {
  return nlohmann::json{{"ResponseMetadata", {{"RequestId", "rq"}}}, {"Result", result}}.dump();
}

}  // namespace zarn::testutil
