// The access-key road's client: the SDK universal client over a session
// made of the profile's access-key pair, sending through the platform
// client's own HTTP stack (user agent, retries, time-out).
#include "internal/apiclient/client.h"
#include "sdk/halvex/config.h"
#include "sdk/halvex/credentials/credentials.h"
#include "sdk/halvex/defaults/defaults.h"
#include "sdk/halvex/session/session.h"
#include "sdk/halvex/universal/universal.h"

namespace zarn::apiclient {
namespace {

class SDKUniversal final : public UniversalClient {
 public:
  explicit SDKUniversal(std::unique_ptr<halvex::universal::Universal> u) : u_(std::move(u)) {}

  Result<nlohmann::json> DoCall(const Ctx&, const UniversalRequest& req, const nlohmann::json& body) override {
    halvex::universal::RequestUniversal r;
    r.ServiceName = req.ServiceName;
    r.Action = req.Action;
    r.Version = req.Version;
    r.HttpMethod = req.HttpMethod == "GET" ? halvex::universal::GET : halvex::universal::POST;
    r.ContentType = halvex::universal::ApplicationJSON;
    auto res = u_->DoCall(r, &body);
    if (res.Error) return Fail(res.Error);
    return std::move(res.Output);
  }

 private:
  std::unique_ptr<halvex::universal::Universal> u_;
};

}  // namespace

UniversalFactory DefaultUniversalFactory() {
  return [](const UniversalConfig& uc) -> Result<std::shared_ptr<UniversalClient>> {
    halvex::Config c;
    c.WithRegion(uc.Region);
    // A static pair without a session token; an empty key fails on the first call.
    c.WithCredentials(halvex::credentials::NewStaticCredentials(uc.AccessKey, uc.SecretKey, ""));
    if (uc.HTTPClient) {
      const auto& opts = uc.HTTPClient->options();
      c.WithHTTPClient(halvex::defaults::HTTPClientOver(opts.transport, opts.timeout));
    }
    if (!uc.Endpoint.empty()) c.WithEndpoint(uc.Endpoint);
    auto session = halvex::session::NewSession({c});
    if (!session) return Fail(session.error());
    return std::make_shared<SDKUniversal>(halvex::universal::New(*session));
  };
}

}  // namespace zarn::apiclient
