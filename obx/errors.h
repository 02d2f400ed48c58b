// The failures of the object-storage client. Every failure is a zarn::Error
// whose payload says what it is:
//   - ObxClientError: no server answer behind it (an input check, an
//     encoding failure, local input or output, a failed HTTP exchange); its
//     cause, when there is one, is the Error's cause;
//   - ObxServerError: described by a server answer.
// Both read "obx: request error:  Message=..., RequestID=..., EC=...".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/core/error.h"
#include "obx/request.h"

namespace zarn::obx {

struct ObxError {
  std::string Message;
  std::string RequestUrl;
  std::string EcCode;
  std::string ReqID;

  // "obx: request error:  Message=%s, RequestID=%s, EC=%s".
  std::string Text() const;
};

struct ObxClientError {
  ObxError Base;
};

struct ObxServerError {
  ObxError Base;
  RequestInfo Info;
  std::string Code;
  std::string HostID;
  std::string Resource;
  std::string EC;
  std::string Key;
};

// The JSON form: "ObxError", "RequestInfo", then "Code", "HostID",
// "Resource", "EC" and "Key", each of the last five only when non-empty.
nlohmann::ordered_json ToJson(const ObxServerError& e);

// A client error with `message` (and a cause, when given).
Error NewClientError(std::string message, Error cause = {});
Error NewServerError(ObxServerError e);

// Whether `v` is one of `list`: the input checks' test of a closed set of
// values before they refuse it with a client error.
inline bool OneOf(const std::string& v, std::initializer_list<const char*> list) {
  for (const char* x : list) {
    if (v == x) return true;
  }
  return false;
}

// The service's error document, the JSON body of an error answer (keys
// "Code", "Message", "RequestId", "HostId", "Resource", "EC").
struct ErrorDocument {
  int StatusCode = 0;  // from the answer, never from JSON
  std::string Code;
  std::string Message;
  std::string RequestID;
  std::string HostID;
  std::string Resource;
  std::string EC;

  // "obx: request error: StatusCode=%d, Code=%s, Message=%q, RequestID=%s, HostID=%s, EC=%s".
  std::string Text() const;
};

// Decodes an error document; fails when the text is not a JSON object of
// those keys with string values.
Result<ErrorDocument> ParseErrorDocument(std::string_view body, int status_code);

struct UnexpectedStatusCodeError {
  int StatusCode = 0;
  std::vector<int> ExpectedCodes;
  std::string RequestID;
  std::string responseMsg;
  ErrorDocument err;

  std::string Text() const;
};

// The fixed client errors: made once, shared, compared with IsError.
namespace errs {
const Error& InputIsNil();
const Error& InvalidInputData();
const Error& InvalidPartNumber();
const Error& InvalidUploadID();
const Error& InvalidBucketNameLength();
const Error& InvalidBucketNameCharacter();
const Error& InvalidBucketNameDash();
const Error& InvalidObjectNameLength();
const Error& InvalidACL();
const Error& InvalidStorageClass();
const Error& InvalidGrantee();
const Error& InvalidCanned();
const Error& InvalidAzRedundancy();
const Error& InvalidMetadataDirective();
const Error& InvalidPermission();
const Error& InvalidSSECAlgorithm();
const Error& InvalidPartSize();
const Error& InvalidFilePathNotExist();
const Error& UnsupportedPartNumber();
const Error& Serialization();
const Error& InvalidPreSignedURLConditions();
const Error& InvalidFilePath();
const Error& InvalidCheckpointFilePath();
const Error& CrcCheckNotEqualMessage();
const Error& S3Endpoint();
const Error& ReaderNotSupportSeek();
const Error& ReaderNotSupportSeekEnd();
const Error& CompleteAllAndParts();
const Error& AtLeastOnePart();
const Error& AtLeastOneObject();
}  // namespace errs

// The status check of a round trip: nothing when the status is the
// expected one or one of `extra_codes` (the body stays open); otherwise the
// body is closed and the result is an ObxServerError.
Error CheckError(Response& response, bool body_expected, int expected_code, const std::vector<int>& extra_codes = {});

// The server error of an error answer with a body (read at most 64 KiB).
Error NewObxServerErrorFromResponse(Response& response);

}  // namespace zarn::obx
