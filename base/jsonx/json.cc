#include "base/jsonx/json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text/utf8.h"

namespace zarn::jsonx {

namespace {

constexpr char kHex[] = "0123456789abcdef";


template <class J>
class Writer {
 public:
  Writer(std::string& out, const WriteOptions& o) : out_(out), o_(o) {}

  bool Value(const J& v, int depth) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
      case nlohmann::json::value_t::binary:
        out_ += "null";
        return true;
      case nlohmann::json::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return true;
      case nlohmann::json::value_t::number_integer:
        out_ += std::to_string(v.template get<int64_t>());
        return true;
      case nlohmann::json::value_t::number_unsigned:
        out_ += std::to_string(v.template get<uint64_t>());
        return true;
      case nlohmann::json::value_t::number_float: {
        double d = v.template get<double>();
        if (!std::isfinite(d)) {
          if (bad_.empty()) bad_ = std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
          out_ += "null";
          return false;
        }
        out_ += FormatFloat(d);
        return true;
      }
      case nlohmann::json::value_t::string:
        AppendString(out_, v.template get_ref<const std::string&>(), o_.escape_html);
        return true;
      case nlohmann::json::value_t::array: {
        if (v.empty()) {
          out_ += "[]";
          return true;
        }
        bool ok = true;
        out_ += '[';
        bool first = true;
        for (const auto& e : v) {
          if (!first) out_ += ',';
          first = false;
          Newline(depth + 1);
          ok = Value(e, depth + 1) && ok;
        }
        Newline(depth);
        out_ += ']';
        return ok;
      }
      case nlohmann::json::value_t::object: {
        if (v.empty()) {
          out_ += "{}";
          return true;
        }
        bool ok = true;
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          Newline(depth + 1);
          AppendString(out_, it.key(), o_.escape_html);
          out_ += o_.indent > 0 ? ": " : ":";
          ok = Value(it.value(), depth + 1) && ok;
        }
        Newline(depth);
        out_ += '}';
        return ok;
      }
    }
    return true;
  }

  const std::string& bad() const { return bad_; }

 private:
  void Newline(int depth) {
    if (o_.indent <= 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth * o_.indent), ' ');
  }
  std::string& out_;
  const WriteOptions& o_;
  std::string bad_;
};

template <class J>
std::string WriteImpl(const J& v, const WriteOptions& opts, std::string* bad) {
  std::string out;
  Writer<J> w(out, opts);
  w.Value(v, 0);
  if (opts.trailing_newline) out += '\n';
  if (bad) *bad = w.bad();
  return out;
}

std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7f) {
    std::string s = "'\\x";
    s += kHex[u >> 4];
    s += kHex[u & 15];
    return s + "'";
  }
  return std::string("'") + c + "'";
}

template <class J>
Result<J> ParseImpl(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // Map the parser's position onto the decoder's familiar texts.
    size_t pos = e.byte == 0 ? 0 : e.byte - 1;
    size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos || pos > end || pos >= text.size()) {
      return Fail("unexpected end of JSON input");
    }
    std::string what = e.what();
    if (what.find("end of input") != std::string::npos && what.find("expected end of input") == std::string::npos) {
      return Fail("unexpected end of JSON input");
    }
    std::string ctx = what.find("expected end of input") != std::string::npos ? "after top-level value"
                                                                               : "looking for beginning of value";
    return Fail("invalid character " + QuoteChar(text[pos]) + " " + ctx);
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (b < 0x20 || (escape_html && (b == '<' || b == '>' || b == '&'))) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 15];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = text::DecodeRune(s, i, &cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string FormatFloat(double v) {
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  }
  std::string s(buf, r.ptr);
  // The encoder writes a one-digit negative exponent without padding
  // ("1e-7"), unlike the %v form ("1e-07").
  size_t n = s.size();
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

std::string Write(const nlohmann::json& v, const WriteOptions& opts) { return WriteImpl(v, opts, nullptr); }
std::string Write(const nlohmann::ordered_json& v, const WriteOptions& opts) { return WriteImpl(v, opts, nullptr); }

Result<std::string> Encode(const nlohmann::ordered_json& v, const WriteOptions& opts) {
  std::string bad;
  std::string out = WriteImpl(v, opts, &bad);
  if (!bad.empty()) return Fail("json: unsupported value: " + bad);
  return out;
}

std::string Marshal(const nlohmann::json& v) { return Write(v, {.indent = 0, .escape_html = true, .trailing_newline = false}); }
std::string Marshal(const nlohmann::ordered_json& v) {
  return Write(v, {.indent = 0, .escape_html = true, .trailing_newline = false});
}

Result<nlohmann::json> Parse(std::string_view text) { return ParseImpl<nlohmann::json>(text); }
Result<nlohmann::ordered_json> ParseOrdered(std::string_view text) { return ParseImpl<nlohmann::ordered_json>(text); }

}  // namespace zarn::jsonx
