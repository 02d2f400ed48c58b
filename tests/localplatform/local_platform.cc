/*
 * Puts seven fake servers in front of the in-memory services that answer for the platform. The
 * constructor makes each service before registering the handler that captures it by raw pointer,
 * and hands those that build URLs the address of a running server. Gateway and identity service
 * share one control-plane handler and its state, so what is changed through one is seen through
 * the other. Env() gives the tool the same addresses. Stop() must end the serving before Impl is
 * destroyed, and the destructor sees to that.
 */
#include "tests/localplatform/local_platform.h"

#include "base/core/json_library.h"
#include "internal/auth/oauth.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

// The object store as the regional host of the override, under which
// "<bucket>.localhost:PORT" addresses a bucket.
std::string StoreHost(const fake::FakeServer& store) { return "localhost:" + std::to_string(store.Port()); }

}  // namespace

// Members are destroyed in reverse, so hold and the services would go first while the servers,
// declared at the top, could still call their handlers. That is why the platform is stopped before
// impl_ is released.
struct LocalPlatform::Impl {
  fake::FakeServer sign_in;
  fake::FakeServer gateway;
  fake::FakeServer identity;
  fake::FakeServer data_plane;
  fake::FakeServer misc;
  fake::FakeServer object_store;
  fake::FakeServer log_service;
  std::unique_ptr<SignInService> oauth;
  std::unique_ptr<DataPlaneService> data;
  std::unique_ptr<JobStore> jobs;
  std::unique_ptr<ObjectStoreService> store;
  std::unique_ptr<PreSignService> pre_sign;
  std::unique_ptr<TradeBook> trade;
  std::unique_ptr<TeamPlan> team;
  std::unique_ptr<ModelDesk> models;
  AnswerHold hold;
};

LocalPlatform::LocalPlatform(Account account) : account_(std::move(account)), impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  // The servers are listed here, in Impl and in Stop(); a new one has to be added to all three.
  for (fake::FakeServer* server :
       {&s.sign_in, &s.gateway, &s.identity, &s.data_plane, &s.misc, &s.object_store, &s.log_service}) {
    server->AllowUnexpected();
  }

  // The service needs its own authorize page's address, because that page is the redirect of the
  // client that shows a code to paste.
  s.oauth = std::make_unique<SignInService>(account_, s.sign_in.BaseURL() + std::string(auth::kAuthorizePath));
  s.sign_in.Allow().Method("GET").Path(std::string(auth::kAuthorizePath)).Handle([oauth = s.oauth.get()](
                                                                                  const fake::Request& r) {
    return oauth->Authorize(r);
  });
  s.sign_in.Allow().Method("POST").Path(std::string(auth::kTokenPath)).Handle([oauth = s.oauth.get()](
                                                                               const fake::Request& r) {
    return oauth->Token(r);
  });

  s.jobs = std::make_unique<JobStore>(account_);
  s.trade = std::make_unique<TradeBook>(account_.orders_unpaid);
  s.team = std::make_unique<TeamPlan>(account_);
  s.models = std::make_unique<ModelDesk>(account_);
  for (fake::FakeServer* server : {&s.gateway, &s.identity}) {
    server->Allow().Path("/").Handle([a = account_, jobs = s.jobs.get(), trade = s.trade.get(), team = s.team.get(),
                                      models = s.models.get(), hold = &s.hold](const fake::Request& r) {
      return ControlPlane(a, *jobs, *trade, *team, *models, *hold, r);
    });
  }

  s.log_service.Allow().Method("POST").Path("/SearchLogs").Handle(
      [a = account_](const fake::Request& r) { return LogSearch(a, r); });
  if (account_.unsigned_log_search) {
    // The final false turns off the signature check for this path; /SearchLogs keeps it.
    s.log_service.Allow().Method("POST").Path("/bench/SearchLogs").Handle(
        [a = account_](const fake::Request& r) { return LogSearch(a, r, false); });
  }
  // The base URL becomes the start of the asset links in its answers, which have to lead back to
  // this server.
  s.data = std::make_unique<DataPlaneService>(account_, s.data_plane.BaseURL());
  // No method or path is set, so the handler gets whatever arrives and Serve does the routing.
  s.data_plane.Allow().Handle([data = s.data.get()](const fake::Request& r) { return data->Serve(r); });

  s.store = std::make_unique<ObjectStoreService>(account_);
  s.object_store.Allow().Handle([store = s.store.get()](const fake::Request& r) { return store->Serve(r); });
  // The console's back end presigns requests for the store's buckets.
  s.pre_sign = std::make_unique<PreSignService>(account_, StoreHost(s.object_store));
  s.misc.Allow().Method("POST").PathPrefix("/api/v2/kel/pre_sign/url/obx/obx/").Handle(
      [pre_sign = s.pre_sign.get()](const fake::Request& r) { return pre_sign->Serve(r); });

  // The collector takes every event; the registry's latest release is never
  // newer than the tool.
  s.misc.Allow().Method("POST").PathPrefix("/collect").Respond(200, "{}", {{"Content-Type", "application/json"}});
  s.misc.Allow().Method("POST").Path("/docs/mcp").Handle(DocsMCP);
  s.misc.Allow().Method("GET").PathPrefix("/registry/").Respond(
      200, nlohmann::json{{"name", "zarncli"}, {"version", "0.0.0"}}.dump(), {{"Content-Type", "application/json"}});
}

