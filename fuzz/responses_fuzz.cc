// The Responses event reader: one streamed event decoded from JSON, its
// class read, and a decoded event written back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/model/responses/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  responses::Event e;
  if (halvex::jsonrules::Unmarshal(text, &e)) {
    (void)halvex::responses::IsDelta(&e);
    (void)halvex::responses::IsResponseDone(&e);
    (void)halvex::responses::GetEventType(&e);
    (void)halvex::jsonrules::Marshal(e);
  }
  return 0;
}
