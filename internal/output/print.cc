/*
 * Renders a dynamic value in one of six formats, whole through PrintValue or row by row through
 * ListStream. A transform path is walked first to pick the part to print. The json formats then
 * write the value as a tree, while table, csv and jsonl turn it into rows, sorted maps from column
 * name to cell, so the columns come out in key order. A ListStream is opened, given its rows with
 * Add and ended with one Close; Open refuses shapes that cannot be put together from rows as they
 * arrive.
 */
#include "internal/output/print.h"

#include <cmath>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <sstream>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/text/width.h"
#include "internal/output/print_records.h"

namespace zarn::output {

using reflect::Value;
using Kind = reflect::Value::Kind;

namespace {

// The name a record field has as a column and as a transform step: its
// JSON key, or its own name in lower case when it has none.
std::string JSONFieldName(const Value::Field& f) { return f.key.empty() ? LowerASCII(f.name) : f.key; }

// The path from one step on, for error texts: {"a", "#", "b"} from 1 gives "#.b".
std::string Join(const std::vector<std::string>& steps, size_t from) {
  std::string s;
  for (size_t i = from; i < steps.size(); ++i) {
    if (i > from) s += '.';
    s += steps[i];
  }
  return s;
}

// Collects the fields matching a step, depth by depth through embedded
// records; a unique match at the shallowest depth wins.
const Value* MatchField(const Value& rec, std::string_view step) {
  std::vector<const Value*> level = {&rec};
  while (!level.empty()) {
    const Value* found = nullptr;
    int matches = 0;
    std::vector<const Value*> next;
    for (const Value* r : level) {
      for (const auto& f : r->Fields()) {
        // The key must match exactly, the field's own name in any ASCII case. One field that
        // matches both ways counts once.
        if (JSONFieldName(f) == step || EqualFoldASCII(f.name, step)) {
          // Points into rec, so the result is valid as long as rec is. ListStream::Open relies on
          // this to compare fields by address.
          found = &f.value;
          ++matches;
        }
        // An embedded record can match by its own name at this depth; its fields are tried one
        // depth further down.
        if ((f.flags & reflect::kEmbed) && f.value.kind() == Kind::kRecord) next.push_back(&f.value);
      }
    }
    if (matches == 1) return found;
    // Two matches at one depth are ambiguous and end the search, even if a deeper level has a
    // single one. Walk then yields null.
    if (matches > 1) return nullptr;
    level = std::move(next);
  }
  return nullptr;
}

Result<Value> Walk(const Value& cur, const std::vector<std::string>& steps, size_t i) {
  // Null ends the walk whatever steps are left, so a missing part gives null and not an error.
  // This comes before the "#" check: "#" on null is null too.
  if (cur.is_null() || i == steps.size()) return cur;
  const std::string& step = steps[i];
  if (step == "#") {
    if (cur.kind() != Kind::kList) return Fail("transform " + gofmt::Quote(Join(steps, i)) + " expects array");
    // A final "#" is the length: three items give 3. With steps behind it, the rest of the path is
    // applied to each item.
    if (i + 1 == steps.size()) return Value::Int(static_cast<int64_t>(cur.Items().size()));
    std::vector<Value> out;
    out.reserve(cur.Items().size());
    for (const auto& e : cur.Items()) {
      auto r = Walk(e, steps, i + 1);
      // One failing item fails the whole list. An item that lacks the field adds a null, so the
      // result keeps its length.
      if (!r) return r;
      out.push_back(std::move(*r));
    }
    return Value::List(std::move(out));
  }
  switch (cur.kind()) {
    case Kind::kList: {
      // Decimal integers with an optional sign, as the usual integer parser takes them.
      std::string_view s = step;
      // from_chars takes a minus but no plus, so the plus is removed by hand. "+-1" would then
      // pass as -1, which the last part of the test below refuses.
      if (!s.empty() && s[0] == '+') s.remove_prefix(1);
      long long idx = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), idx);
      if (s.empty() || ec != std::errc() || p != s.data() + s.size() || (step[0] == '+' && s[0] == '-')) {
        return Fail("transform " + gofmt::Quote(step) + " expects array index");
      }
      // Out of range is null, not an error, and negative indexes do not count from the end: "-1"
      // gives null.
      if (idx < 0 || static_cast<size_t>(idx) >= cur.Items().size()) return Value();
      return Walk(cur.Items()[static_cast<size_t>(idx)], steps, i + 1);
    }
    case Kind::kObject:
      for (const auto& m : cur.Members()) {
        // Object keys are compared exactly, unlike the names of record fields.
        if (m.key == step) return Walk(m.value, steps, i + 1);
      }
      return Value();
    case Kind::kRecord: {
      const Value* f = MatchField(cur, step);
      if (!f) return Value();
      return Walk(*f, steps, i + 1);
    }
    default:
      return Value();
  }
}

