// The built-in functions, with their argument checks.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "base/jsonx/json.h"
#include "base/text/utf8.h"
#include "sdk/internal/jmespath/jmespath_internal.h"

namespace halvex::jmespath::internal {

namespace {

using json = nlohmann::json;

// Argument types a function accepts.
enum Type : unsigned {
  // Implements the JMESPath built-ins behind a table from name to signature and code. CallFunction
  // finds the entry, checks the number of arguments and then the type of each, and only after that
  // runs the code, so the implementations read their arguments without checking again. The
  // interpreter is passed along for the functions that take an expression reference and evaluate
  // it on each element. The sort, min and max families share SortKeys, which yields one comparable
  // key per element. Results are new JSON values; the arguments are not changed.
  kNumber = 1,
  kString = 2,
  kBoolean = 4,
  kArray = 8,
  kObject = 16,
  kNull = 32,
  kExpref = 64,
  // The two array-of masks look at the elements as well, while kArray accepts an array with any
  // content.
  kArrayNumber = 128,
  kArrayString = 256,
  // kExpref is left out, so a function that takes kAny can rely on a real value in the argument.
  kAny = kNumber | kString | kBoolean | kArray | kObject | kNull,
};

struct Signature {
  std::vector<unsigned> args;
  bool variadic = false;  // the last type repeats, at least once
};

using Impl = std::function<zarn::Result<json>(const Interpreter&, const std::vector<Arg>&)>;

struct Function {
  Signature sig;
  Impl fn;
};

std::string TypeName(const json& v) {
  // The library keeps signed, unsigned and floating numbers as separate kinds; they all share the
  // default name.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

bool AllOf(const json& a, bool (json::*pred)() const noexcept) {
  // An empty array passes for any predicate, so avg, sum, max and the like must cope with no
  // elements.
  return std::all_of(a.begin(), a.end(), [&](const json& x) { return (x.*pred)(); });
}

bool Matches(const Arg& a, unsigned types) {
  // Tested first, as an expression reference is matched by its own bit alone and its value is not
  // looked at.
  if (a.expref) return types & kExpref;
  const json& v = a.value;
  // The bits are independent and one match is enough: kArray | kString accepts either kind.
  if ((types & kNumber) && v.is_number()) return true;
  if ((types & kString) && v.is_string()) return true;
  if ((types & kBoolean) && v.is_boolean()) return true;
  if ((types & kArray) && v.is_array()) return true;
  if ((types & kObject) && v.is_object()) return true;
  if ((types & kNull) && v.is_null()) return true;
  if ((types & kArrayNumber) && v.is_array() && AllOf(v, &json::is_number)) return true;
  if ((types & kArrayString) && v.is_array() && AllOf(v, &json::is_string)) return true;
  return false;
}

zarn::Error TypeError(const std::string& fn, size_t i, const Arg& a) {
  return MakeError(ErrorKind::kInvalidType, "jmespath: invalid type for argument " + std::to_string(i + 1) + " of " +
                                                fn + "(): " + (a.expref ? "expref" : TypeName(a.value)));
}

int CompareSortKeys(const json& a, const json& b) {
  // Both sides are compared as doubles, so an integer 1 and a floating 1.0 are equal.
  double x = a.get<double>(), y = b.get<double>();
  return x < y ? -1 : x > y ? 1 : 0;
}

// Numbers, or texts; mixed or other kinds fail.
zarn::Result<std::vector<json>> SortKeys(const Interpreter& in, const std::string& fn, const json& array,
                                         const Node* expr) {
  // keys[i] belongs to array[i]; MinMax and SortBy use that index to get back to the element.
  std::vector<json> keys;
  keys.reserve(array.size());
  for (const json& e : array) {
    json k = e;
    // Without an expression the element is its own key.
    if (expr) {
      auto r = in.Visit(*expr, e);
      if (!r) return zarn::Fail(r.error());
      k = std::move(*r);
    }
    keys.push_back(std::move(k));
  }
  // Must come before keys[0] is read. An empty array is not an error.
  if (keys.empty()) return keys;
  // The first key sets the kind for all: keys 1 and "a" fail at "a" with the type "string". For
  // sort, max and min the signature has already ensured this, but keys computed by an expression
  // can be of any kind.
  bool numbers = keys[0].is_number();
  bool strings = keys[0].is_string();
  for (const json& k : keys) {
    if (!((numbers && k.is_number()) || (strings && k.is_string()))) {
      return zarn::Fail(MakeError(ErrorKind::kInvalidType, "jmespath: invalid type in " + fn + "(): " + TypeName(k)));
    }
  }
  return keys;
}

bool Less(const json& a, const json& b) {
  // Both keys must be of one kind, as SortKeys guarantees. Texts are ordered by their bytes, which
  // for UTF-8 is code point order.
  if (a.is_number()) return CompareSortKeys(a, b) < 0;
  return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
}

// Reverses by code point: the bytes of each code point stay in order, and
// a byte that is not UTF-8 becomes U+FFFD.
std::string ReverseString(const std::string& s) {
  std::vector<std::string_view> cps;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = zarn::text::DecodeRune(s, i, &cp);
    // The views point into s or at the constant replacement text, so s must stay unchanged until
    // out is built. For "aé" the pieces are one and two bytes long, and the result is the two
    // bytes of "é" followed by "a".
    cps.push_back(n == 0 ? zarn::text::kReplacementUTF8 : std::string_view(s).substr(i, n));
    i += n == 0 ? 1 : n;
  }
  std::string out;
  out.reserve(s.size());
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) out += *it;
  return out;
}

zarn::Result<json> MinMax(const Interpreter& in, const std::string& fn, const json& array, const Node* expr,
                          bool want_max) {
  auto keys = SortKeys(in, fn, array, expr);
  if (!keys) return zarn::Fail(keys.error());
  // The minimum or maximum of nothing is null and not an error.
  if (keys->empty()) return json(nullptr);
  size_t best = 0;
  for (size_t i = 1; i < keys->size(); ++i) {
    // Less is strict, so the first of several equal keys wins: for the keys 3, 5, 5 and want_max,
    // best moves to 1 and stays there.
    bool better = want_max ? Less((*keys)[best], (*keys)[i]) : Less((*keys)[i], (*keys)[best]);
    if (better) best = i;
  }
  // Returns the element and not its key, which matters for max_by and min_by.
  return array[best];
}

zarn::Result<json> SortBy(const Interpreter& in, const std::string& fn, const json& array, const Node* expr) {
  auto keys = SortKeys(in, fn, array, expr);
  if (!keys) return zarn::Fail(keys.error());
  // Sorts indexes, because the keys live in a list of their own. The stable sort keeps equal keys
  // in input order: the keys 2, 1, 2 give the order 1, 0, 2.
  std::vector<size_t> order(array.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Less((*keys)[a], (*keys)[b]); });
  json out = json::array();
  for (size_t i : order) out.push_back(array[i]);
  return out;
}

