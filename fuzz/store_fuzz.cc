// The YAML store reader: config.yaml decoded from bytes into the record (an
// error names the file under the home of an empty environment).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/core/env.h"
#include "internal/store/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zarn::store::DecodeConfigFile(text, zarn::Env{});
  return 0;
}