using Row = std::map<std::string, Value>;

Row ToRowMap(const Value& v) {
  // A null gives an empty row, and a scalar or a nested list gets the single column "value".
  Row row;
  switch (v.kind()) {
    case Kind::kNull: break;
    case Kind::kObject:
      // With a key twice, the later member wins.
      for (const auto& m : v.Members()) row[m.key] = m.value;
      break;
    case Kind::kRecord:
      for (const auto& f : v.Fields()) {
        // Just kSkip drops a field here; one flagged kOmitEmpty keeps its column when empty. An
        // embedded record stays one cell under its own name.
        if (f.flags & reflect::kSkip) continue;
        row[JSONFieldName(f)] = f.value;
      }
      break;
    default: row["value"] = v;
  }
  return row;
}

std::vector<Row> NormalizeRows(const Value& v) {
  std::vector<Row> rows;
  // Null has no rows at all, while a null inside a list still takes up a row.
  if (v.is_null()) return rows;
  if (v.kind() == Kind::kList) {
    rows.reserve(v.Items().size());
    for (const auto& e : v.Items()) rows.push_back(ToRowMap(e));
    return rows;
  }
  rows.push_back(ToRowMap(v));
  return rows;
}

std::vector<std::string> CollectColumns(const std::vector<Row>& rows) {
  std::vector<std::string> cols;
  for (const auto& r : rows) {
    // Takes the union over the rows: {a, b} and {b, c} give the columns a, b, c.
    for (const auto& [k, _] : r) cols.push_back(k);
  }
  std::sort(cols.begin(), cols.end());
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  return cols;
}

std::string Cell(const Row& r, const std::string& col) {
  auto it = r.find(col);
  // An absent cell and a null one look the same: empty.
  return it == r.end() ? std::string() : CellText(it->second);
}

bool AllDigits(std::string_view s, std::string_view digits) {
  if (s.empty()) return false;
  for (char c : s) {
    // Underscores pass as digit separators, even with no digit beside them; the worst outcome is a
    // text quoted without need.
    if (c != '_' && digits.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// True when a YAML reader resolves the plain scalar to something other than
// a text: null, a boolean (the 1.1 words too), an integer in any base, a
// float, infinity, NaN or a sexagesimal number.
bool ResolvesAsNonString(std::string_view s) {
  for (std::string_view w : {"", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",
                             "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off",
                             "OFF"}) {
    if (s == w) return true;
  }
  std::string_view t = s;
  // front() is defined here, because the empty text is among the words already handled.
  if (t.front() == '+' || t.front() == '-') t.remove_prefix(1);
  for (std::string_view w : {".inf", ".Inf", ".INF"}) {
    if (t == w) return true;
  }
  for (std::string_view w : {".nan", ".NaN", ".NAN"}) {
    // Compared with the sign still on: infinity may carry one, NaN may not.
    if (s == w) return true;
  }
  if (t.empty()) return false;
  constexpr std::string_view kDec = "0123456789";
  // Once a prefix is followed by something, the digits alone decide: "0x1F" is a number, "0xZZ" a
  // text. A bare "0x" goes on to the decimal check and fails there.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return AllDigits(t.substr(2), "0123456789abcdefABCDEF");
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'O')) return AllDigits(t.substr(2), "01234567");
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) return AllDigits(t.substr(2), "01");
  // Sexagesimal: [0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
  if (t.find(':') != std::string_view::npos) {
    // False past the end, so the loops below need no bounds check of their own.
    auto digit = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    size_t i = 0;
    if (!digit(0)) return false;
    while (digit(i) || (i < t.size() && t[i] == '_')) ++i;
    int groups = 0;
    while (i < t.size() && t[i] == ':') {
      size_t st = ++i;
      while (digit(i) && i - st < 2) ++i;
      // A group has one or two digits and stays below 60: "12:30" counts as a number and gets
      // quoted, "12:75" does not.
      if (i == st || (i - st == 2 && t[st] > '5')) return false;
      ++groups;
    }
    // A colon that does not follow the leading digits directly, as in "1.5:3", leaves no group and
    // makes it a text.
    if (groups == 0) return false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (digit(i) || (i < t.size() && t[i] == '_')) ++i;
    }
    return i == t.size();
  }
  // Decimal integers and floats: digits, an optional fraction, an optional
  // exponent; at least one digit before the exponent.
  size_t i = 0, digits = 0;
  while (i < t.size() && (kDec.find(t[i]) != std::string_view::npos || t[i] == '_')) digits += t[i++] != '_';
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && (kDec.find(t[i]) != std::string_view::npos || t[i] == '_')) digits += t[i++] != '_';
  }
  // Rules out ".", "_" and "e5", which hold no digit before the exponent.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = i;
    while (i < t.size() && kDec.find(t[i]) != std::string_view::npos) ++i;
    // "1e" and "1e+" lack the exponent's digits and stay texts.
    if (i == exp) return false;
  }
  // Anything left over makes it a text: "1.2.3" stops at the second dot, "10GB" at the G.
  return i == t.size();
}

