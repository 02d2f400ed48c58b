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

// Levels of nesting a searched value (or a literal) may have. The evaluator
// copies and compares values recursively; half the JSON reader's 10,000
// levels, with an expression nested as deep as the parser allows on top,
// stays well within an 8 MiB stack also under the sanitizers (a 10,000-level
// copy alone does not).
inline constexpr int kMaxValueDepth = 5000;

// Whether the value has more than `max` levels of arrays and objects; walks
// the value without recursion.
bool DeeperThan(const nlohmann::json& v, int max);

// False, null, "", [] and {} are false; everything else is true.
bool Truthy(const nlohmann::json& v);

}  // namespace halvex::jmespath::internal
