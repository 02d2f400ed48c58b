/*
 * Builds the paths of three files under .halvex in the home directory, reading HOME anew on each
 * call.
 */
#include "sdk/internal/shareddefaults/shareddefaults.h"

#include <cstdlib>
#include <filesystem>

namespace halvex::shareddefaults {

namespace {

std::string UnderHome(const char* name) {
  std::filesystem::path p(UserHomeDir());
  return (p / ".halvex" / name).lexically_normal().string();
}

}  // namespace

std::string UserHomeDir() {
  const char* home = std::getenv("HOME");
  // With HOME unset the result is empty, and UnderHome("config") becomes the relative path
  // ".halvex/config".
  return home ? home : "";
}

std::string SharedCredentialsFilename() { return UnderHome("credentials"); }
std::string SharedConfigFilename() { return UnderHome("config"); }
std::string SharedEndpointConfigFilename() { return UnderHome("endpoint"); }

}  // namespace halvex::shareddefaults
