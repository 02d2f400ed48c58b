/*
 * Turns JSON and YAML settings text into one nlohmann::json object and writes such an object back
 * as a whole file. Both readers start at ReadSettingsText, take blank text or a null document as
 * an empty object, and refuse any other root that is not a mapping. For YAML, yaml-cpp builds the
 * nodes and FromYAML walks them, resolving plain scalars with ResolvePlain and applying merge keys
 * last. Both writers serialize in memory and end in WriteFileAtomic. To change one setting, read
 * the document, edit it through NestedObject or ChildObject, and write the same object back.
 */
#include "internal/service/duvuror/settings.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <re2/re2.h>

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

// Names the kind for the refusal in ReadJSONObject, which has already dealt with null and objects,
// so what falls through to the last line is an integer or a float.
const char* KindOf(const nlohmann::json& v) {
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  return "number";
}

// yaml-cpp tags an untagged plain scalar "?" and a quoted one "!". Only a plain one may turn into
// another type: `1` becomes an integer while `'1'` stays text.
bool IsPlainScalar(const YAML::Node& n) { return n.Tag() == "?" || n.Tag().empty(); }

// A plain scalar resolved as the YAML 1.1 reader of the tools that keep
// YAML settings does (the common 1.1 resolver): null, the 1.1 booleans
// (yes/no/on/off too), integers with "_", 0b, 0x, a leading 0 for octal
// and base 60, floats that hold a point, and timestamps. A timestamp is
// kept as its text in a binary value (subtype kYAMLTimestamp) so that it
// is written back plain and read as a timestamp again; everything else
// becomes text.
constexpr uint64_t kYAMLTimestamp = 0x7473;

// The result can be empty: `0b_` leaves "_" after its prefix, and then nothing. Callers that
// convert digits have to test for that first.
std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// Base 60 ("1:30" is 90), the parts after the first below 60.
std::optional<long double> Sexagesimal(std::string_view digits) {
  // Each part multiplies the sum so far by 60 and adds itself: "1:30:15.5" goes 1, then 90, then
  // 5415.5. The patterns in ResolvePlain have already checked the range of the later parts, so it
  // is not checked again here.
  long double value = 0;
  size_t i = 0;
  for (;;) {
    const size_t colon = digits.find(':', i);
    std::string clean = WithoutUnderscores(digits.substr(i, colon == std::string_view::npos ? colon : colon - i));
    if (clean.starts_with('.')) clean.insert(0, "0");
    if (clean.empty()) return std::nullopt;
    auto d = jsonx::ParseDouble(clean);
    if (!d) return std::nullopt;
    value = value * 60 + static_cast<long double>(*d);
    if (colon == std::string_view::npos) return value;
    i = colon + 1;
  }
}

