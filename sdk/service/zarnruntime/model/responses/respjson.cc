// respjson <full message name>: reads one JSON document on standard input
// into the named message and prints one line, "OK " and the message written
// back as compact JSON, or "ERR " and the error. For responses.Event a second
// line names the member and the answers of the event helpers.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/model/responses/utils.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: respjson <full message name>   (for example responses.ResponsesRequest)\n";
    return 2;
  }
  (void)responses::Event::descriptor();  // the schema is registered before the lookup
  const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(argv[1]);
  if (!d) {
    std::cerr << "respjson: no message named " << argv[1] << "\n";
    return 2;
  }
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::unique_ptr<google::protobuf::Message> m(google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
  auto read = halvex::jsonrules::Unmarshal(in, m.get());
  if (!read) {
    std::cout << "ERR " << read.error().Text() << "\n";
    return 1;
  }
  auto out = halvex::jsonrules::Marshal(*m);
  if (!out) {
    std::cout << "ERR " << out.error().Text() << "\n";
    return 1;
  }
  std::cout << "OK " << *out << "\n";
  if (d == responses::Event::descriptor()) {
    const auto* e = static_cast<const responses::Event*>(m.get());
    auto b = [](bool x) { return x ? "true" : "false"; };
    std::cout << "member=" << halvex::responses::EventMember(e) << " IsDelta=" << b(halvex::responses::IsDelta(e))
              << " IsDeltaDone=" << b(halvex::responses::IsDeltaDone(e))
              << " IsResponseDone=" << b(halvex::responses::IsResponseDone(e))
              << " GetEventType=" << halvex::responses::GetEventType(e) << "\n";
  }
  return 0;
}
