// Requests the httpx tests build again and again.
#pragma once

#include <string>
#include <utility>

#include "base/httpx/httpx.h"

namespace zarn::httpx {

// A GET of `url` with nothing else set.
inline Request Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

}  // namespace zarn::httpx
