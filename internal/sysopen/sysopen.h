// Opens a web page in the desktop's browser, or a local file with the
// desktop's default application.
#pragma once

#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::sysopen {

// Starts $BROWSER of `env` (else xdg-open) with the URL as its only
// argument and `env`'s variables as its environment, without a shell and
// without waiting for it. Only http and https URLs are opened. The error
// says why the opener could not be started; what it does with the URL
// afterwards is not reported.
Error Open(std::string_view url, const Env& env);

// The same opener for a local file: an absolute path of a regular file,
// passed as the opener's only argument.
Error OpenFile(std::string_view path, const Env& env);

}  // namespace zarn::sysopen
