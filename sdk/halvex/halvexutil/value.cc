// Deep copy, path reads and writes, answer lookup and the masked logging
// copies.
#include <cctype>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "sdk/halvex/halvexutil/halvexutil.h"
#include "sdk/internal/jmespath/jmespath.h"

namespace halvex::halvexutil {

using shape::Any;
using shape::Kind;
using json = nlohmann::json;

// ---- CopyOf

void rcopy(Any dst, Any src) {
  // Both sides must have the same shape, because the operations of src.shape are applied to both
  // pointers. dst should be freshly made: an absent source returns early and leaves dst as it is
  // instead of clearing it.
  if (!src || !dst) return;
  const shape::Shape& s = *src.shape;
  switch (s.kind) {
    case Kind::kStream:
      s.assign(dst.ptr, src.ptr);  // the very same stream
      return;
    case Kind::kRef:
      // The copy gets a target of its own through make, which has to come before target is asked
      // for. Recursing into that target keeps later changes to the copy away from the source.
      if (!s.present(src.ptr)) return;
      s.make(dst.ptr);
      rcopy(Any{s.target(dst.ptr), &s.elem()}, Any{s.target(src.ptr), &s.elem()});
      return;
    case Kind::kRecord:
      for (const shape::Field& f : s.fields) {
        // Private fields keep whatever value the new record was made with.
        if (!f.Public()) continue;
        rcopy(Any{f.get(dst.ptr), &f.shape()}, Any{f.get(src.ptr), &f.shape()});
      }
      return;
    case Kind::kList: {
      // Absent and empty are kept apart: an absent list leaves dst absent, while an empty one goes
      // on to resize with n = 0 and ends up present without elements.
      if (s.IsAbsent(src.ptr)) return;
      size_t n = s.len(src.ptr);
      // The elements must exist before at can hand out places to copy into.
      s.resize(dst.ptr, n, s.cap(src.ptr));
      for (size_t i = 0; i < n; ++i) rcopy(Any{s.at(dst.ptr, i), &s.elem()}, Any{s.at(src.ptr, i), &s.elem()});
      return;
    }
    case Kind::kMap: {
      if (s.IsAbsent(src.ptr)) return;
      // Done before the loop so that an empty source map still gives a present map, not an absent
      // one.
      if (s.nullable) s.make(dst.ptr);
      for (const std::string& k : s.keys(src.ptr)) {
        rcopy(Any{s.entry(dst.ptr, k), &s.elem()}, Any{s.entry(src.ptr, k), &s.elem()});
      }
      return;
    }
    default:
      // Time values, byte lists, texts, numbers, booleans, raw values.
      s.assign(dst.ptr, src.ptr);
      return;
  }
}

// Allocates a value of the same shape and fills it with rcopy. The returned pointer owns the copy;
// an empty src gives a null pointer.
std::shared_ptr<void> CopyOf(Any src) {
  if (!src) return nullptr;
  std::shared_ptr<void> out = src.shape->make_new();
  rcopy(Any{out.get(), src.shape}, src);
  return out;
}

// ---- ValuesAtPath

json SearchValue(Any v) {
  // Turns a shaped value into plain JSON that a path search can run on. Empty references, absent
  // lists and maps, and kinds without a JSON form such as streams become null.
  v = shape::Deref(v);
  if (!v) return nullptr;
  const shape::Shape& s = *v.shape;
  switch (s.kind) {
    case Kind::kRecord: {
      json out = json::object();
      for (const shape::Field& f : s.fields) {
        // Unset public fields are entered as null instead of being left out; ValuesAtPath later
        // turns a null result into no values.
        if (f.Public()) out[std::string(f.name)] = SearchValue(Any{f.get(v.ptr), &f.shape()});
      }
      return out;
    }
    case Kind::kList:
    case Kind::kBytes: {
      if (s.IsAbsent(v.ptr)) return nullptr;
      json out = json::array();
      for (size_t i = 0, n = s.len(v.ptr); i < n; ++i) out.push_back(SearchValue(Any{s.at(v.ptr, i), &s.elem()}));
      return out;
    }
    case Kind::kMap: {
      if (s.IsAbsent(v.ptr)) return nullptr;
      json out = json::object();
      for (const std::string& k : s.keys(v.ptr)) out[k] = SearchValue(Any{s.entry(v.ptr, k), &s.elem()});
      return out;
    }
    case Kind::kString:
      return s.get_string(v.ptr);
    case Kind::kBool:
      return s.get_bool(v.ptr);
    case Kind::kInt:
      return s.get_int(v.ptr);
    case Kind::kUint:
      return s.get_uint(v.ptr);
    case Kind::kFloat:
      return s.get_float(v.ptr);
    case Kind::kTime:
      return zarn::gofmt::RFC3339Nano(s.get_time(v.ptr));
    case Kind::kAny:
      return *s.json(v.ptr);
    default:
      return nullptr;
  }
}

// Flattens the search result into a list: null, an empty object and an empty array give no values,
// an array gives its elements, and anything else gives one value. A path that finds nothing is
// therefore a success with an empty list, and an error means that the search itself failed.
zarn::Result<std::vector<json>> ValuesAtPath(const json& value, std::string_view path) {
  auto result = jmespath::Search(path, value);
  if (!result) return zarn::Fail(result.error());
  std::vector<json> out;
  if (result->is_null()) return out;
  if (result->is_object() && result->empty()) return out;
  if (result->is_array()) {
    for (auto& e : *result) out.push_back(std::move(e));
    return out;
  }
  out.push_back(std::move(*result));
  return out;
}

zarn::Result<std::vector<json>> ValuesAtPath(Any value, std::string_view path) {
  // A raw JSON value is searched in place, without building a converted copy first.
  if (value && value.shape->kind == Kind::kAny) return ValuesAtPath(*value.shape->json(value.ptr), path);
  return ValuesAtPath(SearchValue(value), path);
}

// ---- SetValueAtPath

namespace {

// Gives at least one part, which lets callers read element 0 unchecked: an empty text gives one
// empty part, and a..b split at the dot gives a, an empty part and b. sep must not be empty, or
// start would not advance and the loop would not end.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + sep.size();
  }
  return out;
}

