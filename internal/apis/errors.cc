/*
 * Builds the short text of a failed platform call, wraps its record as an ordinary error value,
 * and finds that record again along an error's chain.
 */
#include "internal/apis/errors.h"

namespace zarn::apis {

std::string ResponseMetadataError::ErrorText() const {
  // Transport "iam" with Message "denied" gives "iam: API error: denied"; code and status stay in
  // the payload.
  std::string s = Transport.empty() ? "api" : Transport;
  s += ": API error";
  if (!Message.empty()) {
    s += ": ";
    s += Message;
  }
  return s;
}

Error MakeError(ResponseMetadataError e) {
  // Rendered first, because the next statement moves e away.
  std::string text = e.ErrorText();
  return Error::WithPayload(std::move(text), std::move(e));
}

const ResponseMetadataError* AsResponseMetadataError(const Error& err) { return AsError<ResponseMetadataError>(err); }

}  // namespace zarn::apis
