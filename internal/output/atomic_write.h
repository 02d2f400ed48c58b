// Writes a result file that may hold private data: private from its first
// byte (mode 0600) and replaced whole, so a reader never sees half of it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::output {

// Temporary file in the same folder, mode 0600, write, fsync, rename over
// `path`. The folder must exist; it is never created here. On failure the
// temporary file is removed and the target is left as it was.
Error WriteSensitiveFile(const std::string& path, std::string_view data);

// The same for content too large to hold in memory: `write` fills the open
// temporary file (descriptor given) and returns 0, or an errno value that
// fails the write.
Error WriteSensitiveFileWith(const std::string& path, const std::function<int(int fd)>& write);

}  // namespace zarn::output
