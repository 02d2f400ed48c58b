// The JSON reader: every input is an error value or a document, never a
// crash; a document it reads is written back and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = zarn::jsonx::Parse(text)) {
    (void)zarn::jsonx::Parse(zarn::jsonx::Write(*v));
  }
  (void)zarn::jsonx::ParseOrdered(text);
  return 0;
}
