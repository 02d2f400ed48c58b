// The Responses API of the data-plane client: the stream reader of its
// server-sent events and the sink that decodes a reply into a Responses
// message. The operations themselves are members of Client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/responses/utils.h"
#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/files.h"
#include "sdk/service/zarnruntime/stream.h"

namespace halvex::zarnruntime {

// An output-text delta, read without the schema.
struct TextDelta {
  std::string delta;   // the delta, unescaped as the record holds it
  std::string source;  // the event's data as it came

  // The JSON text writing the event's record gives, written from the data
  // when asked: most readers want the delta alone.
  std::string JSON() const;
};

// The output-text delta of `data` in its plain form: members under their
// exact keys, at most once each, of the right kinds, and without "text".
// None for anything else, which the record reader then reads (and
// refuses) as ever.
std::optional<TextDelta> ReadTextDelta(std::string_view data);

// The schema's name of the output-text delta: the type of TextDelta::json.
inline constexpr std::string_view kTextDeltaTypeName = "response_output_text_delta";

// One Responses event per Recv, decoded from the data of each server-sent
// event; ErrEOF at "[DONE]" or at the end of the body.
class ResponsesStreamReader {
 public:
  explicit ResponsesStreamReader(std::unique_ptr<ResponsesEventStream> stream) : stream_(std::move(stream)) {}

  // The next event. An event of a kind this client cannot read (a "type" it
  // does not know) is skipped, so a kind new on the platform does not end
  // the stream; with `unknown_kind` given, such an event comes back instead
  // as an event without a member and its data is moved into *unknown_kind.
  // With `text_delta` given, an output-text delta comes back as an event
  // without a member and the delta in *text_delta (see ReadTextDelta), its
  // data moved there: most events of an answer are these, and a caller that
  // passes the text on is spared reading each into its record and writing
  // it back.
  zarn::Result<::responses::Event> Recv(std::string* unknown_kind = nullptr, TextDelta* text_delta = nullptr);
  bool IsFinished() const { return stream_->IsFinished(); }
  const model::HeaderMap& Header() const { return stream_->Header(); }
  void Close() { stream_->Close(); }

 private:
  std::unique_ptr<ResponsesEventStream> stream_;
};

// Decodes a reply's first JSON value into a Responses message and keeps the
// reply headers on it (for the messages that hold them).
template <class M>
class MessageSink final : public ResultSink {
 public:
  explicit MessageSink(M& message) : message_(message) {}
  void SetHeader(model::HeaderMap header) override {
    header_ = std::move(header);
    Apply();
  }
  zarn::Error Decode(zarn::httpx::Reader& body) override;

 private:
  void Apply() {
    if constexpr (requires { ::halvex::responses::SetHeader(&message_, header_); }) {
      ::halvex::responses::SetHeader(&message_, header_);
    }
  }

  M& message_;
  model::HeaderMap header_;
};

zarn::Error DecodeMessage(const nlohmann::json& value, google::protobuf::Message* message);

template <class M>
zarn::Error MessageSink<M>::Decode(zarn::httpx::Reader& body) {
  auto j = DecodeFirstJSON(body);
  if (!j) return j.error();
  if (zarn::Error err = DecodeMessage(*j, &message_)) return err;
  Apply();  // reading may have replaced the whole message
  return {};
}

}  // namespace halvex::zarnruntime
