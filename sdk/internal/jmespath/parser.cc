// Lexer and Pratt parser of JMESPath expressions.
#include <cctype>
#include <map>

#include "base/jsonx/json.h"
#include "sdk/internal/jmespath/jmespath.h"
#include "sdk/internal/jmespath/jmespath_internal.h"

namespace halvex::jmespath {

// Turns JMESPath text into a tree of Node values in two passes, then wraps the tree in an
// Expression or evaluates it at once. Tokenize cuts the text into tokens ending with a kEOF token,
// and Parser climbs over them by binding power: Nud handles a token that starts an expression, Led
// one that continues the tree built so far. Parser methods share one cursor, a depth counter and a
// flag saying whether the last operator grew its left node in place. Failures are returned as
// errors, and those built by SyntaxError carry the position and the whole expression.
zarn::Error internal::MakeError(ErrorKind kind, std::string text) {
  return zarn::Error::WithPayload(std::move(text), ErrorInfo{kind});
}

namespace {

using internal::MakeError;

// The lexer has already merged `[]` into kFlatten and `[?` into kFilter, so the parser sees
// kLBracket only for the other uses of an opening bracket.
enum class Tok {
  kEOF,
  kUnquotedIdentifier,
  kQuotedIdentifier,
  kLiteral,
  kNumber,
  kDot,
  kStar,
  kFlatten,
  kFilter,
  kLBracket,
  kRBracket,
  kLBrace,
  kRBrace,
  kLParen,
  kRParen,
  kComma,
  kColon,
  kPipe,
  kOr,
  kAnd,
  kNot,
  kEq,
  kNe,
  kLt,
  kLte,
  kGt,
  kGte,
  kCurrent,
  kExpref,
};

// Which field counts depends on the type: a literal has an empty text and its JSON in value, a
// number fills both, and the remaining types leave value null. The text of a quoted identifier is
// the decoded name, not the source spelling.
struct Token {
  Tok type = Tok::kEOF;
  std::string text;       // identifier, comparator
  nlohmann::json value;   // literal or number
  // Byte offset in the expression where the token starts; error messages report it.
  size_t pos = 0;
};

// Levels of nesting an expression may have (see Parser::Expression).
constexpr int kMaxDepth = 1000;

// How tightly a token holds on to the expression at its left. The parser goes on only while this
// is strictly greater than its own limit, so `a || b && c` groups as a || (b && c), since 3 > 2,
// while `a == b == c` groups from the left, since 5 > 5 fails. ProjectionRHS also relies on the
// values: below 10 a token ends a projection, so moving one across that line changes what gets
// projected.
int BindingPower(Tok t) {
  switch (t) {
    case Tok::kPipe:
      return 1;
    case Tok::kOr:
      return 2;
    case Tok::kAnd:
      return 3;
    case Tok::kEq:
    case Tok::kNe:
    case Tok::kLt:
    case Tok::kLte:
    case Tok::kGt:
    case Tok::kGte:
      return 5;
    case Tok::kFlatten:
      return 9;
    case Tok::kStar:
      return 20;
    case Tok::kFilter:
      return 21;
    case Tok::kDot:
      return 40;
    case Tok::kNot:
      return 45;
    case Tok::kLBrace:
      return 50;
    case Tok::kLBracket:
      return 55;
    case Tok::kLParen:
      return 60;
    default:
      // Closers, commas, colons, identifiers and kEOF get 0, which is never above a limit, so they
      // end any expression. It also lets the operand of `&` run on to the nearest of these,
      // because kExpref has no case above.
      return 0;
  }
}

zarn::Error SyntaxError(std::string_view expr, size_t pos, const std::string& msg) {
  return MakeError(ErrorKind::kSyntax, "jmespath: syntax error: " + msg + " at position " + std::to_string(pos) +
                                           " in \"" + std::string(expr) + "\"");
}

// The text up to the closing quote that no backslash escapes; `i` ends
// after the closing quote.
zarn::Result<std::string> Delimited(std::string_view expr, size_t& i, char quote) {
  size_t start = i;
  ++i;
  std::string out;
  while (i < expr.size()) {
    char c = expr[i];
    if (c == '\\' && i + 1 < expr.size()) {
      out.push_back(c);
      out.push_back(expr[i + 1]);
      i += 2;
      continue;
    }
    if (c == quote) {
      ++i;
      return out;
    }
    out.push_back(c);
    ++i;
  }
  return zarn::Fail(SyntaxError(expr, start, std::string("unclosed delimiter ") + quote));
}

// The search resumes behind each replacement, so inserted text is not scanned again. `from` must
// not be empty, because find would then match at every position and the loop would not end.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t p = 0;
  while ((p = s.find(from, p)) != std::string::npos) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
    s.replace(p, from.size(), to);
#pragma GCC diagnostic pop
    p += to.size();
  }
  return s;
}

