// A spinner on the error stream while a function runs.
#pragma once

#include <functional>
#include <string_view>

#include "base/core/error.h"
#include "internal/tui/iostreams.h"

namespace zarn::tui {

// Runs `fn` and returns its error. On a terminal a spinner turns beside the
// title and its line is cleared afterwards; elsewhere one "▸ <title>" line is
// written first. This form writes to the process's standard error.
Error Spin(std::string_view title, const std::function<Error()>& fn);
// The same on the error stream of `io`, a terminal when `io` is interactive.
Error Spin(const IOStreams& io, std::string_view title, const std::function<Error()>& fn);

}  // namespace zarn::tui
