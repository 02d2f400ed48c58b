// The look the gateway road takes at an answer it may pass on as text: the
// checks it makes on the answer read, made on the text without reading it.
#pragma once

#include <string>
#include <string_view>

namespace zarn::apiclient {

// Whether the text is one JSON document that reads (jsonx::Parse) as an
// object whose "ResponseMetadata" holds no "Error": an answer the road
// passes on. False also where the look is unsure (an escaped key, or
// "ResponseMetadata" twice, at the levels the check reads), and the answer
// is then read and checked as always.
bool PlainEnvelope(std::string_view text);

// What the start of an envelope cut off before its end still says of its
// error: "ResponseMetadata"'s "RequestId" and its "Error"'s "Code" and
// "Message", each one empty unless its whole string came before the cut.
struct CutEnvelopeError {
  std::string Code;
  std::string Message;
  std::string RequestID;
};
CutEnvelopeError ReadCutEnvelopeError(std::string_view text);

}  // namespace zarn::apiclient
