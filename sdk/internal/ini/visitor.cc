// Values, sections and the visitor that fills them from the parsed nodes.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sdk/internal/ini/ini.h"
#include "sdk/internal/sdkerr/sdkerr.h"

namespace halvex::ini {

namespace {

// Turns the parsed nodes into typed values grouped by section. Streams, strings and files all end
// in ParseTree, where Walk hands the nodes in order to a DefaultVisitor. A completed header sets
// scope_, and the assignments after it are stored under that name, so the order of nodes decides
// where a key lands. newValue converts the text once while the tree is walked, and a failure there
// stops the whole parse; StringValue works from the raw text when it is called.
bool IsTrimmable(char32_t c) { return c == U'\n' || c == U' '; }

std::u32string TrimTrimmable(const std::u32string& s) {
  size_t b = 0;
  while (b < s.size() && IsTrimmable(s[b])) ++b;
  size_t e = s.size();
  while (e > b && IsTrimmable(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A backslash before any other code point is kept as it is, so "\d" stays two characters.
bool IsEscapable(char32_t c) { return c == U'"' || c == U'\'' || c == U'n' || c == U't' || c == U'\\'; }

char32_t EscapedChar(char32_t c) {
  switch (c) {
    case U'n':
      return U'\n';
    case U't':
      return U'\t';
    default:
      return c;
  }
}

// Escapes resolved left to right on a copy; a produced code point counts as
// the preceding one for the next.
std::u32string RemoveEscapedCharacters(std::u32string b) {
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0 && IsEscapable(b[i]) && b[i - 1] == U'\\') {
      b[i - 1] = EscapedChar(b[i]);
      b.erase(i, 1);
      // The erase pulls the next code point into place i, so i steps back to meet it. In "a\nb"
      // the 'n' at 2 is replaced by a line feed at 1, and the 'b' is looked at next, again at 2.
      // The test i > 0 keeps this from going below zero.
      --i;
    }
  }
  return b;
}

}  // namespace

zarn::Result<Value> newValue(ValueType t, int base, const std::u32string& raw) {
  Value v;
  v.type_ = t;
  v.raw_ = raw;
  bool out_of_range = false;
  std::u32string read = raw;
  switch (t) {
    case ValueType::kDecimal: {
      std::string s = EncodeUTF8(raw);
      errno = 0;
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      // strtod gives infinity when the number is too large, as for "1e999"; that is kept as text
      // and is not an error.
      if (std::isinf(d)) {
        out_of_range = true;
      } else if (end == s.c_str() || *end != '\0') {
        return zarn::Fail(NewParseError("invalid syntax in float " + s));
      } else {
        v.decimal_ = d;
      }
      break;
    }
    case ValueType::kInteger: {
      // from_chars takes no base prefix, so the first two characters are dropped: "0x1F" is read
      // as "1F" in base 16 and gives 31.
      if (base != 10) read = raw.size() >= 2 ? raw.substr(2) : std::u32string();
      std::string s = EncodeUTF8(read);
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n, base);
      // "9223372036854775808" is one more than int64 holds and ends up here, then as a string
      // below.
      if (ec == std::errc::result_out_of_range) {
        out_of_range = true;
      } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return zarn::Fail(NewParseError("invalid syntax in integer " + s));
      } else {
        v.integer_ = n;
      }
      break;
    }
    case ValueType::kString:
      v.str_ = raw;
      break;
    case ValueType::kQuotedString:
      // Takes off the quotes but leaves escapes as written; StringValue resolves them on its own
      // copy.
      v.str_ = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::u32string();
      break;
    case ValueType::kBool:
      v.boolean_ = raw == U"true";
      break;
    case ValueType::kNone:
      break;
  }
  if (out_of_range) {
    // Numbers too large for 64 bits are kept as text.
    v.type_ = ValueType::kString;
    v.str_ = read;
  }
  return v;
}

std::string Value::StringValue() const {
  // Works from the raw text, so an integer written "0x1F" comes back as "0x1F" and not as 31.
  // Values that are not quoted lose the blanks that joining tokens may have left at their ends.
  if (type_ == ValueType::kQuotedString) {
    std::u32string inner = raw_.size() >= 2 ? raw_.substr(1, raw_.size() - 2) : std::u32string();
    return EncodeUTF8(RemoveEscapedCharacters(std::move(inner)));
  }
  return EncodeUTF8(TrimTrimmable(raw_));
}

std::string Value::String() const {
  switch (type_) {
    case ValueType::kDecimal: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "decimal: %f", decimal_);
      return buf;
    }
    case ValueType::kInteger:
      return "integer: " + std::to_string(integer_);
    case ValueType::kString:
      return "string: " + EncodeUTF8(raw_);
    case ValueType::kQuotedString:
      return "quoted string: " + EncodeUTF8(raw_);
    case ValueType::kBool:
      return std::string("bool: ") + (boolean_ ? "true" : "false");
    case ValueType::kNone:
      break;
  }
  return "union not set";
}

