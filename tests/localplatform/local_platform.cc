#include "tests/localplatform/local_platform.h"

#include <nlohmann/json.hpp>

#include "internal/auth/oauth.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

struct LocalPlatform::Impl {
  fake::FakeServer sign_in;
  fake::FakeServer gateway;
  fake::FakeServer identity;
  fake::FakeServer data_plane;
  fake::FakeServer misc;
  std::unique_ptr<SignInService> oauth;
  std::unique_ptr<DataPlaneService> data;
  std::unique_ptr<TradeBook> trade;
};

LocalPlatform::LocalPlatform(Account account) : account_(std::move(account)), impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  for (fake::FakeServer* server : {&s.sign_in, &s.gateway, &s.identity, &s.data_plane, &s.misc}) {
    server->AllowUnexpected();
  }

  s.oauth = std::make_unique<SignInService>(account_, s.sign_in.BaseURL() + std::string(auth::kAuthorizePath));
  s.sign_in.Allow().Method("GET").Path(std::string(auth::kAuthorizePath)).Handle([oauth = s.oauth.get()](
                                                                                  const fake::Request& r) {
    return oauth->Authorize(r);
  });
  s.sign_in.Allow().Method("POST").Path(std::string(auth::kTokenPath)).Handle([oauth = s.oauth.get()](
                                                                               const fake::Request& r) {
    return oauth->Token(r);
  });

  s.trade = std::make_unique<TradeBook>(account_.orders_unpaid);
  for (fake::FakeServer* server : {&s.gateway, &s.identity}) {
    server->Allow().Path("/").Handle(
        [a = account_, trade = s.trade.get()](const fake::Request& r) { return ControlPlane(a, *trade, r); });
  }

  s.data = std::make_unique<DataPlaneService>(account_, s.data_plane.BaseURL());
  s.data_plane.Allow().Handle([data = s.data.get()](const fake::Request& r) { return data->Serve(r); });

  // The collector takes every event; the registry's latest release is never
  // newer than the tool.
  s.misc.Allow().Method("POST").PathPrefix("/collect").Respond(200, "{}", {{"Content-Type", "application/json"}});
  s.misc.Allow().Method("GET").PathPrefix("/registry/").Respond(
      200, nlohmann::json{{"name", "zarncli"}, {"version", "0.0.0"}}.dump(), {{"Content-Type", "application/json"}});
}

LocalPlatform::~LocalPlatform() { Stop(); }

void LocalPlatform::Stop() {
  // The sign-in's and the data plane's handlers use the state they own:
  // stop serving first.
  for (fake::FakeServer* server : {&impl_->sign_in, &impl_->gateway, &impl_->identity, &impl_->data_plane, &impl_->misc}) {
    server->Stop();
  }
}

std::map<std::string, std::string> LocalPlatform::Env() const {
  const Impl& s = *impl_;
  return {
      {"ZARNCLI_SIGNIN_URL", s.sign_in.BaseURL()},
      {"ZARN_OPENKEL_HOST", s.gateway.BaseURL()},
      {"ZARN_IAM_HOST", s.identity.BaseURL()},
      {"ZARNCLI_DATAPLANE_URL", s.data_plane.BaseURL()},
      {"ZARNCLI_EVTRA_URL", s.misc.BaseURL() + "/collect"},
      {"ZARNCLI_REGISTRY_URL", s.misc.BaseURL() + "/registry"},
  };
}

fake::FakeServer& LocalPlatform::SignIn() { return impl_->sign_in; }
fake::FakeServer& LocalPlatform::Gateway() { return impl_->gateway; }
fake::FakeServer& LocalPlatform::Identity() { return impl_->identity; }
fake::FakeServer& LocalPlatform::DataPlane() { return impl_->data_plane; }
fake::FakeServer& LocalPlatform::Misc() { return impl_->misc; }

}  // namespace zarn::localplatform
