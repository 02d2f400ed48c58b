// The INI parser: a table from (node kind, token kind) to one of eleven
// actions, over a stack that never holds more than two nodes.
#include <array>
#include <string>

#include "base/core/error.h"
#include "sdk/internal/ini/ini.h"
#include "sdk/internal/ini/lexer_internal.h"

namespace halvex::ini {

// Builds a flat list of statement nodes from the token list. ParseTokens pops the node in
// progress, looks up a step by its kind and the next token, and pushes the node back grown,
// wrapped or replaced. An assignment goes from kExpr through kEqualExpr to kExprStatement, a
// header from kStatement through kSectionStatement to kCompletedSectionStatement. Finished nodes
// move to the completed list in input order, which the visitor depends on. While a Skipper is
// active it overrides the table and the tokens are passed over.
std::string_view ASTKindName(ASTKind k) {
  switch (k) {
    case ASTKind::kNone:
      return "none";
    case ASTKind::kStart:
      return "start";
    case ASTKind::kExpr:
      return "expr";
    case ASTKind::kStatement:
      return "stmt";
    case ASTKind::kSkipStatement:
      return "skip";
    case ASTKind::kExprStatement:
      return "expr_stmt";
    case ASTKind::kSectionStatement:
      return "section_stmt";
    case ASTKind::kNestedSectionStatement:
      return "nested_section_stmt";
    case ASTKind::kCommentStatement:
      return "comment";
    case ASTKind::kCompletedSectionStatement:
      return "completed_stmt";
    case ASTKind::kEqualExpr:
    case ASTKind::kCompletedNestedSectionStatement:
      return "";
  }
  return "";
}

AST AST::GetRoot() const {
  // A node with root_token set holds its token itself and all its children are operands. Without
  // it, children[0] is the root node and the operands start at index 1.
  if (root_token) return *this;
  if (children.empty()) return AST{};
  return children[0];
}

std::vector<AST> AST::GetChildren() const {
  if (children.empty()) return {};
  if (root_token) return children;
  return std::vector<AST>(children.begin() + 1, children.end());
}

void AST::SetChildren(std::vector<AST> list) {
  if (root_token) {
    children = std::move(list);
    return;
  }
  // Keeps the root in slot 0, or makes an empty one if there was none, so that the new operands
  // start at index 1.
  children.resize(1);
  for (auto& c : list) children.push_back(std::move(c));
}

std::string FormatAST(const AST& node) {
  std::string out = "{";
  out += ASTKindName(node.kind);
  out += " {" + std::to_string(static_cast<int>(node.root.t)) + " ";
  out += ValueTypeName(node.root.value_type);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
  out += " " + std::to_string(node.root.base) + " [";
#pragma GCC diagnostic pop
  // The text is written as code point numbers: "ab" gives [97 98].
  for (size_t i = 0; i < node.root.raw.size(); ++i) {
    if (i) out += " ";
    out += std::to_string(static_cast<uint32_t>(node.root.raw[i]));
  }
  out += "]} ";
  out += node.root_token ? "true" : "false";
  out += " [";
  for (size_t i = 0; i < node.children.size(); ++i) {
    if (i) out += " ";
    out += FormatAST(node.children[i]);
  }
  out += "]}";
  return out;
}

namespace {

AST NewExpression(const Token& tok) { return AST{ASTKind::kExpr, tok, true, {}}; }
// The key is child 0; step 3 appends the value as child 1. VisitExpr reads them by these places.
AST NewEqualExpr(AST key, const Token& op) { return AST{ASTKind::kEqualExpr, op, true, {std::move(key)}}; }
AST NewExprStatement(AST assignment) { return AST{ASTKind::kExprStatement, {}, false, {std::move(assignment)}}; }
AST NewStatement() { return AST{ASTKind::kStatement, {}, false, {AST{}}}; }
AST NewSectionStatement(const Token& tok) { return AST{ASTKind::kSectionStatement, tok, true, {}}; }
AST NewCompletedSectionStatement(AST node) {
  return AST{ASTKind::kCompletedSectionStatement, {}, false, {std::move(node)}};
}
AST NewCommentStatement(const Token& tok) {
  return AST{ASTKind::kCommentStatement, {}, false, {NewExpression(tok)}};
}
AST NewSkipStatement(AST node) { return AST{ASTKind::kSkipStatement, {}, false, {std::move(node)}}; }

const AST& StartNode() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12 false positive in std::string at -O3
  static const AST start{ASTKind::kStart, {}, false, {AST{}}};
#pragma GCC diagnostic pop
  return start;
}

// Rows by node kind, columns by token kind; 0 is a missing entry.
constexpr int kKinds = 12;
// The columns must follow the numeric order of TokenType and the rows are placed by ASTKind, as
// both are used as indexes. Kinds without a row stay all 0 and end in the error step. The first
// column is the end of input.
constexpr std::array<std::array<int, 8>, kKinds> kParseTable = [] {
  std::array<std::array<int, 8>, kKinds> t{};
  //                                            none lit sep comma op ws nl comment
  t[static_cast<int>(ASTKind::kStart)] = {11, 1, 4, 0, 0, 8, 8, 9};
  t[static_cast<int>(ASTKind::kExpr)] = {10, 3, 4, 0, 2, 3, 7, 9};
  // The end of input is 0 here, so a text that stops right after '=' is a parse error.
  t[static_cast<int>(ASTKind::kEqualExpr)] = {0, 3, 0, 0, 0, 8, 7, 0};
  t[static_cast<int>(ASTKind::kStatement)] = {10, 5, 6, 0, 0, 8, 8, 9};
  t[static_cast<int>(ASTKind::kSkipStatement)] = {11, 1, 4, 0, 0, 8, 8, 9};
  // Words, operators and blanks all extend the value: "a:b" arrives as three tokens and is joined
  // again by step 3.
  t[static_cast<int>(ASTKind::kExprStatement)] = {11, 3, 4, 7, 3, 3, 10, 9};
  t[static_cast<int>(ASTKind::kSectionStatement)] = {0, 5, 6, 0, 5, 5, 8, 0};
  t[static_cast<int>(ASTKind::kCommentStatement)] = {10, 1, 4, 0, 0, 8, 8, 9};
  t[static_cast<int>(ASTKind::kCompletedSectionStatement)] = {10, 1, 4, 0, 0, 8, 8, 9};
  return t;
}();

void TrimSpaces(std::u32string& raw) {
  size_t b = 0;
  while (b < raw.size() && internal::IsWhitespace(raw[b])) ++b;
  size_t e = raw.size();
  while (e > b && internal::IsWhitespace(raw[e - 1])) --e;
  raw = raw.substr(b, e - b);
}

// Three slots and the completed list, sized before parsing begins.
class ParseStack {
 public:
  explicit ParseStack(size_t token_count) { list_.reserve(token_count); }
  // There is no bounds check; the steps keep the depth at two or less. Two are reached when a
  // comment is pushed over the start node.
  void Push(AST node) { slots_[top_++] = std::move(node); }
  AST Pop() { return std::move(slots_[--top_]); }
  size_t Len() const { return top_; }
  void MarkComplete(AST node) { list_.push_back(std::move(node)); }
  std::vector<AST> List() { return std::move(list_); }

