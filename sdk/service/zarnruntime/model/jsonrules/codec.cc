/*
 * Converts protobuf messages to and from JSON by reflection, guided by a plan looked up for the
 * message's descriptor. Reading parses the text into a Doc, whose nodes are addressed by index
 * with the root at 0, and Reader walks down from there, choosing union members as it goes. Writing
 * walks the message with Writer and feeds a Sink, which yields either text or a value tree. An
 * Error that tests false means success. A tolerant read stores what the schema cannot name inside
 * the message, where KeptJSON and EnumText find it again.
 */
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "base/jsonx/json.h"
#include "sdk/service/zarnruntime/model/jsonrules/doc.h"
#include "sdk/service/zarnruntime/model/jsonrules/plan.h"
#include "sdk/service/zarnruntime/model/jsonrules/sink.h"

namespace halvex::jsonrules {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using zarn::Error;

// Marks a name or type the schema has no place for, as well as a null target. A tolerant read
// recognises it by the payload and not by the text, so an error built without this payload is not
// tolerated.
Error InvalidTarget(const std::string& type) {
  return Error::WithPayload("json: Unmarshal(nil " + type + ")", InvalidUnmarshalError{type});
}

bool IsInvalidTarget(const Error& e) { return zarn::AsError<InvalidUnmarshalError>(e) != nullptr; }

// What a tolerant read keeps lives in the message's own unknown-field set,
// which copies, swaps and merges with the message: one group per kept
// member under a number no schema field uses, holding the key (1) and the
// member's JSON text (2).
constexpr int kKeptNumber = 536870911;  // the largest field number there is
constexpr int kKeptKey = 1;
constexpr int kKeptText = 2;

// Appends and does not look for an earlier entry, so a key kept twice is held twice and FindKept
// settles on the later one.
void Keep(Message* m, std::string_view key, std::string text) {
  auto* g = m->GetReflection()->MutableUnknownFields(m)->AddGroup(kKeptNumber);
  g->AddLengthDelimited(kKeptKey)->assign(key.data(), key.size());
  *g->AddLengthDelimited(kKeptText) = std::move(text);
}

// The kept text under `key` (the last one kept; exact key, else without
// regard to case).
const std::string* FindKept(const Message& m, std::string_view key) {
  // The result points into the message's unknown-field set, so it must be copied or used before
  // the message changes.
  const auto& set = m.GetReflection()->GetUnknownFields(m);
  const std::string* exact = nullptr;
  const std::string* folded = nullptr;
  for (int i = 0; i < set.field_count(); ++i) {
    const auto& f = set.field(i);
    if (f.number() != kKeptNumber || f.type() != google::protobuf::UnknownField::TYPE_GROUP) continue;
    const std::string* k = nullptr;
    const std::string* text = nullptr;
    const auto& g = f.group();
    for (int j = 0; j < g.field_count(); ++j) {
      const auto& x = g.field(j);
      if (x.type() != google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED) continue;
      if (x.number() == kKeptKey) k = &x.length_delimited();
      if (x.number() == kKeptText) text = &x.length_delimited();
    }
    if (!k || !text) continue;
    // There is no early exit on a match, so later entries overwrite earlier ones. An exact match
    // still beats a later one that differs in case: with "mode" then "Mode" kept, asking for
    // "mode" gives the first.
    if (*k == key) exact = text;
    bool same = k->size() == key.size();
    for (size_t c = 0; same && c < key.size(); ++c) {
      char a = (*k)[c], b = key[c];
      // Setting bit 0x20 lowers an ASCII capital, 'A' 0x41 to 'a' 0x61. Bytes outside A to Z are
      // compared as they are.
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a | 0x20);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b | 0x20);
      same = a == b;
    }
    if (same) folded = text;
  }
  return exact ? exact : folded;
}

// The enumeration writer: null for 0 (unless 0 has a name), else the name.
void WriteEnum(Sink& s, const EnumPlan& en, int n) {
  if (n == 0 && !en.zero_named) {
    s.Null();
    return;
  }
  if (en.write_wire_names) {
    // A number without a wire name comes out as an empty string here, whereas the descriptor
    // branch below writes its digits as a string, 7 as "7".
    auto it = en.wire.find(n);
    s.String(it == en.wire.end() ? std::string_view() : std::string_view(it->second));
    return;
  }
  const auto* v = en.ed->FindValueByNumber(n);
  if (v) {
    s.String(v->name());
  } else {
    s.String(std::to_string(n));
  }
}

bool Contains(const std::vector<int>& v, int x) {
  for (int y : v) {
    if (y == x) return true;
  }
  return false;
}

// ---------------------------------------------------------------- reading

class Reader {
 public:
  // Only a reference to the Doc is held, so the Doc must outlive the Reader.
  explicit Reader(const Doc& doc, bool tolerant = false) : doc_(doc), tolerant_(tolerant) {}

  // Unions and raw JSON are handled before the null check because they treat null themselves: raw
  // JSON at the root stores the text null. For a plain message null succeeds and changes nothing.
  // Without replace_on_read, fields the object does not name keep their old values, and a failed
  // read can leave earlier fields already set.
  Error Read(uint32_t n, const MessagePlan& p, Message* m) {
    if (p.onion) return Union(n, p, m);
    if (p.raw_json) {
      // The value's own text, byte for byte, white space included.
      m->GetReflection()->SetString(m, p.d->field(0), std::string(doc_.Raw(n)));
      return {};
    }
    if (p.is_struct) return Struct(n, static_cast<google::protobuf::Struct*>(m));
    Kind k = doc_.at(n).kind;
    if (k == Kind::kNull) return {};
    if (k != Kind::kObject) return Mismatch(n, p.go_name);
    if (!p.replace_on_read) return Object(n, p, m);
    // Fields the document does not name come out empty, and a failed read
    // leaves the target as it was.
    std::unique_ptr<Message> fresh(m->New());
    // Members kept by a tolerant read land in the fresh message too, so the swap carries them over
    // together with the fields.
    if (auto e = Object(n, p, fresh.get())) return e;
    m->GetReflection()->Swap(m, fresh.get());
    return {};
  }

