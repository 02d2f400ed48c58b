// Opens a web page in the desktop's browser.
#pragma once

#include <string_view>

#include "base/core/error.h"

namespace zarn::sysopen {

// Starts $BROWSER (else xdg-open) with the URL as its only argument, without
// a shell and without waiting for it. Only http and https URLs are opened.
// The error says why the opener could not be started; what it does with the
// URL afterwards is not reported.
Error Open(std::string_view url);

}  // namespace zarn::sysopen
