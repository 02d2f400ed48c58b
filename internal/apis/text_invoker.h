// Answers handed over as text (RawInvoker::InvokeText). Kept out of
// registry.h: the answer holds a JSON value, and most users of the registry
// never handle one, so they need not read the JSON library's full header.
#pragma once

#include <optional>
#include <string>

#include "base/core/json_library.h"
#include "internal/apis/registry.h"

namespace zarn::apis {

// A successful answer as InvokeText hands it over: the body's text, when
// the client passed it on unread, or else the object Invoke gives.
struct AnswerText {
  std::optional<std::string> Text;
  nlohmann::json Object;
};

}  // namespace zarn::apis
