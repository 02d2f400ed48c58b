#include "internal/service/duvuror/settings.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/core/errno_text.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/jsonx/json.h"
#include "internal/store/yaml.h"
#include "internal/store/yaml_decode.h"

namespace zarn::duvuror {

namespace files = store::files;

namespace {

constexpr std::string_view kTempPrefix = ".zarncli-helper-";
constexpr std::string_view kTempSuffix = ".tmp";

// Nodes one YAML document may expand to: aliases let a small file name the
// same large part many times over.
constexpr size_t kYAMLNodeBudget = 1'000'000;

const char* KindOf(const nlohmann::json& v) {
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  return "number";
}

bool IsPlainScalar(const YAML::Node& n) { return n.Tag() == "?" || n.Tag().empty(); }

bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                         : (c >= '0' && c < static_cast<char>('0' + base));
    if (!ok) return false;
  }
  return true;
}

// A plain scalar resolved as YAML 1.2's core schema does: null, booleans,
// integers (decimal, 0x, 0o), floats, else text.
nlohmann::json ResolvePlain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  if (auto i = ParseInt64(s)) return *i;
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (!negative && AllDigits(body, 10) && s[0] != '-') {
    errno = 0;
    unsigned long long u = std::strtoull(std::string(body).c_str(), nullptr, 10);
    if (errno == 0) return static_cast<uint64_t>(u);
  }
  if (s.starts_with("0x") && AllDigits(std::string_view(s).substr(2), 16) && s.size() <= 18) {
    return static_cast<uint64_t>(std::strtoull(s.c_str() + 2, nullptr, 16));
  }
  if (s.starts_with("0o") && AllDigits(std::string_view(s).substr(2), 8) && s.size() <= 24) {
    errno = 0;
    unsigned long long u = std::strtoull(s.c_str() + 2, nullptr, 8);
    if (errno == 0) return static_cast<uint64_t>(u);
  }
  for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
    if (body == inf) return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return NAN;
  // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  size_t i = 0;
  const std::string_view t = body;
  size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac_digits;
  }
  bool number = int_digits + frac_digits > 0;
  if (number && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    number = exp_digits > 0;
  }
  if (number && i == t.size()) {
    if (auto d = jsonx::ParseDouble(s[0] == '+' ? s.substr(1) : s)) return *d;
  }
  return s;
}

// The plain printed form of a resolved key.
std::string KeyText(const nlohmann::json& key) {
  if (key.is_string()) return key.get<std::string>();
  if (key.is_null()) return "<nil>";
  if (key.is_boolean()) return key.get<bool>() ? "true" : "false";
  if (key.is_number_integer()) return key.dump();
  if (key.is_number_float()) return jsonx::FormatFloat(key.get<double>());
  return key.dump();
}

Result<nlohmann::json> FromYAML(const YAML::Node& n, size_t& budget) {
  if (budget == 0) return Fail("yaml: document contains excessive aliasing");
  --budget;
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nlohmann::json(nullptr);
    case YAML::NodeType::Scalar:
      if (!IsPlainScalar(n)) return nlohmann::json(n.Scalar());
      return ResolvePlain(n.Scalar());
    case YAML::NodeType::Sequence: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : n) {
        auto v = FromYAML(item, budget);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& kv : n) {
        std::string key;
        if (kv.first.IsScalar()) {
          key = IsPlainScalar(kv.first) ? KeyText(ResolvePlain(kv.first.Scalar())) : kv.first.Scalar();
        } else if (kv.first.IsNull()) {
          key = "<nil>";
        } else {
          auto k = FromYAML(kv.first, budget);
          if (!k) return k;
          key = k->dump();
        }
        auto v = FromYAML(kv.second, budget);
        if (!v) return v;
        out[key] = std::move(*v);
      }
      return out;
    }
  }
  return nlohmann::json(nullptr);
}

}  // namespace

Error ParseRefusal(const std::string& path, std::string_view format, const Error& cause) {
  return Error::WithCause("parse " + path + " (非法 " + std::string(format) + ",拒绝覆盖以免丢失原内容): " + cause.Text(),
                          cause);
}

Error MissingHome() { return Error::New("duvuror: cannot find the home folder: HOME is not set"); }

