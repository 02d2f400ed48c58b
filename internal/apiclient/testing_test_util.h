// Test doubles of the platform client's tests: fixed STS credentials, a
// telemetry recorder, a trace sink and a universal client that records its
// calls.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/apiclient/client.h"
#include "tests/fake/fake_server.h"

namespace zarn::apiclient::testing {

// The headers of a JSON answer.
inline const fake::Headers kJSON{{"Content-Type", "application/json"}};

struct TrackedEvent {
  std::string event;
  evtra::EventProps props;
};

struct FakeUniversal : UniversalClient {
  UniversalConfig made_with;
  std::vector<std::pair<UniversalRequest, nlohmann::json>> calls;
  nlohmann::json answer = {{"Result", nlohmann::json::object()}};
  Result<nlohmann::json> DoCall(const Ctx&, const UniversalRequest& req, const nlohmann::json& body) override {
    calls.emplace_back(req, body);
    return answer;
  }
};

// Everything a test client stands on, and what it saw.
struct Harness {
  auth::HalvSTSCredentials sts{"AKLTunit", "SKunitsecret", "STSunittoken", 0};
  Error sts_error;
  std::vector<std::string> sts_keys;  // identity keys asked for
  std::mutex mu;
  std::vector<TrackedEvent> events;
  std::ostringstream trace;
  std::vector<std::shared_ptr<FakeUniversal>> universals;
  // The run's environment the client is made in.
  Env env;

  std::vector<Option> Options() {
    return {[this](BaseClient& b) {
      // Probes ask from threads of their own.
      b.sts = [this](const auth::IdentityKey& key) -> Result<auth::HalvSTSCredentials> {
        std::lock_guard<std::mutex> lock(mu);
        sts_keys.push_back(key.String());
        if (sts_error) return Fail(sts_error);
        return sts;
      };
      b.track = [this](const core::CliConfig*, std::string_view event, const evtra::EventProps& props) {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back({std::string(event), props});
      };
      b.debug_out = &trace;
      b.universal = [this](const UniversalConfig& uc) -> Result<std::shared_ptr<UniversalClient>> {
        auto u = std::make_shared<FakeUniversal>();
        u->made_with = uc;
        std::lock_guard<std::mutex> lock(mu);
        universals.push_back(u);
        return u;
      };
    }};
  }

  std::shared_ptr<ZarnClient> Client(const core::CliConfig* cfg) {
    auto c = NewZarnClient(cfg, env, Options());
    if (!c) return nullptr;
    return *c;
  }
};

// A configuration of a signed-in identity (ID token, identity key).
inline core::CliConfig SignedInConfig() {
  core::CliConfig cfg;
  cfg.ProfileName = "default";
  cfg.IdentityKey = "halv-2100000001";
  cfg.IDToken = "header.payload.sig";
  cfg.ProjectName = "default";
  cfg.Region = "cn-beijing";
  cfg.Type = "platform";
  return cfg;
}

// A signed-in configuration with an API key (padded) and a data-plane base
// URL (with a trailing "/") on a fake data plane, and its client.
struct RuntimeFixture {
  fake::FakeServer server;
  Harness h;
  core::CliConfig cfg = SignedInConfig();
  std::shared_ptr<ZarnClient> client;
  RuntimeFixture() {
    cfg.APIKey = " key-1 ";
    cfg.BaseURL = server.BaseURL() + "/api/v3/";
    client = h.Client(&cfg);
  }
};

}  // namespace zarn::apiclient::testing