 private:
  std::array<AST, 3> slots_;
  size_t top_ = 0;
  std::vector<AST> list_;
};

class Skipper {
 public:
  bool ShouldSkip(const Token& tok) {
    // Skipping ends at a token that follows a newline and is not white space. After "s3 =" and its
    // newline, indented lines below are passed over, and an unindented key then gets its normal
    // table step.
    if (skipping_ && prev_.t == TokenType::kNL && tok.t != TokenType::kWS) {
      Continue();
      return false;
    }
    prev_ = tok;
    return skipping_;
  }
  void Skip() {
    skipping_ = true;
    // Forgets the last token, so the newline that started the skip does not count as one that can
    // end it.
    prev_ = Token{};
  }
  void Continue() {
    skipping_ = false;
    prev_ = Token{};
  }

 private:
  bool skipping_ = false;
  Token prev_;
};

}  // namespace

zarn::Result<std::vector<AST>> ParseTokens(const std::vector<Token>& tokens) {
  ParseStack stack(tokens.size());
  Skipper skipper;
  stack.Push(StartNode());
  const Token empty;
  size_t next = 0;

  while (stack.Len() > 0) {
    AST k = stack.Pop();
    const Token& tok = next < tokens.size() ? tokens[next] : empty;
    int step = kParseTable[static_cast<int>(k.kind)][static_cast<int>(tok.t)];
    if (skipper.ShouldSkip(tok)) {
      // At the end of input the popped skip node is dropped, not completed. Walk passes over such
      // nodes, so nothing is lost.
      if (next >= tokens.size()) break;
      step = 8;
    }
    auto complete_unless_start = [&] {
      // Copies k, as some steps still use it afterwards. The start node is a mere placeholder and
      // must not reach the visitor.
      if (k.kind != ASTKind::kStart) stack.MarkComplete(k);
    };
    bool done = false;
    switch (step) {
      case 1:
        complete_unless_start();
        stack.Push(NewExpression(tok));
        break;
      case 2:
        // Step 3 has added the blanks before '=' to the key: "region " becomes "region". This must
        // come before k is moved.
        TrimSpaces(k.root.raw);
        stack.Push(NewEqualExpr(std::move(k), tok));
        break;
      case 3:
        if (k.kind == ASTKind::kExpr) {
          k.root.raw += tok.raw;
          stack.Push(std::move(k));
        } else if (k.kind == ASTKind::kEqualExpr) {
          k.AppendChild(NewExpression(tok));
          stack.Push(NewExprStatement(std::move(k)));
        } else {
          // The value child of the statement's assignment grows by the token.
          AST& assignment = k.children[0];
          if (assignment.children.size() < 2) return zarn::Fail(NewParseError("unexpected token type"));
          Token& value = assignment.children.back().root;
          // A quoted value is final and later tokens on its line are ignored. Other values turn
          // into a string as they grow: in "5 apples" the integer 5 becomes the string "5 " and
          // then "5 apples".
          if (value.value_type != ValueType::kQuotedString) {
            value.value_type = ValueType::kString;
            value.raw += tok.raw;
          }
          stack.Push(std::move(k));
        }
        break;
      case 4:
        if (tok.raw != U"[") return zarn::Fail(NewParseError("expected '['"));
        complete_unless_start();
        stack.Push(NewStatement());
        break;
      case 5:
        if (k.kind == ASTKind::kStatement) {
          stack.Push(NewSectionStatement(tok));
        } else {
          k.root.raw += tok.raw;
          stack.Push(std::move(k));
        }
        break;
      case 6:
        if (tok.raw != U"]") return zarn::Fail(NewParseError("expected ']'"));
        // For "[ dev ]" the leading blank was passed by step 8 and the trailing one added by step
        // 5, so "dev " is trimmed to "dev".
        TrimSpaces(k.root.raw);
        stack.Push(NewCompletedSectionStatement(std::move(k)));
        break;
      case 7:
        // The wrapped node never becomes a value, since Walk ignores skip statements.
        stack.Push(NewSkipStatement(std::move(k)));
        skipper.Skip();
        break;
      case 8:
        stack.Push(std::move(k));
        break;
      case 9:
        if (k.kind == ASTKind::kStart) {
          stack.Push(std::move(k));
        } else {
          stack.MarkComplete(std::move(k));
        }
        stack.Push(NewCommentStatement(tok));
        break;
      case 10:
        complete_unless_start();
        // A start node may still lie below a comment. If the stack is empty a new one is needed,
        // or the loop would stop with tokens left.
        if (stack.Len() == 0) stack.Push(StartNode());
        break;
      case 11:
        complete_unless_start();
        done = true;
        break;
      default:
        return zarn::Fail(NewParseError("invalid state with ASTKind " + FormatAST(k) + " and TokenType " +
                                        std::string(TokenTypeName(tok.t))));
    }
    if (done) break;
    // At the end next stays put, so the empty token can be seen twice: once to complete the last
    // node (step 10) and once to stop (step 11).
    if (next < tokens.size()) ++next;
  }
  return stack.List();
}

zarn::Result<std::vector<AST>> ParseAST(std::istream& in) {
  auto tokens = Tokenize(in);
  if (!tokens) return zarn::Fail(tokens.error());
  return ParseTokens(*tokens);
}

zarn::Error NewParseError(std::string msg) {
  // The text is built before msg is moved into the payload, which carries the message without the
  // prefix.
  std::string text = "INIParseError: " + msg;
  return zarn::Error::WithPayload(std::move(text), ParseError{std::move(msg)});
}

}  // namespace halvex::ini
