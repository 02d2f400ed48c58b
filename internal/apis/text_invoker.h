// Answers handed over as text. Kept out of registry.h: the answer holds a
// JSON value, and most users of the registry never handle one, so they need
// not read the JSON library's full header.
#pragma once

#include <optional>
#include <string>

#include "base/core/json_library.h"
#include "internal/apis/registry.h"

namespace zarn::apis {

// A successful answer as a TextInvoker hands it over: the body's text, when
// the client passed it on unread, or else the object Invoke gives.
struct AnswerText {
  std::optional<std::string> Text;
  nlohmann::json Object;
};

// What an invoker adds when it can pass a large answer on as text, for a
// service that reads it straight into its records instead of building a
// JSON tree first. Services find it by a run-time test on their RawInvoker
// (dynamic_cast).
class TextInvoker {
 public:
  virtual ~TextInvoker() = default;
  // Runs the operation as Invoke does, with the same errors. A Text comes
  // back only after every check Invoke makes on the answer passed: it is
  // one JSON document whose object, read, is what Invoke would give.
  virtual Result<AnswerText> InvokeText(const Ctx& ctx, const Protocol& protocol, const std::string& target,
                                        const nlohmann::json& body) = 0;
};

}  // namespace zarn::apis
