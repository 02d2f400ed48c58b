/*
 * Holds the parts of shape building that need no type parameter, plus tag lookup and reference
 * following. ShapeOf calls NewShape, which runs the type's fill function; for records that leads
 * through FillRecord to one AddField per table entry. The finished fields then drive AssignRecord,
 * which copies member by member through each field's own shape.
 */
#include "sdk/internal/shape/shape.h"

#include <cctype>

#include "base/core/json_library.h"

namespace halvex::shape {

bool Field::Public() const {
  if (name.empty()) return false;
  unsigned char c = static_cast<unsigned char>(name[0]);
  // Characters without a lower-case form leave the field non-public: "Name" is public, "name" and
  // "_x" are not.
  return std::tolower(c) != c;
}

std::string Field::Tag(std::string_view want) const {
  // key:"value" pairs separated by blanks; values may hold escaped quotes.
  size_t i = 0;
  while (i < tags.size()) {
    while (i < tags.size() && tags[i] == ' ') ++i;
    size_t colon = tags.find(':', i);
    if (colon == std::string_view::npos || colon + 1 >= tags.size() || tags[colon + 1] != '"') break;
    std::string_view key = tags.substr(i, colon - i);
    std::string value;
    size_t j = colon + 2;
    for (; j < tags.size() && tags[j] != '"'; ++j) {
      // The backslash is dropped and the character after it taken literally, so an escaped quote
      // does not end the value.
      if (tags[j] == '\\' && j + 1 < tags.size()) ++j;
      value.push_back(tags[j]);
    }
    if (key == want) return value;
    // Steps past the closing quote: in type:"list" the colon is at 4 and the closing quote at 10,
    // so the scan resumes at 11.
    i = j + 1;
  }
  return "";
}

Any Deref(Any v) {
  if (!v) return {};
  if (v.shape->kind != Kind::kRef) return v;
  if (!v.shape->present(v.ptr)) return {};
  return Any{v.shape->target(v.ptr), &v.shape->elem()};
}

namespace detail {

std::string_view TagsFor(const FieldTag* tags, size_t n, std::string_view field) {
  for (size_t i = 0; i < n; ++i) {
    if (tags[i].field == field) return tags[i].tags;
  }
  return {};
}

void AddField(std::vector<Field>& out, const zarn::reflect::FieldInfo& def, const FieldTag* tags, size_t ntags,
              ShapeFn shape, const void* rec, const void* member) {
  Field f;
  f.name = def.name;
  f.key = def.key;
  f.flags = def.flags;
  f.tags = TagsFor(tags, ntags, def.name);
  // Kept uncalled, so a record that refers to itself can be described before its own shape is
  // finished.
  f.shape = shape;
  f.offset = static_cast<size_t>(static_cast<const char*>(member) - static_cast<const char*>(rec));
  out.push_back(f);
}

void FillRecord(Shape& s, std::string_view name, void (*add_fields)(std::vector<Field>&, const void*)) {
  s.kind = Kind::kRecord;
  s.type_name = std::string(name);
  // Needs make_new already set, as Fill does first; the object must outlive add_fields, which
  // measures member addresses on it.
  std::shared_ptr<void> rec = s.make_new();
  add_fields(s.fields, rec.get());
}

Shape* NewShape(void (*fill)(Shape&)) {
  auto s = std::make_unique<Shape>();
  fill(*s);
  return s.release();
}

std::shared_ptr<void> Own(void* p, void (*del)(void*)) {
  return std::shared_ptr<void>(p, del);  // deletes `p` itself when it cannot allocate
}

void AssignRecord(const Shape& s, void* dst, const void* src) {
  for (const Field& f : s.fields) f.shape().assign(f.get(dst), f.get(const_cast<void*>(src)));
}

std::string IntTypeName(bool is_signed, int bits) {
  return std::string(is_signed ? "int" : "uint") + std::to_string(bits);
}

}  // namespace detail

#define HALVEX_SHAPE_INSTANTIATE(...) template const Shape& ShapeOf<__VA_ARGS__>();
// Emits the definitions that the header's extern template declarations leave to this source file.
HALVEX_SHAPE_COMMON_TYPES(HALVEX_SHAPE_INSTANTIATE)
#undef HALVEX_SHAPE_INSTANTIATE

}  // namespace halvex::shape