// "(.+)\[(-?\d+)?\]$": the name, and either an index or the every-element mark.
struct Component {
  std::string name;
  bool bracket = false;
  bool every = false;
  // Holds a meaning just when bracket is set and every is not; negative values count from the end
  // of the list.
  int64_t index = 0;
};

// Splits a component such as Tags[-1]: open is 4 and the size is 8, so inner takes 8 - 4 - 2 = 2
// characters, -1, and the name is Tags. Text that does not fit the form is returned whole as the
// name with bracket unset.
Component SplitBracket(const std::string& c) {
  Component out{c};
  if (c.size() < 3 || c.back() != ']') return out;
  size_t open = c.rfind('[');
  if (open == std::string::npos || open == 0) return out;
  std::string inner = c.substr(open + 1, c.size() - open - 2);
  int64_t index = 0;
  if (!inner.empty()) {
    const auto parsed = zarn::ParseDigitsInt64(inner);
    if (!parsed) return out;  // not a number, or beyond 64 bits: no index
    index = *parsed;
  }
  out.name = c.substr(0, open);
  out.bracket = true;
  out.every = inner.empty();
  out.index = index;
  return out;
}

// Follows one reference; an empty reference gives nothing.
Any Follow(Any v) { return shape::Deref(v); }

// Finds the places a path leads to. The results point into value, so writing through them changes
// it, and value must outlive them. The walk keeps a set of current places and replaces it at each
// component, so a wildcard or an empty bracket can widen it and a failed match narrows it.
std::vector<Any> rValuesAtPath(Any value, const std::string& path, bool create, bool case_insensitive,
                               bool nil_term) {
  std::vector<std::string> alternatives = Split(path, "||");
  if (alternatives.size() > 1) {
    // The first alternative that finds a place wins and the rest are not tried. With create set,
    // an alternative that finds nothing may still have filled in references on its way.
    for (const std::string& alt : alternatives) {
      auto found = rValuesAtPath(value, alt, create, case_insensitive, nil_term);
      if (!found.empty()) return found;
    }
    return {};
  }
  std::vector<Any> values;
  if (Any start = Follow(value)) values.push_back(start);
  std::vector<std::string> components = Split(path, ".");
  for (size_t ci = 0; ci < components.size() && !values.empty(); ++ci) {
    // Trimming allows blanks around the separators, as in Missing || Name.
    std::string c(zarn::TrimSpace(components[ci]));
    if (c.empty()) return {};
    Component comp = SplitBracket(c);
    bool last = ci + 1 == components.size();
    std::vector<Any> next;
    for (Any v : values) {
      if (v.shape->kind != Kind::kRecord) continue;
      if (comp.name == "*") {
        for (const shape::Field& f : v.shape->fields) {
          if (!f.Public()) continue;
          // The wildcard takes public fields and passes over empty references; it does not create
          // them, even with create set.
          if (Any t = Follow(Any{f.get(v.ptr), &f.shape()})) next.push_back(t);
        }
        continue;
      }
      const shape::Field* match = nullptr;
      int matches = 0;
      for (const shape::Field& f : v.shape->fields) {
        if (f.name == comp.name || (case_insensitive && zarn::EqualFoldASCII(f.name, comp.name))) {
          match = &f;
          ++matches;
        }
      }
      // A name must pick exactly one field. When case is ignored, fields Name and name both match,
      // and this record then adds nothing.
      if (matches != 1) continue;
      Any field{match->get(v.ptr), &match->shape()};
      // Clearing has to act on the reference itself, so this comes before Follow, which would lead
      // on to the target. The field goes back as an empty reference, and SetValueAtPath skips it
      // because the work is done.
      if (nil_term && last && field.shape->kind == Kind::kRef) {
        if (field.shape->present(field.ptr)) field.shape->reset(field.ptr);
        return {field};
      }
      if (field.shape->kind == Kind::kRef) {
        // Filling the empty reference lets the walk go on through it; without create, Follow gives
        // nothing and the field is dropped.
        if (create && !field.shape->present(field.ptr)) field.shape->make(field.ptr);
        field = Follow(field);
        if (!field) continue;
      }
      next.push_back(field);
    }
    if (comp.bracket) {
      std::vector<Any> items;
      for (Any v : next) {
        v = Follow(v);
        // Brackets select from existing lists and do not create or grow them.
        if (!v || v.shape->kind != Kind::kList || v.shape->IsAbsent(v.ptr)) continue;
        int64_t len = static_cast<int64_t>(v.shape->len(v.ptr));
        if (comp.every) {
          for (int64_t i = 0; i < len; ++i) {
            if (Any e = Follow(Any{v.shape->at(v.ptr, static_cast<size_t>(i)), &v.shape->elem()})) items.push_back(e);
          }
          continue;
        }
        // With two elements, -1 becomes 1, the last one, while -3 becomes -1 and is rejected by
        // the range check.
        int64_t i = comp.index < 0 ? len + comp.index : comp.index;
        if (i < 0 || i >= len) continue;
        if (Any e = Follow(Any{v.shape->at(v.ptr, static_cast<size_t>(i)), &v.shape->elem()})) items.push_back(e);
      }
      next = std::move(items);
    }
    values = std::move(next);
  }
  return values;
}

