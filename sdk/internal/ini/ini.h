// Package ini reads the SDK's shared INI files (credentials and
// configuration) into named sections of typed values. Three stages: a lexer
// turns the text into tokens, a table-driven stack parser turns the tokens
// into a flat list of completed syntax nodes, and a visitor fills the
// sections. The grammar is lenient: a line that ends after a key and its
// operator, or holds a bare word, is dropped together with the next line and
// the indented lines after it (nested blocks under a key).
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace halvex::ini {

enum class TokenType { kNone = 0, kLit = 1, kSep = 2, kComma = 3, kOp = 4, kWS = 5, kNL = 6, kComment = 7 };
std::string_view TokenTypeName(TokenType t);

enum class ValueType { kNone = 0, kDecimal = 1, kInteger = 2, kString = 3, kQuotedString = 4, kBool = 5 };
std::string_view ValueTypeName(ValueType t);  // "FLOAT", "INT", ...; "" for a quoted string

struct Token {
  TokenType t = TokenType::kNone;
  ValueType value_type = ValueType::kNone;
  int base = 0;        // 2, 8, 10 or 16 for number literals
  std::u32string raw;  // the token's code points

  const std::u32string& Raw() const { return raw; }
  TokenType Type() const { return t; }
};

enum class ASTKind {
  kNone = 0,
  kStart = 1,
  kExpr = 2,
  kEqualExpr = 3,
  kStatement = 4,
  kSkipStatement = 5,
  kExprStatement = 6,
  kSectionStatement = 7,
  kNestedSectionStatement = 8,
  kCompletedNestedSectionStatement = 9,
  kCommentStatement = 10,
  kCompletedSectionStatement = 11,
};
std::string_view ASTKindName(ASTKind k);

struct AST {
  ASTKind kind = ASTKind::kNone;
  Token root;
  bool root_token = false;
  std::vector<AST> children;

  // The node itself when it has a root token, else its first child.
  AST GetRoot() const;
  std::vector<AST> GetChildren() const;
  void SetChildren(std::vector<AST> list);
  void AppendChild(AST node) { children.push_back(std::move(node)); }
};
// The node as error texts show it: {kind {token-kind value-type base [code points]} root-token [children]}.
std::string FormatAST(const AST& node);

// One parsed value. Reading never changes it.
class Value {
 public:
  Value() = default;
  ValueType Type() const { return type_; }
  int64_t IntValue() const { return integer_; }
  double FloatValue() const { return decimal_; }
  bool BoolValue() const { return boolean_; }
  // The quoted text with its escapes resolved, or the raw text without
  // spaces and line feeds at either end.
  std::string StringValue() const;
  std::string String() const;  // display form: "integer: 5", "string: x", ...
  // Adds a token's text; used by nothing but kept for the value's contract.
  void Append(const Token& tok);

 private:
  friend zarn::Result<Value> newValue(ValueType t, int base, const std::u32string& raw);
  ValueType type_ = ValueType::kNone;
  std::u32string raw_;
  int64_t integer_ = 0;
  double decimal_ = 0;
  bool boolean_ = false;
  std::u32string str_;
};

zarn::Result<Value> newValue(ValueType t, int base, const std::u32string& raw);

class Section {
 public:
  std::string Name;  // left empty by the parser; the name is the key in Sections

  bool Has(const std::string& key) const { return values_.count(key) > 0; }
  // The value's type, and whether the key exists.
  std::pair<ValueType, bool> ValueTypeOf(const std::string& key) const;
  bool Bool(const std::string& key) const;
  int64_t Int(const std::string& key) const;
  double Float64(const std::string& key) const;
  std::string String(const std::string& key) const;
  const std::map<std::string, Value>& Values() const { return values_; }

 private:
  friend class DefaultVisitor;
  std::map<std::string, Value> values_;
};

class Sections {
 public:
  // The section and whether it exists.
  std::pair<Section, bool> GetSection(const std::string& name) const;
  const Section* Find(const std::string& name) const;
  std::vector<std::string> List() const;  // names in ascending byte order

 private:
  friend class DefaultVisitor;
  std::map<std::string, Section> container_;
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual zarn::Error VisitExpr(const AST& expr) = 0;
  virtual zarn::Error VisitStatement(const AST& stmt) = 0;
};

class DefaultVisitor : public Visitor {
 public:
  zarn::Error VisitExpr(const AST& expr) override;
  zarn::Error VisitStatement(const AST& stmt) override;
  Sections& GetSections() { return sections_; }

 private:
  std::string scope_;
  Sections sections_;
};

// A parse failure: text "INIParseError: <msg>". It carries no SDK error code.
struct ParseError {
  std::string msg;
  std::string Code() const { return "INIParseError"; }
  const std::string& Message() const { return msg; }
};
zarn::Error NewParseError(std::string msg);

// Reads the whole input; "FailedRead"/"unable to read file" when reading fails.
zarn::Result<std::vector<Token>> Tokenize(std::istream& in);
// The tokens of a text (the lexer on code points decoded from UTF-8).
zarn::Result<std::vector<Token>> TokenizeText(std::string_view text);
zarn::Result<std::vector<AST>> ParseAST(std::istream& in);
zarn::Result<std::vector<AST>> ParseTokens(const std::vector<Token>& tokens);
zarn::Error Walk(const std::vector<AST>& tree, Visitor& v);

zarn::Result<Sections> Parse(std::istream& in);
zarn::Result<Sections> ParseString(std::string_view text);
// "FailedRead"/"unable to open file" with the open error as cause.
zarn::Result<Sections> OpenFile(const std::string& path);

// UTF-8 helpers shared by the stages: invalid bytes become U+FFFD.
std::u32string DecodeUTF8(std::string_view s);
std::string EncodeUTF8(std::u32string_view s);

}  // namespace halvex::ini
