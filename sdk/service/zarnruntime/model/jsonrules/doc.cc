#include "sdk/service/zarnruntime/model/jsonrules/doc.h"

#include <charconv>
#include <cmath>


namespace halvex::jsonrules {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexVal(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Len(std::string_view s, size_t i, char32_t* cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t c;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) return 0;
    c = (c << 6) | (x & 0x3F);
  }
  if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  *cp = c;
  return n;
}

// The decoder's quoting of one offending byte in its error texts.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  switch (c) {
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    case '\\': s += "\\\\"; break;
    default: {
      static const char kHex[] = "0123456789abcdef";
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      } else if (c >= 0x80 && (c <= 0xA0 || c == 0xAD)) {
        s += "\\u00";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      } else if (c >= 0x80) {
        AppendUtf8(s, c);
      } else {
        s += static_cast<char>(c);
      }
    }
  }
  return s + "'";
}

class Parser {
 public:
  Parser(std::string_view t, std::vector<Node>& nodes) : t_(t), nodes_(nodes) {}

  zarn::Error Run() {
    nodes_.reserve(t_.size() / 6 + 4);
    SkipSpace();
    if (auto e = Value(0)) return e;
    SkipSpace();
    if (p_ < t_.size()) return Bad("after top-level value");
    return {};
  }

 private:
  zarn::Error Fail(std::string text) {
    return zarn::Error::WithPayload(std::move(text), SyntaxError{p_});
  }
  zarn::Error Bad(std::string_view context) {
    if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
    return Fail("invalid character " + QuoteChar(static_cast<unsigned char>(t_[p_])) + " " + std::string(context));
  }
  void SkipSpace() {
    while (p_ < t_.size() && IsSpace(t_[p_])) ++p_;
  }
  uint32_t Push(Kind k) {
    nodes_.push_back(Node{k, false, static_cast<uint32_t>(p_), 0, 0, 0});
    return static_cast<uint32_t>(nodes_.size() - 1);
  }
  void Close(uint32_t i) {
    nodes_[i].end = static_cast<uint32_t>(p_);
    nodes_[i].next = static_cast<uint32_t>(nodes_.size());
  }

  zarn::Error Value(int depth) {
    if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
    char c = t_[p_];
    switch (c) {
      case '{': return Object(depth + 1);
      case '[': return Array(depth + 1);
      case '"': return String();
      case 't': return Literal("true", Kind::kTrue);
      case 'f': return Literal("false", Kind::kFalse);
      case 'n': return Literal("null", Kind::kNull);
      default:
        if (c == '-' || IsDigit(c)) return Number();
        return Bad("looking for beginning of value");
    }
  }

  zarn::Error Literal(std::string_view word, Kind k) {
    uint32_t i = Push(k);
    ++p_;
    for (size_t n = 1; n < word.size(); ++n, ++p_) {
      if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
      if (t_[p_] != word[n]) {
        return Bad("in literal " + std::string(word) + " (expecting '" + std::string(1, word[n]) + "')");
      }
    }
    Close(i);
    return {};
  }

  zarn::Error Number() {
    uint32_t i = Push(Kind::kNumber);
    if (t_[p_] == '-') {
      ++p_;
      if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
      if (!IsDigit(t_[p_])) return Bad("in numeric literal");
    }
    if (t_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < t_.size() && IsDigit(t_[p_])) ++p_;
    }
    if (p_ < t_.size() && t_[p_] == '.') {
      ++p_;
      if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
      if (!IsDigit(t_[p_])) return Bad("after decimal point in numeric literal");
      while (p_ < t_.size() && IsDigit(t_[p_])) ++p_;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
      if (!IsDigit(t_[p_])) return Bad("in exponent of numeric literal");
      while (p_ < t_.size() && IsDigit(t_[p_])) ++p_;
    }
    Close(i);
    return {};
  }

  zarn::Error String() {
    uint32_t i = Push(Kind::kString);
    ++p_;
    while (true) {
      if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
      auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c < 0x20) return Bad("in string literal");
      if (c == '\\') {
        nodes_[i].escaped = true;
        ++p_;
        if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
        char e = t_[p_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            ++p_;
            if (p_ >= t_.size()) return Fail("unexpected end of JSON input");
            if (!IsHex(t_[p_])) return Bad("in \\u hexadecimal character escape");
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return Bad("in string escape code");
        }
      }
      ++p_;
    }
    Close(i);
    return {};
  }

  zarn::Error Object(int depth) {
    if (depth > Doc::kMaxDepth) return Fail("exceeded max depth");
    uint32_t i = Push(Kind::kObject);
    ++p_;
    SkipSpace();
    if (p_ < t_.size() && t_[p_] == '}') {
      ++p_;
      Close(i);
      return {};
    }
    while (true) {
      SkipSpace();
      if (p_ >= t_.size() || t_[p_] != '"') return Bad("looking for beginning of object key string");
      if (auto e = String()) return e;
      SkipSpace();
      if (p_ >= t_.size() || t_[p_] != ':') return Bad("after object key");
      ++p_;
      SkipSpace();
      if (auto e = Value(depth)) return e;
      ++nodes_[i].count;
      SkipSpace();
      if (p_ < t_.size() && t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < t_.size() && t_[p_] == '}') {
        ++p_;
        break;
      }
      return Bad("after object key:value pair");
    }
    Close(i);
    return {};
  }

  zarn::Error Array(int depth) {
    if (depth > Doc::kMaxDepth) return Fail("exceeded max depth");
    uint32_t i = Push(Kind::kArray);
    ++p_;
    SkipSpace();
    if (p_ < t_.size() && t_[p_] == ']') {
      ++p_;
      Close(i);
      return {};
    }
    while (true) {
      SkipSpace();
      if (auto e = Value(depth)) return e;
      ++nodes_[i].count;
      SkipSpace();
      if (p_ < t_.size() && t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < t_.size() && t_[p_] == ']') {
        ++p_;
        break;
      }
      return Bad("after array element");
    }
    Close(i);
    return {};
  }

  std::string_view t_;
  std::vector<Node>& nodes_;
  size_t p_ = 0;
};

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kNull: return "null";
    case Kind::kFalse:
    case Kind::kTrue: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

