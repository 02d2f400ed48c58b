#include "sdk/service/zarnruntime/model/jsonrules/describe.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "base/compress/compress.h"
#include "jsonrules.pb.h"

namespace halvex::jsonrules {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr char kMask[] = "***";

// Header names whose values are credentials: the names a trace masks, with
// "-" and "_" removed and compared without regard to case.
bool SecretHeader(std::string name) {
  std::string n;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    n += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  static const char* const kNames[] = {"apikey",       "key",   "secretaccesskey", "secretkey",
                                       "sessiontoken", "token", "authorization",   "xsecuritytoken"};
  for (const char* s : kNames) {
    if (n == s) return true;
  }
  return n.size() > 6 && n.ends_with("apikey");
}

void Mask(Message* m) {
  const Reflection* r = m->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(*m, &fields);
  for (const FieldDescriptor* fd : fields) {
    const auto& o = fd->options();
    if (o.GetExtension(::jsonrules::secret) && fd->is_map()) {
      const FieldDescriptor* vf = fd->message_type()->map_value();
      for (int i = 0; i < r->FieldSize(*m, fd); ++i) {
        Message* e = r->MutableRepeatedMessage(m, fd, i);
        if (vf->cpp_type() == FieldDescriptor::CPPTYPE_STRING) e->GetReflection()->SetString(e, vf, kMask);
      }
      continue;
    }
    if (o.GetExtension(::jsonrules::secret) && fd->cpp_type() == FieldDescriptor::CPPTYPE_STRING && !fd->is_repeated()) {
      r->SetString(m, fd, kMask);
      continue;
    }
    if (o.GetExtension(::jsonrules::http_header)) {
      auto* h = static_cast<google::protobuf::Struct*>(r->MutableMessage(m, fd));
      for (auto& [name, v] : *h->mutable_fields()) {
        if (!SecretHeader(name)) continue;
        if (v.has_list_value()) {
          for (auto& x : *v.mutable_list_value()->mutable_values()) x.set_string_value(kMask);
        } else {
          v.set_string_value(kMask);
        }
      }
      continue;
    }
    if (fd->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (fd->is_repeated()) {
      for (int i = 0; i < r->FieldSize(*m, fd); ++i) Mask(r->MutableRepeatedMessage(m, fd, i));
    } else {
      Mask(r->MutableMessage(m, fd));
    }
  }
}

template <class D>
std::vector<int> PathOf(const D* d) {
  std::vector<int> path{d->index()};
  for (const google::protobuf::Descriptor* c = d->containing_type(); c; c = c->containing_type()) {
    path.insert(path.begin(), c->index());
  }
  return path;
}

}  // namespace

std::string DebugString(const Message& m) {
  std::unique_ptr<Message> copy(m.New());
  copy->CopyFrom(m);
  Mask(copy.get());
  google::protobuf::TextFormat::Printer p;
  p.SetSingleLineMode(true);
  std::string out;
  p.PrintToString(*copy, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

const std::string& CompressedSchema(const google::protobuf::FileDescriptor* f) {
  static std::mutex mu;
  static auto* done = new std::map<const google::protobuf::FileDescriptor*, std::string>;
  std::lock_guard lock(mu);
  auto it = done->find(f);
  if (it != done->end()) return it->second;
  google::protobuf::FileDescriptorProto proto;
  f->CopyTo(&proto);
  std::string raw;
  proto.SerializeToString(&raw);
  // Only an allocation failure makes compression fail; the schema is then empty.
  auto gz = zarn::compress::Gzip(raw, 9);
  return done->emplace(f, gz ? std::move(*gz) : std::string()).first->second;
}

LegacyDescriptor DescriptorOf(const google::protobuf::Descriptor* d) {
  return {&CompressedSchema(d->file()), PathOf(d)};
}

LegacyDescriptor DescriptorOf(const google::protobuf::EnumDescriptor* e) {
  return {&CompressedSchema(e->file()), PathOf(e)};
}

}  // namespace halvex::jsonrules