// Every pass of the loop either moves `i` forward or returns an error. The result holds at least
// the kEOF token, which lets the parser read its current token without a bounds check.
zarn::Result<std::vector<Token>> Tokenize(std::string_view expr) {
  std::vector<Token> out;
  size_t i = 0;
  // Records a token whose text is exactly the source slice and moves `i` behind it. Numbers and
  // delimited tokens don't use it, as they carry a value or need decoding.
  auto push = [&](Tok t, size_t pos, size_t len) {
    out.push_back(Token{t, std::string(expr.substr(pos, len)), nullptr, pos});
    i = pos + len;
  };
  while (i < expr.size()) {
    char c = expr[i];
    size_t pos = i;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    // The cast matters: a negative char passed to the cctype functions is undefined behaviour, and
    // bytes above 127 are negative where char is signed.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i + 1;
      while (j < expr.size() && (std::isalnum(static_cast<unsigned char>(expr[j])) || expr[j] == '_')) ++j;
      push(Tok::kUnquotedIdentifier, i, j - i);
      continue;
    }
    // The minus sign belongs to the number, as there is no subtraction here: `a-1` gives an
    // identifier and the number -1, which the parser then rejects.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      size_t j = i + 1;
      while (j < expr.size() && std::isdigit(static_cast<unsigned char>(expr[j]))) ++j;
      if (c == '-' && j == i + 1) return zarn::Fail(SyntaxError(expr, pos, "'-' must be followed by a digit"));
      std::string digits(expr.substr(i, j - i));
      Token t{Tok::kNumber, digits, nullptr, pos};
      try {
        t.value = std::stoll(digits);
      } catch (...) {
        // At least one digit is certain by now, so what stoll can still object to is a value that
        // does not fit in a long long.
        return zarn::Fail(SyntaxError(expr, pos, "number out of range"));
      }
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    switch (c) {
      case '.':
        push(Tok::kDot, i, 1);
        continue;
      case '*':
        push(Tok::kStar, i, 1);
        continue;
      case ']':
        push(Tok::kRBracket, i, 1);
        continue;
      case '{':
        push(Tok::kLBrace, i, 1);
        continue;
      case '}':
        push(Tok::kRBrace, i, 1);
        continue;
      case '(':
        push(Tok::kLParen, i, 1);
        continue;
      case ')':
        push(Tok::kRParen, i, 1);
        continue;
      case ',':
        push(Tok::kComma, i, 1);
        continue;
      case ':':
        push(Tok::kColon, i, 1);
        continue;
      case '@':
        push(Tok::kCurrent, i, 1);
        continue;
      case '[':
        // The two characters must touch. `[ ]` with a space gives two separate tokens, and the
        // parser accepts no empty pair of brackets.
        if (i + 1 < expr.size() && expr[i + 1] == ']') {
          push(Tok::kFlatten, i, 2);
        } else if (i + 1 < expr.size() && expr[i + 1] == '?') {
          push(Tok::kFilter, i, 2);
        } else {
          push(Tok::kLBracket, i, 1);
        }
        continue;
      case '|':
        if (i + 1 < expr.size() && expr[i + 1] == '|') {
          push(Tok::kOr, i, 2);
        } else {
          push(Tok::kPipe, i, 1);
        }
        continue;
      case '&':
        if (i + 1 < expr.size() && expr[i + 1] == '&') {
          push(Tok::kAnd, i, 2);
        } else {
          push(Tok::kExpref, i, 1);
        }
        continue;
      case '!':
        if (i + 1 < expr.size() && expr[i + 1] == '=') {
          push(Tok::kNe, i, 2);
        } else {
          push(Tok::kNot, i, 1);
        }
        continue;
      case '=':
        if (i + 1 < expr.size() && expr[i + 1] == '=') {
          push(Tok::kEq, i, 2);
          continue;
        }
        return zarn::Fail(SyntaxError(expr, pos, "unknown token '=', did you mean '=='"));
      case '<':
      case '>': {
        bool eq = i + 1 < expr.size() && expr[i + 1] == '=';
        Tok t = c == '<' ? (eq ? Tok::kLte : Tok::kLt) : (eq ? Tok::kGte : Tok::kGt);
        push(t, i, eq ? 2 : 1);
        continue;
      }
      case '"': {
        auto body = Delimited(expr, i, '"');
        if (!body) return zarn::Fail(body.error());
        auto decoded = zarn::jsonx::Parse("\"" + *body + "\"");
        if (!decoded || !decoded->is_string()) return zarn::Fail(SyntaxError(expr, pos, "invalid quoted identifier"));
        out.push_back(Token{Tok::kQuotedIdentifier, decoded->get<std::string>(), nullptr, pos});
        continue;
      }
      case '\'': {
        auto body = Delimited(expr, i, '\'');
        if (!body) return zarn::Fail(body.error());
        // A raw string knows one escape, the quote itself; any other backslash stays, so '\n' is
        // two characters, a backslash and an n.
        out.push_back(Token{Tok::kLiteral, "", ReplaceAll(*body, "\\'", "'"), pos});
        continue;
      }
      case '`': {
        auto body = Delimited(expr, i, '`');
        if (!body) return zarn::Fail(body.error());
        // The backticks are unescaped before the JSON parser runs, because \` is not a valid JSON
        // escape.
        std::string text = ReplaceAll(*body, "\\`", "`");
        auto parsed = zarn::jsonx::Parse(text);
        if (!parsed) {
          // The older form: a bare text between backticks is a string.
          auto as_string = zarn::jsonx::Parse("\"" + text + "\"");
          if (!as_string) return zarn::Fail(SyntaxError(expr, pos, "invalid JSON literal"));
          parsed = std::move(as_string);
        }
        // Checked here because literals enter the tree whole: their nesting is not counted by the
        // parser's own depth limit.
        if (internal::DeeperThan(*parsed, internal::kMaxValueDepth)) {
          return zarn::Fail(SyntaxError(expr, pos, "exceeded max depth"));
        }
        out.push_back(Token{Tok::kLiteral, "", std::move(*parsed), pos});
        continue;
      }
      default:
        return zarn::Fail(SyntaxError(expr, pos, std::string("unknown character '") + c + "'"));
    }
  }
  // Its position is the length of the text, so an empty expression fails with an unexpected end at
  // position 0.
  out.push_back(Token{Tok::kEOF, "", nullptr, expr.size()});
  return out;
}

