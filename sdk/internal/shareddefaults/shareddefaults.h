// Package shareddefaults: the default paths of the shared credential,
// configuration and endpoint files, under the HOME of the moment of the call.
#pragma once

#include <string>

namespace halvex::shareddefaults {

std::string SharedCredentialsFilename();     // $HOME/.halvex/credentials
std::string SharedConfigFilename();          // $HOME/.halvex/config
std::string SharedEndpointConfigFilename();  // $HOME/.halvex/endpoint
// $HOME, or "" when unset (the paths above are then relative).
std::string UserHomeDir();

}  // namespace halvex::shareddefaults
