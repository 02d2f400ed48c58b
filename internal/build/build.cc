#include "internal/build/build.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "dev"
#endif

namespace zarn::build {

std::string_view Version() { return ZARN_VERSION; }

}  // namespace zarn::build
