#include "internal/store/yaml.h"

#include <cmath>
#include <cstdio>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/text/utf8.h"

namespace zarn::store {

namespace {

// Code points YAML treats as line breaks or that a reader may drop.
bool IsSpecialRune(char32_t cp) { return cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff; }

// Words that some YAML reader resolves to a boolean or null.
bool IsReservedWord(std::string_view s) {
  for (std::string_view w : {"y", "n", "yes", "no", "true", "false", "on", "off", "null", "~", "="}) {
    if (EqualFoldASCII(s, w)) return true;
  }
  return false;
}

// Anything that starts like a number (digits, a sign or a point before a
// digit, ".inf", ".nan") is quoted: some reader may take it as one.
bool LooksNumeric(std::string_view s) {
  std::string_view t = s;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  if (t.front() >= '0' && t.front() <= '9') return true;
  if (t.front() == '.') {
    if (t.size() > 1 && t[1] >= '0' && t[1] <= '9') return true;
    std::string_view w = t.substr(1);
    return EqualFoldASCII(w, "inf") || EqualFoldASCII(w, "nan");
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = text::DecodeRune(s, i, &cp);
    if (n == 0) {
      out += text::kReplacementUTF8;
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default: {
        char buf[12];
        if (cp < 0x20 || cp == 0x7f) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if (IsSpecialRune(cp)) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
      }
    }
    i += n;
  }
  out += '"';
}

// A float as every YAML reader takes it for one: YAML 1.1 readers want a
// point in it ("100.0", "1.0e+21") and the dotted names of the infinities.
std::string FloatScalar(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::string text = jsonx::FormatFloat(d);
  const size_t exponent = text.find_first_of("eE");
  std::string mantissa = text.substr(0, exponent);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  return mantissa + (exponent == std::string::npos ? "" : text.substr(exponent));
}

void Indent(std::string& out, int n) { out.append(static_cast<size_t>(n), ' '); }

bool IsCollection(const nlohmann::ordered_json& v) {
  return (v.is_object() || v.is_array()) && !v.empty();
}

std::string InlineValue(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case nlohmann::ordered_json::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return FloatScalar(v.get<double>());
    // A scalar kept as it was read (a timestamp): written back plain.
    case nlohmann::ordered_json::value_t::binary: return std::string(v.get_binary().begin(), v.get_binary().end());
    case nlohmann::ordered_json::value_t::string: return YAMLScalar(v.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::object: return "{}";
    case nlohmann::ordered_json::value_t::array: return "[]";
    default: return "null";
  }
}

void WriteNode(std::string& out, const nlohmann::ordered_json& v, int indent);

// The members of a non-empty object, the first one on the current line
// (already indented), the others at `indent`.
void WriteMembers(std::string& out, const nlohmann::ordered_json& v, int indent, bool first_inline) {
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!(first && first_inline)) Indent(out, indent);
    first = false;
    out += YAMLScalar(it.key());
    out += ':';
    if (IsCollection(it.value())) {
      out += '\n';
      WriteNode(out, it.value(), indent + 2);
    } else {
      out += ' ';
      out += InlineValue(it.value());
      out += '\n';
    }
  }
}

// A non-empty collection, starting on a fresh line at `indent`.
void WriteNode(std::string& out, const nlohmann::ordered_json& v, int indent) {
  if (v.is_object()) {
    WriteMembers(out, v, indent, false);
    return;
  }
  for (const auto& item : v) {
    Indent(out, indent);
    out += "- ";
    if (item.is_object() && !item.empty()) {
      WriteMembers(out, item, indent + 2, true);
    } else if (item.is_array() && !item.empty()) {
      out += '\n';
      WriteNode(out, item, indent + 2);
    } else {
      out += InlineValue(item);
      out += '\n';
    }
  }
}

}  // namespace

bool IsPlainSafe(std::string_view s) {
  if (s.empty() || IsReservedWord(s) || LooksNumeric(s)) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  // Indicators at the start, and flow indicators anywhere.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`<").find(s.front()) != std::string_view::npos) return false;
  if (s.find_first_of(",[]{}") != std::string_view::npos) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = text::DecodeRune(s, i, &cp);
    if (n == 0 || cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || IsSpecialRune(cp)) return false;
    i += n;
  }
  return true;
}

std::string YAMLScalar(std::string_view s) {
  if (IsPlainSafe(s)) return std::string(s);
  std::string out;
  AppendQuoted(out, s);
  return out;
}

std::string WriteYAML(const nlohmann::ordered_json& v) {
  if (!IsCollection(v)) return InlineValue(v) + "\n";
  std::string out;
  WriteNode(out, v, 0);
  return out;
}

}  // namespace zarn::store
