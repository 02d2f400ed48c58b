// Package shape: a run-time description of the SDK's request and answer
// types, built once per C++ type from the record field tables
// (ZARN_RECORD), so that generic helpers can walk, read, write, copy and
// print any record without knowing its type: references (std::optional,
// std::shared_ptr), records, lists (std::vector; std::optional<std::vector>
// when an absent list differs from an empty one), maps with text keys, time
// values, byte lists, streams, texts, numbers, booleans and raw JSON values.
//
// Protocol tags ("locationName", "type", "flattened", "timestampFormat",
// "sensitive", ...) are attached per field name with HALVEX_TAGS beside the
// record's ZARN_RECORD:
//
//   HALVEX_TAGS(TagInput, {"Tags", R"(type:"list" locationName:"Tag")"});
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/reflect/record.h"
#include "sdk/internal/nethttp/io.h"

namespace halvex::shape {

enum class Kind { kInvalid, kRef, kRecord, kList, kMap, kTime, kBytes, kStream, kString, kBool, kInt, kUint, kFloat, kAny };

using TimePoint = std::chrono::system_clock::time_point;
using Bytes = std::vector<uint8_t>;

struct Shape;
using ShapeFn = const Shape& (*)();

struct FieldTag {
  std::string_view field;
  std::string_view tags;  // key:"value" pairs separated by blanks
};

struct Field {
  std::string_view name;  // the record's own field name
  std::string_view key;   // JSON key ("" when none)
  unsigned flags = 0;     // reflect::FieldFlag
  std::string_view tags;
  ShapeFn shape = nullptr;
  size_t offset = 0;  // of the member within its record

  // The field's member within the record at `rec`.
  void* get(void* rec) const { return static_cast<char*>(rec) + offset; }

  // Public when lower-casing the first character changes it.
  bool Public() const;
  // The value of one tag ("" when absent).
  std::string Tag(std::string_view name) const;
  const std::string_view JSONName() const { return key.empty() ? name : key; }
};

struct Shape {
  Kind kind = Kind::kInvalid;
  std::string type_name;  // as %T shows it: "string", "int64", "TagInput", "*string"
  int bits = 0;           // width of numbers
  ShapeFn elem = nullptr; // referenced type, list element, map value
  bool nullable = false;  // a list or map that may be absent
  std::vector<Field> fields;

  std::shared_ptr<void> (*make_new)() = nullptr;  // a new empty value of the type
  void (*reset)(void*) = nullptr;               // the empty value of the type
  void (*assign)(void*, const void*) = nullptr; // whole-value copy

  // References; also absent lists and maps (present/make).
  bool (*present)(const void*) = nullptr;
  void* (*target)(void*) = nullptr;
  void (*make)(void*) = nullptr;  // present with a new empty value

  // Lists and maps.
  size_t (*len)(const void*) = nullptr;
  size_t (*cap)(const void*) = nullptr;
  void* (*at)(void*, size_t) = nullptr;
  void (*resize)(void*, size_t, size_t) = nullptr;  // length, capacity
  std::vector<std::string> (*keys)(const void*) = nullptr;
  void* (*entry)(void*, const std::string&) = nullptr;  // inserts when missing

  // Scalars.
  std::string (*get_string)(const void*) = nullptr;  // texts and byte lists
  void (*set_string)(void*, const std::string&) = nullptr;
  int64_t (*get_int)(const void*) = nullptr;
  void (*set_int)(void*, int64_t) = nullptr;
  void (*set_uint)(void*, uint64_t) = nullptr;
  void (*set_float)(void*, double) = nullptr;
  void (*set_bool)(void*, bool) = nullptr;
  uint64_t (*get_uint)(const void*) = nullptr;
  double (*get_float)(const void*) = nullptr;
  bool (*get_bool)(const void*) = nullptr;
  TimePoint (*get_time)(const void*) = nullptr;
  const void* (*stream_id)(const void*) = nullptr;  // the stream object's address
  nlohmann::json* (*json)(void*) = nullptr;         // raw JSON values

  bool IsAbsent(const void* p) const { return nullable && !present(p); }
};

// One value of a described type: where it lives and what it is.
struct Any {
  void* ptr = nullptr;
  const Shape* shape = nullptr;
  explicit operator bool() const { return ptr && shape; }
};

template <class T>
const Shape& ShapeOf();

template <class T>
Any Of(T& v) {
  return Any{const_cast<std::remove_const_t<T>*>(&v), &ShapeOf<std::remove_const_t<T>>()};
}

// The tags of a record's fields; records without HALVEX_TAGS have none.
#define HALVEX_TAGS(Type, ...)                                                       \
  [[maybe_unused]] inline std::pair<const ::halvex::shape::FieldTag*, size_t> HalvexRecordTags(const Type*) { \
    static const ::halvex::shape::FieldTag tags[] = {__VA_ARGS__};                   \
    return {tags, sizeof(tags) / sizeof(tags[0])};                                   \
  }

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};

