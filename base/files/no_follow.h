// Reading a stored file that must not be reached through a symbolic link
// (a file the program writes by replacing the path, so a link there was put
// by someone else). Kept apart from files.h so that its few readers alone
// depend on it.
#pragma once

#include <string>

#include "base/core/error.h"

namespace zarn::store::files {

// ReadFile (files.h) of a file that is no symbolic link: a link there fails
// with "open PATH: too many levels of symbolic links".
Result<std::string> ReadFileNoFollow(const std::string& path);

}  // namespace zarn::store::files