void Value::Append(const Token& tok) {
  std::u32string r = tok.raw;
  if (type_ != ValueType::kQuotedString) {
    type_ = ValueType::kString;
    if (tok.t == TokenType::kLit) r = r.size() >= 2 ? r.substr(1, r.size() - 2) : std::u32string();
  }
  raw_ += r;
}

std::pair<ValueType, bool> Section::ValueTypeOf(const std::string& key) const {
  auto it = values_.find(key);
  // The flag tells a missing key from a stored value, which the getters below cannot do: for a
  // missing key they return false, 0 or an empty text.
  if (it == values_.end()) return {ValueType::kNone, false};
  return {it->second.Type(), true};
}

bool Section::Bool(const std::string& key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->second.BoolValue();
}

int64_t Section::Int(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? 0 : it->second.IntValue();
}

double Section::Float64(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? 0 : it->second.FloatValue();
}

std::string Section::String(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second.StringValue();
}

std::pair<Section, bool> Sections::GetSection(const std::string& name) const {
  auto it = container_.find(name);
  if (it == container_.end()) return {Section{}, false};
  return {it->second, true};
}

const Section* Sections::Find(const std::string& name) const {
  auto it = container_.find(name);
  // Points into this object's own storage, unlike GetSection, which returns a copy. The pointer
  // must not outlive the Sections.
  return it == container_.end() ? nullptr : &it->second;
}

std::vector<std::string> Sections::List() const {
  std::vector<std::string> names;
  names.reserve(container_.size());
  for (const auto& [name, _] : container_) names.push_back(name);
  return names;
}

zarn::Error DefaultVisitor::VisitExpr(const AST& expr) {
  // The section is filled in place: a copy per key made a section of n keys
  // cost n^2.
  Section& t = sections_.container_[scope_];
  // A key that the parser completed without '=' comes as kExpr, for example a last line "key" with
  // no newline, and is refused here.
  if (expr.kind != ASTKind::kExprStatement) {
    return NewParseError("unsupported expression " + FormatAST(expr));
  }
  AST op = expr.GetRoot();
  if (op.kind != ASTKind::kEqualExpr) return NewParseError("unsupported expression " + FormatAST(expr));
  std::vector<AST> children = op.GetChildren();
  // Child 0 is the key and child 1 the value; both must be there before they are read below.
  if (children.size() <= 1 || children[1].root.t != TokenType::kLit) {
    return NewParseError("unexpected token type");
  }
  const Token& rhs = children[1].root;
  std::string key = EncodeUTF8(children[0].root.raw);
  auto v = newValue(rhs.value_type, rhs.base, rhs.raw);
  if (!v) return v.error();
  // A key given twice in a section keeps its last value.
  t.values_[key] = std::move(*v);
  return {};
}

zarn::Error DefaultVisitor::VisitStatement(const AST& stmt) {
  if (stmt.kind != ASTKind::kCompletedSectionStatement) {
    return NewParseError("unsupported statement: " + std::string(ASTKindName(stmt.kind)));
  }
  AST child = stmt.GetRoot();
  // "[]" passes the parser as a completed statement without a name and is stopped here.
  if (child.kind != ASTKind::kSectionStatement) return NewParseError("unsupported child statement: ini.AST");
  std::string name = EncodeUTF8(child.root.raw);
  // A repeated header starts with an empty section, so keys stored earlier under that name are
  // dropped.
  sections_.container_[name] = Section{};
  scope_ = name;
  return {};
}

zarn::Error Walk(const std::vector<AST>& tree, Visitor& v) {
  for (const AST& node : tree) {
    switch (node.kind) {
      case ASTKind::kExpr:
      case ASTKind::kExprStatement:
        if (zarn::Error e = v.VisitExpr(node)) return e;
        break;
      case ASTKind::kStatement:
      case ASTKind::kCompletedSectionStatement:
      case ASTKind::kNestedSectionStatement:
      case ASTKind::kCompletedNestedSectionStatement:
        if (zarn::Error e = v.VisitStatement(node)) return e;
        break;
      // Comments and skipped statements carry no values and are passed over without an error.
      default:
        break;
    }
  }
  return {};
}

namespace {

zarn::Result<Sections> ParseTree(zarn::Result<std::vector<AST>> tree) {
  if (!tree) return zarn::Fail(tree.error());
  DefaultVisitor v;
  // The first error ends the walk, and the sections filled so far go away with v.
  if (zarn::Error e = Walk(*tree, v)) return zarn::Fail(e);
  return std::move(v.GetSections());
}

}  // namespace

zarn::Result<Sections> Parse(std::istream& in) { return ParseTree(ParseAST(in)); }

zarn::Result<Sections> ParseString(std::string_view text) {
  auto tokens = TokenizeText(text);
  if (!tokens) return zarn::Fail(tokens.error());
  return ParseTree(ParseTokens(*tokens));
}

zarn::Result<Sections> OpenFile(const std::string& path) {
  // Binary mode hands over the bytes unchanged; the lexer itself knows "\r\n".
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is saved first, because building the message may change it.
    int err = errno;
    return zarn::Fail(sdkerr::New("FailedRead", "unable to open file",
                                     zarn::Error::New("open " + path + ": " + std::strerror(err))));
  }
  return Parse(in);
}

}  // namespace halvex::ini