// A text the reader gets back as a text: quoted when it would resolve to
// another kind.
void EmitText(YAML::Emitter& out, const std::string& s) {
  // Used for keys as well as values, so a key such as "on" or "1" is also read back as a text.
  if (ResolvesAsNonString(s)) {
    out << YAML::DoubleQuoted << s;
  } else {
    out << s;
  }
}

void EmitYAML(YAML::Emitter& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: out << YAML::Null; break;
    case Kind::kBool: out << v.AsBool(); break;
    case Kind::kInt: out << v.AsInt(); break;
    case Kind::kUint: out << v.AsUint(); break;
    case Kind::kFloat: out << gofmt::FormatFloatV(v.AsFloat()); break;
    case Kind::kString: EmitText(out, v.AsString()); break;
    case Kind::kList:
      out << YAML::BeginSeq;
      for (const auto& e : v.Items()) EmitYAML(out, e);
      out << YAML::EndSeq;
      break;
    case Kind::kObject: {
      // Sorts pointers, so that no member value is copied.
      std::vector<const Value::Member*> ms;
      for (const auto& m : v.Members()) ms.push_back(&m);
      std::sort(ms.begin(), ms.end(), [](auto* a, auto* b) { return a->key < b->key; });
      out << YAML::BeginMap;
      for (const auto* m : ms) {
        out << YAML::Key;
        EmitText(out, m->key);
        out << YAML::Value;
        EmitYAML(out, m->value);
      }
      out << YAML::EndMap;
      break;
    }
    case Kind::kRecord:
      out << YAML::BeginMap;
      for (const auto& f : v.Fields()) {
        if (f.flags & reflect::kSkip) continue;
        out << YAML::Key;
        // YAML keys are the lower-cased field names, not the JSON keys, and fields stay in record
        // order.
        EmitText(out, LowerASCII(f.name));
        out << YAML::Value;
        EmitYAML(out, f.value);
      }
      out << YAML::EndMap;
      break;
  }
}

// True when some object in the value (records' fields and lists included)
// has its members out of key order.
bool HasUnsortedObject(const Value& v) {
  switch (v.kind()) {
    case Kind::kList:
      for (const auto& e : v.Items()) {
        if (HasUnsortedObject(e)) return true;
      }
      return false;
    case Kind::kObject: {
      const auto& ms = v.Members();
      for (size_t i = 0; i < ms.size(); ++i) {
        // Equal neighbours pass as sorted; DirectJSON notices the repeated key later.
        if (i > 0 && ms[i].key < ms[i - 1].key) return true;
        if (HasUnsortedObject(ms[i].value)) return true;
      }
      return false;
    }
    case Kind::kRecord:
      // Skipped fields are searched as well, which at worst costs a copy that was not needed.
      for (const auto& f : v.Fields()) {
        if (HasUnsortedObject(f.value)) return true;
      }
      return false;
    default: return false;
  }
}

