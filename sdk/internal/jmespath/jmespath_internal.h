// What the parser, the evaluator and the functions share.
#pragma once

#include <string>
#include <vector>

#include "sdk/internal/jmespath/jmespath.h"

namespace halvex::jmespath::internal {

zarn::Error MakeError(ErrorKind kind, std::string text);

// A function argument: a value, or an expression reference (&expr).
struct Arg {
  nlohmann::json value;
  const Node* expref = nullptr;
};

class Interpreter {
 public:
  zarn::Result<nlohmann::json> Visit(const Node& n, const nlohmann::json& value) const;
};

// Calls a built-in function on evaluated arguments.
zarn::Result<nlohmann::json> CallFunction(const Interpreter& in, const std::string& name, const std::vector<Arg>& args);

// False, null, "", [] and {} are false; everything else is true.
bool Truthy(const nlohmann::json& v);

}  // namespace halvex::jmespath::internal
