// Readers of the data plane's event streams. A reader pulls the reply body
// through a small buffer as the caller asks for the next chunk, so a chunk is
// delivered as soon as its line has arrived and a stream is never held whole.
// Two wire readings: a line protocol (chat, bot chat, image generation: one
// chunk per "data:" line, "[DONE]" at the end) and server-sent events (the
// Responses API). Recv returns zarn::httpx::ErrEOF() at the normal end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/httpx/httpx.h"
#include "base/httpx/stream_limits.h"
#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "sdk/service/zarnruntime/model/bot.h"
#include "sdk/service/zarnruntime/model/chat.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "sdk/service/zarnruntime/model/header.h"
#include "sdk/service/zarnruntime/model/image.h"
#include "sdk/service/zarnruntime/pkg/encryption/chat.h"

namespace halvex::zarnruntime {

// Splits a body into lines as the event-stream format does: LF, CR and
// CRLF each end a line. Bytes come through a 4096-byte buffer and a line is
// built in the caller's string, so nothing but the line itself grows, and a
// line longer than `max_line` bytes fails instead of growing without end.
class LineReader {
 public:
  static constexpr size_t kMaxLine = zarn::httpx::kMaxStreamEventBytes;
  // The most bytes of the body's start that Head keeps.
  static constexpr size_t kHeadSize = 256;

  explicit LineReader(zarn::httpx::Reader& body, size_t max_line = kMaxLine) : body_(body), max_line_(max_line) {}
  // Reads the next line, without its end, into `line`. At the end of the
  // body ErrEOF (a line cut off by the end is dropped); a line longer than
  // the cap fails with "event stream line exceeds N bytes"; a read failure
  // is returned as it is. A failure is kept: every later call returns it.
  zarn::Error ReadLine(std::string& line);
  // The first bytes of the body (at most kHeadSize), read now when fewer
  // have come; what they say about the body goes into messages.
  const std::string& Head();

 private:
  void Fill();

  zarn::httpx::Reader& body_;
  size_t max_line_;
  std::array<char, 4096> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool skip_lf_ = false;  // the last line ended with CR, so an LF right after it belongs to it
  std::string head_;
  zarn::Error err_;
};

// True when `text` starts, after JSON white space, with an object whose
// first member is "error": how a stream reports a failure in place of a
// chunk.
bool StartsWithErrorObject(std::string_view text);

// True when a trimmed, non-blank line is one the event-stream format knows:
// a comment (":") or a "data", "event", "id" or "retry" field.
bool IsEventStreamLine(std::string_view line);

// The failure of a streamed call whose reply is not an event stream, judged
// by its Content-Type or by its first non-blank line. Reachable with
// zarn::AsError<NotEventStreamError>.
struct NotEventStreamError {
  std::string content_type;
  std::string head;  // the start of the body, at most LineReader::kHeadSize bytes
};

// Collects the text of stream lines that carry no chunk, up to a size that
// an error object never needs; past it nothing more is kept, and the text
// no longer reads as an error object.
class ErrorAccumulator {
 public:
  static constexpr size_t kMaxSize = size_t{1} << 20;
  zarn::Error Write(std::string_view bytes) {
    if (full_ || buf_.size() + bytes.size() > kMaxSize) {
      full_ = true;
      buf_.clear();
      buf_.shrink_to_fit();
      return {};
    }
    buf_.append(bytes);
    return {};
  }
  const std::string& Bytes() const { return buf_; }

 private:
  std::string buf_;
  bool full_ = false;
};

// The error object in the accumulated text, with the reply's request id;
// none when the text holds no such object.
zarn::Error UnmarshalStreamError(const ErrorAccumulator& acc, const model::HeaderMap& header);

// Tells, from its Content-Type and its first non-blank line, whether a reply
// is an event stream at all, so that an answer of another kind (an HTML
// page, a plain JSON object) fails as such instead of passing as a stream
// without chunks. An absent Content-Type leaves the judgement to the line.
// Once it has failed, every call returns that failure again.
class StreamStartCheck {
 public:
  explicit StreamStartCheck(std::string content_type) : content_type_(std::move(content_type)) {}
  // Before the first line: a NotEventStreamError when the Content-Type names
  // another kind of document.
  zarn::Error BeforeFirstLine(LineReader& reader);
  // For each trimmed line until the first non-blank one: a
  // NotEventStreamError when that line is no event-stream line (nor, with
  // `error_object_ok`, an error object).
  zarn::Error OnLine(std::string_view line, LineReader& reader, bool error_object_ok);
  // At the end of the body: a NotEventStreamError when the body held text
  // but no whole line (a JSON object without a line end).
  zarn::Error AtEnd(LineReader& reader);

 private:
  std::string content_type_;
  bool type_checked_ = false;
  bool line_seen_ = false;
  zarn::Error err_;  // kept: a reply found not to be an event stream stays so
};

// The line protocol, shared by the chat, bot and image readers.
class LineStream {
 public:
  LineStream(zarn::httpx::Response response, uint32_t empty_messages_limit);

  // The next chunk's JSON text; none, with no error, when the lines read
  // ended without a chunk and without an error object; or an error (ErrEOF
  // at the end). `wrap_error`: an error object of the stream comes back as
  // "error, <object>" instead of the object itself. Comment lines are
  // skipped (they count as lines without a chunk).
  zarn::Result<std::optional<std::string>> NextPayload(bool wrap_error);
  bool IsFinished() const { return finished_; }
  const model::HeaderMap& Header() const { return header_; }
  void Close();

