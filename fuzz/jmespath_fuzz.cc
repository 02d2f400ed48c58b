// JMESPath: compile any expression and search a fixed document with it
// (fuzz/jmespath_document.json, which the regression test reads too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/core/json_library.h"
#include "sdk/internal/jmespath/jmespath.h"

namespace {

nlohmann::json g_document;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ifstream in(ZARN_FUZZ_DIR "/jmespath_document.json");
  std::stringstream text;
  text << in.rdbuf();
  g_document = nlohmann::json::parse(text.str(), nullptr, false);
  if (g_document.is_discarded()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view expr(reinterpret_cast<const char*>(data), size);
  auto e = halvex::jmespath::Compile(expr);
  if (e) (void)e->Search(g_document);
  return 0;
}
