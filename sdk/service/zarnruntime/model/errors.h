// The two failures of the data-plane client, carried as payloads of the
// project's one error type: APIError when the platform answered with an
// error object, RequestError for everything else that went wrong with an
// exchange (transport, an undecodable reply, a local refusal).
#pragma once

#include <optional>
#include <string>

#include "base/core/error.h"
#include "base/reflect/record.h"

namespace halvex::zarnruntime::model {

// A platform error object, as the data plane writes it.
struct APIError {
  std::string Code;
  std::string Message;
  std::optional<std::string> Param;
  std::string Type;
  int HTTPStatusCode = 0;  // from the reply's status, never written
  std::string RequestId;   // from the reply's "X-Client-Request-Id"

  // "Error code: <status> - <the object as JSON>".
  std::string Error() const;
};
ZARN_RECORD(APIError,
            ZARN_FIELD(Code, "code", kOmitEmpty),
            ZARN_FIELD(Message, "message"),
            ZARN_FIELD(Param, "param", kOmitEmpty),
            ZARN_FIELD(Type, "type"),
            ZARN_FIELD(HTTPStatusCode, "", kSkip),
            ZARN_FIELD(RequestId, "request_id"));

// The error body of the data plane.
struct ErrorResponse {
  std::optional<APIError> Error;
};
ZARN_RECORD(ErrorResponse, ZARN_FIELD(Error, "error", kOmitEmpty));

// A failed exchange without a platform error object. The cause is the
// zarn::Error that carries this payload's Cause().
struct RequestError {
  int HTTPStatusCode = 0;
  std::string RequestId;
};

// An error carrying the APIError; its text is api.Error().
zarn::Error NewAPIError(APIError api);

// An error carrying a RequestError, with `cause` as its cause:
// "RequestError code: <status>, err: <cause or <nil>>, request_id: <id>".
zarn::Error NewRequestError(int status, zarn::Error cause, std::string request_id);

// Fixed errors of the client, compared with zarn::IsError.
const zarn::Error& ErrTooManyEmptyStreamMessages();        // "stream has sent too many empty messages"
const zarn::Error& ErrChatCompletionStreamNotSupported();  // "streaming is not supported with this method, ..."
const zarn::Error& ErrEndpointKeyWithoutEndpoint();        // "can't fetch endpoint sts token without endpoint"
const zarn::Error& ErrBotKeyWithoutBotID();                // "can't fetch bot sts token without bot id"
const zarn::Error& ErrAKSKNotSupported();                  // "ak&sk authentication is currently not supported ..."
const zarn::Error& ErrPresetEndpointWithoutProject();      // "project name is required for preset endpoint"

}  // namespace halvex::zarnruntime::model