Result<std::string> ReadSettingsText(const std::string& path) {
  auto text = files::ReadFile(path);
  if (!text) {
    if (files::IsNotExist(text.error())) return std::string();
    return Fail(Wrap("read " + path, text.error()));
  }
  return text;
}

Result<nlohmann::json> ReadJSONObject(const std::string& path) {
  auto text = ReadSettingsText(path);
  if (!text) return Fail(text.error());
  if (IsBlank(*text)) return nlohmann::json::object();
  auto doc = jsonx::Parse(*text);
  if (!doc) return Fail(ParseRefusal(path, "JSON", doc.error()));
  if (doc->is_null()) return nlohmann::json::object();
  if (!doc->is_object()) {
    return Fail(ParseRefusal(path, "JSON",
                             Error::New(std::string("json: cannot unmarshal ") + KindOf(*doc) +
                                        " into Go value of type map[string]interface {}")));
  }
  return doc;
}

Result<nlohmann::json> ReadYAMLObject(const std::string& path) {
  auto text = ReadSettingsText(path);
  if (!text) return Fail(text.error());
  if (IsBlank(*text)) return nlohmann::json::object();
  if (Error err = store::CheckYAMLSyntax(*text)) return Fail(ParseRefusal(path, "YAML", err));
  YAML::Node root;
  try {
    root = YAML::Load(*text);
  } catch (const YAML::Exception& e) {
    return Fail(ParseRefusal(path, "YAML", store::yaml_internal::ParseError(e)));
  }
  size_t budget = kYAMLNodeBudget;
  auto doc = FromYAML(root, budget);
  if (!doc) return Fail(ParseRefusal(path, "YAML", doc.error()));
  if (doc->is_null()) return nlohmann::json::object();
  if (!doc->is_object()) {
    // A list or a scalar is no settings mapping: refused like a broken file,
    // so that the next write does not throw it away.
    const char* tag = doc->is_array()            ? "!!seq"
                      : doc->is_boolean()        ? "!!bool"
                      : doc->is_number_integer() ? "!!int"
                      : doc->is_number()         ? "!!float"
                                                 : "!!str";
    return Fail(ParseRefusal(path, "YAML",
                             Error::New("yaml: line " + std::to_string(root.Mark().line + 1) + ": cannot unmarshal " +
                                        tag + " into map[string]interface {}")));
  }
  return doc;
}

Error WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string dir = files::ParentOf(path);
  if (Error err = files::MakeDirs(dir, kSettingsDirMode)) return err;
  auto failure = files::ReplaceFile(path, bytes, kTempPrefix, mode, kTempSuffix);
  if (!failure) return {};
  const std::string cause = ErrnoText(failure->errnum);
  const std::string_view step = failure->step;
  if (step == "create") return Error::New("create temp in " + dir + ": " + cause);
  if (step == "rename") return Error::New("rename temp → " + path + ": " + cause);
  if (step == "fsync") return Error::New("sync temp: " + cause);
  return Error::New(std::string(step) + " temp: " + cause);
}

Error WriteJSONAtomic(const std::string& path, const nlohmann::json& doc) {
  jsonx::WriteOptions opts;
  opts.escape_html = true;
  return WriteFileAtomic(path, jsonx::Write(doc, opts), kSettingsFileMode);
}

Error WriteYAMLAtomic(const std::string& path, const nlohmann::json& doc) {
  // nlohmann::json keeps its keys sorted; the ordered copy keeps that order.
  nlohmann::ordered_json ordered = doc;
  std::string text = store::WriteYAML(ordered);
  return WriteFileAtomic(path, text, kSettingsFileMode);
}

nlohmann::json& NestedObject(nlohmann::json& doc, std::string_view key) {
  nlohmann::json& slot = doc[std::string(key)];
  if (!slot.is_object()) slot = nlohmann::json::object();
  return slot;
}

const nlohmann::json* ChildObject(const nlohmann::json& doc, std::string_view key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return nullptr;
  return &*it;
}

nlohmann::json* ChildObject(nlohmann::json& doc, std::string_view key) {
  return const_cast<nlohmann::json*>(ChildObject(static_cast<const nlohmann::json&>(doc), key));
}

}  // namespace zarn::duvuror
