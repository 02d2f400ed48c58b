// Where events go and when none are sent.
#include "internal/evtra/evtra.h"
#include "base/hosts/hosts.h"

namespace zarn::evtra::internal {

namespace {

// `url`, or an error when its host lies under the reserved .example domain
// (the built-in placeholder among them): no event could arrive there.
Result<std::string> Reachable(std::string url) {
  if (hosts::IsReservedExampleURL(url)) return Fail("collector: a host under the reserved .example domain never answers");
  return url;
}

}  // namespace

bool Disabled(const Env& env) {
  const std::string ci = env.Get("CI");
  return ci == "true" || ci == "1" || env.Get("ZARNCLI_SKIP_POSTINSTALL") == "1";
}

Result<std::string> CollectorURL(const Env& env) {
  const std::string held = env.Get(hosts::kCollector.env);
  std::string_view raw = held;
  auto b = raw.find_first_not_of(" \t\r\n");
  if (b != std::string_view::npos) {
    auto e = raw.find_last_not_of(" \t\r\n");
    std::string url(raw.substr(b, e - b + 1));
    if (auto err = hosts::CheckURL(hosts::kCollector.env, url)) return Fail(err);
    return Reachable(std::move(url));
  }
  return Reachable(std::string(hosts::kCollector.fallback) + "/list?aid=" + std::to_string(kAppID) +
                   "&sdk_version=" + std::string(kSDKVersion) + "&device_platform=cli");
}

}  // namespace zarn::evtra::internal