// The children as a list, moved in: a braced list would copy each subtree.
template <typename... N>
std::vector<Node> Nodes(N&&... n) {
  std::vector<Node> v;
  v.reserve(sizeof...(n));
  (v.push_back(std::forward<N>(n)), ...);
  return v;
}

Node MakeNode(NodeKind kind, std::vector<Node> children = {}, std::string name = {}) {
  Node n;
  n.kind = kind;
  n.children = std::move(children);
  n.name = std::move(name);
  return n;
}

// Works through one token list once: the cursor moves only forward and tokens_ is not changed
// after construction, which is why methods can hold a reference to a token across Advance.
class Parser {
 public:
  Parser(std::string_view expr, std::vector<Token> tokens) : expr_(expr), tokens_(std::move(tokens)) {}

  zarn::Result<Node> ParseAll() {
    auto n = Expression(0);
    if (!n) return n;
    // Expression stops quietly at a token that can't continue it. For `a b` it returns the field
    // a, and this check reports b.
    if (Current() != Tok::kEOF) return Unexpected();
    return n;
  }

 private:
  Tok Current() const { return tokens_[idx_].type; }
  Tok Lookahead(size_t k) const {
    size_t j = idx_ + k;
    return j < tokens_.size() ? tokens_[j].type : Tok::kEOF;
  }
  const Token& CurrentToken() const { return tokens_[idx_]; }
  // Stays on the last token, kEOF, so idx_ remains valid however often this is called.
  void Advance() {
    if (idx_ + 1 < tokens_.size()) ++idx_;
  }
  std::unexpected<zarn::Error> Unexpected() const { return Unexpected(CurrentToken()); }
  std::unexpected<zarn::Error> Unexpected(const Token& t) const {
    if (t.type == Tok::kEOF) return zarn::Fail(SyntaxError(expr_, t.pos, "unexpected end of expression"));
    return zarn::Fail(SyntaxError(expr_, t.pos, "unexpected token '" + Describe(t) + "'"));
  }
  static std::string Describe(const Token& t) {
    // Literal tokens have no text, so their value is written out as JSON instead.
    if (t.type == Tok::kLiteral) return zarn::jsonx::Write(t.value, {0, false, false});
    return t.text;
  }
  // Consumes the current token if it has the wanted type. An empty error, which tests as false,
  // means success; on a mismatch the cursor stays where it was.
  zarn::Error Match(Tok t) {
    if (Current() != t) return Unexpected().error();
    Advance();
    return {};
  }

