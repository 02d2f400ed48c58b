// A stream callback's own error and the stream's failures travel the same
// way up from the data-plane road; the wrapper marks the callback's, so that
// the caller gets it back exactly as the callback returned it.
#pragma once

#include "base/core/error.h"
#include "internal/apis/registry.h"

namespace zarn::apiclient {

// The wrapper put around the caller's callback (which must outlive it): a
// callback error comes back marked, whatever the road wraps around it. An
// empty callback accepts every event.
apis::StreamCallback WrapStreamCallback(const apis::StreamCallback& callback);
// The callback's own error (the same Error, not a copy), or none when `err`
// did not come from the callback.
Error StreamCallbackErrorIn(const Error& err);

}  // namespace zarn::apiclient
