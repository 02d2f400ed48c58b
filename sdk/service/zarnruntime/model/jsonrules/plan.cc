/*
 * Turns protobuf descriptors and their jsonrules options into lookup plans kept for the life of
 * the process. PlanFor and EnumPlanFor search one shared registry under a read lock; on a miss
 * Build registers the type's file and its imports under the write lock, and the lookup runs again.
 * Build works in two passes: Collect creates the plans, then Fill and FillUnion add fields and
 * oneof members, which point at other plans. That order lets types refer to themselves or to one
 * another. Plans sit behind unique_ptr and stay unchanged once built, so callers may keep the
 * references without a lock.
 */
#include "sdk/service/zarnruntime/model/jsonrules/plan.h"

#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "jsonrules.pb.h"

namespace halvex::jsonrules {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

struct Registry {
  std::shared_mutex mu;
  // Files already registered, or being registered by the Build call that holds the lock.
  std::set<const FileDescriptor*> files;
  // The unique_ptr keeps a plan at a fixed address when the map rehashes; the plain pointers in
  // FieldPlan and MemberPlan depend on that.
  std::unordered_map<const Descriptor*, std::unique_ptr<MessagePlan>> msgs;
  std::unordered_map<const EnumDescriptor*, std::unique_ptr<EnumPlan>> enums;
  std::vector<std::unique_ptr<UnionPlan>> unions;
};

Registry& Reg() {
  static auto* r = new Registry;  // never destroyed: plans outlive every caller
  return *r;
}

// The short package name that the errors use for a type ("responses").
std::string GoPackage(const FileDescriptor* f) {
  // The general rule below would give "protobuf" here. A package "a.b.responses" gives
  // "responses", and one without a dot is used whole.
  if (f->package() == "google.protobuf") return "structpb";
  std::string p = f->package();
  auto dot = p.rfind('.');
  return dot == std::string::npos ? p : p.substr(dot + 1);
}

// A nested type's name joined to its parents by "_" ("ItemType_Enum").
template <class D>
std::string FlatName(const D* d) {
  std::string n = d->name();
  for (const Descriptor* c = d->containing_type(); c; c = c->containing_type()) n = c->name() + "_" + n;
  return n;
}

std::string EnumGoName(const EnumDescriptor* e) {
  const auto& o = e->options();
  // The type_name option replaces only the flattened name; the package prefix is still added.
  std::string name = o.HasExtension(::jsonrules::type_name) ? o.GetExtension(::jsonrules::type_name) : FlatName(e);
  return GoPackage(e->file()) + "." + name;
}

std::string ScalarGoType(const FieldDescriptor* fd) {
  switch (fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: return "string";
    case FieldDescriptor::CPPTYPE_INT32: return "int32";
    case FieldDescriptor::CPPTYPE_INT64: return "int64";
    case FieldDescriptor::CPPTYPE_UINT32: return "uint32";
    case FieldDescriptor::CPPTYPE_UINT64: return "uint64";
    case FieldDescriptor::CPPTYPE_DOUBLE: return "float64";
    case FieldDescriptor::CPPTYPE_FLOAT: return "float32";
    case FieldDescriptor::CPPTYPE_BOOL: return "bool";
    case FieldDescriptor::CPPTYPE_ENUM: return EnumGoName(fd->enum_type());
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return GoPackage(fd->message_type()->file()) + "." + FlatName(fd->message_type());
  }
  return "value";
}

std::string GoType(const FieldDescriptor* fd) {
  // Maps are tested first because protobuf reports a map field as repeated too. The key is written
  // as string whatever its declared type.
  if (fd->is_map()) return "map[string]" + ScalarGoType(fd->message_type()->map_value());
  if (fd->is_repeated()) {
    // Lists of messages hold pointers in the Go notation: "[]*responses.X" for a message X, but
    // "[]string" for strings.
    bool msg = fd->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
    return std::string("[]") + (msg ? "*" : "") + ScalarGoType(fd);
  }
  return ScalarGoType(fd);
}

void AddEnums(Registry& r, const EnumDescriptor* e) {
  auto p = std::make_unique<EnumPlan>();
  p->ed = e;
  p->type_name.push_back('*');
  p->type_name += EnumGoName(e);
  p->zero_named = e->options().GetExtension(::jsonrules::zero_named);
  p->write_wire_names = e->options().GetExtension(::jsonrules::write_wire_names);
  for (int i = 0; i < e->value_count(); ++i) {
    const auto* v = e->value(i);
    const auto& o = v->options();
    std::string wire = o.HasExtension(::jsonrules::wire_name) ? o.GetExtension(::jsonrules::wire_name) : v->name();
    // emplace keeps the first entry. If two values share a number, the one declared first supplies
    // the name for writing, while both names can still be looked up in by_wire.
    p->by_wire.emplace(wire, v->number());
    p->wire.emplace(v->number(), wire);
  }
  r.enums.emplace(e, std::move(p));
}

// Records only what the message's own options say. The fields wait for Fill, when the plans they
// may point to exist.
void AddMessages(Registry& r, const Descriptor* d) {
  auto p = std::make_unique<MessagePlan>();
  p->d = d;
  p->prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
  p->go_name = GoPackage(d->file()) + "." + FlatName(d);
  p->raw_json = d->options().GetExtension(::jsonrules::raw_json);
  p->replace_on_read = d->options().GetExtension(::jsonrules::replace_on_read);
  p->is_struct = d->full_name() == "google.protobuf.Struct";
  r.msgs.emplace(d, std::move(p));
  // The nested types include the entry messages protobuf creates for map fields, so those get
  // plans as well.
  for (int i = 0; i < d->nested_type_count(); ++i) AddMessages(r, d->nested_type(i));
  for (int i = 0; i < d->enum_type_count(); ++i) AddEnums(r, d->enum_type(i));
}

void Collect(Registry& r, const FileDescriptor* f, std::vector<const FileDescriptor*>& added) {
  // A file seen before stays out of added, so Fill does not run on its messages again and append
  // their fields a second time.
  if (!r.files.insert(f).second) return;
  for (int i = 0; i < f->dependency_count(); ++i) Collect(r, f->dependency(i), added);
  for (int i = 0; i < f->message_type_count(); ++i) AddMessages(r, f->message_type(i));
  for (int i = 0; i < f->enum_type_count(); ++i) AddEnums(r, f->enum_type(i));
  added.push_back(f);
}

// Null gives null, so callers can pass enum_type() of a field that is not an enumeration. Any
// other descriptor must be registered already, or at() throws.
const EnumPlan* EnumOf(Registry& r, const EnumDescriptor* e) { return e ? r.enums.at(e).get() : nullptr; }

const MessagePlan* MsgOf(Registry& r, const Descriptor* d) { return d ? r.msgs.at(d).get() : nullptr; }

void FillUnion(Registry& r, MessagePlan& p, const google::protobuf::OneofDescriptor* o) {
  auto u = std::make_unique<UnionPlan>();
  u->oneof = o;
  const auto& opt = o->options().GetExtension(::jsonrules::union_);
  u->form = opt.form() == ::jsonrules::FORM_MATCH ? Form::kMatch : Form::kShape;
  u->type_optional = opt.type_optional();
  u->empty = opt.empty() == ::jsonrules::EMPTY_STRING  ? EmptyForm::kString
             : opt.empty() == ::jsonrules::EMPTY_FALSE ? EmptyForm::kFalse
                                                     : EmptyForm::kNull;
  u->no_reader = opt.no_reader();
  if (!opt.type_enum().empty()) {
    // A name the pool does not know gives null, and number() then returns -1 for each wire name.
    // An enumeration that is found must come from a file already collected.
    const EnumDescriptor* e = o->file()->pool()->FindEnumTypeByName(opt.type_enum());
    u->type_enum = EnumOf(r, e);
  }
  auto number = [&](const std::string& wire) -> int {
    if (!u->type_enum) return -1;
    auto it = u->type_enum->by_wire.find(wire);
    return it == u->type_enum->by_wire.end() ? -1 : it->second;
  };
  for (int i = 0; i < o->field_count(); ++i) {
    const FieldDescriptor* fd = o->field(i);
    MemberPlan m;
    m.fd = fd;
    m.msg = MsgOf(r, fd->message_type());
    m.en = EnumOf(r, fd->enum_type());
    const auto& fo = fd->options();
    m.bare_list = fo.GetExtension(::jsonrules::bare_list);
    for (int k = 0; k < fo.ExtensionSize(::jsonrules::when_type); ++k) {
      const std::string& t = fo.GetExtension(::jsonrules::when_type, k);
      // The two lists grow together, so index k is the same rule as text and as number. The text
      // is kept even where the number is -1.
      m.when_type_text.push_back(t);
      m.when_type.push_back(number(t));
    }
    for (int k = 0; k < fo.ExtensionSize(::jsonrules::when_key); ++k) m.when_key.push_back(fo.GetExtension(::jsonrules::when_key, k));
    u->members.push_back(std::move(m));
  }
  for (const auto& t : opt.no_member_types()) u->no_member_types.push_back(number(t));
  for (const auto& t : opt.message_types()) u->message_types.push_back(number(t));
  auto member = [&](const std::string& name) -> const MemberPlan* {
    for (const auto& m : u->members) {
      if (m.fd->name() == name) return &m;
    }
    return nullptr;
  };
  // These pointers are taken only now that members is complete; a later push_back could move the
  // elements and leave them dangling.
  u->message_member = member(opt.message_member());
  u->assistant_member = member(opt.assistant_member());
  u->other_member = member(opt.other_member());
  if (u->message_member) {
    // The message member must be a field of message type, since its type is searched for role.
    // assistant_role stays -1 when there is no role enumeration or it has no "assistant" name.
    const FieldDescriptor* role = u->message_member->fd->message_type()->FindFieldByName("role");
    u->role_enum = role ? EnumOf(r, role->enum_type()) : nullptr;
    if (u->role_enum) {
      auto it = u->role_enum->by_wire.find("assistant");
      if (it != u->role_enum->by_wire.end()) u->assistant_role = it->second;
    }
  }
  p.onion = u.get();
  r.unions.push_back(std::move(u));
}

void Fill(Registry& r, MessagePlan& p) {
  const Descriptor* d = p.d;
  // The synthetic oneofs of proto3 optional fields are not counted. Protobuf lists them after the
  // real ones, so index 0 is a real oneof whenever the count is above zero.
  if (d->real_oneof_decl_count() > 0) FillUnion(r, p, d->oneof_decl(0));
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* fd = d->field(i);
    // Members of a real oneof are left to the union plan. A proto3 optional field has no real
    // oneof, so it gets a FieldPlan like a plain field.
    if (fd->real_containing_oneof()) continue;
    FieldPlan f;
    f.fd = fd;
    const auto& o = fd->options();
    f.key = o.HasExtension(::jsonrules::json_key) ? o.GetExtension(::jsonrules::json_key) : fd->name();
    switch (o.GetExtension(::jsonrules::emit)) {
      case ::jsonrules::EMIT_ALWAYS: f.emit = Emit::kAlways; break;
      case ::jsonrules::EMIT_NEVER: f.emit = Emit::kNever; break;
      default: f.emit = Emit::kOmitEmpty;
    }
    if (fd->is_map()) {
      // For a map, message_type() is the entry message, so the plans are taken from its value
      // field instead.
      const FieldDescriptor* v = fd->message_type()->map_value();
      f.msg = MsgOf(r, v->message_type());
      f.en = EnumOf(r, v->enum_type());
    } else {
      f.msg = MsgOf(r, fd->message_type());
      f.en = EnumOf(r, fd->enum_type());
    }
    f.http_header = o.GetExtension(::jsonrules::http_header);
    if (o.HasExtension(::jsonrules::select_by)) {
      const auto& s = o.GetExtension(::jsonrules::select_by);
      f.has_select = true;
      f.select.sibling = d->FindFieldByName(s.sibling());
      if (f.select.sibling && f.select.sibling->message_type()) {
        f.select.sibling_field = f.select.sibling->message_type()->FindFieldByName(s.sibling_field());
      }
      f.select.always_present = s.always_present();
      f.select.fallback_to_parent = s.fallback_to_parent();
    }
    f.go_type = GoType(fd);
    p.fields.push_back(std::move(f));
  }
}

}  // namespace

