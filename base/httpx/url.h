// URL pieces the HTTP layer needs, parsed by libcurl's own URL parser so that
// what we check is what gets sent.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::httpx::internal {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  std::string port;    // "" when the URL names none
};

// Fails for text that is not an absolute URL, or an http(s) URL without a host.
Result<URLParts> ParseURL(std::string_view url);

// `ref` (absolute or relative, as in a Location header) resolved against `base`.
Result<std::string> ResolveReference(std::string_view base, std::string_view ref);

// "Get", "Post", … : the method as the error texts write it.
std::string MethodWord(std::string_view method);

}  // namespace zarn::httpx::internal
