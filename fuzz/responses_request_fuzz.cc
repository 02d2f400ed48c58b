// The Responses request decoder of the data-plane road: a plain JSON object
// from the command line decoded into the typed request, and the list
// request and include names beside it; a decoded request is written back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/jsonx/json.h"
#include "internal/apis/zarnruntime/responses_request.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = zarn::jsonx::Parse(text);
  if (!value) return 0;
  if (auto req = zarn::apis::zarnruntime::DecodeResponsesRequest(*value)) (void)halvex::jsonrules::Marshal(*req);
  (void)zarn::apis::zarnruntime::DecodeListInputItemsRequest(*value);
  if (value->is_object() && value->contains("include")) (void)zarn::apis::zarnruntime::DecodeIncludeEnums((*value)["include"]);
  return 0;
}
