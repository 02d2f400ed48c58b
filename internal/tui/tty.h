// Whether the run talks to a person at a terminal.
#pragma once

#include "base/core/error.h"

namespace zarn::tui {

// True only when both standard input and standard output are terminals.
bool IsInteractive();

// The one error of a prompt that cannot run without a terminal; callers
// compare against this very value with IsError.
const Error& ErrNotInteractive();

// A prompt ended by the user (Ctrl+C) or by the end of input.
const Error& ErrUserAborted();

}  // namespace zarn::tui
