// A spinner on standard error while a function runs.
#pragma once

#include <functional>
#include <string_view>

#include "base/core/error.h"

namespace zarn::tui {

// Runs `fn` and returns its error. On a terminal a spinner turns beside the
// title and its line is cleared afterwards; elsewhere one "▸ <title>" line is
// written first.
Error Spin(std::string_view title, const std::function<Error()>& fn);

}  // namespace zarn::tui
