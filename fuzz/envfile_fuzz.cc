// The credential file reader: the bytes are written to $HOME/.zarncli/.env of
// a private temporary home and read back; the merge of updates into the same
// text runs too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "internal/auth/env_file.h"

namespace {
std::string g_env_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/zarn-envfuzz-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (home == nullptr) abort();
  setenv("HOME", home, 1);
  mkdir((std::string(home) + "/.zarncli").c_str(), 0700);
  g_env_path = zarn::auth::Path();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  FILE* f = fopen(g_env_path.c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  (void)zarn::auth::readEnvVars();
  (void)zarn::auth::mergeEnvText(text, {{"HALVEX_ID_TOKEN", "t"}, {"HALVEX_USER_ID", ""}});
  return 0;
}
