// The two renderings of SDK values for people: Prettify, and StringValue
// with its slightly different rules (byte lists as numbers, absent maps
// printed, a comma after every field, sensitive fields hidden).
#include <charconv>
#include <cstdio>
#include <ctime>

#include "base/gofmt/gofmt.h"
#include "sdk/halvex/halvexutil/halvexutil.h"

namespace halvex::halvexutil {

namespace {

using json = nlohmann::json;
using shape::Any;
using shape::Kind;

// n must not be negative, since the cast would turn it into a huge length. Callers start at 0 and
// add 2 per level.
std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// %v of a number at its own width: shortest digits, exponent form when the
// decimal exponent is below -4 or at least 6.
std::string FormatFloat(double d, int bits) {
  if (bits != 32) return zarn::gofmt::FormatFloatV(d);
  // Narrowing first makes to_chars look for the shortest digits of a float: 0.1f held in a double
  // would otherwise print as 0.10000000149011612.
  float f = static_cast<float>(d);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // d.ddde[+-]xx
  size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  // 1e6 gives exp 6 and becomes 1e+06, while 100000 gives exp 5 and stays in fixed form. The
  // exponent is rebuilt with at least two digits, so -7 prints as e-07.
  if (exp < -4 || exp >= 6) {
    std::string mant = sci.substr(0, e);
    char sign = exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    return mant + "e" + sign + (a < 10 ? "0" : "") + std::to_string(a);
  }
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The time value's standard text form, in UTC.
std::string TimeText(shape::TimePoint t) {
  using namespace std::chrono;
  // floor, not a truncating cast, keeps nanos non-negative before 1970: half a second before the
  // epoch splits into -1 s and 500000000 ns.
  auto secs = floor<seconds>(t);
  int64_t nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = buf;
  if (nanos != 0) {
    char frac[16];
    // Nine padded digits keep the place value: 5000000 ns prints as .005000000 and is trimmed to
    // .005. The trimming loop stops before the point because nanos is not zero here.
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + " +0000 UTC";
}

std::string Scalar(Any v) {
  const shape::Shape& s = *v.shape;
  switch (s.kind) {
    case Kind::kString:
      return zarn::gofmt::Quote(s.get_string(v.ptr));
    case Kind::kBool:
      return s.get_bool(v.ptr) ? "true" : "false";
    case Kind::kInt:
      return std::to_string(s.get_int(v.ptr));
    case Kind::kUint:
      return std::to_string(s.get_uint(v.ptr));
    case Kind::kFloat:
      return FormatFloat(s.get_float(v.ptr), s.bits);
    default:
      return "<invalid value>";
  }
}

// Appends text to out as it walks a value. indent is the column of the value's closing bracket,
// and children are rendered at indent + 2. sv_ picks the StringValue rules and stays fixed for the
// whole walk.
class Renderer {
 public:
  explicit Renderer(bool string_value) : sv_(string_value) {}

  void Render(Any v, int indent) {
    while (v && v.shape->kind == Kind::kRef) v = shape::Deref(v);
    if (!v) {
      out += "<invalid value>";
      return;
    }
    const shape::Shape& s = *v.shape;
    switch (s.kind) {
      case Kind::kRecord:
        Record(v, indent);
        return;
      case Kind::kMap: {
        std::vector<std::string> keys = s.keys(v.ptr);
        std::vector<std::pair<std::string, Any>> entries;
        for (const std::string& k : keys) entries.push_back({k, Any{s.entry(v.ptr, k), &s.elem()}});
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
        Map(entries, indent);
#pragma GCC diagnostic pop
        return;
      }
      case Kind::kBytes:
        // A byte list shows just its length in Prettify; in StringValue it falls through and
        // prints as numbers, so 1 and 2 give [1,2].
        if (!sv_) {
          out += "<binary> len " + std::to_string(s.len(v.ptr));
          return;
        }
        [[fallthrough]];
      case Kind::kList: {
        std::vector<Any> items;
        for (size_t i = 0, n = s.len(v.ptr); i < n; ++i) items.push_back(Any{s.at(v.ptr, i), &s.elem()});
        List(items, indent);
        return;
      }
      case Kind::kTime:
        if (!sv_) {
          out += TimeText(s.get_time(v.ptr));
        } else {
          // Same text as a record with no printed field.
          out += "{\n\n" + Blanks(indent) + "}";
        }
        return;
      case Kind::kStream:
        if (!sv_) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "buffer(%p)", s.stream_id(v.ptr));
          out += buf;
        } else {
          out += "{\n\n" + Blanks(indent) + "}";
        }
        return;
      case Kind::kAny:
        JSON(*s.json(v.ptr), indent);
        return;
      default:
        out += Scalar(v);
        return;
    }
  }

  std::string out;

 private:
  void Record(Any v, int indent) {
    out += "{\n";
    bool first = true;
    for (const shape::Field& f : v.shape->fields) {
      if (!f.Public()) continue;
      Any fv{f.get(v.ptr), &f.shape()};
      const shape::Shape& fs = *fv.shape;
      // Absent references, streams and nullable values are left out. The exception is an absent
      // map in StringValue, which goes on to Render and prints as an empty pair of braces.
      bool unset = (fs.kind == Kind::kRef && !fs.present(fv.ptr)) ||
                   (fs.nullable && !fs.present(fv.ptr) && (fs.kind != Kind::kMap || !sv_)) ||
                   (fs.kind == Kind::kStream && !fs.present(fv.ptr));
      if (unset) continue;
      // Later fields may be skipped, so Prettify writes the comma in front of each printed field
      // after the first. StringValue writes it after the field instead, which leaves an empty line
      // before the closing brace.
      if (!sv_ && !first) out += ",\n";
      first = false;
      out += Blanks(indent + 2) + std::string(f.name) + ": ";
      // Decided before Render, so the value itself does not reach out.
      if (sv_ && f.Tag("sensitive") == "true") {
        out += "<sensitive>";
      } else {
        Render(fv, indent + 2);
      }
      if (sv_) out += ",\n";
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
    out += "\n" + Blanks(indent) + "}";
#pragma GCC diagnostic pop
  }

  void Map(const std::vector<std::pair<std::string, Any>>& entries, int indent) {
    out += "{\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      out += Blanks(indent + 2) + entries[i].first + ": ";
      Render(entries[i].second, indent + 2);
      if (i + 1 < entries.size()) out += ",\n";
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
    out += "\n" + Blanks(indent) + "}";
#pragma GCC diagnostic pop
  }

  template <class Items, class Fn>
  void ListOf(const Items& items, int indent, Fn render) {
    // Four or more items go on separate lines; up to three are joined by bare commas, and none
    // gives []. Items are rendered at indent + 2 in both layouts, so a record in a short list at
    // indent 2 has its fields at column 6.
    bool long_list = items.size() > 3;
    std::string nl = long_list ? "\n" : "";
    std::string id = long_list ? Blanks(indent) : "";
    std::string id2 = long_list ? Blanks(indent + 2) : "";
    out += "[" + nl;
    for (size_t i = 0; i < items.size(); ++i) {
      out += id2;
      render(items[i]);
      if (i + 1 < items.size()) out += "," + nl;
    }
    out += nl + id + "]";
  }

  void List(const std::vector<Any>& items, int indent) {
    ListOf(items, indent, [&](Any a) { Render(a, indent + 2); });
  }

  // Raw values held in any-value slots: decoded JSON.
  void JSON(const json& j, int indent) {
    // Keys come in nlohmann's sorted order. Null members stay visible, unlike the absent fields
    // that Record drops.
    if (j.is_object()) {
      out += "{\n";
      size_t i = 0;
      for (auto it = j.begin(); it != j.end(); ++it, ++i) {
        out += Blanks(indent + 2) + it.key() + ": ";
        JSON(*it, indent + 2);
        if (i + 1 < j.size()) out += ",\n";
      }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
      out += "\n" + Blanks(indent) + "}";
#pragma GCC diagnostic pop
    } else if (j.is_array()) {
      // Pointers avoid copying the elements; they point into j, which outlives this call.
      std::vector<const json*> items;
      for (const json& e : j) items.push_back(&e);
      ListOf(items, indent, [&](const json* e) { JSON(*e, indent + 2); });
    } else if (j.is_string()) {
      out += zarn::gofmt::Quote(j.get<std::string>());
    } else if (j.is_null()) {
      out += "<invalid value>";
    } else {
      out += zarn::gofmt::FormatV(j);
    }
  }

  bool sv_;
};

}  // namespace

std::string Prettify(Any value) {
  Renderer r(false);
  r.Render(value, 0);
  // out is a member, not a local variable, so without std::move it would be copied.
  return std::move(r.out);
}

std::string StringValue(Any value) {
  Renderer r(true);
  r.Render(value, 0);
  return std::move(r.out);
}

}  // namespace halvex::halvexutil