  // Every nested expression and every operator that wraps the tree built so
  // far adds a level; the levels in use are bounded, so neither this parser
  // nor the evaluator recurses deeper than kMaxDepth. Chains that extend a
  // node in place (a.b.c, a[0][1], a | b | c, a || b, a && b) add none.
  zarn::Result<Node> Expression(int bp) {
    int levels = 0;
    auto left = ExpressionAt(bp, levels);
    // Gives back all levels this call took, whether it succeeded or failed; counting them in a
    // variable owned here covers each early return of ExpressionAt.
    depth_ -= levels;
    // Without this reset the flag of an inner expression would leak out. In `a == b.c.d` the last
    // dot extends its node, and the comparator around it would then wrongly count as an extension
    // and take no level.
    extended_ = false;
    return left;
  }

  // Takes one level for itself, lets Nud build the first node, then hands the tree to Led for each
  // operator that binds tighter than `bp`. Both are called with their token already consumed, so
  // Current() inside them is the token after it.
  zarn::Result<Node> ExpressionAt(int bp, int& levels) {
    const Token& left_token = CurrentToken();
    if (zarn::Error err = Deeper(left_token, levels)) return zarn::Fail(err);
    Advance();
    auto left = Nud(left_token);
    if (!left) return left;
    while (bp < BindingPower(Current())) {
      const Token& t = CurrentToken();
      Advance();
      extended_ = false;
      left = Led(t, std::move(*left));
      if (!left) return left;
      if (!extended_) {
        if (zarn::Error err = Deeper(t, levels)) return zarn::Fail(err);
      }
    }
    return left;
  }

  // Counts before it checks, so a refused level is given back too. Level 1000 passes and 1001
  // fails: 999 nested parentheses around a name use 1000 levels, one more pair is too many.
  zarn::Error Deeper(const Token& at, int& levels) {
    ++levels;
    if (++depth_ > kMaxDepth) return SyntaxError(expr_, at.pos, "exceeded max depth");
    return {};
  }