// The value with the members of every object in key order; records keep
// their field order.
Value SortedObjects(const Value& v) {
  switch (v.kind()) {
    case Kind::kList: {
      std::vector<Value> items;
      items.reserve(v.Items().size());
      for (const auto& e : v.Items()) items.push_back(SortedObjects(e));
      return Value::List(std::move(items));
    }
    case Kind::kObject: {
      std::vector<Value::Member> ms;
      ms.reserve(v.Members().size());
      for (const auto& m : v.Members()) ms.push_back(Value::Member{m.key, SortedObjects(m.value)});
      // Stable, so members with the same key keep their relative order.
      std::stable_sort(ms.begin(), ms.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
      return Value::Object(std::move(ms));
    }
    case Kind::kRecord: {
      std::vector<Value::Field> fs = v.Fields();
      for (auto& f : fs) f.value = SortedObjects(f.value);
      return Value::Record(v.AsString(), std::move(fs));
    }
    default: return v;
  }
}

// The JSON text of a value, written straight from it: the same bytes as
// writing its ToJSON tree with two-space indentation, without building the
// tree (a long listing would otherwise hold every row twice over). Where the
// tree would reshape the value (an embedded record's fields promoted, one
// key twice in an object or a record) it gives up, and the caller goes
// through the tree. Objects must come with their members in key order. A float that JSON cannot hold is kept in `bad` as the
// tree writer keeps it.
class DirectJSON {
 public:
  explicit DirectJSON(std::string& out) : out_(out) {}

  // Appends the value, with depth as the level of its closing bracket. On false the output holds a
  // broken beginning, and the caller must discard it.
  bool Write(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::kNull: out_ += "null"; return true;
      case Kind::kBool: out_ += v.AsBool() ? "true" : "false"; return true;
      case Kind::kInt: out_ += std::to_string(v.AsInt()); return true;
      case Kind::kUint: out_ += std::to_string(v.AsUint()); return true;
      case Kind::kFloat: {
        const double d = v.AsFloat();
        if (!std::isfinite(d)) {
          // Keeps the first such value and writes null in its place, so the walk goes on and still
          // reports true. The caller therefore has to look at bad() before using the text.
          if (bad_.empty()) bad_ = std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
          out_ += "null";
          return true;
        }
        out_ += jsonx::FormatFloat(d);
        return true;
      }
      case Kind::kString: jsonx::AppendString(out_, v.AsString(), false); return true;
      case Kind::kList: {
        if (v.Items().empty()) {
          out_ += "[]";
          return true;
        }
        out_ += '[';
        bool first = true;
        for (const auto& e : v.Items()) {
          if (!first) out_ += ',';
          first = false;
          Newline(depth + 1);
          if (!Write(e, depth + 1)) return false;
        }
        Newline(depth);
        out_ += ']';
        return true;
      }
      case Kind::kObject: {
        const auto& ms = v.Members();
        if (ms.empty()) {
          out_ += "{}";
          return true;
        }
        out_ += '{';
        for (size_t i = 0; i < ms.size(); ++i) {
          // Members come in key order here, so a key twice is two in a row.
          if (i > 0 && ms[i - 1].key == ms[i].key) return false;
          if (i > 0) out_ += ',';
          Newline(depth + 1);
          jsonx::AppendString(out_, ms[i].key, false);
          out_ += ": ";
          if (!Write(ms[i].value, depth + 1)) return false;
        }
        Newline(depth);
        out_ += '}';
        return true;
      }
      case Kind::kRecord: {
        const auto& fs = v.Fields();
        // A flag rather than the index, since the fields ahead of the first one printed may have
        // been left out.
        bool first = true;
        for (size_t i = 0; i < fs.size(); ++i) {
          const auto& f = fs[i];
          if (f.flags & reflect::kSkip) continue;
          // Takes both flags: the field asks to be omitted when empty, and it is empty.
          if ((f.flags & reflect::kOmitEmpty) && (f.flags & reflect::kEmptyValue)) continue;
          if ((f.flags & reflect::kEmbed) && f.value.kind() == Kind::kRecord) return false;
          // Compares with each earlier field. One left out as empty still counts, which merely
          // sends the record through the tree.
          for (size_t j = 0; j < i; ++j) {
            if (!(fs[j].flags & reflect::kSkip) && fs[j].JSONKey() == f.JSONKey()) return false;
          }
          out_ += first ? "{" : ",";
          first = false;
          Newline(depth + 1);
          jsonx::AppendString(out_, f.JSONKey(), false);
          out_ += ": ";
          if (!Write(f.value, depth + 1)) return false;
        }
        // The opening brace is written together with the first field, so with no field nothing is
        // out yet.
        if (first) {
          out_ += "{}";
          return true;
        }
        Newline(depth);
        out_ += '}';
        return true;
      }
    }
    return true;
  }

  const std::string& bad() const { return bad_; }

 private:
  void Newline(int depth) {
    out_ += '\n';
    // Two spaces per level.
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  std::string& out_;
  std::string bad_;
};

// The value's JSON text as jsonx::Encode writes its tree (two-space
// indentation, a line feed at the end), straight from the value where it
// can be.
Result<std::string> IndentedJSON(const Value& v) {
  std::string text;
  DirectJSON direct(text);
  // When this gives up, the half-written text is dropped and the encoder starts afresh from the
  // tree.
  if (direct.Write(v, 0)) {
    if (!direct.bad().empty()) return Fail("json: unsupported value: " + direct.bad());
    text += '\n';
    return text;
  }
  return jsonx::Encode(v.ToJSON(), {.indent = 2, .escape_html = false, .trailing_newline = true});
}

// The steps of a transform path: its parts between dots.
std::vector<std::string> PathSteps(std::string_view path) {
  // Empty parts are kept: "a..b" has an empty middle step. An empty path gives one empty step, so
  // callers check for it beforehand.
  std::vector<std::string> steps;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    steps.emplace_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return steps;
}

// One line of the "jsonl" format: the row's members in key order.
Result<std::string> JSONLine(const Row& row) {
  // The ordered type keeps insertion order, which is the sorted order of the row map.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, cell] : row) j[k] = cell.ToJSON();
  return jsonx::Encode(j, {.indent = 0, .escape_html = false, .trailing_newline = true});
}

// The "json" text of a value. Maps print with their keys in order whatever
// container they came from; a value already in order is printed without a
// copy.
Result<std::string> JSONText(const Value& v) {
  return HasUnsortedObject(v) ? IndentedJSON(SortedObjects(v)) : IndentedJSON(v);
}

// The "json" text of a value as an item of a top-level list: its lines one
// level in, without the line feed at the end. Nothing in JSON text but
// layout is a line feed, so the indented text moves in whole.
Result<std::string> ListItemJSON(const Value& v) {
  auto text = JSONText(v);
  if (!text) return text;
  // The text is not empty here: a successful JSONText ends with a line feed.
  text->pop_back();
  std::string out;
  out.reserve(text->size() + 2);
  out += "  ";
  // Each line feed inside the text is followed by two more spaces, so a closing brace at column 0
  // moves to column 2 along with its members.
  for (char c : *text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

Result<std::string> ParseFormat(std::string_view name) {
  // Names are compared in their exact case, so "JSON" is refused.
  if (name.empty() || name == "json") return std::string("json");
  for (std::string_view f : {"pretty", "jsonl", "yaml", "csv", "table"}) {
    if (name == f) return std::string(f);
  }
  return Fail("unsupported format: " + std::string(name));
}

Result<Value> ApplyTransform(std::string_view path, const Value& value) {
  // An empty path means the whole value; split into steps, it would look for a part with an empty
  // name.
  if (path.empty()) return value;
  return Walk(value, PathSteps(path), 0);
}

// Gives a compact text for cells: a list is "[1 2]", an object "map[a:1 b:2]" in key order, and a
// record "{1 x}" with its values in field order and no names.
std::string FormatV(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: return "<nil>";
    case Kind::kBool: return v.AsBool() ? "true" : "false";
    case Kind::kInt: return std::to_string(v.AsInt());
    case Kind::kUint: return std::to_string(v.AsUint());
    case Kind::kFloat: return gofmt::FormatFloatV(v.AsFloat());
    case Kind::kString: return v.AsString();
    case Kind::kList: {
      std::string s = "[";
      for (size_t i = 0; i < v.Items().size(); ++i) {
        if (i) s += ' ';
        s += FormatV(v.Items()[i]);
      }
      return s + "]";
    }
    case Kind::kObject: {
      std::vector<const Value::Member*> ms;
      for (const auto& m : v.Members()) ms.push_back(&m);
      std::sort(ms.begin(), ms.end(), [](auto* a, auto* b) { return a->key < b->key; });
      std::string s = "map[";
      for (size_t i = 0; i < ms.size(); ++i) {
        if (i) s += ' ';
        s += ms[i]->key + ":" + FormatV(ms[i]->value);
      }
      return s + "]";
    }
    case Kind::kRecord: {
      std::string s = "{";
      for (size_t i = 0; i < v.Fields().size(); ++i) {
        if (i) s += ' ';
        s += FormatV(v.Fields()[i].value);
      }
      return s + "}";
    }
  }
  return "";
}

std::string CellText(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: return "";
    case Kind::kList: {
      // Nested lists run together without brackets: [1, [2, 3]] becomes "1,2,3".
      std::string s;
      for (size_t i = 0; i < v.Items().size(); ++i) {
        if (i) s += ',';
        s += CellText(v.Items()[i]);
      }
      return s;
    }
    case Kind::kObject: {
      // A non-empty object of booleans is shown as a set, the sorted keys that are true: b and a
      // true, c false gives "a,b". All false gives an empty cell; an empty object goes to FormatV
      // and prints "map[]".
      bool all_bool = !v.Members().empty();
      for (const auto& m : v.Members()) all_bool = all_bool && m.value.kind() == Kind::kBool;
      if (!all_bool) return FormatV(v);
      std::vector<std::string> keys;
      for (const auto& m : v.Members()) {
        if (m.value.AsBool()) keys.push_back(m.key);
      }
      std::sort(keys.begin(), keys.end());
      std::string s;
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i) s += ',';
        s += keys[i];
      }
      return s;
    }
    default: return FormatV(v);
  }
}

