// The INI lexer: code points in, tokens out. The token list is made once at
// its final size, by running the token rules twice (count, then fill).
#include <iterator>
#include <sstream>

#include "base/text/utf8.h"
#include "sdk/internal/ini/ini.h"
#include "sdk/internal/ini/lexer_internal.h"
#include "sdk/internal/sdkerr/sdkerr.h"

namespace halvex::ini {

// Cuts INI text into tokens after decoding it to code points. TokenizeText drives RunRules, which
// asks NextToken for the token at the current position and moves on by the length of its raw text,
// so the raw texts joined in order give back the decoded input. NextToken chooses by the first
// code point and tries numbers, then booleans, before it settles for a plain word. It does not
// judge what a token means in its line: the parser later joins words, blanks and operators that
// belong to one value.
std::u32string DecodeUTF8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = zarn::text::DecodeRune(s, i, &cp);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

std::string EncodeUTF8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) zarn::text::AppendRune(out, c);
  return out;
}

namespace internal {

bool IsWhitespace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\v':
    case U'\f':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// "\n" or "\r\n" at the start of b.
bool IsNewline(std::u32string_view b) {
  if (b.empty()) return false;
  if (b[0] == U'\n') return true;
  // A lone '\r' is not a newline; NextToken takes it into a word instead.
  return b.size() >= 2 && b[0] == U'\r' && b[1] == U'\n';
}

}  // namespace internal