 private:
  Error Mismatch(uint32_t n, std::string_view type) {
    const Node& node = doc_.at(n);
    std::string value(KindName(node.kind));
    return MismatchText(std::move(value), type);
  }
  // The path runs from the root, but the struct name is that of the innermost message being read.
  // With path a, b inside message N, the number 1.5 for an int32 gives "json: cannot unmarshal
  // number 1.5 into Go struct field N.a.b of type int32". With an empty path the text says "value
  // of type" instead.
  Error MismatchText(std::string value, std::string_view type) {
    UnmarshalTypeError t{std::move(value), std::string(type), {}, {}};
    std::string text = "json: cannot unmarshal " + t.value + " into Go ";
    if (path_.empty()) {
      text += "value of type " + t.type;
    } else {
      t.struct_name = cur_ ? cur_->d->name() : "";
      for (size_t i = 0; i < path_.size(); ++i) {
        if (i) t.field += '.';
        t.field += path_[i];
      }
      text += "struct field " + t.struct_name + "." + t.field + " of type " + t.type;
    }
    return Error::WithPayload(std::move(text), std::move(t));
  }

  // An unescaped key is a view of the document with its two quotes cut off; an escaped one is
  // decoded into tmp. The view is therefore good only until tmp is used again.
  std::string_view Key(uint32_t k, std::string& tmp) {
    if (!doc_.at(k).escaped) {
      std::string_view raw = doc_.Raw(k);
      return raw.substr(1, raw.size() - 2);
    }
    doc_.StrTo(k, &tmp);
    return tmp;
  }

  // Reads the members in two passes: ordinary fields in document order, then the select fields,
  // whose member depends on what a sibling was read as. A key given twice is read twice, so a
  // later scalar or list replaces the earlier one.
  Error Object(uint32_t n, const MessagePlan& p, Message* m) {
    const MessagePlan* saved = cur_;
    cur_ = &p;
    Error err;
    uint32_t select_nodes[4] = {0, 0, 0, 0};  // by position among the select fields
    std::string tmp;
    doc_.Members(n, [&](uint32_t k, uint32_t v) {
      // The visitor has no way to stop the walk, so after an error the remaining members are
      // passed over, which preserves the first error.
      if (err) return;
      std::string_view key = Key(k, tmp);
      const FieldPlan* f = p.FieldForKey(key, false);
      if (!f) f = p.FieldForKey(key, true);
      if (!f) {
        if (tolerant_) Keep(m, key, std::string(doc_.Raw(v)));
        return;
      }
      if (f->has_select) {
        // Only the node is noted here, since the sibling that decides the member may come later in
        // the text. A repeated key leaves the last node.
        select_nodes[SelectSlot(p, f)] = v;
        return;
      }
      // The path takes the plan's own key and not the key just read, because that one may live in
      // tmp, which the next escaped key overwrites.
      path_.push_back(f->key);
      err = Field(*f, v, m);
      path_.pop_back();
      // A name the schema does not know, somewhere in the value, leaves the
      // field empty and the value kept whole; null names nothing to keep.
      if (err && tolerant_ && IsInvalidTarget(err)) {
        // The innermost enclosing Object takes the error, so outer messages read on as if nothing
        // had happened. A list is dropped as a whole: for an enum list ["a","zz"] with zz unknown,
        // the field ends up empty and the array's text is kept under the plan's key.
        err = {};
        m->GetReflection()->ClearField(m, f->fd);
        if (doc_.at(v).kind != Kind::kNull) Keep(m, f->key, std::string(doc_.Raw(v)));
      }
    });
    // Select runs even for fields whose key was absent, because some of them must be present
    // regardless. Their slot then still holds 0.
    if (!err) {
      for (const auto& f : p.fields) {
        if (!f.has_select) continue;
        path_.push_back(f.key);
        err = Select(f, n, select_nodes[SelectSlot(p, &f)], m);
        path_.pop_back();
        if (err) break;
      }
    }
    // Put back on failure as well, so that a later mismatch in the parent names the parent.
    cur_ = saved;
    return err;
  }

  // Counts the select fields that precede `f` in the plan, so the third one gets slot 2. The
  // comparison is by address: `f` must point into p.fields.
  static size_t SelectSlot(const MessagePlan& p, const FieldPlan* f) {
    size_t slot = 0;
    for (const auto& x : p.fields) {
      if (&x == f) break;
      if (x.has_select) ++slot;
    }
    // Keeps the index inside the caller's array of four. A plan may have at most four select
    // fields if they are to have separate slots.
    return slot < 4 ? slot : 3;
  }

  // Null is settled here before the type-specific readers see it. It clears lists, messages and
  // fields with presence, while a plain number, text or flag without presence keeps its current
  // value.
  Error Field(const FieldPlan& f, uint32_t v, Message* m) {
    const FieldDescriptor* fd = f.fd;
    const Reflection* r = m->GetReflection();
    Kind k = doc_.at(v).kind;
    if (k == Kind::kNull) {
      if (fd->is_repeated() || fd->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE || fd->has_presence()) {
        r->ClearField(m, fd);
        return {};
      }
      if (fd->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
        // The number is thrown away; the call is made for its error, which a tolerant Object turns
        // into a cleared field.
        int x{};
        return Enum(v, *f.en, &x);
      }
      return {};
    }
    // Must come before the list test, since protobuf reports map fields as repeated too.
    if (fd->is_map()) return Map(f, v, m);
    if (fd->is_repeated()) {
      if (k != Kind::kArray) return Mismatch(v, f.go_type);
      // The array replaces the old list instead of extending it, and [] leaves the list empty. If
      // an element fails, the ones before it stay in the message.
      r->ClearField(m, fd);
      Error err;
      doc_.Elements(v, [&](uint32_t e) {
        if (!err) err = Add(f, e, m);
      });
      return err;
    }
    return Set(f, v, m);
  }

  Error Str(uint32_t v, std::string* out, std::string_view type) {
    if (doc_.at(v).kind != Kind::kString) return Mismatch(v, type);
    doc_.StrTo(v, out);
    return {};
  }