const std::map<std::string, Function>& Functions() {
  // Built once on first use and never freed, so it remains usable while other static objects are
  // being destroyed.
  static const auto* table = new std::map<std::string, Function>{
      {"abs",
       {{{kNumber}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& v = a[0].value;
          // Must come first: is_number_integer is also true for unsigned values, and those above
          // the int64 range would not survive the conversion below.
          if (v.is_number_unsigned()) return v;
          if (v.is_number_integer()) {
            int64_t i = v.get<int64_t>();
            // |INT64_MIN| is beyond int64: a double, as every number beyond int64 is.
            if (i == std::numeric_limits<int64_t>::min()) return json(-static_cast<double>(i));
            return json(std::llabs(i));
          }
          return json(std::fabs(v.get<double>()));
        }}},
      {"avg",
       {{{kArrayNumber}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& v = a[0].value;
          // Avoids dividing zero by zero.
          if (v.empty()) return json(nullptr);
          double sum = 0;
          for (const json& x : v) sum += x.get<double>();
          return json(sum / static_cast<double>(v.size()));
        }}},
      {"ceil",
       {{{kNumber}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& v = a[0].value;
          // Integers are returned as they are, since a trip through double would lose digits
          // beyond 2^53.
          if (v.is_number_integer()) return v;
          return json(std::ceil(v.get<double>()));
        }}},
      {"floor",
       {{{kNumber}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& v = a[0].value;
          if (v.is_number_integer()) return v;
          // Rounds towards minus infinity: -1.5 gives -2.
          return json(std::floor(v.get<double>()));
        }}},
      {"contains",
       {{{kArray | kString, kAny}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& subject = a[0].value;
          const json& search = a[1].value;
          if (subject.is_string()) {
            // A search value of another kind is simply not contained in a text; it is not a type
            // error.
            if (!search.is_string()) return json(false);
            return json(subject.get_ref<const std::string&>().find(search.get_ref<const std::string&>()) !=
                        std::string::npos);
          }
          // Compares whole JSON values, so arrays and objects are found by their content.
          return json(std::find(subject.begin(), subject.end(), search) != subject.end());
        }}},
      {"ends_with",
       {{{kString, kString}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const auto& s = a[0].value.get_ref<const std::string&>();
          const auto& suffix = a[1].value.get_ref<const std::string&>();
          // The size test comes first so that the subtraction cannot wrap around. For "abc" and
          // "bc" the comparison starts at 1 and covers two bytes.
          return json(s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0);
        }}},
      {"starts_with",
       {{{kString, kString}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const auto& s = a[0].value.get_ref<const std::string&>();
          const auto& prefix = a[1].value.get_ref<const std::string&>();
          // compare cuts the range at the end of s, so a text shorter than the prefix compares as
          // different and does not throw.
          return json(s.compare(0, prefix.size(), prefix) == 0 && s.size() >= prefix.size());
        }}},
      {"join",
       {{{kString, kArrayString}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          std::string out;
          // A flag is needed because out may still be empty after the first element: joining ""
          // and "a" with "-" gives "-a".
          bool first = true;
          for (const json& x : a[1].value) {
            if (!first) out += a[0].value.get_ref<const std::string&>();
            out += x.get_ref<const std::string&>();
            first = false;
          }
          return json(out);
        }}},
      {"keys",
       {{{kObject}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          json out = json::array();
          // The library's default object keeps its keys sorted, so the names come out in that
          // order and not as written. values walks the object the same way, so equal positions in
          // both results belong together.
          for (auto& [k, _] : a[0].value.items()) out.push_back(k);
          return out;
        }}},
      {"values",
       {{{kObject}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          json out = json::array();
          for (auto& [_, v] : a[0].value.items()) out.push_back(v);
          return out;
        }}},
      {"length",
       {{{kString | kArray | kObject}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& v = a[0].value;
          // Texts need their own branch, because size() of a JSON string is 1 whatever its length.
          if (v.is_string()) return json(zarn::text::RuneCount(v.get_ref<const std::string&>()));
          return json(v.size());
        }}},
      {"map",
       {{{kExpref, kArray}},
        [](const Interpreter& in, const std::vector<Arg>& a) -> zarn::Result<json> {
          json out = json::array();
          for (const json& e : a[1].value) {
            // The first failing element ends the call with its error. A null result is kept, so
            // the output has as many elements as the input.
            auto r = in.Visit(*a[0].expref, e);
            if (!r) return r;
            out.push_back(std::move(*r));
          }
          return out;
        }}},
      {"max",
       {{{kArrayNumber | kArrayString}},
        [](const Interpreter& in, const std::vector<Arg>& a) { return MinMax(in, "max", a[0].value, nullptr, true); }}},
      {"min",
       {{{kArrayNumber | kArrayString}},
        [](const Interpreter& in, const std::vector<Arg>& a) { return MinMax(in, "min", a[0].value, nullptr, false); }}},
      {"max_by",
       {{{kArray, kExpref}},
        [](const Interpreter& in, const std::vector<Arg>& a) {
          return MinMax(in, "max_by", a[0].value, a[1].expref, true);
        }}},
      {"min_by",
       {{{kArray, kExpref}},
        [](const Interpreter& in, const std::vector<Arg>& a) {
          return MinMax(in, "min_by", a[0].value, a[1].expref, false);
        }}},
      {"merge",
       {{{kObject}, true},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          json out = json::object();
          for (const Arg& x : a) {
            // Later arguments win: {"a":1} and {"a":2} merge to {"a":2}.
            for (auto& [k, v] : x.value.items()) out[k] = v;
          }
          return out;
        }}},
      {"not_null",
       {{{kAny}, true},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          for (const Arg& x : a) {
            // Takes the first value that is not null. The arguments are already evaluated at this
            // point, so those after it have been computed as well.
            if (!x.value.is_null()) return x.value;
          }
          return json(nullptr);
        }}},
      {"reverse",
       {{{kString | kArray}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& v = a[0].value;
          if (v.is_string()) return json(ReverseString(v.get<std::string>()));
          json out = json::array();
          for (auto it = v.rbegin(); it != v.rend(); ++it) out.push_back(*it);
          return out;
        }}},
      {"sort",
       {{{kArrayNumber | kArrayString}},
        [](const Interpreter& in, const std::vector<Arg>& a) { return SortBy(in, "sort", a[0].value, nullptr); }}},
      {"sort_by",
       {{{kArray, kExpref}},
        [](const Interpreter& in, const std::vector<Arg>& a) { return SortBy(in, "sort_by", a[0].value, a[1].expref); }}},
      {"sum",
       {{{kArrayNumber}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& v = a[0].value;
          // Exact while every term and every partial sum fits an int64; a
          // double otherwise, as a number beyond int64 is one.
          int64_t exact = 0;
          bool fits = true;
          for (const json& x : v) {
            // The order of the tests matters: get<int64_t> in the last one is reached only for
            // values that fit. Adding 1 to INT64_MAX overflows there and leads to the double path.
            if (!x.is_number_integer() || (x.is_number_unsigned() && x.get<uint64_t>() > INT64_MAX) ||
                __builtin_add_overflow(exact, x.get<int64_t>(), &exact)) {
              fits = false;
              break;
            }
          }
          // An empty array gives the integer 0, and 1 with 2 gives the integer 3.
          if (fits) return json(exact);
          // Starts over from the first element, as exact may hold a partial or wrapped sum. 1 and
          // 2.5 give 3.5.
          double s = 0;
          for (const json& x : v) s += x.get<double>();
          return json(s);
        }}},
      {"to_array",
       {{{kAny}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          if (a[0].value.is_array()) return a[0].value;
          // Other values become the single element, null included, which gives [null].
          return json::array({a[0].value});
        }}},
      {"to_string",
       {{{kAny}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          // Returned unchanged; written as JSON it would gain quotes and escapes.
          if (a[0].value.is_string()) return a[0].value;
          return json(zarn::jsonx::Write(a[0].value, {0, false, false}));
        }}},
      {"to_number",
       {{{kAny}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> {
          const json& v = a[0].value;
          if (v.is_number()) return v;
          if (!v.is_string()) return json(nullptr);
          auto parsed = zarn::jsonx::Parse(v.get<std::string>());
          // Text that does not parse, or parses to something else such as "true", gives null and
          // not an error.
          if (!parsed || !parsed->is_number()) return json(nullptr);
          return *parsed;
        }}},
      {"type",
       {{{kAny}},
        [](const Interpreter&, const std::vector<Arg>& a) -> zarn::Result<json> { return json(TypeName(a[0].value)); }}},
  };
  return *table;
}

}  // namespace

