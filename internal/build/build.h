// The build settings fixed when the binary is made: the version, the
// program's name and whether internal-cloud mode is on by default.
#pragma once

#include <string>
#include <string_view>

namespace zarn::build {

// The release version, for example "0.1.0"; "dev" in development builds.
std::string_view Version();

// The program name set at build time ("zarncli" unless the build says
// otherwise) and the default of internal-cloud mode ("false").
std::string_view BinaryName();
std::string_view DefaultQuenloft();

// BinaryName without surrounding white space, "zarncli" when that is empty.
std::string CLIName();
// The package that the update check asks the registry about.
std::string NpmPackageName();
// DefaultQuenloft read as a switch: "1", "t", "y", "on", "yes", "true"
// (after trimming, any case) are on; anything else is off.
bool DefaultQuenloftEnabled();

namespace internal {
std::string CLINameOf(std::string_view binary_name);
bool SwitchOn(std::string_view value);
}  // namespace internal

}  // namespace zarn::build
