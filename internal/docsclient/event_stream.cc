/*
 * Cuts a stream that arrives in arbitrary pieces into lines and gathers these into events for a
 * handler. Feed keeps back only an unfinished line; whole lines add fields to the pending event,
 * and a blank one offers it to the handler. Once the handler returns true or a limit is passed,
 * later calls repeat that outcome without reading on.
 */
#include "internal/docsclient/event_stream.h"

#include <cstring>
#include <utility>

namespace zarn::docsclient {

EventStreamReader::EventStreamReader(OnMessage on_message, size_t max_line)
    : on_message_(std::move(on_message)), max_line_(max_line) {}

Result<bool> EventStreamReader::Feed(std::string_view bytes) {
  if (err_) return Fail(err_);
  while (!done_ && !err_ && !bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    if (nl == nullptr) {
      // Checked before appending, so the kept start of a line never grows past the limit even when
      // no line feed comes.
      if (partial_.size() + bytes.size() > max_line_) {
        err_ = httpx::ErrStreamLineTooLong(max_line_);
        return Fail(err_);
      }
      partial_.append(bytes);
      break;
    }
    size_t n = static_cast<size_t>(static_cast<const char*>(nl) - bytes.data());
    if (partial_.size() + n > max_line_) {
      err_ = httpx::ErrStreamLineTooLong(max_line_);
      return Fail(err_);
    }
    // A line that lies whole within this piece is read in place, without a copy.
    if (partial_.empty()) {
      Line(bytes.substr(0, n));
    } else {
      partial_.append(bytes.substr(0, n));
      std::string line = std::move(partial_);
      partial_.clear();
      Line(line);
    }
    bytes.remove_prefix(n + 1);
  }
  if (err_) return Fail(err_);
  return done_;
}

Result<bool> EventStreamReader::Finish() {
  if (err_) return Fail(err_);
  if (!done_ && !partial_.empty()) {
    std::string line = std::move(partial_);
    partial_.clear();
    Line(line);
  }
  if (err_) return Fail(err_);
  if (!done_) Dispatch();
  return done_;
}

void EventStreamReader::Line(std::string_view line) {
  if (done_ || err_) return;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    Dispatch();
    return;
  }
  if (line.front() == ':') return;
  std::string_view field = line;
  std::string_view value;
  if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // The extra 1 is the line feed that joins the lines: with a limit of 16, three lines of 5
    // bytes need 17 and fail.
    if (data_.size() + value.size() + (has_data_ ? 1 : 0) > max_line_) {
      err_ = httpx::ErrStreamEventTooLong(max_line_);
      data_.clear();
      data_.shrink_to_fit();
      return;
    }
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    name_.assign(value);
  }
}

void EventStreamReader::Dispatch() {
  bool message = (name_.empty() || name_ == "message") && has_data_;
  std::string data = std::move(data_);
  data_.clear();
  has_data_ = false;
  // The next event counts as a message unless it names itself otherwise.
  name_ = "message";
  if (message && on_message_(data)) done_ = true;
}

}  // namespace zarn::docsclient