  zarn::Result<Node> Nud(const Token& t) {
    switch (t.type) {
      case Tok::kLiteral: {
        Node n = MakeNode(NodeKind::kLiteral);
        n.literal = t.value;
        return n;
      }
      case Tok::kUnquotedIdentifier:
        return MakeNode(NodeKind::kField, {}, t.text);
      case Tok::kQuotedIdentifier:
        // Has to be refused here: both kinds of identifier become the same kField node, so Led
        // could no longer tell them apart when it reaches the parenthesis.
        if (Current() == Tok::kLParen) {
          return zarn::Fail(SyntaxError(expr_, t.pos, "quoted identifier not allowed for function names"));
        }
        return MakeNode(NodeKind::kField, {}, t.text);
      case Tok::kStar: {
        Node left = MakeNode(NodeKind::kIdentity);
        Node right = MakeNode(NodeKind::kIdentity);
        if (Current() != Tok::kRBracket) {
          auto r = ProjectionRHS(BindingPower(Tok::kStar));
          if (!r) return r;
          right = std::move(*r);
        }
        return MakeNode(NodeKind::kValueProjection, Nodes(std::move(left), std::move(right)));
      }
      case Tok::kFilter:
        return Led(t, MakeNode(NodeKind::kIdentity));
      case Tok::kLBrace:
        return MultiSelectHash();
      case Tok::kLParen: {
        // No node is made for the parentheses, but they do end a projection: in `(a[*]).b` the dot
        // applies to the whole list, in `a[*].b` to each element.
        auto e = Expression(0);
        if (!e) return e;
        if (zarn::Error err = Match(Tok::kRParen)) return zarn::Fail(err);
        return e;
      }
      case Tok::kFlatten: {
        Node left = MakeNode(NodeKind::kFlatten, Nodes(MakeNode(NodeKind::kIdentity)));
        auto r = ProjectionRHS(BindingPower(Tok::kFlatten));
        if (!r) return r;
        return MakeNode(NodeKind::kProjection, Nodes(std::move(left), std::move(*r)));
      }
      case Tok::kNot: {
        // Only brackets and calls bind tighter than `!` among the operators Led accepts, so
        // `!a[0]` negates the element, while `!a == b` compares the negated a with b.
        auto e = Expression(BindingPower(Tok::kNot));
        if (!e) return e;
        return MakeNode(NodeKind::kNot, Nodes(std::move(*e)));
      }
      case Tok::kLBracket: {
        if (Current() == Tok::kNumber || Current() == Tok::kColon) {
          auto right = IndexExpression();
          if (!right) return right;
          return ProjectIfSlice(MakeNode(NodeKind::kIdentity), std::move(*right));
        }
        // Looking one token further separates `[*]`, a projection over a list, from `[*, a]`, a
        // multi-select list whose first item is a wildcard.
        if (Current() == Tok::kStar && Lookahead(1) == Tok::kRBracket) {
          Advance();
          Advance();
          auto r = ProjectionRHS(BindingPower(Tok::kStar));
          if (!r) return r;
          return MakeNode(NodeKind::kProjection, Nodes(MakeNode(NodeKind::kIdentity), std::move(*r)));
        }
        return MultiSelectList();
      }
      case Tok::kCurrent:
        return MakeNode(NodeKind::kCurrent);
      case Tok::kExpref: {
        auto e = Expression(BindingPower(Tok::kExpref));
        if (!e) return e;
        return MakeNode(NodeKind::kExpref, Nodes(std::move(*e)));
      }
      default:
        return Unexpected(t);
    }
  }

