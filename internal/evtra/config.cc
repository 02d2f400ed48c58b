// Where events go and when none are sent.
#include <cstdlib>

#include "internal/evtra/evtra.h"
#include "base/hosts/hosts.h"

namespace zarn::evtra::internal {

namespace {
std::string_view Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}
}  // namespace

bool Disabled() {
  auto ci = Getenv("CI");
  return ci == "true" || ci == "1" || Getenv("ZARNCLI_SKIP_POSTINSTALL") == "1";
}

Result<std::string> CollectorURL() {
  std::string_view raw = Getenv(std::string(hosts::kCollector.env).c_str());
  auto b = raw.find_first_not_of(" \t\r\n");
  if (b != std::string_view::npos) {
    auto e = raw.find_last_not_of(" \t\r\n");
    std::string url(raw.substr(b, e - b + 1));
    if (auto err = hosts::CheckURL(hosts::kCollector.env, url)) return Fail(err);
    return url;
  }
  return std::string(hosts::kCollector.fallback) + "/list?aid=" + std::to_string(kAppID) +
         "&sdk_version=" + std::string(kSDKVersion) + "&device_platform=cli";
}

}  // namespace zarn::evtra::internal
