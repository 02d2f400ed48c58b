// ZarnClient: the tool's one client of the platform. Every named operation
// arrives as a protocol, a target and a JSON object; the client stamps the
// profile's project into control-plane bodies that lack one and sends the
// call down its road:
//   zarn_action      the control plane: the SDK universal client when the
//                    profile signs with a long-lived access-key pair, else the
//                    open-API gateway signed with the identity's STS session;
//   halv_iam_action  the identity service, signed the same way;
//   zarn_runtime     the data plane, through the runtime client made on the
//                    first such call from the profile's API key and base URL.
//                    The services hand the data plane the runtime's own
//                    request records (InvokeRecord), which go out as they
//                    are; the JSON object of the `api` command becomes that
//                    record first.
// Every failed call is reported as the telemetry event "api_request_fail".
// One client is made per factory and may be used from several tasks.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/core/json_library.h"
#include "internal/apiclient/base_client.h"
#include "internal/apiclient/types/types.h"
#include "internal/apis/registry.h"
#include "internal/apis/text_invoker.h"
#include "internal/apis/zarnruntime/record_invoker.h"

namespace halvex::zarnruntime {
class Client;
}

namespace zarn::apiclient {

// One action call on the access-key road.
struct UniversalRequest {
  std::string ServiceName;
  std::string Action;
  std::string Version;
  std::string HttpMethod = "POST";
  std::string ContentType = "application/json";
};

// What a universal client is made from.
struct UniversalConfig {
  std::string Region;
  std::string AccessKey;
  std::string SecretKey;
  std::string Endpoint;  // a host; empty: the SDK's own resolution
  std::shared_ptr<const httpx::Client> HTTPClient;
};

// The SDK universal client behind the access-key road: it signs with the
// access-key pair, sends with the SDK's retries and returns the whole JSON
// answer. Its errors are the SDK's own.
class UniversalClient {
 public:
  virtual ~UniversalClient() = default;
  virtual Result<nlohmann::json> DoCall(const Ctx& ctx, const UniversalRequest& req, const nlohmann::json& body) = 0;
};

// Makes the SDK's universal client over a session of the access-key pair.
UniversalFactory DefaultUniversalFactory();

class ZarnClient : public apis::RawInvoker {
 public:
  ZarnClient(const ZarnClient&) = delete;
  ZarnClient& operator=(const ZarnClient&) = delete;

  // The roads of RawInvoker.
  Result<nlohmann::json> Invoke(const Ctx& ctx, apis::Road road, const std::string& target,
                                const nlohmann::json& body) override;
  // Only the data plane streams.
  bool Streams() const override { return true; }
  Error InvokeStreamIter(const Ctx& ctx, apis::Road road, const std::string& target, const nlohmann::json& body,
                         const apis::StreamCallback& callback) override;
  // Only the gateway road (a control-plane action without an access-key
  // pair) passes answers on as text; the others give Invoke's object.
  Result<apis::AnswerText> InvokeText(const Ctx& ctx, apis::Road road, const std::string& target,
                                      const nlohmann::json& body) override;
  // A data-plane call with the runtime's own record.
  Result<nlohmann::json> InvokeRecord(const Ctx& ctx, apis::zarnruntime::Target target,
                                      const apis::zarnruntime::Request& request) override;
  Error InvokeRecordStream(const Ctx& ctx, apis::zarnruntime::Target target, const apis::zarnruntime::Request& request,
                           const apis::StreamCallback& callback) override;
  // The whole stream as a list; on failure the events before it come too.
  std::pair<std::vector<apis::StreamEvent>, Error> InvokeStream(const Ctx& ctx, apis::Road road,
                                                                const std::string& target, const nlohmann::json& body);

  // One control-plane action ("zarn: <action>: <cause>" on failure).
  Result<nlohmann::json> DoAction(const Ctx& ctx, const std::string& action, const nlohmann::json& body);
  // The identity road.
  Result<nlohmann::json> DoHalvIAMAction(const Ctx& ctx, const std::string& action, const nlohmann::json& body);
  Result<nlohmann::json> DoZarnBFFAction(const Ctx& ctx, const std::string& action, const nlohmann::json& body);
  Result<nlohmann::json> DoNodeBFFAction(const Ctx& ctx, const std::string& action, const nlohmann::json& body);
  // The data-plane road.
  Result<nlohmann::json> DoRuntimeAction(const Ctx& ctx, const std::string& target, const nlohmann::json& body);
  Error DoRuntimeStreamActionIter(const Ctx& ctx, const std::string& target, const nlohmann::json& body,
                                  const apis::StreamCallback& callback);
  Result<nlohmann::json> DoRuntimeRecord(const Ctx& ctx, apis::zarnruntime::Target target,
                                         const apis::zarnruntime::Request& request);
  Error DoRuntimeRecordStream(const Ctx& ctx, apis::zarnruntime::Target target,
                              const apis::zarnruntime::Request& request, const apis::StreamCallback& callback);