  zarn::Result<Node> Led(const Token& t, Node left) {
    switch (t.type) {
      case Tok::kDot: {
        if (Current() != Tok::kStar) {
          // The limit equals the dot's own power, so the right side stops at the next dot but
          // takes a tighter bracket: `a.b[0]` puts the index on b. For `a.b.c` the second dot
          // finds a kSubexpression and appends, giving one node with children a, b and c.
          auto right = DotRHS(BindingPower(Tok::kDot));
          if (!right) return right;
          if (left.kind == NodeKind::kSubexpression) {
            left.children.push_back(std::move(*right));
            extended_ = true;
            return left;
          }
          return MakeNode(NodeKind::kSubexpression, Nodes(std::move(left), std::move(*right)));
        }
        Advance();
        auto right = ProjectionRHS(BindingPower(Tok::kDot));
        if (!right) return right;
        return MakeNode(NodeKind::kValueProjection, Nodes(std::move(left), std::move(*right)));
      }
      case Tok::kPipe: {
        auto right = Expression(BindingPower(Tok::kPipe));
        if (!right) return right;
        return Chain(NodeKind::kPipe, std::move(left), std::move(*right));
      }
      case Tok::kOr: {
        auto right = Expression(BindingPower(Tok::kOr));
        if (!right) return right;
        return Chain(NodeKind::kOr, std::move(left), std::move(*right));
      }
      case Tok::kAnd: {
        auto right = Expression(BindingPower(Tok::kAnd));
        if (!right) return right;
        return Chain(NodeKind::kAnd, std::move(left), std::move(*right));
      }
      case Tok::kLParen: {
        // The name was parsed as an ordinary field, and its node is replaced by the call. As a
        // parenthesis binds tighter than a dot, `a.b(c)` calls b, not a.b.
        if (left.kind != NodeKind::kField) {
          return zarn::Fail(SyntaxError(expr_, t.pos, "invalid function name"));
        }
        std::vector<Node> args;
        while (Current() != Tok::kRParen) {
          auto e = Expression(0);
          if (!e) return e;
          args.push_back(std::move(*e));
          if (Current() == Tok::kComma) {
            if (zarn::Error err = Match(Tok::kComma)) return zarn::Fail(err);
          } else if (Current() != Tok::kRParen) {
            return Unexpected();
          }
        }
        if (zarn::Error err = Match(Tok::kRParen)) return zarn::Fail(err);
        return MakeNode(NodeKind::kFunction, std::move(args), left.name);
      }
      case Tok::kFilter: {
        // The condition sits inside brackets, so it starts again from limit 0. It is parsed before
        // the right side but stored last: `a[?b > c].d` has the children a, d and the comparison.
        auto condition = Expression(0);
        if (!condition) return condition;
        if (zarn::Error err = Match(Tok::kRBracket)) return zarn::Fail(err);
        Node right = MakeNode(NodeKind::kIdentity);
        if (Current() != Tok::kFlatten) {
          auto r = ProjectionRHS(BindingPower(Tok::kFilter));
          if (!r) return r;
          right = std::move(*r);
        }
        return MakeNode(NodeKind::kFilterProjection, Nodes(std::move(left), std::move(right), std::move(*condition)));
      }
      case Tok::kEq:
      case Tok::kNe:
      case Tok::kLt:
      case Tok::kLte:
      case Tok::kGt:
      case Tok::kGte: {
        // One case serves all comparators, because they share a power; the operator is kept as the
        // node's name.
        auto right = Expression(BindingPower(t.type));
        if (!right) return right;
        return MakeNode(NodeKind::kComparator, Nodes(std::move(left), std::move(*right)), t.text);
      }
      case Tok::kFlatten: {
        // Flattening takes everything to its left. In `a[].b[]` the first projection stops at the
        // second `[]`, since 9 > 9 fails, and that whole projection becomes the input of the
        // second flatten.
        Node flat = MakeNode(NodeKind::kFlatten, Nodes(std::move(left)));
        auto r = ProjectionRHS(BindingPower(Tok::kFlatten));
        if (!r) return r;
        return MakeNode(NodeKind::kProjection, Nodes(std::move(flat), std::move(*r)));
      }
      case Tok::kLBracket: {
        if (Current() == Tok::kNumber || Current() == Tok::kColon) {
          auto right = IndexExpression();
          if (!right) return right;
          // A slice is kept out of the chain because it has to start a projection, which
          // ProjectIfSlice adds. Plain indexes append, so `a[0][1]` is one node with children a, 0
          // and 1.
          if (left.kind == NodeKind::kIndexExpression && right->kind != NodeKind::kSlice) {
            left.children.push_back(std::move(*right));
            extended_ = true;
            return left;
          }
          return ProjectIfSlice(std::move(left), std::move(*right));
        }
        // After a left side, a bracket holds just a number, a slice or `*`. A multi-select needs a
        // dot first, so `a[b]` fails here and `a.[b]` is accepted.
        if (zarn::Error err = Match(Tok::kStar)) return zarn::Fail(err);
        if (zarn::Error err = Match(Tok::kRBracket)) return zarn::Fail(err);
        auto r = ProjectionRHS(BindingPower(Tok::kStar));
        if (!r) return r;
        return MakeNode(NodeKind::kProjection, Nodes(std::move(left), std::move(*r)));
      }
      default:
        return Unexpected(t);
    }
  }