void PrintTable(std::ostream& w, const Value& value) {
  std::vector<Row> rows = NormalizeRows(value);
  std::vector<std::string> cols = CollectColumns(rows);
  // Reached with no rows, and also with rows that have no cells.
  if (cols.empty()) {
    w << "(empty)\n";
    return;
  }
  std::vector<std::vector<std::string>> cells(rows.size(), std::vector<std::string>(cols.size()));
  std::vector<int> widths(cols.size());
  // Widths count display columns, not bytes, so that wide characters line up. They start from the
  // headers, then grow with the cells.
  for (size_t c = 0; c < cols.size(); ++c) widths[c] = text::DisplayWidth(cols[c]);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < cols.size(); ++c) {
      cells[r][c] = Cell(rows[r], cols[c]);
      widths[c] = std::max(widths[c], text::DisplayWidth(cells[r][c]));
    }
  }
  std::string out;
  // The header, the rule and the rows share this layout and differ in where the text of column c
  // comes from. The last column is padded too.
  auto line = [&](auto&& text_of) {
    for (size_t c = 0; c < cols.size(); ++c) {
      if (c) out += "  ";
      out += text::PadRight(text_of(c), widths[c]);
    }
    out += '\n';
  };
  line([&](size_t c) { return cols[c]; });
  line([&](size_t c) { return std::string(static_cast<size_t>(widths[c]), '-'); });
  for (size_t r = 0; r < rows.size(); ++r) line([&](size_t c) { return cells[r][c]; });
  w << out;
}

