/*
 * Turns proxy settings into the URL text a transport can use; a host and port that do not parse
 * give an empty string instead of an error.
 */
#include "obx/client_options.h"

#include "base/url/url.h"

namespace zarn::obx {

std::string Proxy::Url() const {
  std::string u = proxyHost + ":" + std::to_string(proxyPort);
  auto p = url::ParseURL(u);
  if (!p || p->Host.empty()) return "";
  std::string auth;
  if (!proxyUserName.empty()) {
    // Escaped so that a ":" or "@" inside the name is not read as a separator.
    auth = url::QueryEscape(proxyUserName);
    if (!proxyPassword.empty()) {
      auth += ':';
      auth += url::QueryEscape(proxyPassword);
    }
    auth += "@";
  }
  return p->Scheme + "://" + auth + p->Host;
}

TransportConfig DefaultTransportConfig() { return TransportConfig{}; }

}  // namespace zarn::obx
