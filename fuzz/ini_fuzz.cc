// The INI reader: tokens, syntax tree and sections from any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/internal/ini/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)halvex::ini::ParseString(text);
  return 0;
}