namespace {
bool CSVNeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  // Some bulk loaders take a backslash and a dot alone as the end of the data.
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // A leading white-space character (ASCII or Unicode) keeps its quotes.
  unsigned char c = static_cast<unsigned char>(f[0]);
  if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n') return true;
  // These are UTF-8 bytes: U+0085 and U+00A0 here, U+2000 to U+200A, U+2028, U+2029 and U+202F
  // next, then U+3000, U+1680 and U+205F.
  if (f.substr(0, 2) == "\xc2\x85" || f.substr(0, 2) == "\xc2\xa0") return true;
  if (f.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(f[1]) == 0x80) {
    unsigned char c2 = static_cast<unsigned char>(f[2]);
    if (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf) return true;
  }
  if (f.substr(0, 3) == "\xe3\x80\x80" || f.substr(0, 3) == "\xe1\x9a\x80" || f.substr(0, 3) == "\xe2\x81\x9f") {
    return true;
  }
  return false;
}

void CSVRecord(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    if (!CSVNeedsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // A quote inside the field is doubled: a"b comes out as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}
}  // namespace

Result<void> PrintCSV(std::ostream& w, const Value& value) {
  std::vector<Row> rows = NormalizeRows(value);
  std::vector<std::string> cols = CollectColumns(rows);
  std::string out;
  // The header goes out even without rows; with no columns either, the output is a single line
  // feed.
  CSVRecord(out, cols);
  for (const auto& r : rows) {
    std::vector<std::string> fields;
    fields.reserve(cols.size());
    for (const auto& c : cols) fields.push_back(Cell(r, c));
    CSVRecord(out, fields);
  }
  w.write(out.data(), static_cast<std::streamsize>(out.size()));
  // A buffered stream may report a failed write at the flush, so the check comes after it.
  w.flush();
  if (!w) return Fail("write error");
  return {};
}

bool IsIndentedJSONFormat(std::string_view format) { return format.empty() || format == "json" || format == "pretty"; }

Result<void> WriteText(std::string_view text, std::ostream* w) {
  // A null stream means standard output.
  std::ostream& out = w ? *w : std::cout;
  out << text;
  out.flush();
  if (!out) return Fail("write error");
  return {};
}

Result<void> PrintValue(const Value& value, std::string_view format, std::string_view transform, std::ostream* w) {
  std::ostream& out = w ? *w : std::cout;
  // Without a transform the value is printed as it is, not copied.
  Value transformed;
  if (!transform.empty()) {
    // The transform runs before the format name is checked, so when both are wrong its error is
    // the one reported.
    auto t = ApplyTransform(transform, value);
    if (!t) return Fail(t.error());
    transformed = std::move(*t);
  }
  const Value& v = transform.empty() ? value : transformed;
  auto f = ParseFormat(format);
  if (!f) return Fail(f.error());
  if (*f == "json" || *f == "pretty") {
    auto text = JSONText(v);
    if (!text) return Fail(text.error());
    return WriteText(*text, &out);
  }
  if (*f == "jsonl") {
    // Lines go out one at a time: if a later row fails to encode, the earlier ones have already
    // been written.
    for (const auto& row : NormalizeRows(v)) {
      auto text = JSONLine(row);
      if (!text) return Fail(text.error());
      out << *text;
      if (!out) return Fail("write error");
    }
    out.flush();
    if (!out) return Fail("write error");
    return {};
  }
  if (*f == "yaml") {
    YAML::Emitter em;
    EmitYAML(em, v);
    // Checked before writing, so a failed document leaves nothing on the stream.
    if (!em.good()) return Fail(em.GetLastError());
    out << em.c_str() << "\n\n";
    out.flush();
    if (!out) return Fail("write error");
    return {};
  }
  if (*f == "csv") return PrintCSV(out, v);
  // The remaining format is the table. PrintTable returns no result, so the stream is checked
  // here.
  PrintTable(out, v);
  out.flush();
  if (!out) return Fail("write error");
  return {};
}

std::optional<ListStream> ListStream::Open(std::string_view format, std::string_view transform, const Value& shell,
                                           std::string_view list_field, std::ostream* w) {
  std::ostream& out = w ? *w : std::cout;
  auto f = ParseFormat(format);
  // An empty result means the output cannot be built row by row. An unknown format ends here as
  // well, without an error of its own.
  if (!f || shell.kind() != Kind::kRecord) return std::nullopt;
  const Value::Field* list = nullptr;
  for (const auto& field : shell.Fields()) {
    if (field.name == list_field && !(field.flags & reflect::kSkip)) list = &field;
  }
  if (list == nullptr) return std::nullopt;
  const bool json = *f == "json" || *f == "pretty";
  if (transform.empty()) {
    // Only a "jsonl" line whose first member is the list ends with the rows.
    if (*f != "jsonl") return std::nullopt;
    const Row row = ToRowMap(shell);
    const std::string key = JSONFieldName(*list);
    // The members follow key order, so the list must sort first: "items" can be streamed ahead of
    // "total", but a "count" would have to be printed before it.
    if (row.empty() || row.begin()->first != key) return std::nullopt;
    return ListStream(Shape::kFieldLine, out, std::string(format), "", key, {});
  }
  // The list itself, or "#" and a path within each row.
  std::vector<std::string> steps = PathSteps(transform);
  // Compares addresses, so the first step has to resolve to this very field, by the same rules
  // Walk uses.
  if (MatchField(shell, steps[0]) != &list->value) return std::nullopt;
  // One step is the list itself. Two steps, such as "Items.#" or "Items.0", give a count or a
  // single item; longer paths need "#" in second place to yield a list of results.
  if (steps.size() == 2 || (steps.size() > 2 && steps[1] != "#")) return std::nullopt;
  if (!json && *f != "jsonl") return std::nullopt;
  // Drops the field and the "#", leaving what is walked inside each row: "Items.#.Id" keeps
  // {"Id"}. The minimum covers a path of one step.
  steps.erase(steps.begin(), steps.begin() + std::min<size_t>(steps.size(), 2));
  return ListStream(json ? Shape::kList : Shape::kLines, out, std::string(format), std::string(transform), "",
                    std::move(steps));
}

Result<void> ListStream::Write(std::string_view text) {
  // Not flushed per piece; Close does that once.
  w_->write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!*w_) return Fail("write error");
  return {};
}