void setValue(Any place, Any new_value) {
  if (place.shape->kind == Kind::kRef) {
    place = Follow(place);
    if (!place) return;
  }
  if (!new_value) {
    place.shape->reset(place.ptr);
    return;
  }
  // Unwraps one reference when the shapes differ, so that a reference to a text can fill a plain
  // text place. An empty reference clears the place like an empty new_value does.
  if (new_value.shape->kind == Kind::kRef && new_value.shape != place.shape) {
    Any target = Follow(new_value);
    if (!target) {
      place.shape->reset(place.ptr);
      return;
    }
    new_value = target;
  }
  // A value of another type does not fit the place and is not written.
  if (new_value.shape == place.shape) place.shape->assign(place.ptr, new_value.ptr);
}

// Writes a JSON value where its type suits the place. A mismatch is passed over without an error,
// and records, lists, maps and the other kinds not listed change only on null, which resets them.
void setJSON(Any place, const json& v) {
  if (place.shape->kind == Kind::kRef) {
    place = Follow(place);
    if (!place) return;
  }
  const shape::Shape& s = *place.shape;
  if (v.is_null()) {
    s.reset(place.ptr);
    return;
  }
  switch (s.kind) {
    case Kind::kString:
      if (v.is_string()) s.set_string(place.ptr, v.get<std::string>());
      return;
    case Kind::kInt:
      // Fractions are not truncated: 1.5, and 1.0 too, leave an integer place as it was.
      if (v.is_number_integer()) s.set_int(place.ptr, v.get<int64_t>());
      return;
    case Kind::kUint:
      if (v.is_number_unsigned()) s.set_uint(place.ptr, v.get<uint64_t>());
      return;
    case Kind::kFloat:
      // Integers are accepted here as well, so 3 is stored as 3.0.
      if (v.is_number()) s.set_float(place.ptr, v.get<double>());
      return;
    case Kind::kBool:
      if (v.is_boolean()) s.set_bool(place.ptr, v.get<bool>());
      return;
    case Kind::kAny:
      *s.json(place.ptr) = v;
      return;
    default:
      return;
  }
}

}  // namespace

void SetValueAtPath(Any value, std::string_view path, Any new_value) {
  // An empty new_value asks for clearing and is passed on as nil_term. Missing references on the
  // path are created, and field names match without regard to ASCII case.
  for (Any place : rValuesAtPath(value, std::string(path), true, true, !new_value)) {
    if (place.shape->kind == Kind::kRef && !place.shape->present(place.ptr)) continue;
    setValue(place, new_value);
  }
}