// std::optional of a list or map: a list or map that may be absent.
template <class T>
struct IsOptionalContainer : std::false_type {};
template <class T>
struct IsOptionalContainer<std::optional<T>> : std::bool_constant<IsVector<T>::value || IsMap<T>::value> {};

template <class T>
struct RefTarget {};
template <class T>
struct RefTarget<std::optional<T>> {
  using type = T;
};
template <class T>
struct RefTarget<std::shared_ptr<T>> {
  using type = T;
};

template <class T>
struct IsStream : std::false_type {};
template <class T>
struct IsStream<std::shared_ptr<T>> : std::bool_constant<std::is_base_of_v<nethttp::Reader, T>> {};

template <class T>
concept HasTags = requires(const T* p) { HalvexRecordTags(p); };

template <class T>
using FieldTableOf = decltype(ZarnRecordFields(static_cast<const T*>(nullptr)));

std::string_view TagsFor(const FieldTag* tags, size_t n, std::string_view field);

// Adds the field whose member sits at `member` within `rec` (an object of
// the record, which gives the member's offset): code every record shares.
void AddField(std::vector<Field>& out, const zarn::reflect::FieldInfo& def, const FieldTag* tags, size_t ntags,
              ShapeFn shape, const void* rec, const void* member);

// Appends the fields of record T, measured on `rec`, an object of T.
template <class T, size_t... I>
void RecordFields(std::vector<Field>& out, const T& rec, std::index_sequence<I...>) {
  [[maybe_unused]] const auto& defs = ZarnRecordTable(static_cast<const T*>(nullptr));
  const FieldTag* tags = nullptr;
  size_t ntags = 0;
  if constexpr (HasTags<T>) std::tie(tags, ntags) = HalvexRecordTags(static_cast<const T*>(nullptr));
  out.reserve(sizeof...(I));
  (AddField(out, zarn::reflect::Field<I>(defs), tags, ntags,
            &ShapeOf<typename zarn::reflect::FieldAt<I, FieldTableOf<T>>::member_type>, &rec,
            &(rec.*(zarn::reflect::Field<I>(defs).member))),
   ...);
}

template <class T>
void AddRecordFields(std::vector<Field>& out, const void* rec) {
  RecordFields(out, *static_cast<const T*>(rec),
               std::make_index_sequence<zarn::reflect::kFieldCount<FieldTableOf<T>>>{});
}

// The parts of a record's shape that do not depend on its type: code every
// record shares. Member offsets are read off one new object of the record.
void FillRecord(Shape& s, std::string_view name, void (*add_fields)(std::vector<Field>&, const void*));

// A new shape that `fill` completes; the shape's construction is compiled
// once here, not once per type.
Shape* NewShape(void (*fill)(Shape&));

std::string IntTypeName(bool is_signed, int bits);

// A shared pointer that deletes `p` with `del`: one kind of control block
// for every type, where std::make_shared would compile one per type.
std::shared_ptr<void> Own(void* p, void (*del)(void*));

template <class T>
void Delete(void* p) {
  delete static_cast<T*>(p);
}

template <class T>
std::shared_ptr<void> MakeNew() {
  return Own(new T(), &Delete<T>);
}

// Whole-value copies of records, optionals and lists go through the shapes
// of what they hold, so that no record's copy assignment (nor that of each
// list and optional of it) is compiled: a record copies field by field,
// which is its copy assignment as long as every member is in its field
// table.
void AssignRecord(const Shape& s, void* dst, const void* src);

template <class T>
void AssignRecordOf(void* dst, const void* src) {
  AssignRecord(ShapeOf<T>(), dst, src);
}

template <class T>
void AssignOptional(void* dst, const void* src) {
  auto& d = *static_cast<T*>(dst);
  const auto& s = *static_cast<const T*>(src);
  if (!s) {
    d.reset();
    return;
  }
  if (!d) d.emplace();
  ShapeOf<typename T::value_type>().assign(&*d, &*s);
}

template <class T>
void AssignList(void* dst, const void* src) {
  auto& d = *static_cast<T*>(dst);
  const auto& s = *static_cast<const T*>(src);
  if (&d == &s) return;
  d.resize(s.size());
  const Shape& elem = ShapeOf<typename T::value_type>();
  for (size_t i = 0; i < s.size(); ++i) elem.assign(&d[i], &s[i]);
}

template <class T>
void AssignValue(void* dst, const void* src) {
  *static_cast<T*>(dst) = *static_cast<const T*>(src);
}