zarn::Result<Doc> Doc::Parse(std::string_view text) {
  Doc d;
  d.text_ = text;
  if (text.size() >= UINT32_MAX) return zarn::Fail("json: input too large");
  Parser p(text, d.nodes_);
  if (auto e = p.Run()) return zarn::Fail(e);
  return d;
}

void Doc::StrTo(uint32_t i, std::string* out) const {
  const Node& n = nodes_[i];
  std::string_view s = text_.substr(n.begin + 1, n.end - n.begin - 2);
  out->clear();
  out->reserve(s.size());
  size_t k = 0;
  while (k < s.size()) {
    auto c = static_cast<unsigned char>(s[k]);
    if (c == '\\') {
      char e = s[k + 1];
      k += 2;
      switch (e) {
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          char32_t cp = 0;
          for (int h = 0; h < 4; ++h) cp = cp * 16 + HexVal(s[k + h]);
          k += 4;
          if (cp >= 0xD800 && cp < 0xDC00) {
            // A surrogate pair makes one code point; a lone half is U+FFFD.
            if (k + 6 <= s.size() && s[k] == '\\' && s[k + 1] == 'u') {
              char32_t lo = 0;
              for (int h = 0; h < 4; ++h) lo = lo * 16 + HexVal(s[k + 2 + h]);
              if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                k += 6;
              } else {
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          AppendUtf8(*out, cp);
          break;
        }
        default: *out += e;
      }
      continue;
    }
    if (c < 0x80) {
      *out += static_cast<char>(c);
      ++k;
      continue;
    }
    char32_t cp;
    size_t len = Utf8Len(s, k, &cp);
    if (len == 0) {
      *out += "\xEF\xBF\xBD";
      ++k;
    } else {
      out->append(s.substr(k, len));
      k += len;
    }
  }
}

std::string Doc::Str(uint32_t i) const {
  std::string s;
  StrTo(i, &s);
  return s;
}

bool Doc::StrEquals(uint32_t i, std::string_view s, bool fold) const {
  const Node& n = nodes_[i];
  if (n.kind != Kind::kString) return false;
  std::string tmp;
  std::string_view v;
  if (n.escaped) {
    StrTo(i, &tmp);
    v = tmp;
  } else {
    v = text_.substr(n.begin + 1, n.end - n.begin - 2);
  }
  if (v.size() != s.size()) return false;
  if (!fold) return v == s;
  for (size_t k = 0; k < v.size(); ++k) {
    char a = v[k], b = s[k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a | 0x20);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b | 0x20);
    if (a != b) return false;
  }
  return true;
}

uint32_t Doc::Find(uint32_t obj, std::string_view key) const {
  uint32_t found = 0;
  if (nodes_[obj].kind != Kind::kObject) return 0;
  Members(obj, [&](uint32_t k, uint32_t v) {
    if (StrEquals(k, key) || StrEquals(k, key, true)) found = v;
  });
  return found;
}

std::string Doc::Compact(uint32_t i, bool escape_html) const {
  std::string_view s = Raw(i);
  std::string out;
  out.reserve(s.size());
  bool in_str = false;
  for (size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (in_str) {
      if (c == '\\') {
        out += c;
        out += s[++k];
        continue;
      }
      if (c == '"') in_str = false;
      if (escape_html) {
        if (c == '<') {
          out += "\\u003c";
          continue;
        }
        if (c == '>') {
          out += "\\u003e";
          continue;
        }
        if (c == '&') {
          out += "\\u0026";
          continue;
        }
        if (c == '\xE2' && k + 2 < s.size() && s[k + 1] == '\x80' && (s[k + 2] == '\xA8' || s[k + 2] == '\xA9')) {
          out += s[k + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          k += 2;
          continue;
        }
      }
      out += c;
      continue;
    }
    if (IsSpace(c)) continue;
    if (c == '"') in_str = true;
    out += c;
  }
  return out;
}

std::string FormatFloat32(float f) {
  char buf[64];
  float a = std::fabs(f);
  std::to_chars_result r;
  if (a == 0 || (a >= 1e-6f && a < 1e21f)) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  }
  return std::string(buf, r.ptr);
}

}  // namespace halvex::jsonrules