void SetValueAtPath(Any value, std::string_view path, const json& new_value) {
  for (Any place : rValuesAtPath(value, std::string(path), true, true, new_value.is_null())) {
    if (place.shape->kind == Kind::kRef && !place.shape->present(place.ptr)) continue;
    setJSON(place, new_value);
  }
}

// ---- ObtainSdkValue

zarn::Result<json> ObtainSdkValue(const std::string& path, const json& obj) {
  // Walks obj one dotted key at a time through a pointer, copying just the value returned. Missing
  // keys and out-of-range indexes give a successful null; the one failure is a non-numeric key on
  // a list. Reaching a scalar early ends the walk with that scalar, so ResponseMetadata.Error.Code
  // on a ResponseMetadata that holds a text gives the text.
  std::vector<std::string> keys = Split(path, ".");
  const json* cur = &obj;
  for (size_t p = 0; p < keys.size(); ++p) {
    const std::string& key = keys[p];
    if (cur->is_object()) {
      auto it = cur->find(key);
      if (it == cur->end() || it->is_null()) return json(nullptr);
      cur = &*it;
    } else if (cur->is_array()) {
      int64_t index = 0;
      bool numeric = !key.empty();
      for (size_t i = 0; i < key.size(); ++i) {
        if (!(std::isdigit(static_cast<unsigned char>(key[i])) || (i == 0 && key[i] == '-' && key.size() > 1))) {
          numeric = false;
        }
      }
      if (numeric) {
        try {
          // stoll throws when the digits do not fit 64 bits, and that is reported like a key that
          // is not a number.
          index = std::stoll(key);
        } catch (...) {
          numeric = false;
        }
      }
      if (!numeric) {
        return zarn::Fail("keyPattern " + path + " index " + std::to_string(p) + " must number");
      }
      // A negative index is accepted as a number but gives null; it does not count from the end as
      // it does in SetValueAtPath.
      if (index < 0 || index >= static_cast<int64_t>(cur->size())) return json(nullptr);
      cur = &(*cur)[static_cast<size_t>(index)];
    } else {
      // A text, number or boolean stays what it is.
      return *cur;
    }
  }
  return *cur;
}

// ---- Logging copies

namespace {

// Matches a case-sensitive part of the name: Secret is found in MySecretKey but not in secret.
bool HoldsSensitive(const std::string& name, const std::vector<std::string>& sensitive) {
  for (const std::string& k : sensitive) {
    if (name.find(k) != std::string::npos) return true;
  }
  return false;
}

json MaskList(const json& list, const std::vector<std::string>& sensitive);

json MaskObject(const json& obj, const std::vector<std::string>& sensitive) {
  json out = json::object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // The name is checked before the type, so an object or list under a sensitive name is replaced
    // whole, not masked inside.
    if (HoldsSensitive(it.key(), sensitive)) {
      out[it.key()] = kMask;
    } else if (it->is_object()) {
      out[it.key()] = MaskObject(*it, sensitive);
    } else if (it->is_array()) {
      out[it.key()] = MaskList(*it, sensitive);
    } else {
      out[it.key()] = *it;
    }
  }
  return out;
}

json MaskList(const json& list, const std::vector<std::string>& sensitive) {
  json out = json::array();
  for (const json& e : list) {
    if (e.is_object()) {
      out.push_back(MaskObject(e, sensitive));
    } else if (e.is_array()) {
      out.push_back(MaskList(e, sensitive));
    } else {
      // Bare elements have no name to check and are copied unchanged.
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace

// Splits a query-style text into an object for logging, masking by name. No value at all means
// that logging is off, which callers can tell apart from an empty object.
std::optional<json> ParameterToMap(const std::string& encoded, const std::vector<std::string>& sensitive,
                                   bool enabled) {
  if (!enabled) return std::nullopt;
  json out = json::object();
  for (const std::string& part : Split(encoded, "&")) {
    std::vector<std::string> kv = Split(part, "=");
    const std::string& name = kv[0];
    if (name == "Action" || name == "Version") continue;
    std::string value = kv.size() > 1 ? kv[1] : "";
    // Assignment lets a repeated name keep its last value. The cast to std::string gives both
    // branches one type.
    out[name] = HoldsSensitive(name, sensitive) ? std::string(kMask) : value;
  }
  return out;
}

std::optional<json> BodyToMap(const json& obj, const std::vector<std::string>& sensitive, bool enabled) {
  if (!enabled) return std::nullopt;
  if (!obj.is_object()) return json::object();
  return MaskObject(obj, sensitive);
}

}  // namespace halvex::halvexutil