  // The number's whole text must be consumed, so 1.0 and 1e3 are refused even though their values
  // are integral. For an int32, 3000000000 is out of range, and a minus sign fails for unsigned
  // types. After an error `out` may hold a partial value (1 for 1.5), so callers must not use it.
  template <class T>
  Error Integer(uint32_t v, T* out, std::string_view type) {
    if (doc_.at(v).kind != Kind::kNumber) return Mismatch(v, type);
    std::string_view s = doc_.Raw(v);
    auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
      return MismatchText("number " + std::string(s), type);
    }
    return {};
  }

  Error Float64(uint32_t v, double* out, std::string_view type) {
    if (doc_.at(v).kind != Kind::kNumber) return Mismatch(v, type);
    // strtod needs a terminating zero, which a view into the document does not promise, hence the
    // copy.
    std::string s(doc_.Raw(v));
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // Overflow shows up as infinity: 1e400 is refused. A number too small for a double is not, and
    // comes out as zero or close to it.
    if (std::isinf(d)) return MismatchText("number " + s, type);
    *out = d;
    return {};
  }

  // Parses straight to float, which avoids rounding twice by way of double. 1e39 exceeds the float
  // range and is refused, although Float64 would take it.
  Error Float32(uint32_t v, float* out, std::string_view type) {
    if (doc_.at(v).kind != Kind::kNumber) return Mismatch(v, type);
    std::string s(doc_.Raw(v));
    float f = std::strtof(s.c_str(), nullptr);
    if (std::isinf(f)) return MismatchText("number " + s, type);
    *out = f;
    return {};
  }

  Error Bool(uint32_t v, bool* out, std::string_view type) {
    Kind k = doc_.at(v).kind;
    if (k != Kind::kTrue && k != Kind::kFalse) return Mismatch(v, type);
    *out = k == Kind::kTrue;
    return {};
  }

  // The enumeration reader: a string naming a value (0 only where 0 has a
  // name); null reads as the empty name and fails.
 public:
  // Takes the enum plan directly and touches no message, which lets EnumFromJSON use it without
  // one.
  Error Enum(uint32_t v, const EnumPlan& en, int* out) {
    Kind k = doc_.at(v).kind;
    std::string s;
    if (k == Kind::kString) {
      doc_.StrTo(v, &s);
    } else if (k != Kind::kNull) {
      return Mismatch(v, "string");
    }
    auto it = en.by_wire.find(s);
    // Three kinds of failure must stay apart: a value that is neither text nor null gave a
    // Mismatch above, which tolerance does not cover, while an unknown name, or a name for an
    // unnamed 0, gives the tolerated error.
    if (it == en.by_wire.end() || (it->second == 0 && !en.zero_named)) return InvalidTarget(en.type_name);
    *out = it->second;
    return {};
  }

 private:
  // Scalars are read into a local first, so a failed read leaves the field as it was. A message is
  // read in place, so an object merges into the one already there unless its plan says
  // replace_on_read.
  Error Set(const FieldPlan& f, uint32_t v, Message* m) {
    const FieldDescriptor* fd = f.fd;
    const Reflection* r = m->GetReflection();
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string s;
        if (auto e = Str(v, &s, f.go_type)) return e;
        r->SetString(m, fd, std::move(s));
        return {};
      }
      case FieldDescriptor::CPPTYPE_INT32: {
        int32_t x{};
        if (auto e = Integer(v, &x, f.go_type)) return e;
        r->SetInt32(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        int64_t x{};
        if (auto e = Integer(v, &x, f.go_type)) return e;
        r->SetInt64(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        uint32_t x{};
        if (auto e = Integer(v, &x, f.go_type)) return e;
        r->SetUInt32(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        uint64_t x{};
        if (auto e = Integer(v, &x, f.go_type)) return e;
        r->SetUInt64(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        double x{};
        if (auto e = Float64(v, &x, f.go_type)) return e;
        r->SetDouble(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        float x{};
        if (auto e = Float32(v, &x, f.go_type)) return e;
        r->SetFloat(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        bool x{};
        if (auto e = Bool(v, &x, f.go_type)) return e;
        r->SetBool(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        int x{};
        if (auto e = Enum(v, *f.en, &x)) return e;
        r->SetEnumValue(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // Checked before the general message case because headers have their own, narrower shape,
        // even though they are stored in a Struct.
        if (f.http_header) return Header(v, static_cast<google::protobuf::Struct*>(r->MutableMessage(m, fd)));
        return Read(v, *f.msg, r->MutableMessage(m, fd));
    }
    return {};
  }

  // One list element; null gives the element type's empty value (an enum
  // element still goes through its reader, which refuses null).
  Error Add(const FieldPlan& f, uint32_t e, Message* m) {
    const FieldDescriptor* fd = f.fd;
    const Reflection* r = m->GetReflection();
    bool null = doc_.at(e).kind == Kind::kNull;
    // Derives the element's type name for error texts by dropping the leading "[]" and one "*":
    // "[]*Item" becomes "Item". The type name must therefore be at least two characters long.
    std::string_view elem = std::string_view(f.go_type).substr(2);
    if (elem.starts_with('*')) elem.remove_prefix(1);
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string s;
        if (!null) {
          if (auto err = Str(e, &s, elem)) return err;
        }
        r->AddString(m, fd, std::move(s));
        return {};
      }
      case FieldDescriptor::CPPTYPE_INT32: {
        int32_t x = 0;
        if (!null) {
          if (auto err = Integer(e, &x, elem)) return err;
        }
        r->AddInt32(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        int64_t x = 0;
        if (!null) {
          if (auto err = Integer(e, &x, elem)) return err;
        }
        r->AddInt64(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        uint32_t x = 0;
        if (!null) {
          if (auto err = Integer(e, &x, elem)) return err;
        }
        r->AddUInt32(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        uint64_t x = 0;
        if (!null) {
          if (auto err = Integer(e, &x, elem)) return err;
        }
        r->AddUInt64(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        double x = 0;
        if (!null) {
          if (auto err = Float64(e, &x, elem)) return err;
        }
        r->AddDouble(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        float x = 0;
        if (!null) {
          if (auto err = Float32(e, &x, elem)) return err;
        }
        r->AddFloat(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        bool x = false;
        if (!null) {
          if (auto err = Bool(e, &x, elem)) return err;
        }
        r->AddBool(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        int x{};
        if (auto err = Enum(e, *f.en, &x)) return err;
        r->AddEnumValue(m, fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // The element joins the list before it is read, so null leaves an empty message in its
        // place and the later elements keep their positions.
        Message* sub = r->AddMessage(m, fd);
        return null ? Error{} : Read(e, *f.msg, sub);
      }
    }
    return {};
  }

  Error Map(const FieldPlan& f, uint32_t v, Message* m) {
    // Unlike a list, the map is not cleared first: new entries are added to those already there.
    if (doc_.at(v).kind != Kind::kObject) return Mismatch(v, f.go_type);
    const FieldDescriptor* fd = f.fd;
    const FieldDescriptor* kf = fd->message_type()->map_key();
    const FieldDescriptor* vf = fd->message_type()->map_value();
    // Cuts the prefix to name the value type in errors: "map[string]int64" gives "int64". A
    // shorter type name would make substr throw.
    std::string_view elem = std::string_view(f.go_type).substr(std::string_view("map[string]").size());
    Error err;
    doc_.Members(v, [&](uint32_t k, uint32_t x) {
      if (err) return;
      Message* entry = m->GetReflection()->AddMessage(m, fd);
      const Reflection* er = entry->GetReflection();
      er->SetString(entry, kf, doc_.Str(k));
      // The entry already has its key, so a null value leaves the key with the value type's
      // default.
      if (doc_.at(x).kind == Kind::kNull) return;
      if (vf->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        std::string s;
        err = Str(x, &s, elem);
        if (!err) er->SetString(entry, vf, std::move(s));
      } else if (vf->cpp_type() == FieldDescriptor::CPPTYPE_INT64) {
        int64_t i = 0;
        err = Integer(x, &i, elem);
        if (!err) er->SetInt64(entry, vf, i);
      }
    });
    return err;
  }

  // Reply headers: an object of header name to a list of texts.
  Error Header(uint32_t v, google::protobuf::Struct* s) {
    if (doc_.at(v).kind != Kind::kObject) return Mismatch(v, "http.Header");
    // Comes after the kind check, so a value of the wrong kind leaves the old headers in place.
    s->Clear();
    Error err;
    doc_.Members(v, [&](uint32_t k, uint32_t x) {
      if (err) return;
      google::protobuf::Value& val = (*s->mutable_fields())[doc_.Str(k)];
      Kind xk = doc_.at(x).kind;
      if (xk == Kind::kNull) {
        val.set_null_value(google::protobuf::NULL_VALUE);
        return;
      }
      if (xk != Kind::kArray) {
        err = Mismatch(x, "[]string");
        return;
      }
      // Called even for an empty array, because it is what makes the value a list; without it []
      // would be written back as null.
      auto* list = val.mutable_list_value();
      doc_.Elements(x, [&](uint32_t e) {
        if (err) return;
        std::string t;
        // A null inside the list becomes an empty text and still takes its place.
        if (doc_.at(e).kind != Kind::kNull) err = Str(e, &t, "string");
        list->add_values()->set_string_value(std::move(t));
      });
    });
    return err;
  }

  // The standard mapping of Struct: any JSON object, numbers as doubles.
  Error Struct(uint32_t n, google::protobuf::Struct* s) {
    Kind k = doc_.at(n).kind;
    if (k == Kind::kNull) return {};
    if (k != Kind::kObject) return Mismatch(n, "structpb.Struct");
    // Must precede StructFields, which would otherwise report the fields of an earlier read as
    // duplicate keys.
    s->Clear();
    return StructFields(n, s);
  }
  Error StructFields(uint32_t n, google::protobuf::Struct* s) {
    Error err;
    doc_.Members(n, [&](uint32_t k, uint32_t x) {
      if (err) return;
      std::string key = doc_.Str(k);
      // Has to be tested before the lookup through mutable_fields, which would create the entry.
      // Refusing a repeated key differs from Object, where the later member is simply read as
      // well.
      if (s->fields().count(key)) {
        err = Error::New("proto: duplicate key \"" + key + "\"");
        return;
      }
      err = ProtoValue(x, &(*s->mutable_fields())[key]);
    });
    return err;
  }
  Error ProtoValue(uint32_t x, google::protobuf::Value* out) {
    switch (doc_.at(x).kind) {
      case Kind::kNull: out->set_null_value(google::protobuf::NULL_VALUE); return {};
      case Kind::kTrue: out->set_bool_value(true); return {};
      case Kind::kFalse: out->set_bool_value(false); return {};
      case Kind::kNumber: {
        double d;
        // Large integers lose precision as doubles: 9007199254740993 is stored as
        // 9007199254740992.
        if (auto e = Float64(x, &d, "float64")) return e;
        out->set_number_value(d);
        return {};
      }
      case Kind::kString: out->set_string_value(doc_.Str(x)); return {};
      case Kind::kArray: {
        // Sets the list kind even when there are no elements, so an empty array does not turn into
        // null.
        auto* list = out->mutable_list_value();
        Error err;
        doc_.Elements(x, [&](uint32_t e) {
          if (!err) err = ProtoValue(e, list->add_values());
        });
        return err;
      }
      case Kind::kObject: return StructFields(x, out->mutable_struct_value());
    }
    return {};
  }

  // A union field whose member is chosen by a sibling's text.
  Error Select(const FieldPlan& f, uint32_t parent, uint32_t arg, Message* m) {
    const Reflection* r = m->GetReflection();
    const SelectPlan& sel = f.select;
    const UnionPlan* u = f.msg ? f.msg->onion : nullptr;
    const MemberPlan* chosen = nullptr;
    // Looks at the message and not at the document, so the sibling has to be read by now; Object
    // ensures that by running this last.
    if (u && sel.sibling && sel.sibling_field && r->HasField(*m, sel.sibling)) {
      const Message& s = r->GetMessage(*m, sel.sibling);
      std::string text = s.GetReflection()->GetString(s, sel.sibling_field);
      for (const auto& mp : u->members) {
        for (const auto& t : mp.when_type_text) {
          if (t == text) chosen = &mp;
        }
      }
    }
    // `arg` is 0 when the key is absent (the root, node 0, is never a member value).
    bool have = false;
    // Three cases follow. An object under the field's own key is the source; any other non-null
    // value is an error; and an absent or null value ends the matter unless the plan wants the
    // field always present.
    uint32_t src = 0;
    if (arg && doc_.at(arg).kind != Kind::kNull) {
      if (doc_.at(arg).kind != Kind::kObject) return Mismatch(arg, f.go_type);
      src = arg;
      have = true;
    } else if (!sel.always_present) {
      // An explicit null empties the field, while an absent key leaves it as it was.
      if (arg) r->ClearField(m, f.fd);
      return {};
    }
    // Clearing first stops a member from an earlier read surviving, and MutableMessage then makes
    // the field present even if no member gets chosen below.
    if (sel.always_present) r->ClearField(m, f.fd);
    Message* args = r->MutableMessage(m, f.fd);
    // The arguments may stand beside the sibling instead of under their own key, so the parent
    // object itself is read as the member. Keys the member's plan lacks are handled as unknown
    // ones.
    if (!have && sel.fallback_to_parent) {
      src = parent;
      have = true;
    }
    // An unmatched sibling text is not an error: the field is present but its union is empty.
    if (!chosen || !have) return {};
    return Into(*chosen, src, args);
  }

  // Reads `n` as member `mp` of the union in `m`; the member is set only when
  // the reading succeeds.
  Error Into(const MemberPlan& mp, uint32_t n, Message* m) {
    // Reading into a separate message is what lets MessageRule try one member and then another
    // without the first attempt leaving traces.
    std::unique_ptr<Message> tmp(mp.msg->prototype->New());
    if (auto e = Read(n, *mp.msg, tmp.get())) return e;
    // Hands ownership of the message to the union and displaces whichever member was set before.
    m->GetReflection()->SetAllocatedMessage(m, tmp.release(), mp.fd);
    return {};
  }

  // A bare list does have a message plan, but its JSON form is an array and not an object, so it
  // is tried by shape like a scalar.
  static bool IsObjectMember(const MemberPlan& mp) { return mp.msg && !mp.bare_list; }

  // A scalar member (text, enumeration, flag) or a bare list.
  Error TryShape(const MemberPlan& mp, uint32_t n, Message* m) {
    const Reflection* r = m->GetReflection();
    // Null is accepted by the text, flag and list cases and sets the member to its empty value;
    // the enum case leaves null to its reader.
    Kind k = doc_.at(n).kind;
    switch (mp.fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string s;
        if (k != Kind::kNull) {
          if (auto e = Str(n, &s, "string")) return e;
        }
        r->SetString(m, mp.fd, std::move(s));
        return {};
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        int x{};
        if (auto e = Enum(n, *mp.en, &x)) return e;
        r->SetEnumValue(m, mp.fd, x);
        return {};
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        bool b = false;
        if (k != Kind::kNull) {
          if (auto e = Bool(n, &b, "bool")) return e;
        }
        r->SetBool(m, mp.fd, b);
        return {};
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // A bare list's message serves as a wrapper around its first field, whose plan supplies
        // the element type. The wrapper itself does not appear in the JSON.
        const FieldPlan& list = mp.msg->fields.at(0);
        if (k != Kind::kArray && k != Kind::kNull) return Mismatch(n, list.go_type);
        std::unique_ptr<Message> tmp(mp.msg->prototype->New());
        if (k == Kind::kArray) {
          Error err;
          doc_.Elements(n, [&](uint32_t e) {
            if (!err) err = Add(list, e, tmp.get());
          });
          if (err) return err;
        }
        r->SetAllocatedMessage(m, tmp.release(), mp.fd);
        return {};
      }
      default: return Mismatch(n, "value");
    }
  }

  Error Union(uint32_t n, const MessagePlan& p, Message* m) {
    // Tries the scalar and list members in plan order and takes the first that fits, setting the
    // object members aside. If none fits, an object is matched by its "type": first the message
    // rule, then each member's own types, then the types known to have no member.
    const UnionPlan& u = *p.onion;
    if (u.no_reader) return {};
    if (u.form == Form::kMatch) return Match(u, n, m);
    Error last;
    Error unnamed;  // a scalar member's name the schema does not know
    std::vector<const MemberPlan*> objects;
    for (const auto& mp : u.members) {
      if (IsObjectMember(mp)) {
        objects.push_back(&mp);
        continue;
      }
      last = TryShape(mp, n, m);
      if (!last) return {};
      // Remembered separately because a later member's mismatch would overwrite it in `last`.
      if (IsInvalidTarget(last)) unnamed = last;
    }
    if (objects.empty()) return last;
    // A tolerant read keeps an unknown name (a new mode) rather than trying
    // it as an object.
    if (tolerant_ && unnamed && doc_.at(n).kind != Kind::kObject) return unnamed;
    // With no type to tell them apart, the first object member is the one tried.
    if (!u.type_enum) return Into(*objects.front(), n, m);
    // null names no member, like an object without a type.
    if (doc_.at(n).kind == Kind::kNull && !u.type_optional) {
      return tolerant_ ? Error{} : InvalidTarget("*" + p.go_name);
    }
    if (doc_.at(n).kind != Kind::kObject) return Mismatch(n, p.go_name);
    uint32_t t = doc_.Find(n, "type");
    int value = 0;
    // Find gives 0 for an absent key, which cannot be confused with a member since node 0 is the
    // root. A missing type selects the message rule where the type is optional and leaves the
    // union empty otherwise, without an error.
    if (!t || (doc_.at(t).kind == Kind::kNull && u.type_optional)) {
      if (u.type_optional) return u.message_member ? MessageRule(u, n, m) : Error{};
    } else if (auto e = Enum(t, *u.type_enum, &value)) {
      // Only an unknown type name is tolerated. A type of the wrong kind, such as a number, fails
      // a tolerant read too.
      if (!tolerant_ || !IsInvalidTarget(e)) return e;
      return KeepMembers(n, m);
    }
    if (u.message_member && Contains(u.message_types, value)) return MessageRule(u, n, m);
    for (const MemberPlan* mp : objects) {
      if (Contains(mp->when_type, value)) return Into(*mp, n, m);
    }
    // These types are known to have no member, so the union stays empty, nothing is kept, and a
    // strict read succeeds as well.
    if (Contains(u.no_member_types, value)) return {};
    if (tolerant_) return KeepMembers(n, m);
    return InvalidTarget("*" + p.go_name);
  }

  // An object of a kind the union has no member for: the union stays empty
  // and holds every member of the object as it came.
  Error KeepMembers(uint32_t n, Message* m) {
    // Each member is kept under its own key, so a caller can ask the empty union for "type" alone
    // through KeptJSON or EnumText.
    std::string tmp;
    doc_.Members(n, [&](uint32_t k, uint32_t v) { Keep(m, Key(k, tmp), std::string(doc_.Raw(v))); });
    return {};
  }

  // A message item: the simplest form first, then by its role.
  Error MessageRule(const UnionPlan& u, uint32_t n, Message* m) {
    // The simplest form is a trial: it is read strictly, so a tolerant read
    // chooses the member a strict one would.
    const bool tolerant = std::exchange(tolerant_, false);
    Error simplest = Into(*u.message_member, n, m);
    // Restored before the result is looked at; otherwise the read by role, and all that follows in
    // this Reader, would be strict.
    tolerant_ = tolerant;
    if (!simplest) return {};
    // Stays 0 if the role is absent or the plan has no role enum. An unknown role is returned as
    // an error, which lets an enclosing tolerant Object keep the whole field.
    int role = 0;
    if (uint32_t r = doc_.Find(n, "role"); r && u.role_enum) {
      if (auto e = Enum(r, *u.role_enum, &role)) return e;
    }
    const MemberPlan* mp = role == u.assistant_role ? u.assistant_member : u.other_member;
    return Into(*mp, n, m);
  }

  Error Match(const UnionPlan& u, uint32_t n, Message* m) {
    // Compares the type as plain text and needs no enum. A member qualifies by a listed type text
    // or by the mere presence of a listed key, whatever that key holds. The first qualifying
    // member in plan order wins.
    const MemberPlan* chosen = nullptr;
    const MemberPlan* fallback = nullptr;
    bool object = doc_.at(n).kind == Kind::kObject;
    uint32_t t = object ? doc_.Find(n, "type") : 0;
    for (const auto& mp : u.members) {
      if (mp.when_type_text.empty() && mp.when_key.empty()) {
        if (!fallback) fallback = &mp;
        continue;
      }
      // A value that is not an object can only go to the fallback, but the loop runs on because
      // the fallback may come later in the plan.
      if (!object || chosen) continue;
      for (const auto& w : mp.when_type_text) {
        if (t && doc_.StrEquals(t, w)) chosen = &mp;
      }
      for (const auto& key : mp.when_key) {
        if (doc_.Find(n, key)) chosen = &mp;
      }
    }
    if (!chosen) chosen = fallback;
    // With neither a match nor a fallback the union is left as it is and the read succeeds.
    if (!chosen) return {};
    return Into(*chosen, n, m);
  }

  const Doc& doc_;
  bool tolerant_ = false;
  // Keys of the message fields being read, outermost first, used for error texts. List positions
  // and map keys are not recorded. The views point into the plans, which must outlive the read.
  std::vector<std::string_view> path_;
  // Plan of the innermost message being read, from which errors take the struct name.
  const MessagePlan* cur_ = nullptr;
};

// ---------------------------------------------------------------- writing

class Writer {
 public:
  // The sink decides the output form, so the same walk serves Marshal and ToValue. After an error
  // the sink holds an unfinished value that must be discarded.
  explicit Writer(Sink& s) : s_(s) {}

  // Nested messages come back through here, so the depth is 1 for the outermost message and
  // greater inside it.
  Error Write(const Message& m, const MessagePlan& p) {
    ++depth_;
    Error e = Dispatch(m, p);
    --depth_;
    return e;
  }

 private:
  Error Dispatch(const Message& m, const MessagePlan& p) {
    if (p.onion) return Union(m, *p.onion);
    if (p.raw_json) {
      const std::string& text = m.GetReflection()->GetString(m, p.d->field(0));
      Error e = s_.Raw(text);
      // The sink may refuse the raw text. At the root its error is passed on unchanged; further in
      // it is wrapped with the type's name, with the original as its cause.
      if (e && depth_ > 1) {
        return Error::WithCause("json: error calling MarshalJSON for type *" + p.go_name + ": " + e.Text(), e);
      }
      return e;
    }
    if (p.is_struct) return Struct(static_cast<const google::protobuf::Struct&>(m));
    const Reflection* r = m.GetReflection();
    // Writes the planned fields in plan order. What a tolerant read kept in the unknown-field set
    // is not written out again.
    s_.BeginObject();
    for (const auto& f : p.fields) {
      if (f.emit == Emit::kNever) continue;
      if (auto e = Field(m, r, f)) return e;
    }
    s_.EndObject();
    return {};
  }

  Error Field(const Message& m, const Reflection* r, const FieldPlan& f) {
    const FieldDescriptor* fd = f.fd;
    bool always = f.emit == Emit::kAlways;
    // Headers ignore the usual omission rules: absent and empty ones both appear as null.
    if (f.http_header) {
      s_.Key(f.key);
      if (!r->HasField(m, fd)) {
        s_.Null();
        return {};
      }
      const auto& h = static_cast<const google::protobuf::Struct&>(r->GetMessage(m, fd));
      if (h.fields().empty()) {
        s_.Null();
        return {};
      }
      return Struct(h);
    }
    if (fd->is_repeated()) {
      int size = r->FieldSize(m, fd);
      // An empty list is written as null or left out, not as []. Protobuf cannot tell an unset
      // list from an empty one.
      if (size == 0) {
        if (always) {
          s_.Key(f.key);
          s_.Null();
        }
        return {};
      }
      s_.Key(f.key);
      if (fd->is_map()) return Map(m, r, f);
      s_.BeginArray();
      for (int i = 0; i < size; ++i) {
        if (auto e = Element(m, r, f, i)) return e;
      }
      s_.EndArray();
      return {};
    }
    // Presence decides here and not the value: an optional number set to 0 is written, while an
    // unset one is null or omitted.
    if (fd->has_presence() && !r->HasField(m, fd)) {
      if (always) {
        s_.Key(f.key);
        s_.Null();
      }
      return {};
    }
    // Without presence, zero is the only sign that a field was not set, so it is dropped unless
    // the plan asks for it.
    if (!fd->has_presence() && !always && IsZero(m, r, fd)) return {};
    s_.Key(f.key);
    return Single(m, r, f);
  }

  // Negative zero counts as zero and is omitted, while NaN compares unequal to 0 and so goes on to
  // fail in Float or Double.
  static bool IsZero(const Message& m, const Reflection* r, const FieldDescriptor* fd) {
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: return r->GetStringReference(m, fd, nullptr).empty();
      case FieldDescriptor::CPPTYPE_INT32: return r->GetInt32(m, fd) == 0;
      case FieldDescriptor::CPPTYPE_INT64: return r->GetInt64(m, fd) == 0;
      case FieldDescriptor::CPPTYPE_UINT32: return r->GetUInt32(m, fd) == 0;
      case FieldDescriptor::CPPTYPE_UINT64: return r->GetUInt64(m, fd) == 0;
      case FieldDescriptor::CPPTYPE_DOUBLE: return r->GetDouble(m, fd) == 0;
      case FieldDescriptor::CPPTYPE_FLOAT: return r->GetFloat(m, fd) == 0;
      case FieldDescriptor::CPPTYPE_BOOL: return !r->GetBool(m, fd);
      case FieldDescriptor::CPPTYPE_ENUM: return r->GetEnumValue(m, fd) == 0;
      case FieldDescriptor::CPPTYPE_MESSAGE: return !r->HasField(m, fd);
    }
    return false;
  }

  // JSON numbers have no form for NaN or the infinities, so they end the whole write with an
  // error.
  Error Double(double d) {
    if (std::isnan(d)) return Error::New("json: unsupported value: NaN");
    if (std::isinf(d)) return Error::New(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    s_.Double(d);
    return {};
  }
  // Passed on as a float and not widened first: 0.1f turned into a double is about 0.10000000149,
  // and the extra digits could then show in the output.
  Error Float(float f) {
    if (std::isnan(f)) return Error::New("json: unsupported value: NaN");
    if (std::isinf(f)) return Error::New(f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    s_.Float(f);
    return {};
  }

  void Enum(const EnumPlan& en, int n) { WriteEnum(s_, en, n); }

  // Writes the value without asking whether it is set; Field has settled that and written the key
  // beforehand.
  Error Single(const Message& m, const Reflection* r, const FieldPlan& f) {
    const FieldDescriptor* fd = f.fd;
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        s_.String(r->GetStringReference(m, fd, &scratch));
        return {};
      }
      case FieldDescriptor::CPPTYPE_INT32: s_.Int(r->GetInt32(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_INT64: s_.Int(r->GetInt64(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_UINT32: s_.Uint(r->GetUInt32(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_UINT64: s_.Uint(r->GetUInt64(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_DOUBLE: return Double(r->GetDouble(m, fd));
      case FieldDescriptor::CPPTYPE_FLOAT: return Float(r->GetFloat(m, fd));
      case FieldDescriptor::CPPTYPE_BOOL: s_.Bool(r->GetBool(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_ENUM: Enum(*f.en, r->GetEnumValue(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_MESSAGE: return Write(r->GetMessage(m, fd), *f.msg);
    }
    return {};
  }

  // The counterpart of Single for one list position, shared by ordinary lists and the bare lists
  // of unions. Nothing is skipped here, so zero values in a list are written.
  Error Element(const Message& m, const Reflection* r, const FieldPlan& f, int i) {
    const FieldDescriptor* fd = f.fd;
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        s_.String(r->GetRepeatedStringReference(m, fd, i, &scratch));
        return {};
      }
      case FieldDescriptor::CPPTYPE_INT32: s_.Int(r->GetRepeatedInt32(m, fd, i)); return {};
      case FieldDescriptor::CPPTYPE_INT64: s_.Int(r->GetRepeatedInt64(m, fd, i)); return {};
      case FieldDescriptor::CPPTYPE_UINT32: s_.Uint(r->GetRepeatedUInt32(m, fd, i)); return {};
      case FieldDescriptor::CPPTYPE_UINT64: s_.Uint(r->GetRepeatedUInt64(m, fd, i)); return {};
      case FieldDescriptor::CPPTYPE_DOUBLE: return Double(r->GetRepeatedDouble(m, fd, i));
      case FieldDescriptor::CPPTYPE_FLOAT: return Float(r->GetRepeatedFloat(m, fd, i));
      case FieldDescriptor::CPPTYPE_BOOL: s_.Bool(r->GetRepeatedBool(m, fd, i)); return {};
      case FieldDescriptor::CPPTYPE_ENUM: Enum(*f.en, r->GetRepeatedEnumValue(m, fd, i)); return {};
      case FieldDescriptor::CPPTYPE_MESSAGE: return Write(r->GetRepeatedMessage(m, fd, i), *f.msg);
    }
    return {};
  }

  // Map entries in ascending key order; a key given twice keeps its last value.
  Error Map(const Message& m, const Reflection* r, const FieldPlan& f) {
    const FieldDescriptor* kf = f.fd->message_type()->map_key();
    const FieldDescriptor* vf = f.fd->message_type()->map_value();
    // Holds pointers into the message, not copies. Entries b=1, a=2, b=3 come out as
    // {"a":2,"b":3}, because the later b replaces the pointer of the first.
    std::map<std::string, const Message*> sorted;
    for (int i = 0; i < r->FieldSize(m, f.fd); ++i) {
      const Message& e = r->GetRepeatedMessage(m, f.fd, i);
      sorted[e.GetReflection()->GetString(e, kf)] = &e;
    }
    s_.BeginObject();
    for (const auto& [k, e] : sorted) {
      s_.Key(k);
      const Reflection* er = e->GetReflection();
      if (vf->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        s_.String(er->GetString(*e, vf));
      } else if (vf->cpp_type() == FieldDescriptor::CPPTYPE_INT64) {
        s_.Int(er->GetInt64(*e, vf));
      } else {
        s_.Null();
      }
    }
    s_.EndObject();
    return {};
  }

  Error Union(const Message& m, const UnionPlan& u) {
    const Reflection* r = m.GetReflection();
    // Null when no member is set. No member then matches below, and the plan's form for an empty
    // union is written.
    const FieldDescriptor* fd = r->GetOneofFieldDescriptor(m, u.oneof);
    const MemberPlan* mp = nullptr;
    for (const auto& x : u.members) {
      if (x.fd == fd) mp = &x;
    }
    if (!mp) {
      switch (u.empty) {
        case EmptyForm::kNull: s_.Null(); break;
        case EmptyForm::kString: s_.String(""); break;
        case EmptyForm::kFalse: s_.Bool(false); break;
      }
      return {};
    }
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: s_.String(r->GetString(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_BOOL: s_.Bool(r->GetBool(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_ENUM: Enum(*mp->en, r->GetEnumValue(m, fd)); return {};
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        const Message& sub = r->GetMessage(m, fd);
        // Other members go through their own plan. For a bare list the wrapper is skipped and its
        // elements stand directly in an array, which is [] when empty, unlike an empty list field.
        if (!mp->bare_list) return Write(sub, *mp->msg);
        const FieldPlan& list = mp->msg->fields.at(0);
        const Reflection* sr = sub.GetReflection();
        s_.BeginArray();
        for (int i = 0; i < sr->FieldSize(sub, list.fd); ++i) {
          if (auto e = Element(sub, sr, list, i)) return e;
        }
        s_.EndArray();
        return {};
      }
      default: s_.Null(); return {};
    }
  }

  // The standard mapping of Struct: keys in ascending order.
  Error Struct(const google::protobuf::Struct& st) {
    // Protobuf maps have no fixed iteration order, so sorting is what makes the output repeatable.
    // Pointers are sorted to spare copying the values.
    std::vector<const google::protobuf::Map<std::string, google::protobuf::Value>::value_type*> fields;
    for (const auto& kv : st.fields()) fields.push_back(&kv);
    std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->first < b->first; });
    s_.BeginObject();
    for (const auto* kv : fields) {
      s_.Key(kv->first);
      if (auto e = Value(kv->second)) return e;
    }
    s_.EndObject();
    return {};
  }
  Error Value(const google::protobuf::Value& v) {
    switch (v.kind_case()) {
      case google::protobuf::Value::kNumberValue: return Double(v.number_value());
      case google::protobuf::Value::kStringValue: s_.String(v.string_value()); return {};
      case google::protobuf::Value::kBoolValue: s_.Bool(v.bool_value()); return {};
      case google::protobuf::Value::kStructValue: return Struct(v.struct_value());
      case google::protobuf::Value::kListValue: {
        s_.BeginArray();
        for (const auto& x : v.list_value().values()) {
          if (auto e = Value(x)) return e;
        }
        s_.EndArray();
        return {};
      }
      // Covers both an explicit null and a value whose kind was not set.
      default: s_.Null(); return {};
    }
  }

  Sink& s_;
  int depth_ = 0;
};

}  // namespace

// On failure the text written so far is dropped with the sink, and the caller gets the error
// alone.
zarn::Result<std::string> Marshal(const Message& m, const MarshalOptions& opts) {
  TextSink sink(opts.escape_html);
  Writer w(sink);
  if (auto e = w.Write(m, PlanFor(m.GetDescriptor()))) return zarn::Fail(e);
  return sink.Take();
}

zarn::Result<nlohmann::ordered_json> ToValue(const Message& m) {
  ValueSink sink;
  Writer w(sink);
  if (auto e = w.Write(m, PlanFor(m.GetDescriptor()))) return zarn::Fail(e);
  return sink.Take();
}

// The target is not cleared beforehand, so the document is laid over what the message already
// holds unless the plan says otherwise.
zarn::Result<void> Unmarshal(std::string_view json, Message* m, const UnmarshalOptions& opts) {
  if (!m) return zarn::Fail(InvalidTarget("nil"));
  // The text is parsed in full before the message is touched, so malformed JSON leaves the target
  // unchanged. Errors found later, while reading fields, give no such promise.
  auto doc = Doc::Parse(json);
  if (!doc) return zarn::Fail(doc.error());
  Reader r(*doc, opts.tolerant);
  if (auto e = r.Read(0, PlanFor(m->GetDescriptor()), m)) return zarn::Fail(e);
  return {};
}

// Goes through text so that both entry points follow the same reader. Raw JSON fields therefore
// receive this compact rendering. The temporary string lives until the call returns, which keeps
// the view valid.
zarn::Result<void> UnmarshalValue(const nlohmann::json& v, Message* m, const UnmarshalOptions& opts) {
  return Unmarshal(zarn::jsonx::Write(v, {.indent = 0, .escape_html = false, .trailing_newline = false}), m, opts);
}

// Returns JSON text and not a decoded value: a kept string still has its quotes and escapes.
std::optional<std::string> KeptJSON(const Message& m, std::string_view key) {
  const std::string* text = FindKept(m, key);
  if (!text) return std::nullopt;
  return *text;
}

// Gives an enum field's name whether or not the schema knows it. After a tolerant read of
// {"mode":"zz"} with zz unknown, the mode field is empty and its text is kept, so asking for
// "mode" yields zz.
std::string EnumText(const Message& m, std::string_view key) {
  const MessagePlan& p = PlanFor(m.GetDescriptor());
  const FieldPlan* f = p.FieldForKey(key, false);
  if (!f) f = p.FieldForKey(key, true);
  if (f && f->en && !f->fd->is_repeated() && !f->fd->is_map()) {
    const Reflection* r = m.GetReflection();
    const int n = r->GetEnumValue(m, f->fd);
    const bool set = !f->fd->has_presence() || r->HasField(m, f->fd);
    // A 0 without a name means no value, so the search moves on to the kept text.
    if (set && (n != 0 || f->en->zero_named)) {
      auto it = f->en->wire.find(n);
      return it != f->en->wire.end() ? it->second : std::to_string(n);
    }
  }
  // Object keeps a failed value under the plan's key, so that spelling is used when the field is
  // known; an unknown key is looked up as the caller gave it.
  const std::string* text = FindKept(m, f ? std::string_view(f->key) : key);
  if (!text) return "";
  auto doc = Doc::Parse(*text);
  // Parsing again removes the quotes and escapes. Kept text that is not a string, such as a whole
  // list, gives an empty result.
  if (!doc || doc->at(0).kind != Kind::kString) return "";
  return doc->Str(0);
}

// Reports a number for any name in the table, including one for 0 that the JSON reader would
// refuse.
std::optional<int> EnumNumber(const google::protobuf::EnumDescriptor* e, std::string_view wire_name) {
  const EnumPlan& p = EnumPlanFor(e);
  auto it = p.by_wire.find(std::string(wire_name));
  if (it == p.by_wire.end()) return std::nullopt;
  return it->second;
}

// Gives nothing for a number without a wire name, where EnumText would fall back to its digits.
std::optional<std::string> EnumWireName(const google::protobuf::EnumDescriptor* e, int number) {
  const EnumPlan& p = EnumPlanFor(e);
  auto it = p.wire.find(number);
  if (it == p.wire.end()) return std::nullopt;
  return it->second;
}

// Returns complete JSON, so a name comes with its quotes and an unnamed 0 as null.
std::string EnumJSON(const google::protobuf::EnumDescriptor* e, int number) {
  TextSink sink(false);
  WriteEnum(sink, EnumPlanFor(e), number);
  return sink.Take();
}

// Expects one whole JSON value, quotes included, and reads it strictly: an unknown name is an
// error.
zarn::Result<int> EnumFromJSON(const google::protobuf::EnumDescriptor* e, std::string_view json) {
  auto doc = Doc::Parse(json);
  if (!doc) return zarn::Fail(doc.error());
  Reader r(*doc);
  int x = 0;
  if (auto err = r.Enum(0, EnumPlanFor(e), &x)) return zarn::Fail(err);
  return x;
}

// The same type name that the reader puts into its error for an unknown enum name.
std::string EnumTypeName(const google::protobuf::EnumDescriptor* e) { return EnumPlanFor(e).type_name; }

}  // namespace halvex::jsonrules
