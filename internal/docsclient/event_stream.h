// The reader of the documentation server's event streams. It is fed the
// answer body piece by piece, as the bytes arrive, and hands over the data
// of each "message" event as soon as the blank line that ends it has come,
// so a caller can stop at the answer it waits for without reading on to the
// end of a stream the server keeps open.
//
// Line rules: a line ends at "\n" and one "\r" before it is dropped; a line
// of more than `max_line` bytes fails, and so does an event whose data lines
// together come to more than that. A line starting with ":" is a
// comment; any other is split at its first ":" into a field and a value
// (one leading space of the value removed; no ":" makes the whole line the
// field). "data" adds a data line, "event" names the event, other fields
// are ignored. A blank line ends the event: one named "message" (or with an
// empty name) that has data lines is handed over with its lines joined by
// "\n"; any other is dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/httpx/stream_limits.h"

namespace zarn::docsclient {

class EventStreamReader {
 public:
  static constexpr size_t kMaxLine = httpx::kMaxStreamEventBytes;

  // Sees the data of each message event; true ends the reading.
  using OnMessage = std::function<bool(std::string_view data)>;

  explicit EventStreamReader(OnMessage on_message, size_t max_line = kMaxLine);

  // The next bytes of the body. True once the handler has ended the reading
  // (later bytes are not looked at); a line or an event over the limit
  // fails, and the failure is kept for every later call.
  Result<bool> Feed(std::string_view bytes);
  // The end of the body: a last line without its "\n" is still read, and
  // the pending event is ended as if a blank line followed.
  Result<bool> Finish();

 private:
  // One whole line, without its end.
  void Line(std::string_view line);
  void Dispatch();

  OnMessage on_message_;
  size_t max_line_;
  std::string partial_;  // the start of a line whose end has not come
  std::string name_ = "message";
  std::string data_;
  bool has_data_ = false;
  bool done_ = false;
  Error err_;
};

}  // namespace zarn::docsclient