  // Presigns an object-storage request through the console's pre-sign
  // service with the signed-in user's ID token.
  Result<types::OBXPreSignOutput> PreSignOBX(const Ctx& ctx, const types::OBXPreSignInput& in) override;

  // Three cheap control-plane listings, run at once, in a fixed order.
  std::vector<types::ProbeResult> Probe(const Ctx& ctx);
  // Whether the data plane accepts the profile's API key: (ok, detail).
  std::pair<bool, std::string> ProbeAPIKeyConnectivity(const Ctx& ctx);

  const BaseClient& base() const { return base_; }
  bool HasUniversal() const { return vc_ != nullptr; }

 private:
  friend Result<std::shared_ptr<ZarnClient>> NewZarnClient(const core::CliConfig* cfg, const Env& env,
                                                            std::vector<Option> options);
  explicit ZarnClient(BaseClient base) : base_(std::move(base)) {}

  // The data-plane client, or the error of the one attempt to make it.
  Result<std::shared_ptr<halvex::zarnruntime::Client>> runtimeSDK();
  Result<nlohmann::json> doCall(const Ctx& ctx, const std::string& action, const nlohmann::json& body);
  // keep_text: a plain answer (PlainEnvelope) comes back as its text.
  Result<apis::AnswerText> doCallOpenKEL(const Ctx& ctx, const std::string& action, const nlohmann::json& body,
                                         bool keep_text);
  Result<std::shared_ptr<UniversalClient>> universalForService(const std::string& service);
  // Adds the profile's project to a control-plane body that holds none.
  void stampProjectName(apis::Road road, const std::string& target, nlohmann::json& body) const;
  std::string region() const;
  EnvProfile envProfile() const;
  // The [debug] traces (only under --debug).
  void debugRequest(std::string_view label, std::string_view url, const nlohmann::json& value) const;
  void debugResponse(std::string_view label, std::string_view url, int status, const nlohmann::json& value) const;
  // POST with the ID token as bearer; a positive time-out replaces the client's.
  Result<httpx::Response> sendBearerRequestWithHeaders(const Ctx& ctx, const std::string& url, std::string body,
                                                       std::chrono::milliseconds timeout,
                                                       const std::vector<std::pair<std::string, std::string>>& headers);
  Result<httpx::Response> sendBearerRequest(const Ctx& ctx, const std::string& url, std::string body);
  Result<std::string> probeListApiKeys(const Ctx& ctx);
  Result<std::string> probeListEndpoints(const Ctx& ctx);
  Result<std::string> probeRuntimeAPIKey(const Ctx& ctx);

  void trackRequestFail(apis::Road road, const std::string& target,
                        std::chrono::steady_clock::time_point start, const Error& err) const;
  // Sends a signed gateway-style request and decodes the answer envelope;
  // keep_text: a plain answer outside --debug comes back as its text, unread.
  Result<apis::AnswerText> sendEnvelopeRequest(const Ctx& ctx, std::string_view transport, std::string_view label,
                                               httpx::Request req, const nlohmann::json& traced_body, bool keep_text);
  Result<auth::HalvSTSCredentials> stsCredentials() const;
  const core::CliConfig* cfg() const { return base_.cfg.get(); }

  BaseClient base_;
  std::shared_ptr<UniversalClient> vc_;
  std::mutex vc_by_key_mu_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<UniversalClient>> vc_by_key_;
  std::once_flag runtime_once_;
  std::shared_ptr<halvex::zarnruntime::Client> runtime_;
  Error runtime_err_;
};

// Builds the client for a run's configuration (null: none) in the run's
// environment (host overrides, proxies, the identity store). The options are
// applied to the HTTP base before its client is built (they replace its STS
// source, telemetry, trace sink or universal clients). Fails only when the
// access-key session cannot be made ("zarn: create session: <cause>").
Result<std::shared_ptr<ZarnClient>> NewZarnClient(const core::CliConfig* cfg, const Env& env,
                                                  std::vector<Option> options = {});

}  // namespace zarn::apiclient
