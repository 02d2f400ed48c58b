// The text forms of schema messages for people and the older reflection
// accessors: a one-line text form with secrets masked, and the compressed
// serialized schema with a type's index path.
#pragma once

#include <string>
#include <vector>

namespace google::protobuf {
class Message;
class Descriptor;
class EnumDescriptor;
class FileDescriptor;
}  // namespace google::protobuf

namespace halvex::jsonrules {

// The message in the one-line text format. Values of fields marked secret
// (MCP headers) and reply headers that carry credentials show as "***".
std::string DebugString(const google::protobuf::Message& m);

// The gzip-compressed serialized descriptor of a schema file, made on the
// first call (once, also when several threads ask first) and kept.
const std::string& CompressedSchema(const google::protobuf::FileDescriptor* f);

struct LegacyDescriptor {
  const std::string* compressed;  // CompressedSchema of the type's file
  std::vector<int> path;          // indexes from the file down to the type
};
LegacyDescriptor DescriptorOf(const google::protobuf::Descriptor* d);
LegacyDescriptor DescriptorOf(const google::protobuf::EnumDescriptor* e);

}  // namespace halvex::jsonrules
