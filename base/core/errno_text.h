// The text of an operating-system error number, in the lower-case form Go's
// syscall package prints ("no such file or directory", "is a directory",
// "permission denied"), whatever the process's locale. Every error about a
// file or a folder words its cause through this one function.
#pragma once

#include <string>

namespace zarn {

// "errno N" for a number the C library does not know.
std::string ErrnoText(int errnum);

}  // namespace zarn
