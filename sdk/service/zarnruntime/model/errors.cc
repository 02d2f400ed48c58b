/*
 * Builds the client's errors as zarn::Error values. Text is composed when the error is made, and
 * the typed record travels along as payload, so callers can read the status and request id without
 * parsing the message. Fixed errors carry only a text and are created on first use.
 */
#include "sdk/service/zarnruntime/model/errors.h"

#include "base/core/json_library.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

namespace halvex::zarnruntime::model {

ZARN_RECORD_CODEC(APIError);
ZARN_RECORD_CODEC(ErrorResponse);

// If encoding fails, the text simply ends after " - ". The status appears only in the prefix, as
// the record skips it.
std::string APIError::Error() const {
  auto body = zarn::jsonx::Encode(zarn::reflect::ToJSON(*this),
                                  {.indent = 0, .escape_html = true, .trailing_newline = false});
  return "Error code: " + std::to_string(HTTPStatusCode) + " - " + (body ? *body : std::string());
}

zarn::Error NewAPIError(APIError api) {
  // Taken first, because the next line moves api away.
  std::string text = api.Error();
  return zarn::Error::WithPayload(std::move(text), std::move(api));
}

zarn::Error NewRequestError(int status, zarn::Error cause, std::string request_id) {
  std::string text = "RequestError code: " + std::to_string(status) +
                     ", err: " + (cause ? cause.Text() : std::string("<nil>")) + ", request_id: " + request_id;
  return zarn::Error::WithPayload(std::move(text), RequestError{status, std::move(request_id)}, std::move(cause));
}

// The object is created once and never destroyed, so references stay valid even during program
// exit.
#define ZARN_FIXED_ERROR(name, text)                     \
  const zarn::Error& name() {                            \
    static const zarn::Error* e = new zarn::Error(zarn::Error::New(text)); \
    return *e;                                           \
  }

ZARN_FIXED_ERROR(ErrTooManyEmptyStreamMessages, "stream has sent too many empty messages")
ZARN_FIXED_ERROR(ErrChatCompletionStreamNotSupported,
                 "streaming is not supported with this method, please use CreateChatCompletionStream")
ZARN_FIXED_ERROR(ErrEndpointKeyWithoutEndpoint, "can't fetch endpoint sts token without endpoint")
ZARN_FIXED_ERROR(ErrBotKeyWithoutBotID, "can't fetch bot sts token without bot id")
ZARN_FIXED_ERROR(ErrAKSKNotSupported,
                 "ak&sk authentication is currently not supported for this method, please use api key instead")
ZARN_FIXED_ERROR(ErrPresetEndpointWithoutProject, "project name is required for preset endpoint")

#undef ZARN_FIXED_ERROR

}  // namespace halvex::zarnruntime::model