Result<void> ListStream::Add(const Value& row) {
  Value walked;
  if (!steps_.empty()) {
    // Walks the row alone, with the part of the path that Open left over.
    auto r = Walk(row, steps_, 0);
    if (!r) return Fail(r.error());
    walked = std::move(*r);
  }
  const Value& v = steps_.empty() ? row : walked;
  // Whatever opens the output is written with the first row. As long as rows_ is 0 nothing has
  // gone out, which Close depends on.
  const bool first = rows_++ == 0;
  switch (shape_) {
    case Shape::kList: {
      auto text = ListItemJSON(v);
      if (!text) return Fail(text.error());
      // The separator goes in front of each row, so none is left hanging after the last.
      if (auto r = Write(first ? "[\n" : ",\n"); !r) return r;
      return Write(*text);
    }
    case Shape::kLines: {
      // Each row is a complete line with its own line feed, so this shape has no opening,
      // separator or tail.
      auto text = JSONLine(ToRowMap(v));
      if (!text) return Fail(text.error());
      return Write(*text);
    }
    case Shape::kFieldLine: {
      auto text = jsonx::Encode(v.ToJSON(), {.indent = 0, .escape_html = false, .trailing_newline = false});
      if (!text) return Fail(text.error());
      std::string head;
      // The first row brings the opening of the object and of its list, such as {"items":[ and
      // later rows just a comma.
      if (first) {
        head = "{";
        jsonx::AppendString(head, list_key_, false);
        head += ":[";
      } else {
        head = ",";
      }
      if (auto r = Write(head); !r) return r;
      return Write(*text);
    }
  }
  return {};
}

Result<void> ListStream::Close(const Value& whole) {
  // Nothing has been written yet, so the whole value can take the ordinary way, which knows how
  // each format shows an empty list.
  if (rows_ == 0) return PrintValue(whole, format_, transform_, w_);
  std::string tail;
  switch (shape_) {
    case Shape::kList: tail = "\n]\n"; break;
    case Shape::kLines: break;
    case Shape::kFieldLine:
      tail = "]";
      // The members after the list become known at the end, so they are taken from whole. They may
      // follow the list because Open made sure that its key sorts first.
      for (const auto& [k, cell] : ToRowMap(whole)) {
        // The list's rows are already out, so its own cell is passed over.
        if (k == list_key_) continue;
        auto text = jsonx::Encode(cell.ToJSON(), {.indent = 0, .escape_html = false, .trailing_newline = false});
        if (!text) return Fail(text.error());
        tail += ",";
        jsonx::AppendString(tail, k, false);
        tail += ":" + *text;
      }
      tail += "}\n";
      break;
  }
  if (auto r = Write(tail); !r) return r;
  w_->flush();
  if (!*w_) return Fail("write error");
  return {};
}

}  // namespace zarn::output