namespace {

using internal::IsNewline;
using internal::IsWhitespace;

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool IsHexLetter(char32_t c) { return (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }

// The number recogniser's state: one format at most, and a sign.
struct NumberHelper {
  enum Format { kNoFormat, kBinary, kOctal, kDecimalPoint, kHex, kExponent };
  Format format = kNoFormat;
  bool negative = false;

  bool Determine(char32_t c) {
    // A second format is refused: in "1.5e3" the point has already set the format, so the 'e'
    // fails and the text is read as a plain word.
    if (format != kNoFormat) return false;
    switch (c) {
      case U'-':
        negative = true;
        return true;
      case U'.':
        format = kDecimalPoint;
        return true;
      case U'e':
      case U'E':
        format = kExponent;
        return true;
      case U'b':
        format = kBinary;
        return true;
      case U'o':
        format = kOctal;
        return true;
      case U'x':
        format = kHex;
        return true;
      default:
        return false;
    }
  }
  bool CorrectByte(char32_t c) const {
    switch (format) {
      case kBinary:
        return c == U'0' || c == U'1';
      case kOctal:
        return c >= U'0' && c <= U'7';
      case kHex:
        return IsDigit(c) || IsHexLetter(c);
      default:
        return IsDigit(c);
    }
  }
  int Base() const {
    switch (format) {
      case kBinary:
        return 2;
      case kOctal:
        return 8;
      case kHex:
        return 16;
      default:
        return 10;
    }
  }
};

// Whether the text at b starts with something that scans as a number.
bool IsNumberValue(std::u32string_view b) {
  NumberHelper helper;
  // Set by a sign, point, exponent or base letter and cleared by a digit, so "1." and "0x" do not
  // pass as numbers.
  bool need_digit = false;
  int negative_index = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    ++negative_index;
    char32_t c = b[i];
    if (c == U'-') {
      // A sign may stand first or right after an exponent letter, which sets negative_index back
      // to 0. In "1e-5" the '-' is therefore counted as place 1 and accepted.
      if (helper.negative || negative_index != 1) return false;
      helper.Determine(c);
      need_digit = true;
      continue;
    }
    if (c == U'e' || c == U'E') {
      if (!helper.Determine(c)) return false;
      negative_index = 0;
      need_digit = true;
      continue;
    }
    // 'b' is both a base letter and a hex digit. Once "0x" has set the format it counts as a
    // digit, so "0xab" passes.
    bool hex_b = c == U'b' && helper.format == NumberHelper::kHex;
    if (!hex_b && (c == U'b' || c == U'o' || c == U'x' || c == U'.')) {
      if (c != U'.' && i == 0) return false;
      if (!helper.Determine(c)) return false;
      need_digit = true;
      continue;
    }
    // A blank or a newline ends the number. Other text that is not a digit of the base fails it as
    // a whole, so "12abc" becomes one word and is not cut into 12 and "abc".
    if (i > 0 && (IsNewline(b.substr(i)) || IsWhitespace(c))) return !need_digit;
    if (!helper.CorrectByte(c)) return false;
    need_digit = false;
  }
  return !need_digit;
}

// The run and base of a number that passed IsNumberValue. Fails for runs
// that do not start with a digit or put a base letter past the second place;
// such texts are read as plain words instead.
bool GetNumericalValue(std::u32string_view b, int* base, size_t* len) {
  if (b.empty() || !IsDigit(b[0])) return false;
  NumberHelper helper;
  size_t i = 0;
  int negative_index = 0;
  for (; i < b.size(); ++i) {
    ++negative_index;
    char32_t c = b[i];
    if (IsDigit(c)) continue;
    if (c == U'-') {
      if (helper.negative || negative_index != 1) return false;
      // Takes the sign and its digits in one go and leaves i on the last of them for the loop to
      // step past. For "1e-25" i goes from 2 to 4, then to 5, which is the length.
      size_t n = 1;
      while (n < b.size() - i && IsDigit(b[i + n])) ++n;
      i += n - 1;
      continue;
    }
    if (c == U'.') {
      if (!helper.Determine(c)) return false;
      continue;
    }
    if (c == U'e' || c == U'E') {
      if (!helper.Determine(c)) return false;
      negative_index = 0;
      continue;
    }
    if (!(c == U'b' && helper.format == NumberHelper::kHex) && (c == U'b' || c == U'o' || c == U'x')) {
      // "0x1F" has its letter in place 1 and passes; "10x1" satisfies IsNumberValue but is turned
      // down here and becomes a word.
      if (i != 1) return false;
      if (!helper.Determine(c)) return false;
      continue;
    }
    if (IsWhitespace(c) || IsNewline(b.substr(i))) break;
    if (!(helper.format == NumberHelper::kHex && (IsHexLetter(c) || c == U'b'))) break;
  }
  *base = helper.Base();
  *len = i;
  return true;
}

bool StartsWith(std::u32string_view b, std::u32string_view p) { return b.substr(0, p.size()) == p; }

// One token at b. Fails only for a quoted string without its closing quote.
zarn::Result<Token> NextToken(std::u32string_view b) {
  Token tok;
  // b must not be empty; RunRules calls this only while input is left.
  char32_t c = b[0];
  if (IsWhitespace(c)) {
    size_t n = 1;
    while (n < b.size() && IsWhitespace(b[n])) ++n;
    tok.t = TokenType::kWS;
    tok.raw = b.substr(0, n);
    return tok;
  }
  if (c == U',') {
    tok.t = TokenType::kComma;
    tok.raw = b.substr(0, 1);
    return tok;
  }
  if (c == U'#' || c == U';') {
    // The newline stays out of the comment and becomes its own token, which the parser needs to
    // see the line end. A '#' or ';' inside a word does not get here, as the word loop below runs
    // over it.
    size_t n = 0;
    while (n < b.size() && !IsNewline(b.substr(n))) ++n;
    tok.t = TokenType::kComment;
    tok.raw = b.substr(0, n);
    return tok;
  }
  if (IsNewline(b)) {
    tok.t = TokenType::kNL;
    tok.raw = b.substr(0, b[0] == U'\n' ? 1 : 2);
    return tok;
  }
  if (c == U'[' || c == U']') {
    tok.t = TokenType::kSep;
    tok.raw = b.substr(0, 1);
    return tok;
  }
  if (c == U':' || c == U'=') {
    tok.t = TokenType::kOp;
    tok.raw = b.substr(0, 1);
    return tok;
  }
  tok.t = TokenType::kLit;
  if (c == U'"') {
    for (size_t i = 1; i < b.size(); ++i) {
      // A quote right after a backslash does not close the string. Newlines are not looked for, so
      // a quoted string may span lines. The raw text keeps both quotes, and newValue takes them
      // off.
      if (b[i] == U'"' && b[i - 1] != U'\\') {
        tok.value_type = ValueType::kQuotedString;
        tok.raw = b.substr(0, i + 1);
        return tok;
      }
    }
    return zarn::Fail(NewParseError("missing '\"' in string value"));
  }
  int base = 0;
  size_t len = 0;
  if (IsNumberValue(b) && GetNumericalValue(b, &base, &len)) {
    std::u32string_view run = b.substr(0, len);
    // A hex run cannot hold an 'e' here, because IsNumberValue refuses that letter once a base is
    // set; the test therefore finds real points and exponents.
    bool decimal = run.find_first_of(U".eE") != std::u32string_view::npos;
    tok.value_type = decimal ? ValueType::kDecimal : ValueType::kInteger;
    tok.base = base;
    tok.raw = run;
    return tok;
  }
  // Just the start is compared: "trueish" gives a boolean "true" and then the word "ish", which
  // the parser joins into one string when they stand as a value.
  if (StartsWith(b, U"true") || StartsWith(b, U"false")) {
    tok.value_type = ValueType::kBool;
    tok.raw = b.substr(0, StartsWith(b, U"true") ? 4 : 5);
    return tok;
  }
  size_t n = 0;
  // Of the blanks, only the plain space ends a word; tabs, commas and '#' stay inside it. The
  // first code point is never one of the stops, since the branches above took those, so the token
  // is not empty.
  while (n < b.size() && !IsNewline(b.substr(n))) {
    char32_t w = b[n];
    if (w == U':' || w == U'=' || w == U'[' || w == U']' || w == U' ') break;
    ++n;
  }
  tok.value_type = ValueType::kString;
  tok.raw = b.substr(0, n);
  return tok;
}

// Applies the token rules over the input; with `out` null only counts.
zarn::Result<size_t> RunRules(std::u32string_view input, std::vector<Token>* out, size_t limit) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < input.size() && count < limit) {
    auto tok = NextToken(input.substr(pos));
    if (!tok) return zarn::Fail(tok.error());
    // Relies on NextToken never returning an empty raw text; with one, the counting run would not
    // end.
    pos += tok->raw.size();
    if (out) out->push_back(std::move(*tok));
    ++count;
  }
  return count;
}

}  // namespace

