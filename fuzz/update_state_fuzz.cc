// The update check's state file under a private HOME: the saved latest
// version is read and compared with the running one, as every run does.
// The version texts themselves go through the comparison too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/update/update.h"

namespace {

namespace update = zarn::update;

zarn::Env g_env;
std::string g_state_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No variables: a run on a CI machine would skip the check, and the
  // fuzzer's machine may be one.
  g_env = zarn::fuzz::MakeTempHome("update");
  g_state_path = update::internal::StatePath(g_env);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zarn::fuzz::WriteWhole(g_state_path, text);
  if (auto info = update::CheckCached("1.0.3", "", g_env)) {
    (void)info->Message();
    (void)info->InstallCommand();
  }
  (void)update::ParseVersion(text);
  (void)update::IsNewer(text, "1.0.3");
  (void)update::IsNewer("1.0.3", text);
  return 0;
}
