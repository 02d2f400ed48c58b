// The default SDK configuration and handler lists from which every session
// starts, and the paths of the shared files.
#pragma once

#include <string>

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

std::string SharedCredentialsFilename();
std::string SharedConfigFilename();
std::string SharedEndpointConfigFilename();

}  // namespace halvex::defaults