zarn::Result<std::vector<Token>> TokenizeText(std::string_view text) {
  std::u32string input = DecodeUTF8(text);
  // An unclosed quote fails in this counting run, before the list is allocated.
  auto count = RunRules(input, nullptr, SIZE_MAX);
  if (!count) return zarn::Fail(count.error());
  std::vector<Token> tokens;
  tokens.reserve(*count + 1);
  // The same rules over the same input give the same count, so the limit of one more is not
  // reached and the reserved list does not grow.
  if (auto filled = RunRules(input, &tokens, *count + 1); !filled) return zarn::Fail(filled.error());
  return tokens;
}

zarn::Result<std::vector<Token>> Tokenize(std::istream& in) {
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return zarn::Fail(sdkerr::New("FailedRead", "unable to read file", zarn::Error::New("read error")));
  }
  return TokenizeText(data);
}

std::string_view TokenTypeName(TokenType t) {
  switch (t) {
    case TokenType::kNone:
      return "none";
    case TokenType::kLit:
      return "literal";
    case TokenType::kSep:
      return "sep";
    case TokenType::kComma:
      return "comma";
    case TokenType::kOp:
      return "op";
    case TokenType::kWS:
      return "ws";
    case TokenType::kNL:
      return "newline";
    case TokenType::kComment:
      return "comment";
  }
  return "";
}

std::string_view ValueTypeName(ValueType t) {
  switch (t) {
    case ValueType::kNone:
      return "NONE";
    case ValueType::kDecimal:
      return "FLOAT";
    case ValueType::kInteger:
      return "INT";
    case ValueType::kString:
      return "STRING";
    case ValueType::kBool:
      return "BOOL";
    case ValueType::kQuotedString:
      return "";
  }
  return "";
}

}  // namespace halvex::ini