  // a | b | c is one pipe of three steps (likewise || and &&): evaluated in
  // turn, the same as the left-nested pairs, without a level per operator.
  Node Chain(NodeKind kind, Node left, Node right) {
    if (left.kind == kind) {
      left.children.push_back(std::move(right));
      extended_ = true;
      return left;
    }
    return MakeNode(kind, Nodes(std::move(left), std::move(right)));
  }

  // Parses what is applied to each element of a projection. A token with a power below 10, such as
  // a pipe, a comparator, `[]` or a closer, ends it and leaves an identity node, which passes
  // elements on unchanged. From 10 up only a bracket, a filter or a dot may follow.
  zarn::Result<Node> ProjectionRHS(int bp) {
    Tok t = Current();
    if (BindingPower(t) < 10) return MakeNode(NodeKind::kIdentity);
    // The bracket is not consumed, so Nud sees it as the start of a new expression and indexes
    // each element, not the list: `a[*][0]`.
    if (t == Tok::kLBracket || t == Tok::kFilter) return Expression(bp);
    if (t == Tok::kDot) {
      Advance();
      return DotRHS(bp);
    }
    return Unexpected();
  }

  zarn::Result<Node> DotRHS(int bp) {
    Tok t = Current();
    if (t == Tok::kQuotedIdentifier || t == Tok::kUnquotedIdentifier || t == Tok::kStar) return Expression(bp);
    // A bracket after a dot opens a multi-select list, never an index, so `a.[0]` fails at the
    // number.
    if (t == Tok::kLBracket) {
      Advance();
      return MultiSelectList();
    }
    if (t == Tok::kLBrace) {
      Advance();
      return MultiSelectHash();
    }
    return Unexpected();
  }

  // Expects the opening bracket to be consumed and the cursor to be on a number or a colon. A
  // colon in either of the next two tokens makes it a slice, which covers both `[:2]` and `[1:2]`.
  zarn::Result<Node> IndexExpression() {
    if (Lookahead(0) == Tok::kColon || Lookahead(1) == Tok::kColon) return SliceExpression();
    Node n = MakeNode(NodeKind::kIndex);
    n.literal = CurrentToken().value;
    Advance();
    if (zarn::Error err = Match(Tok::kRBracket)) return zarn::Fail(err);
    return n;
  }

