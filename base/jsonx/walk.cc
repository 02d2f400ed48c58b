#include "base/jsonx/walk.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "base/jsonx/json.h"
#include "base/jsonx/scan.h"
#include "base/text/utf8.h"

namespace zarn::jsonx {

size_t StringEnd(std::string_view t, size_t p, bool* escaped) {
  const char* base = t.data();
  const char* from = base + p + 1;
  const char* end = base + t.size();
  // Most strings hold no escape: the closing quote is the first quote.
  const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<size_t>(end - from)));
  if (std::memchr(from, '\\', static_cast<size_t>(quote - from)) == nullptr) {
    return static_cast<size_t>(quote - base) + 1;
  }
  *escaped = true;
  for (const char* c = from;; ++c) {
    if (*c == '\\') {
      ++c;
    } else if (*c == '"') {
      return static_cast<size_t>(c - base) + 1;
    }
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
  bool escaped = false;
  size_t end = StringEnd(t, p, &escaped);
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
  std::optional<double> d = ParseDouble(s);
  n.kind = d ? NumberValue::kFloat : NumberValue::kOutOfRange;
  n.d = d.value_or(0);
  return n;
}

}  // namespace zarn::jsonx
