// Package response: the answer envelope of control-plane actions, its
// ResponseMetadata and the platform error records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::response {

// The platform error inside ResponseMetadata.
struct Error {
  int64_t CodeN = 0;
  std::string Code;
  std::string Message;
};

struct ResponseMetadata {
  std::string RequestId;
  std::string Action;
  std::string Version;
  std::string Service;
  std::string Region;
  int64_t HTTPCode = 0;                  // set from the HTTP status when decoded into a record
  std::optional<response::Error> Error;  // absent when the answer carries none
};

// Every control-plane answer: {"ResponseMetadata": {...}, "Result": ...}.
struct HalvexResponse {
  std::optional<response::ResponseMetadata> ResponseMetadata;
  nlohmann::json Result;
};

// The error body of answers that come without an envelope.
struct HalvexSimpleError {
  int64_t HttpCode = 0;   // JSON key "HTTPCode"
  std::string ErrorCode;  // JSON key "errorcode"
  std::string Message;    // JSON key "message"
};

}  // namespace halvex::response
