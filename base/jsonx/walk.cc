/*
 * Checks a JSON text in one pass of the scanner, then finds the end or the content of single
 * values straight from its bytes, without building a tree. Validate has to pass first: the readers
 * test no syntax and index the text mostly without bounds checks, so they rely on closed strings
 * and paired brackets. Those that take a position keep no state between calls and return the
 * offset where reading resumes.
 */
#include "base/jsonx/walk.h"

#include <charconv>
#include <optional>

#include "base/jsonx/json.h"
#include "base/jsonx/scan.h"
#include "base/text/utf8.h"

namespace zarn::jsonx {

namespace {

// The scanner's handler for Validate: the first number out of range, and
// the number of values directly inside the outermost container.
struct Survey {
  std::string_view text;
  // A view into `text`; empty means none found yet, which works because a number has at least one
  // digit.
  std::string_view out_of_range;
  int depth = 0;
  size_t top_level = 0;

  // Runs before the depth changes, so a container counts at its parent's depth: in [1,[2,3]] the 1
  // and the inner array count, 2 and 3 do not.
  void Value() { top_level += depth == 1; }
  void BeginObject(size_t) { Value(), ++depth; }
  void BeginArray(size_t) { Value(), ++depth; }
  void EndObject(size_t) { --depth; }
  void EndArray(size_t) { --depth; }
  void Key(size_t, size_t, bool) {}
  void String(size_t, size_t, bool) { Value(); }
  void Number(size_t b, size_t e) {
    Value();
    std::string_view s = text.substr(b, e - b);
    if (out_of_range.empty() && ClassifyNumber(s).kind == NumberValue::kOutOfRange) out_of_range = s;
  }
  void Literal(LiteralKind, size_t, size_t) { Value(); }
};

}  // namespace

Error Validate(std::string_view text, size_t* elements) {
  Survey survey{text, {}};
  if (Error e = Scan(text, ScanOptions{}, survey)) return e;
  // A syntax error anywhere wins over an earlier range error, and `elements` is written only on
  // success.
  if (!survey.out_of_range.empty()) return NumberRangeError(survey.out_of_range);
  if (elements) *elements = survey.top_level;
  return {};
}

size_t StringEnd(std::string_view t, size_t p, bool* escaped) {
  uint64_t high = 0;
  for (size_t i = p + 1;;) {
    i = internal::QuoteOrBackslash(t, i, &high);
    if (t[i] == '"') return i + 1;
    *escaped = true;
    i += 2;
  }
}

size_t NumberEnd(std::string_view t, size_t p) {
  while (p < t.size()) {
    char c = t[p];
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
    ++p;
  }
  return p;
}

size_t ValueEnd(std::string_view t, size_t p) {
  bool escaped = false;
  switch (t[p]) {
    case '"': return StringEnd(t, p, &escaped);
    case 't':
    case 'n': return p + 4;
    case 'f': return p + 5;
    case '{':
    case '[': {
      int depth = 0;
      for (;;) {
        char c = t[p];
        if (c == '"') {
          p = StringEnd(t, p, &escaped);
          continue;
        }
        // One counter serves both bracket kinds, since the scanner has already paired them.
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return p + 1;
        }
        ++p;
      }
    }
    default: return NumberEnd(t, p);
  }
}

void StringText(std::string_view body, bool escaped, std::string* out) {
  if (!escaped && text::ValidUTF8(body)) {
    out->assign(body);
  } else {
    Unquote(body, out);
  }
}

size_t ReadString(std::string_view t, size_t p, std::string* out) {
  uint64_t high = 0;
  const size_t i = internal::QuoteOrBackslash(t, p + 1, &high);
  if (t[i] == '"' && high == 0) {
    // Plain ASCII: the text is the body itself.
    out->assign(t.data() + p + 1, i - p - 1);
    return i + 1;
  }
  bool escaped = false;
  const size_t end = StringEnd(t, p, &escaped);
  StringText(t.substr(p + 1, end - p - 2), escaped, out);
  return end;
}

NumberValue ClassifyNumber(std::string_view s) {
  NumberValue n;
  if (s.find_first_of(".eE") == std::string_view::npos) {
    // Integers stay exact while they fit 64 bits.
    if (s[0] == '-') {
      auto r = std::from_chars(s.data(), s.data() + s.size(), n.i);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return n;
    } else {
      auto r = std::from_chars(s.data(), s.data() + s.size(), n.u);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
        n.kind = NumberValue::kUint;
        return n;
      }
    }
  }
  // Reached by fractions, exponents and integers past 64 bits, such as 18446744073709551616.
  std::optional<double> d = ParseDouble(s);
  n.kind = d ? NumberValue::kFloat : NumberValue::kOutOfRange;
  n.d = d.value_or(0);
  return n;
}

}  // namespace zarn::jsonx