// Makes one pass per call, exact or folded, so a caller that wants an exact match to win must ask
// with folded false first. The first match in descriptor order is returned.
const FieldPlan* MessagePlan::FieldForKey(std::string_view key, bool folded) const {
  for (const auto& f : fields) {
    if (f.emit == Emit::kNever) continue;
    if (!folded) {
      if (f.key == key) return &f;
      continue;
    }
    if (f.key.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      char a = f.key[i], b = key[i];
      // Setting bit 0x20 lowers an ASCII capital, such as 'A' (0x41) to 'a' (0x61). Other bytes
      // are compared unchanged.
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a | 0x20);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b | 0x20);
      same = a == b;
    }
    if (same) return &f;
  }
  return nullptr;
}

namespace {

void Build(const FileDescriptor* f) {
  Registry& r = Reg();
  std::unique_lock lock(r.mu);
  // Another thread may have built the file between the caller's failed lookup and this lock.
  if (r.files.count(f)) return;
  std::vector<const FileDescriptor*> added;
  Collect(r, f, added);
  for (const FileDescriptor* file : added) {
    std::vector<const Descriptor*> all;
    for (int i = 0; i < file->message_type_count(); ++i) all.push_back(file->message_type(i));
    // The list grows while it is walked, which reaches nested types at any depth without
    // recursion. It needs an index, as push_back can invalidate iterators.
    for (size_t i = 0; i < all.size(); ++i) {
      for (int k = 0; k < all[i]->nested_type_count(); ++k) all.push_back(all[i]->nested_type(k));
      Fill(r, *r.msgs.at(all[i]));
    }
  }
}

}  // namespace

const MessagePlan& PlanFor(const Descriptor* d) {
  Registry& r = Reg();
  {
    // This lock must be released before Build, which takes the same mutex exclusively; a
    // shared_mutex cannot be upgraded, and the thread would block on itself.
    std::shared_lock lock(r.mu);
    auto it = r.msgs.find(d);
    if (it != r.msgs.end()) return *it->second;
  }
  Build(d->file());
  std::shared_lock lock(r.mu);
  return *r.msgs.at(d);
}

const EnumPlan& EnumPlanFor(const EnumDescriptor* e) {
  Registry& r = Reg();
  {
    std::shared_lock lock(r.mu);
    auto it = r.enums.find(e);
    if (it != r.enums.end()) return *it->second;
  }
  Build(e->file());
  std::shared_lock lock(r.mu);
  return *r.enums.at(e);
}

}  // namespace halvex::jsonrules
