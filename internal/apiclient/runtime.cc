// The data-plane road. Its runtime client is not part of this build yet, so
// every data-plane call fails with an error that says so, before any
// request; the base-URL rule is here already because the runtime probe
// shares it.
#include "internal/apiclient/client.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"

namespace zarn::apiclient {
namespace {

Error NoDataPlaneRoad(const std::string& target) {
  return Error::New("zarn runtime: the data-plane road is not available in this build; cannot run " +
                    gofmt::Quote(target));
}

}  // namespace

std::string resolveRuntimeBaseURL(const core::CliConfig* cfg) {
  const std::string builtin = core::DefaultBaseURL();
  if (cfg == nullptr) return builtin;
  std::string base(TrimSpace(cfg->BaseURL));
  if (!base.empty() && base != builtin) return base;
  std::string derived = core::DeriveBaseURL(cfg->Type, cfg->Region);
  return derived.empty() ? builtin : derived;
}

Result<nlohmann::json> ZarnClient::DoRuntimeAction(const Ctx&, const std::string& target, const nlohmann::json&) {
  return Fail(NoDataPlaneRoad(target));
}

Error ZarnClient::DoRuntimeStreamActionIter(const Ctx&, const std::string& target, const nlohmann::json&,
                                            const apis::StreamCallback&) {
  return NoDataPlaneRoad(target);
}

}  // namespace zarn::apiclient
