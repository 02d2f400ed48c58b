// The version this binary reports, fixed at build time.
#pragma once

#include <string_view>

namespace zarn::build {

// The release version, for example "0.1.0"; "dev" in development builds.
std::string_view Version();

}  // namespace zarn::build
