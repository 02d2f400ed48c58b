#include "internal/apiclient/stream_callback.h"

namespace zarn::apiclient {
namespace {

// Marks the error a stream callback returned, apart from the stream's own
// failures.
struct streamCallbackError {};

}  // namespace

apis::StreamCallback WrapStreamCallback(const apis::StreamCallback& callback) {
  return [&callback](const apis::StreamEvent& ev) -> Error {
    if (!callback) return {};
    Error e = callback(ev);
    if (!e) return {};
    return Error::WithPayload(e.Text(), streamCallbackError{}, e);
  };
}

Error StreamCallbackErrorIn(const Error& err) {
  Error found = FindError<streamCallbackError>(err);
  return found ? found.Cause() : Error();
}

}  // namespace zarn::apiclient
