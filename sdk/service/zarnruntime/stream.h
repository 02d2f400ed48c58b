// Readers of the data plane's event streams. A reader pulls the reply body
// through a small buffer as the caller asks for the next chunk, so a chunk is
// delivered as soon as its line has arrived and a stream is never held whole.
// Two wire readings: a line protocol (chat, bot chat, image generation: one
// chunk per "data:" line, "[DONE]" at the end) and server-sent events (the
// Responses API). Recv returns zarn::httpx::ErrEOF() at the normal end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "sdk/service/zarnruntime/model/bot.h"
#include "sdk/service/zarnruntime/model/chat.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "sdk/service/zarnruntime/model/header.h"
#include "sdk/service/zarnruntime/model/image.h"
#include "sdk/service/zarnruntime/pkg/encryption/chat.h"

namespace halvex::zarnruntime {

// Reads lines from a body through a 4096-byte buffer; a longer line is
// still read whole.
class LineReader {
 public:
  explicit LineReader(zarn::httpx::Reader& body) : body_(body) {}
  // The next line with its "\n". A line cut off by the end of the body is
  // dropped and the end (ErrEOF) or the read failure is returned.
  zarn::Result<std::string> ReadLine();

 private:
  zarn::httpx::Reader& body_;
  std::string buf_;
  size_t pos_ = 0;
  zarn::Error err_;
};

// Collects the text of stream lines that carry no chunk.
class ErrorAccumulator {
 public:
  zarn::Error Write(std::string_view bytes) {
    buf_.append(bytes);
    return {};
  }
  const std::string& Bytes() const { return buf_; }

 private:
  std::string buf_;
};

// The error object in the accumulated text, with the reply's request id;
// none when the text holds no such object.
zarn::Error UnmarshalStreamError(const ErrorAccumulator& acc, const model::HeaderMap& header);

// The line protocol, shared by the chat, bot and image readers.
class LineStream {
 public:
  LineStream(zarn::httpx::Response response, uint32_t empty_messages_limit);

  // The next chunk's JSON text; none, with no error, when the lines read
  // ended without a chunk and without an error object; or an error (ErrEOF
  // at the end). `wrap_error`: an error object of the stream comes back as
  // "error, <object>" instead of the object itself.
  zarn::Result<std::optional<std::string>> NextPayload(bool wrap_error);
  bool IsFinished() const { return finished_; }
  const model::HeaderMap& Header() const { return header_; }
  void Close();

 private:
  zarn::httpx::Response response_;
  LineReader reader_;
  ErrorAccumulator acc_;
  model::HeaderMap header_;
  uint32_t limit_;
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

// One server-sent event.
struct Event {
  std::string Type;
  std::string Data;  // every "data" line followed by "\n"
};

class EventStreamDecoder {
 public:
  explicit EventStreamDecoder(zarn::httpx::Reader& body) : reader_(body) {}
  // Reads the next event; false at the end or on a failure (then Err()).
  bool Next();
  const Event& Current() const { return evt_; }
  const zarn::Error& Err() const { return err_; }

 private:
  LineReader reader_;
  Event evt_;
  zarn::Error err_;
};

// The server-sent events of the Responses API: the data of each event, as
// JSON text, one per Recv.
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
