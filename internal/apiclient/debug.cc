// The [debug] traces of the gateway, identity and pre-sign roads. Only the
// URL and the JSON bodies are shown, never headers; secrets in the bodies are
// masked and presigned URLs lose their query.
#include <iostream>

#include "internal/apiclient/client.h"
#include "internal/apiclient/trace_mask.h"
#include "base/jsonx/json.h"

namespace zarn::apiclient {
namespace {

void WriteTrace(std::ostream* sink, const std::string& head, const nlohmann::json& value) {
  // One write per trace, so that traces of concurrent calls never mix.
  std::string line = head + "\n" + jsonx::Marshal(MaskTraceValue(value)) + "\n";
  std::ostream& out = sink ? *sink : std::cerr;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace

void ZarnClient::debugRequest(std::string_view label, std::string_view url, const nlohmann::json& value) const {
  if (cfg() == nullptr || !cfg()->Debug) return;
  WriteTrace(base_.debug_out, "[debug] " + std::string(label) + " request " + url::StripUserInfo(url), value);
}

void ZarnClient::debugResponse(std::string_view label, std::string_view url, int status,
                               const nlohmann::json& value) const {
  if (cfg() == nullptr || !cfg()->Debug) return;
  WriteTrace(base_.debug_out,
             "[debug] " + std::string(label) + " response " + url::StripUserInfo(url) +
                 " status=" + std::to_string(status),
             value);
}

}  // namespace zarn::apiclient