// Tries the patterns in order and takes the first that matches the whole scalar. Text that matches
// none stays text: "1e5" has no point, "1.5e3" has no sign in its exponent, and "08" is no octal
// number.
nlohmann::json ResolvePlain(const std::string& s) {
  static const RE2 kNull("~|null|Null|NULL|");
  static const RE2 kTrue("yes|Yes|YES|true|True|TRUE|on|On|ON");
  static const RE2 kFalse("no|No|NO|false|False|FALSE|off|Off|OFF");
  // One capture group per notation, so the filled group tells the base: "0b101" is 5, "010" is 8,
  // "0x1F" is 31. A lone "0" lands in the decimal group, as the octal one needs something after
  // its zero.
  static const RE2 kInt(
      "([-+]?)(?:(0b[0-1_]+)|(0[0-7_]+)|(0|[1-9][0-9_]*)|(0x[0-9a-fA-F_]+)|([1-9][0-9_]*(?::[0-5]?[0-9])+))");
  static const RE2 kFloat(
      "([-+]?)(?:((?:[0-9][0-9_]*)?\\.[0-9_]*(?:[eE][-+][0-9]+)?)|([0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*)|"
      "(\\.(?:inf|Inf|INF)))|(\\.(?:nan|NaN|NAN))");
  static const RE2 kTimestamp(
      "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|"
      "[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?");
  if (RE2::FullMatch(s, kNull)) return nullptr;
  if (RE2::FullMatch(s, kTrue)) return true;
  if (RE2::FullMatch(s, kFalse)) return false;
  std::string sign, bin, oct, dec, hex, sixty;
  if (RE2::FullMatch(s, kInt, &sign, &bin, &oct, &dec, &hex, &sixty)) {
    const bool negative = sign == "-";
    std::optional<unsigned long long> magnitude;
    auto parse = [&](std::string_view digits, int base) {
      const std::string clean = WithoutUnderscores(digits);
      if (clean.empty()) return;
      // strtoull reports overflow through errno but does not clear it on success, so a value left
      // by an earlier call would pass for an overflow. After a real overflow the magnitude stays
      // unset and the scalar is kept as text.
      errno = 0;
      char* end = nullptr;
      unsigned long long v = std::strtoull(clean.c_str(), &end, base);
      if (errno == 0 && end != nullptr && *end == '\0') magnitude = v;
    };
    // RE2 leaves a group that took no part in the match empty, so just one of these five branches
    // runs. The "0b" and "0x" prefixes are cut off first; the leading zero of an octal number does
    // no harm in base 8.
    if (!bin.empty()) parse(std::string_view(bin).substr(2), 2);
    if (!oct.empty()) parse(oct, 8);
    if (!dec.empty()) parse(dec, 10);
    if (!hex.empty()) parse(std::string_view(hex).substr(2), 16);
    if (!sixty.empty()) {
      auto v = Sexagesimal(sixty);
      if (v && *v <= static_cast<long double>(INT64_MAX)) magnitude = static_cast<unsigned long long>(*v);
    }
    if (magnitude) {
      if (!negative) {
        // Signed where it fits, unsigned from 2^63 to 2^64-1, so that 18446744073709551615 stays
        // exact instead of becoming a double.
        if (*magnitude <= static_cast<unsigned long long>(INT64_MAX)) return static_cast<int64_t>(*magnitude);
        return static_cast<uint64_t>(*magnitude);
      }
      // The extra 1 admits 2^63, the magnitude of INT64_MIN. Subtracting unsigned avoids a signed
      // overflow: for "-5", 0 - 5 wraps to 2^64-5, which converts to -5.
      if (*magnitude <= static_cast<unsigned long long>(INT64_MAX) + 1ULL) {
        return static_cast<int64_t>(0 - *magnitude);
      }
    }
    return s;  // beyond 64 bits: kept as the text it is
  }
  std::string plain, sixty_float, inf, nan;
  // The sign group does not cover the last alternative: "-.inf" is negative infinity, while
  // "-.nan" does not match and stays text.
  if (RE2::FullMatch(s, kFloat, &sign, &plain, &sixty_float, &inf, &nan)) {
    const double unit = sign == "-" ? -1.0 : 1.0;
    if (!nan.empty()) return NAN;
    if (!inf.empty()) return unit * HUGE_VAL;
    if (!sixty_float.empty()) {
      // The sign applies to the finished sum, not to the first part: "-1:30.5" is -(60 + 30.5), so
      // -90.5.
      if (auto v = Sexagesimal(sixty_float)) return unit * static_cast<double>(*v);
      return s;
    }
    // ".5" takes no sign there; "1." and "1.e+3" read as "1.0", "1.0e+3".
    if (plain.starts_with('.') && !sign.empty()) return s;
    std::string clean = WithoutUnderscores(plain);
    // The digits on both sides of the point are optional in the pattern, so "." and "._" get this
    // far without holding a number.
    if (clean == ".") return s;
    if (clean.starts_with('.')) clean.insert(0, "0");
    // The zero goes right after the point, ahead of an exponent: "1_0.e+3" is cleaned to "10.e+3",
    // has its point at 2 and an "e" at 3, and becomes "10.0e+3".
    const size_t point = clean.find('.');
    if (point + 1 == clean.size() || !std::isdigit(static_cast<unsigned char>(clean[point + 1]))) {
      clean.insert(point + 1, "0");
    }
    if (auto d = jsonx::ParseDouble(clean)) return unit * *d;
    return s;
  }
  if (RE2::FullMatch(s, kTimestamp)) {
    nlohmann::json stamp = nlohmann::json::binary(std::vector<uint8_t>(s.begin(), s.end()), kYAMLTimestamp);
    return stamp;
  }
  return s;
}

// The plain printed form of a resolved key.
std::string KeyText(const nlohmann::json& key) {
  // A key takes the text of its resolved value, not its spelling: `yes` becomes "true", `0x10`
  // becomes "16" and `~` becomes "<nil>".
  if (key.is_string()) return key.get<std::string>();
  if (key.is_null()) return "<nil>";
  if (key.is_boolean()) return key.get<bool>() ? "true" : "false";
  if (key.is_number_integer()) return key.dump();
  if (key.is_number_float()) return jsonx::FormatFloat(key.get<double>());
  if (key.is_binary()) return std::string(key.get_binary().begin(), key.get_binary().end());
  return key.dump();
}

