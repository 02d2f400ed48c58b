/*
 * Checks the standard descriptors for a terminal and keeps two shared errors, never freed so that
 * references to them stay valid through exit.
 */
#include "internal/tui/tty.h"

#include <unistd.h>

namespace zarn::tui {

bool IsInteractive() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

const Error& ErrNotInteractive() {
  static const Error* e =
      new Error(Error::New("非交互式终端:请用命令行参数 / 标志提供输入,或在终端中重试"));
  return *e;
}

const Error& ErrUserAborted() {
  static const Error* e = new Error(Error::New("user aborted"));
  return *e;
}

}  // namespace zarn::tui