 private:
  zarn::httpx::Response response_;
  LineReader reader_;
  StreamStartCheck start_;
  ErrorAccumulator acc_;
  model::HeaderMap header_;
  uint32_t limit_;
  std::string line_;
  bool finished_ = false;
};

// A reader of chunks of type T over the line protocol. A chat answer to a
// request encrypted end to end is opened chunk by chunk with the request's
// key-nonce, which is forgotten once the stream has ended ("[DONE]") or the
// reader is closed.
template <class T, bool kWrapError>
class LineStreamReader {
 public:
  explicit LineStreamReader(std::unique_ptr<LineStream> stream) : stream_(std::move(stream)) {}
  ~LineStreamReader() { Cleanup(); }
  LineStreamReader(const LineStreamReader&) = delete;
  LineStreamReader& operator=(const LineStreamReader&) = delete;

  // The key-nonce of the request (none: chunks are taken as they come) and
  // what forgets it.
  void SetDecryption(std::string key_nonce, std::function<void()> cleanup) {
    key_nonce_ = std::move(key_nonce);
    cleanup_ = std::move(cleanup);
  }

  zarn::Result<T> Recv() {
    auto payload = stream_->NextPayload(kWrapError);
    if (!payload) {
      if (stream_->IsFinished()) Cleanup();
      return zarn::Fail(payload.error());
    }
    T chunk{};
    if (!payload->has_value()) return chunk;
    auto j = zarn::jsonx::Parse(**payload);
    if (!j) return zarn::Fail(j.error());
    payload->reset();  // the text is not needed once it is a tree: one copy less of a large chunk
    if (auto r = zarn::reflect::FromJSON(*j, chunk); !r) return zarn::Fail(r.error());
    if constexpr (std::is_same_v<T, model::ChatCompletionStreamResponse>) {
      if (!key_nonce_.empty()) {
        if (zarn::Error err = encryption::DecryptChatStreamResponse(key_nonce_, chunk)) return zarn::Fail(err);
      }
    }
    return chunk;
  }
  bool IsFinished() const { return stream_->IsFinished(); }
  const model::HeaderMap& Header() const { return stream_->Header(); }
  void Close() {
    Cleanup();
    stream_->Close();
  }

 private:
  void Cleanup() {
    if (auto f = std::exchange(cleanup_, nullptr)) f();
  }

  std::unique_ptr<LineStream> stream_;
  std::string key_nonce_;
  std::function<void()> cleanup_;
};

using ChatCompletionStreamReader = LineStreamReader<model::ChatCompletionStreamResponse, false>;
using BotChatCompletionStreamReader = LineStreamReader<model::BotChatCompletionStreamResponse, true>;
using ImageGenerationStreamReader = LineStreamReader<model::ImagesStreamResponse, true>;

// One member of a JSON object, as text of the document.
struct FlatMember {
  enum class Kind : uint8_t { kString, kNumber, kLiteral, kContainer };
  std::string_view key;  // between its quotes, escapes left as they are
  bool key_escaped = false;
  Kind kind = Kind::kLiteral;
  std::string_view value;  // the value's text; a string's with its quotes
};

// The members of one JSON object, read in one pass of the scanner without
// building a tree: a cheap first look at the events that come most often.
// Nested values are checked and kept as text.
struct FlatObject {
  static constexpr size_t kMaxMembers = 16;
  std::array<FlatMember, kMaxMembers> members;
  size_t size = 0;
};
// False when `json` is not one valid JSON object (nested no deeper than the
// schema reader allows) or has more than kMaxMembers members; whoever asked
// then reads it the full way, which says what is wrong.
bool ReadFlatObject(std::string_view json, FlatObject* out);
// A string member's text, unescaped as every reader of the tool unescapes
// one (invalid UTF-8 and lone surrogates as U+FFFD).
std::string FlatString(const FlatMember& m);
// An integer member as the schema reader reads one into an int64; none when
// it is no number or not such an integer (then the full reader decides).
std::optional<int64_t> FlatInt64(const FlatMember& m);

// One server-sent event.
struct Event {
  std::string Type;
  std::string Data;  // every "data" line followed by "\n"
};

// Server-sent events as the format reads them: comment lines and unknown
// fields are ignored, and a block without data lines is no event. An event
// whose data grows past `max_event` bytes fails with "event stream event
// exceeds N bytes", as a line past the cap fails. The
// current event's data can be taken (moved out) so that it is not held
// twice; the event's type keeps its room for the next event's.
class EventStreamDecoder {
 public:
  explicit EventStreamDecoder(zarn::httpx::Reader& body, std::string content_type = "",
                              size_t max_event = zarn::httpx::kMaxStreamEventBytes)
      : reader_(body, max_event), start_(std::move(content_type)), max_event_(max_event) {}
  // Reads the next event; false at the end or on a failure (then Err()).
  bool Next();
  const Event& Current() const { return evt_; }
  std::string TakeData() { return std::exchange(evt_.Data, std::string()); }
  const zarn::Error& Err() const { return err_; }

 private:
  LineReader reader_;
  StreamStartCheck start_;
  size_t max_event_;
  Event evt_;
  std::string line_;
  zarn::Error err_;
};

// The server-sent events of the Responses API: the data of each event, as
// JSON text, one per Recv; events whose data is only white space are
// skipped.
class ResponsesEventStream {
 public:
  ResponsesEventStream(zarn::httpx::Response response, uint32_t empty_messages_limit);
  zarn::Result<std::string> NextData();
  bool IsFinished() const { return finished_; }
  const model::HeaderMap& Header() const { return header_; }
  void Close();

 private:
  zarn::httpx::Response response_;
  EventStreamDecoder decoder_;
  ErrorAccumulator acc_;
  model::HeaderMap header_;
  uint32_t limit_;
  bool finished_ = false;
};

}  // namespace halvex::zarnruntime