zarn::Result<json> CallFunction(const Interpreter& in, const std::string& name, const std::vector<Arg>& args) {
  const auto& table = Functions();
  auto it = table.find(name);
  if (it == table.end()) {
    return zarn::Fail(MakeError(ErrorKind::kUnknownFunction, "jmespath: unknown function: " + name + "()"));
  }
  const Signature& sig = it->second.sig;
  size_t want = sig.args.size();
  // In a variadic signature the listed types are the minimum; otherwise the count must match
  // exactly.
  bool arity_ok = sig.variadic ? args.size() >= want : args.size() == want;
  if (!arity_ok) {
    return zarn::Fail(MakeError(ErrorKind::kInvalidArity, "jmespath: invalid arity for " + name + "(): expected " +
                                                              std::string(sig.variadic ? "at least " : "") +
                                                              std::to_string(want) + ", got " +
                                                              std::to_string(args.size())));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments past the end of the list use its last type: in merge with three objects, i = 2 is
    // checked against entry 0. Each signature in the table must list at least one type, or want -
    // 1 would wrap.
    unsigned types = sig.args[std::min(i, want - 1)];
    if (!Matches(args[i], types)) return zarn::Fail(TypeError(name, i, args[i]));
  }
  return it->second.fn(in, args);
}

}  // namespace halvex::jmespath::internal