// A quoted "<<" carries the tag "!" and is therefore an ordinary key.
bool IsMergeKey(const YAML::Node& key) { return key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<"; }

// The entries a merge key ("<<: *base" or "<<: [*a, *b]") brings in; keys
// written in the mapping itself win over them, and of a list the first
// mapping that has a key wins, as the YAML 1.1 readers do.
Error MergeInto(nlohmann::json& out, const std::vector<nlohmann::json>& sources) {
  for (const nlohmann::json& source : sources) {
    std::vector<const nlohmann::json*> maps;
    if (source.is_object()) {
      maps.push_back(&source);
    } else if (source.is_array()) {
      for (const auto& item : source) {
        if (!item.is_object()) return Error::New("yaml: a merge key (<<) takes a mapping or a list of mappings");
        maps.push_back(&item);
      }
    } else {
      return Error::New("yaml: a merge key (<<) takes a mapping or a list of mappings");
    }
    for (const nlohmann::json* m : maps) {
      for (auto it = m->begin(); it != m->end(); ++it) {
        // This one test gives both precedences, because `out` already holds the mapping's own keys
        // and sources come in order: {a: 1} merged with [{a: 2, b: 3}, {b: 4}] gives {a: 1, b: 3}.
        if (!out.contains(it.key())) out[it.key()] = it.value();
      }
    }
  }
  return {};
}

// One counter is shared by the whole recursion, and an aliased node is charged again at each
// visit. Seven nested lists of ten aliases each would expand to ten million leaves, and the walk
// stops with an error at the millionth node instead.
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
      // Merge sources are set aside and applied after the loop, so the mapping's own keys win even
      // when "<<" is written below them.
      std::vector<nlohmann::json> merges;
      for (const auto& kv : n) {
        if (IsMergeKey(kv.first)) {
          auto v = FromYAML(kv.second, budget);
          if (!v) return v;
          merges.push_back(std::move(*v));
          continue;
        }
        std::string key;
        if (kv.first.IsScalar()) {
          key = IsPlainScalar(kv.first) ? KeyText(ResolvePlain(kv.first.Scalar())) : kv.first.Scalar();
        } else if (kv.first.IsNull()) {
          key = "<nil>";
        } else {
          // A list or mapping used as a key becomes its compact JSON text: `? [1, 2]` gives the
          // key "[1,2]".
          auto k = FromYAML(kv.first, budget);
          if (!k) return k;
          key = k->dump();
        }
        auto v = FromYAML(kv.second, budget);
        if (!v) return v;
        out[key] = std::move(*v);
      }
      if (Error err = MergeInto(out, merges)) return Fail(err);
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
    // The file layer names the path already ("open PATH: reason"): the
    // message names it once, after "read".
    const std::string cause = text.error().Text();
    // For "open /x/s.json: is a directory" the search finds "/x/s.json: " at 5, and what follows
    // it is the reason. A cause that does not hold the path is used whole.
    const std::string named = path + ": ";
    const size_t at = cause.find(named);
    const std::string reason = at == std::string::npos ? cause : cause.substr(at + named.size());
    return Fail(Error::WithCause("read " + path + ": " + reason, text.error()));
  }
  return text;
}

Result<nlohmann::json> ReadJSONObject(const std::string& path) {
  auto text = ReadSettingsText(path);
  if (!text) return Fail(text.error());
  // Tested before parsing, because empty text is not valid JSON and would be refused.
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
    // LoadAll rather than Load, which would return the first document and say nothing of the
    // others. yaml-cpp reports broken text by throwing, so the exception is turned into an Error
    // here.
    std::vector<YAML::Node> documents = YAML::LoadAll(*text);
    // A second document would be lost on the next write: such a file is
    // left to its user.
    if (documents.size() > 1) {
      return Fail(Error::New("parse " + path + " (含 " + std::to_string(documents.size()) +
                             " 个 YAML 文档,仅支持单文档,拒绝覆盖以免丢失原内容)"));
    }
    // With no document at all, `root` stays a null node, which FromYAML turns into null and the
    // check below into an empty object.
    if (!documents.empty()) root = documents.front();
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
  // The folder has to exist first, as the temporary file is created in it; being in the same
  // folder also keeps the final rename within one file system.
  if (Error err = files::MakeDirs(dir, kSettingsDirMode)) return err;
  auto failure = files::ReplaceFile(path, bytes, kTempPrefix, mode, kTempSuffix);
  if (!failure) return {};
  const std::string cause = ErrnoText(failure->errnum);
  const std::string_view step = failure->step;
  // Three steps have wording of their own; another step is named as it is, so "write" gives "write
  // temp: " and the reason.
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
  // operator[] adds a missing key with a null value, so one check covers both a missing key and a
  // value of another kind. `doc` itself must be an object or null. The reference points into `doc`
  // and lasts as long as that entry.
  nlohmann::json& slot = doc[std::string(key)];
  if (!slot.is_object()) slot = nlohmann::json::object();
  return slot;
}

const nlohmann::json* ChildObject(const nlohmann::json& doc, std::string_view key) {
  // Looks up with find, since operator[] would add the key. A value that is not an object counts
  // as absent, and the pointer belongs to `doc`.
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return nullptr;
  return &*it;
}

// Casting const away is allowed because `doc` came in as non-const; sharing the body keeps the two
// overloads from drifting apart.
nlohmann::json* ChildObject(nlohmann::json& doc, std::string_view key) {
  return const_cast<nlohmann::json*>(ChildObject(static_cast<const nlohmann::json&>(doc), key));
}

}  // namespace zarn::duvuror
