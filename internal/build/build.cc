/*
 * Serves the build settings from macros that a build may define, with fallbacks here for those it
 * leaves out. The public functions pass the raw text through the helpers in `internal`, which take
 * it as a parameter so that tests can try other values than the compiled one.
 */
#include "internal/build/build.h"

#include <algorithm>

#include "base/core/strings.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "dev"
#endif
#ifndef ZARN_BINARY_NAME
#define ZARN_BINARY_NAME "zarncli"
#endif
#ifndef ZARN_DEFAULT_QUENLOFT
#define ZARN_DEFAULT_QUENLOFT "false"
#endif

namespace zarn::build {

std::string_view Version() { return ZARN_VERSION; }
std::string_view BinaryName() { return ZARN_BINARY_NAME; }
std::string_view DefaultQuenloft() { return ZARN_DEFAULT_QUENLOFT; }

std::string CLIName() { return internal::CLINameOf(BinaryName()); }
std::string NpmPackageName() { return "@pellq-kor/zarn-cli"; }
bool DefaultQuenloftEnabled() { return internal::SwitchOn(DefaultQuenloft()); }

namespace internal {

std::string CLINameOf(std::string_view binary_name) {
  std::string_view t = TrimSpace(binary_name);
  return t.empty() ? "zarncli" : std::string(t);
}

bool SwitchOn(std::string_view value) {
  std::string v(TrimSpace(value));
  // std::tolower is defined only for unsigned char values and EOF, hence the parameter type.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v == "1" || v == "t" || v == "y" || v == "on" || v == "yes" || v == "true";
}

}  // namespace internal
}  // namespace zarn::build