LocalPlatform::~LocalPlatform() { Stop(); }

void LocalPlatform::Stop() {
  // The sign-in's and the data plane's handlers use the state they own:
  // stop serving first. Held answers end at once, as the servers' own
  // pauses do when they stop.
  impl_->hold.Stop();
  for (fake::FakeServer* server : {&impl_->sign_in, &impl_->gateway, &impl_->identity, &impl_->data_plane,
                                   &impl_->misc, &impl_->object_store, &impl_->log_service}) {
    server->Stop();
  }
}

// The misc server stands behind four of the variables, told apart by path. The pre-sign one is
// given bare because the handler expects the full /api/v2 path; the object store goes out as host
// and port without a scheme, to take a bucket name in front.
std::map<std::string, std::string> LocalPlatform::Env() const {
  const Impl& s = *impl_;
  return {
      {"ZARNCLI_SIGNIN_URL", s.sign_in.BaseURL()},
      {"ZARN_OPENKEL_HOST", s.gateway.BaseURL()},
      {"ZARN_IAM_HOST", s.identity.BaseURL()},
      {"ZARNCLI_DATAPLANE_URL", s.data_plane.BaseURL()},
      {"ZARNCLI_EVTRA_URL", s.misc.BaseURL() + "/collect"},
      {"ZARNCLI_REGISTRY_URL", s.misc.BaseURL() + "/registry"},
      {"ZARN_DOCS_MCP_URL", s.misc.BaseURL() + "/docs/mcp"},
      {"ZARNCLI_LOG_URL", s.log_service.BaseURL()},
      {"ZARNCLI_OBX_HOST", StoreHost(s.object_store)},
      {"ZARNCLI_PRESIGN_URL", s.misc.BaseURL()},
  };
}

// These references point into Impl: they stay valid after Stop() but not past the platform's life.
fake::FakeServer& LocalPlatform::SignIn() { return impl_->sign_in; }
fake::FakeServer& LocalPlatform::Gateway() { return impl_->gateway; }
fake::FakeServer& LocalPlatform::Identity() { return impl_->identity; }
fake::FakeServer& LocalPlatform::DataPlane() { return impl_->data_plane; }
fake::FakeServer& LocalPlatform::Misc() { return impl_->misc; }
fake::FakeServer& LocalPlatform::ObjectStore() { return impl_->object_store; }
fake::FakeServer& LocalPlatform::LogService() { return impl_->log_service; }

}  // namespace zarn::localplatform
