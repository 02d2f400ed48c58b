// Request and answer shapes that many domains share: an action that names
// one resource by its id, and an answer whose Result nobody reads.
#pragma once

#include <optional>
#include <string>

#include "base/core/json_library.h"
#include "base/reflect/record.h"

namespace zarn::apis {

struct IdRequest {
  std::string Id;
};
ZARN_RECORD(IdRequest, ZARN_FIELD(Id, "Id"));

// The Result of such an answer is kept as it came (absent when the answer
// has none) and never read.
struct EmptyEnvelope {
  std::optional<nlohmann::json> Result;
};
ZARN_RECORD(EmptyEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

}  // namespace zarn::apis