template <class T>
constexpr auto AssignOf() {
  if constexpr (zarn::reflect::IsRecord<T>) {
    return &AssignRecordOf<T>;
  } else if constexpr (IsOptional<T>::value) {
    return &AssignOptional<T>;
  } else if constexpr (IsVector<T>::value && !std::is_same_v<T, Bytes>) {
    return &AssignList<T>;
  } else {
    return &AssignValue<T>;
  }
}

// Describes type T in `s`, a new shape.
template <class T>
void Fill(Shape& s) {
  s.make_new = &MakeNew<T>;
  // The empty value is copied from a new one: no code of each type's own
  // beyond its construction and copy, which make_new and assign have.
  s.reset = [](void* p) {
    const Shape& self = ShapeOf<T>();
    self.assign(p, self.make_new().get());
  };
  s.assign = AssignOf<T>();
  if constexpr (IsOptionalContainer<T>::value) {
    // An absent-able list or map: the list or map itself, with presence.
    using U = typename T::value_type;
    auto make_new = s.make_new;
    auto reset = s.reset;
    auto assign = s.assign;
    Shape& inner = s;
    Fill<U>(inner);
    inner.make_new = make_new;
    inner.reset = reset;
    inner.assign = assign;
    inner.nullable = true;
    inner.type_name = ShapeOf<U>().type_name;
    inner.present = [](const void* p) { return static_cast<const T*>(p)->has_value(); };
    inner.make = [](void* p) { static_cast<T*>(p)->emplace(); };
    // Element access goes through the list or map inside.
    inner.len = [](const void* p) { return static_cast<const T*>(p)->has_value() ? ShapeOf<U>().len(&**static_cast<const T*>(p)) : size_t{0}; };
    inner.cap = [](const void* p) { return static_cast<const T*>(p)->has_value() ? ShapeOf<U>().cap(&**static_cast<const T*>(p)) : size_t{0}; };
    inner.at = [](void* p, size_t i) { return ShapeOf<U>().at(&**static_cast<T*>(p), i); };
    inner.resize = [](void* p, size_t n, size_t c) {
      auto& o = *static_cast<T*>(p);
      if (!o) o.emplace();
      ShapeOf<U>().resize(&*o, n, c);
    };
    inner.keys = [](const void* p) {
      const auto& o = *static_cast<const T*>(p);
      return o ? ShapeOf<U>().keys(&*o) : std::vector<std::string>{};
    };
    inner.entry = [](void* p, const std::string& k) {
      auto& o = *static_cast<T*>(p);
      if (!o) o.emplace();
      return ShapeOf<U>().entry(&*o, k);
    };
    inner.get_string = nullptr;
    if constexpr (std::is_same_v<U, Bytes>) {
      inner.get_string = [](const void* p) {
        const auto& o = *static_cast<const T*>(p);
        return o ? std::string(o->begin(), o->end()) : std::string();
      };
    }
  } else if constexpr (IsStream<T>::value) {
    s.kind = Kind::kStream;
    s.type_name = "stream";
    s.present = [](const void* p) { return static_cast<bool>(*static_cast<const T*>(p)); };
    s.stream_id = [](const void* p) -> const void* { return static_cast<const T*>(p)->get(); };
  } else if constexpr (IsOptional<T>::value || IsShared<T>::value) {
    using U = typename RefTarget<T>::type;
    s.kind = Kind::kRef;
    s.elem = &ShapeOf<U>;
    s.type_name = "*" + ShapeOf<U>().type_name;
    s.present = [](const void* p) { return static_cast<bool>(*static_cast<const T*>(p)); };
    s.target = [](void* p) -> void* {
      auto& r = *static_cast<T*>(p);
      return r ? static_cast<void*>(&*r) : nullptr;
    };
    if constexpr (IsOptional<T>::value) {
      s.make = [](void* p) { static_cast<T*>(p)->emplace(); };
    } else {
      s.make = [](void* p) { *static_cast<T*>(p) = std::make_shared<U>(); };
    }
  } else if constexpr (std::is_same_v<T, Bytes>) {
    s.kind = Kind::kBytes;
    s.type_name = "[]uint8";
    s.elem = &ShapeOf<uint8_t>;
    s.len = [](const void* p) { return static_cast<const T*>(p)->size(); };
    s.cap = [](const void* p) { return static_cast<const T*>(p)->capacity(); };
    s.at = [](void* p, size_t i) -> void* { return &(*static_cast<T*>(p))[i]; };
    s.resize = [](void* p, size_t n, size_t c) {
      auto& v = *static_cast<T*>(p);
      v.reserve(c);
      v.resize(n);
    };
    s.get_string = [](const void* p) {
      const auto& v = *static_cast<const T*>(p);
      return std::string(v.begin(), v.end());
    };
  } else if constexpr (IsVector<T>::value) {
    using U = typename T::value_type;
    s.kind = Kind::kList;
    s.elem = &ShapeOf<U>;
    s.type_name = "[]" + ShapeOf<U>().type_name;
    s.len = [](const void* p) { return static_cast<const T*>(p)->size(); };
    s.cap = [](const void* p) { return static_cast<const T*>(p)->capacity(); };
    s.at = [](void* p, size_t i) -> void* { return &(*static_cast<T*>(p))[i]; };
    s.resize = [](void* p, size_t n, size_t c) {
      auto& v = *static_cast<T*>(p);
      v.clear();
      v.reserve(c);
      v.resize(n);
    };
  } else if constexpr (IsMap<T>::value) {
    using U = typename T::mapped_type;
    s.kind = Kind::kMap;
    s.elem = &ShapeOf<U>;
    s.type_name = "map[string]" + ShapeOf<U>().type_name;
    s.len = [](const void* p) { return static_cast<const T*>(p)->size(); };
    s.keys = [](const void* p) {
      std::vector<std::string> k;
      for (const auto& [key, _] : *static_cast<const T*>(p)) k.push_back(key);
      return k;
    };
    s.entry = [](void* p, const std::string& k) -> void* { return &(*static_cast<T*>(p))[k]; };
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    s.kind = Kind::kTime;
    s.type_name = "time.Time";
    s.get_time = [](const void* p) { return *static_cast<const T*>(p); };
  } else if constexpr (std::is_same_v<T, std::string>) {
    s.kind = Kind::kString;
    s.type_name = "string";
    s.get_string = [](const void* p) { return *static_cast<const T*>(p); };
    s.set_string = [](void* p, const std::string& v) { *static_cast<T*>(p) = v; };
  } else if constexpr (std::is_same_v<T, bool>) {
    s.kind = Kind::kBool;
    s.type_name = "bool";
    s.get_bool = [](const void* p) { return *static_cast<const T*>(p); };
    s.set_bool = [](void* p, bool v) { *static_cast<T*>(p) = v; };
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    s.kind = Kind::kInt;
    s.bits = sizeof(T) * 8;
    s.type_name = IntTypeName(true, s.bits);
    s.get_int = [](const void* p) { return static_cast<int64_t>(*static_cast<const T*>(p)); };
    s.set_int = [](void* p, int64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (std::is_integral_v<T>) {
    s.kind = Kind::kUint;
    s.bits = sizeof(T) * 8;
    s.type_name = IntTypeName(false, s.bits);
    s.get_uint = [](const void* p) { return static_cast<uint64_t>(*static_cast<const T*>(p)); };
    s.set_uint = [](void* p, uint64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (std::is_floating_point_v<T>) {
    s.kind = Kind::kFloat;
    s.bits = sizeof(T) * 8;
    s.type_name = s.bits == 32 ? "float32" : "float64";
    s.get_float = [](const void* p) { return static_cast<double>(*static_cast<const T*>(p)); };
    s.set_float = [](void* p, double v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    s.kind = Kind::kAny;
    s.type_name = "interface {}";
    s.json = [](void* p) { return static_cast<nlohmann::json*>(p); };
  } else if constexpr (zarn::reflect::IsRecord<T>) {
    FillRecord(s, ZarnRecordName(static_cast<const T*>(nullptr)), &AddRecordFields<T>);
  } else {
    // A type the helpers do not know: carried, never walked into.
    s.kind = Kind::kInvalid;
    s.type_name = "unknown";
  }
}

}  // namespace detail

template <class T>
const Shape& ShapeOf() {
  static const Shape* s = detail::NewShape(&detail::Fill<T>);
  return *s;
}

// The shapes of the plain types that most records hold are made once, in
// shape.cc, rather than in every source file that describes a record.
#define HALVEX_SHAPE_COMMON_TYPES(X)                                                                     \
  X(bool) X(int32_t) X(int64_t) X(double) X(std::string) X(TimePoint) X(Bytes) X(nlohmann::json)        \
  X(std::optional<bool>) X(std::optional<int32_t>) X(std::optional<int64_t>) X(std::optional<double>) \
  X(std::optional<std::string>) X(std::optional<TimePoint>) X(std::vector<std::string>)              \
  X(std::optional<std::vector<std::string>>) X(std::map<std::string, std::string>)
#define HALVEX_SHAPE_EXTERN(...) extern template const Shape& ShapeOf<__VA_ARGS__>();
HALVEX_SHAPE_COMMON_TYPES(HALVEX_SHAPE_EXTERN)
#undef HALVEX_SHAPE_EXTERN

// Follows one reference: the referenced value, or an empty Any when the
// reference is empty. Other values come back as they are.
Any Deref(Any v);

}  // namespace halvex::shape
