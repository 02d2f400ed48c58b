// The access-key road's client. The SDK's universal action client is not
// part of this build yet: until it is, the road is there and every call on
// it fails with an error that names what is missing.
#include "internal/apiclient/client.h"

namespace zarn::apiclient {
namespace {

class MissingUniversal final : public UniversalClient {
 public:
  Result<nlohmann::json> DoCall(const Ctx&, const UniversalRequest& req, const nlohmann::json&) override {
    return Fail("the access-key road (SDK universal client) is not available in this build; service " +
                req.ServiceName + " cannot be called with an access-key pair");
  }
};

}  // namespace

UniversalFactory DefaultUniversalFactory() {
  return [](const UniversalConfig&) -> Result<std::shared_ptr<UniversalClient>> {
    return std::make_shared<MissingUniversal>();
  };
}

}  // namespace zarn::apiclient
