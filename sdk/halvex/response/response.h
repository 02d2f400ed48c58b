// Package response: the answer envelope of control-plane actions, its
// ResponseMetadata and the platform error records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/json_library.h"
#include "base/reflect/record.h"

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

ZARN_RECORD(Error, ZARN_FIELD(CodeN), ZARN_FIELD(Code), ZARN_FIELD(Message));
ZARN_RECORD(ResponseMetadata, ZARN_FIELD(RequestId), ZARN_FIELD(Action), ZARN_FIELD(Version), ZARN_FIELD(Service),
            ZARN_FIELD(Region), ZARN_FIELD(HTTPCode), ZARN_FIELD(Error, "Error", kOmitEmpty));
ZARN_RECORD(HalvexResponse, ZARN_FIELD(ResponseMetadata, "ResponseMetadata", kOmitEmpty),
            ZARN_FIELD(Result, "Result", kOmitEmpty));
ZARN_RECORD(HalvexSimpleError, ZARN_FIELD(HttpCode, "HTTPCode"), ZARN_FIELD(ErrorCode, "errorcode"),
            ZARN_FIELD(Message, "message"));

}  // namespace halvex::response
