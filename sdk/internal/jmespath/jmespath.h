// Package jmespath: the JMESPath query language over JSON values: a lexer,
// a Pratt parser into a syntax tree, and a tree evaluator with the
// language's projections, filters, slices, multi-selects, pipes and
// built-in functions.
//
//   auto v = jmespath::Search("people[?age > `20`].name | sort(@)", data);
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"

namespace halvex::jmespath {

// Node kinds of the syntax tree.
enum class NodeKind {
  kField,
  kCurrent,
  kIdentity,
  kLiteral,
  kSubexpression,
  kIndexExpression,
  kIndex,
  kSlice,
  kProjection,
  kValueProjection,
  kFilterProjection,
  kFlatten,
  kComparator,
  kOr,
  kAnd,
  kNot,
  kPipe,
  kMultiSelectList,
  kMultiSelectHash,
  kFunction,
  kExpref,
};

struct Node {
  NodeKind kind = NodeKind::kIdentity;
  std::string name;           // field name, function name, comparator, hash key
  nlohmann::json literal;     // literal values; index and slice parts
  std::vector<Node> children;
};

// What failed, for callers that tell errors apart.
enum class ErrorKind { kSyntax, kInvalidType, kInvalidArity, kUnknownFunction, kInvalidValue };
struct ErrorInfo {
  ErrorKind kind;
};

class Expression {
 public:
  zarn::Result<nlohmann::json> Search(const nlohmann::json& data) const;
  const Node& Root() const { return root_; }

 private:
  friend zarn::Result<Expression> Compile(std::string_view expr);
  Node root_;
};

zarn::Result<Expression> Compile(std::string_view expr);
zarn::Result<nlohmann::json> Search(std::string_view expr, const nlohmann::json& data);

}  // namespace halvex::jmespath
