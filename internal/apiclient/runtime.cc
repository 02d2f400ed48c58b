// The data-plane road. It has no runtime client: every data-plane call fails
// before any request, with an error that names the road and the target.
#include "internal/apiclient/client.h"
#include "base/gofmt/gofmt.h"

namespace zarn::apiclient {
namespace {

Error NoDataPlaneRoad(const std::string& target) {
  return Error::New("zarn runtime: the data-plane road is not available in this build; cannot run " +
                    gofmt::Quote(target));
}

}  // namespace

Result<nlohmann::json> ZarnClient::DoRuntimeAction(const Ctx&, const std::string& target, const nlohmann::json&) {
  return Fail(NoDataPlaneRoad(target));
}

Error ZarnClient::DoRuntimeStreamActionIter(const Ctx&, const std::string& target, const nlohmann::json&,
                                            const apis::StreamCallback&) {
  return NoDataPlaneRoad(target);
}

}  // namespace zarn::apiclient
