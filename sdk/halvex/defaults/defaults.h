// The default SDK configuration and handler lists from which every session
// starts, and the paths of the shared files.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/httpx/httpx.h"

#include "sdk/halvex/config.h"
#include "sdk/halvex/request/handlers.h"

namespace halvex::defaults {

// Empty credentials, the region of HALVSTACK_REGION, the default HTTP
// client, the service's default retries, the default logger, logging off.
halvex::Config Config();

// Validate: endpoint check; Build: the request hooks; Sign: the content
// length; Send: signature age check, then the send; ValidateResponse and
// AfterRetry: their core handlers.
request::Handlers Handlers();

// An SDK HTTP client that sends over `transport` (null: the process-wide
// one), bounded by `timeout` in total when it is not zero.
nethttp::ClientPtr HTTPClientOver(std::shared_ptr<zarn::httpx::Transport> transport,
                                  std::chrono::milliseconds timeout);

std::string SharedCredentialsFilename();
std::string SharedConfigFilename();
std::string SharedEndpointConfigFilename();

}  // namespace halvex::defaults
