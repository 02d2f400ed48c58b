// The flat XML answers of object storage: any bytes through the reader and
// the children's lookup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/xmlx/xmlx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = zarn::xmlx::ReadRoot(std::string_view(reinterpret_cast<const char*>(data), size));
  if (r) (void)r->Child("UploadId");
  return 0;
}
