// What a peer's event stream may make the tool hold: one line, and one
// whole event (its data lines together), each at most kMaxStreamEventBytes.
// Every reader of event streams (the data plane's and the documentation
// client's) takes this one setting, so an event that never ends fails with
// the same kind of message as a line that never ends.
#pragma once

#include <cstddef>
#include <string>

#include "base/core/error.h"

namespace zarn::httpx {

inline constexpr size_t kMaxStreamEventBytes = size_t{10} << 20;

// "event stream line exceeds N bytes".
inline Error ErrStreamLineTooLong(size_t limit) {
  return Error::New("event stream line exceeds " + std::to_string(limit) + " bytes");
}
// "event stream event exceeds N bytes".
inline Error ErrStreamEventTooLong(size_t limit) {
  return Error::New("event stream event exceeds " + std::to_string(limit) + " bytes");
}

}  // namespace zarn::httpx