  zarn::Result<Node> SliceExpression() {
    // Start, stop and step, with null for a part left out: `[1:5]` gives 1, 5, null and `[::2]`
    // gives null, null, 2. Each colon moves `index` to the next part, so a third colon is an
    // error.
    nlohmann::json parts = nlohmann::json::array({nullptr, nullptr, nullptr});
    int index = 0;
    while (Current() != Tok::kRBracket && index < 3) {
      if (Current() == Tok::kColon) {
        ++index;
        if (index == 3) return Unexpected();
        Advance();
      } else if (Current() == Tok::kNumber) {
        parts[index] = CurrentToken().value;
        Advance();
      } else {
        return Unexpected();
      }
    }
    if (zarn::Error err = Match(Tok::kRBracket)) return zarn::Fail(err);
    Node n = MakeNode(NodeKind::kSlice);
    n.literal = std::move(parts);
    return n;
  }

  // A slice yields a list, so what follows applies to each element: `a[1:3].b` becomes a
  // projection of b over the sliced a. A plain index yields one value and gets no projection.
  zarn::Result<Node> ProjectIfSlice(Node left, Node right) {
    bool is_slice = right.kind == NodeKind::kSlice;
    Node index = MakeNode(NodeKind::kIndexExpression, Nodes(std::move(left), std::move(right)));
    if (!is_slice) return index;
    auto r = ProjectionRHS(BindingPower(Tok::kStar));
    if (!r) return r;
    return MakeNode(NodeKind::kProjection, Nodes(std::move(index), std::move(*r)));
  }

  // Starts behind the opening bracket. An item is parsed before a closer is looked for, so an
  // empty list and a trailing comma are both errors.
  zarn::Result<Node> MultiSelectList() {
    std::vector<Node> items;
    while (true) {
      auto e = Expression(0);
      if (!e) return e;
      items.push_back(std::move(*e));
      if (Current() == Tok::kRBracket) break;
      if (zarn::Error err = Match(Tok::kComma)) return zarn::Fail(err);
    }
    if (zarn::Error err = Match(Tok::kRBracket)) return zarn::Fail(err);
    return MakeNode(NodeKind::kMultiSelectList, std::move(items));
  }

  zarn::Result<Node> MultiSelectHash() {
    std::vector<Node> pairs;
    while (true) {
      const Token& key = CurrentToken();
      // A key is required at the start and after each comma, so `{}` and a trailing comma fail
      // here.
      if (key.type != Tok::kQuotedIdentifier && key.type != Tok::kUnquotedIdentifier) return Unexpected();
      std::string name = key.text;
      Advance();
      if (zarn::Error err = Match(Tok::kColon)) return zarn::Fail(err);
      auto value = Expression(0);
      if (!value) return value;
      // The pair is an identity node used as a holder: its name is the key and its only child the
      // value. Repeated keys stay as separate pairs in source order.
      pairs.push_back(MakeNode(NodeKind::kIdentity, Nodes(std::move(*value)), std::move(name)));
      if (Current() == Tok::kComma) {
        Advance();
      } else if (Current() == Tok::kRBrace) {
        Advance();
        break;
      } else {
        return Unexpected();
      }
    }
    return MakeNode(NodeKind::kMultiSelectHash, std::move(pairs));
  }

  std::string_view expr_;
  std::vector<Token> tokens_;
  size_t idx_ = 0;
  int depth_ = 0;          // levels in use, see Expression
  bool extended_ = false;  // the last Led extended its left node in place
};

}  // namespace

// The parser views `expr` only during this call, and tokens own copies of their text, so the
// caller's buffer need not outlive the result.
zarn::Result<Expression> Compile(std::string_view expr) {
  auto tokens = Tokenize(expr);
  if (!tokens) return zarn::Fail(tokens.error());
  Parser p(expr, std::move(*tokens));
  auto root = p.ParseAll();
  if (!root) return zarn::Fail(root.error());
  Expression e;
  e.root_ = std::move(*root);
  return e;
}

// Parses the text on every call; to run one expression over many documents, call Compile once and
// reuse its result.
zarn::Result<nlohmann::json> Search(std::string_view expr, const nlohmann::json& data) {
  auto e = Compile(expr);
  if (!e) return zarn::Fail(e.error());
  return e->Search(data);
}

}  // namespace halvex::jmespath
