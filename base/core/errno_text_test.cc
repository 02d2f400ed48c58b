/*
 * Checks ErrnoText against a table of exact texts. Apart from ENOENT's fixed text, the worded ones
 * rest on the C library's table with the first letter lowered, as in "Input/output error" for EIO.
 */
#include "base/core/errno_text.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(ErrnoText, ReadsLikeGoSyscallErrors) {
  struct Case {
    int errnum;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EISDIR, "is a directory"},
      {EACCES, "permission denied"},
      {ENOTDIR, "not a directory"},
      {EEXIST, "file exists"},
      {ELOOP, "too many levels of symbolic links"},
      {ENOSPC, "no space left on device"},
      {EROFS, "read-only file system"},
      {EIO, "input/output error"},
      {EAGAIN, "resource temporarily unavailable"},
      {ENXIO, "no such device or address"},
      {ENAMETOOLONG, "file name too long"},
      {EMFILE, "too many open files"},
      {0, "errno 0"},
      {-3, "errno -3"},
      {100000, "errno 100000"},
  };
  // 0 and -3 skip the lookup, while 100000 is looked up and not found; all three print the number.
  for (const auto& c : cases) EXPECT_EQ(ErrnoText(c.errnum), c.text) << c.errnum;
}

}  // namespace
}  // namespace zarn
