#include "internal/store/yaml_decode.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/core/strings.h"

namespace zarn::store::yaml_internal {

namespace {

bool Plain(const YAML::Node& n) { return n.IsScalar() && n.Tag() == "?"; }

bool IsBoolWord(const std::string& s) {
  for (const char* w : {"true", "True", "TRUE", "false", "False", "FALSE"}) {
    if (s == w) return true;
  }
  return false;
}

bool IsFloatText(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE) return false;
  // strtod also takes hex floats, "inf" and "nan"; only decimal forms count.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  }
  *out = v;
  return true;
}

}  // namespace

bool IsYAMLNull(const YAML::Node& n) {
  if (n.IsNull()) return true;
  if (!Plain(n)) return false;
  const std::string& s = n.Scalar();
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::string KindName(const YAML::Node& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  if (IsYAMLNull(n)) return "!!null";
  if (Plain(n)) {
    const std::string& s = n.Scalar();
    double d;
    if (ParseInt64(s)) return "!!int";
    if (IsBoolWord(s)) return "!!bool";
    if (IsFloatText(s, &d)) return "!!float";
  }
  return "!!str";
}

Error Mismatch(const YAML::Node& n, std::string_view go_type) {
  std::string what = KindName(n);
  if (n.IsScalar()) what += " `" + n.Scalar() + "`";
  return Error::New("yaml: line " + std::to_string(n.Mark().line + 1) + ": cannot unmarshal " + what + " into " +
                    std::string(go_type));
}

bool ScalarToInt64(const YAML::Node& n, int64_t* out) {
  if (!Plain(n)) return false;
  const std::string& s = n.Scalar();
  if (auto v = ParseInt64(s)) {
    *out = *v;
    return true;
  }
  double d;
  if (IsFloatText(s, &d) && std::isfinite(d) && d == std::trunc(d) &&
      d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    *out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace zarn::store::yaml_internal
