// The debug handlers that Client::AddDebugHandlers installs.
#pragma once

#include "sdk/halvex/request/request.h"

namespace halvex::client::internal {

void LogRequestHandler(request::Request& r);
void LogInputHandler(request::Request& r);
void LogResponseHandler(request::Request& r);

}  // namespace halvex::client::internal
