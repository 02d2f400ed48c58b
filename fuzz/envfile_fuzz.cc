// The credential file reader: the bytes are written to ~/.zarncli/.env of a
// private temporary home and read back; the merge of updates into the same
// text runs too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/auth/env_file.h"

namespace {
zarn::Env g_env;
std::string g_env_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_env = zarn::fuzz::MakeTempHome("envfuzz");
  g_env_path = zarn::auth::Path(g_env);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zarn::fuzz::WriteWhole(g_env_path, text);
  (void)zarn::auth::readEnvVars(g_env);
  (void)zarn::auth::mergeEnvText(text, {{"HALVEX_ID_TOKEN", "t"}, {"HALVEX_USER_ID", ""}});
  return 0;
}
