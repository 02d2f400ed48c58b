// The structured platform error of a failed control-plane, identity or
// data-plane call. It travels inside a zarn::Error as its payload, so the
// layers above can wrap it with context and still find it again.
#pragma once

#include <string>

#include "base/core/error.h"

namespace zarn::apis {

struct ResponseMetadataError {
  std::string Transport;  // the road: "zarn", "iam", "zarnruntime", ...
  std::string Code;       // the platform's error code
  std::string Message;    // the platform's error message
  int StatusCode = 0;
  std::string ContentType;
  std::string RawResponse;
  std::string Param;
  std::string Type;
  std::string RequestID;

  // "<transport>: API error" (transport "api" when empty), then ": " and
  // the message when there is one.
  std::string ErrorText() const;
};

// Wraps the record as an error value.
Error MakeError(ResponseMetadataError e);

// The platform error along err's chain, or nullptr.
const ResponseMetadataError* AsResponseMetadataError(const Error& err);

}  // namespace zarn::apis
