// The two roads to the cloud's open-API world: control-plane actions (the
// SDK universal client with an access-key pair, or the gateway signed with
// the identity's STS session) and identity-service actions.
#include <array>
#include <cstdlib>

#include "internal/apiclient/client.h"
#include "internal/apiclient/iam_query.h"
#include "internal/apiclient/plain_envelope.h"
#include "internal/apiclient/roads.h"
#include "internal/apiclient/signer.h"
#include "internal/apis/errors.h"
#include "base/core/strings.h"
#include "internal/core/config.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/json.h"
#include "internal/apis/call.h"
#include "base/text/utf8.h"
#include "base/url/url.h"

namespace zarn::apiclient {
namespace {

constexpr std::string_view kZarnVersion = "2024-01-01";

// Actions that belong to other services of the cloud.
struct ServiceOverride {
  std::string_view action;
  std::string_view service;
  std::string_view version;
};
constexpr std::array<ServiceOverride, 8> kServiceOverrides{{
    {"ListSplitBillDetail", "billing", "2022-01-01"},
    {"GetVerifyInfo", "account_verify", "2018-01-01"},
    {"ListOpenNorrelCollections", "norreldb", "2025-06-09"},
    {"AccessOpenNorrelApiKey", "norreldb", "2025-06-09"},
    {"QueryRange", "mtw", "2021-03-03"},
    {"GetSubscription", "mtw", "2021-03-03"},
    {"ListWorkspaces", "mtw", "2021-03-03"},
    {"CreateWorkspace", "mtw", "2021-03-03"},
}};

const ServiceOverride* FindOverride(std::string_view action) {
  for (const auto& o : kServiceOverrides) {
    if (o.action == action) return &o;
  }
  return nullptr;
}

// Actions served by the console's back end through the gateway, which in
// staging want to be told so.
constexpr std::array<std::string_view, 4> kStagingBFFActions{
    "OpenGetSquareModelFuzzyQuery", "ListFuzzyCustomModelIds", "OpenGetApiKeySID", "OpenGetSampleCode"};

std::vector<std::pair<std::string, std::string>> GatewayHeaders(std::string_view action, std::string_view env) {
  if (env != "stg") return {};
  for (auto a : kStagingBFFActions) {
    if (a == action) return {{"x-zarnbff-env", "bfftest"}};
  }
  return {};
}

std::string StringMember(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The "UnexpectedStatus" platform error of an error status whose answer
// carries no ResponseMetadata.Error.
Error transportStatusError(std::string_view transport, const httpx::Response& resp, std::string_view body) {
  apis::ResponseMetadataError e;
  e.Transport = std::string(transport);
  e.Code = "UnexpectedStatus";
  e.Message = "upstream " + std::string(transport) + " returned HTTP " + std::to_string(resp.status) +
              " without ResponseMetadata.Error";
  e.StatusCode = resp.status;
  e.ContentType = resp.header.Get("Content-Type");
  e.RawResponse = std::string(body);
  return apis::MakeError(std::move(e));
}

// An error answer whose body was cut at the read limit, so it is no whole
// document: the platform's code and message as far as they came before the
// cut; a message that did not come says the body was cut, names the status
// and quotes the body's start.
Error cutErrorBody(std::string_view transport, const httpx::Response& resp, std::string_view body) {
  const CutEnvelopeError seen = ReadCutEnvelopeError(body);
  apis::ResponseMetadataError e;
  e.Transport = std::string(transport);
  e.StatusCode = resp.status;
  e.ContentType = resp.header.Get("Content-Type");
  e.RequestID = seen.RequestID;
  e.RawResponse = text::CutText(body, text::kMaxErrorTextBytes);
  e.Code = seen.Code.empty() ? "UnexpectedStatus" : seen.Code;
  e.Message = !seen.Message.empty() ? seen.Message
                                    : "upstream " + std::string(transport) + " returned HTTP " +
                                          std::to_string(resp.status) + " with an error body cut at " +
                                          std::to_string(httpx::kMaxErrorBodyBytes) + " bytes\n" +
                                          text::CutText(body, text::kAnswerQuoteBytes);
  return apis::MakeError(std::move(e));
}

// The object of an answer read on a road that never keeps its text.
Result<nlohmann::json> objectOf(Result<apis::AnswerText> answer) {
  if (!answer) return Fail(answer.error());
  return std::move(answer->Object);
}

}  // namespace

// --- ZarnClient roads. ---

Result<auth::HalvSTSCredentials> ZarnClient::stsCredentials() const {
  auth::IdentityKey key(cfg() ? cfg()->IdentityKey : std::string());
  if (!base_.sts) return Fail("no STS source");
  return base_.sts(key);
}

Result<std::shared_ptr<UniversalClient>> ZarnClient::universalForService(const std::string& service) {
  if (cfg() == nullptr || cfg()->AK.empty() || cfg()->SK.empty()) {
    return Fail("zarn: action requires AK/SK auth (service=" + service + "); current profile has no AK/SK");
  }
  std::lock_guard<std::mutex> lock(vc_by_key_mu_);
  const auto key = std::make_pair(service, region());
  if (auto it = vc_by_key_.find(key); it != vc_by_key_.end()) return it->second;
  UniversalConfig uc;
  uc.Region = region();
  uc.AccessKey = cfg()->AK;
  uc.SecretKey = cfg()->SK;
  uc.Endpoint = hosts::Get(hosts::kOpenAPIHost, base_.env);
  uc.HTTPClient = base_.http_client;
  auto made = base_.universal ? base_.universal(uc) : Result<std::shared_ptr<UniversalClient>>(Fail("no SDK client"));
  if (!made) return Fail(Wrap("zarn: create " + service + " session", made.error()));
  vc_by_key_[key] = *made;
  return *made;
}

Result<nlohmann::json> ZarnClient::doCall(const Ctx& ctx, const std::string& action, const nlohmann::json& body) {
  if (!vc_) return objectOf(doCallOpenKEL(ctx, action, body, false));
  if (const ServiceOverride* o = FindOverride(action)) {
    auto vc = universalForService(std::string(o->service));
    if (!vc) return Fail(vc.error());
    return (*vc)->DoCall(ctx, {std::string(o->service), action, std::string(o->version)}, body);
  }
  return vc_->DoCall(ctx, {"zarn", action, std::string(kZarnVersion)}, body);
}

Result<apis::AnswerText> ZarnClient::doCallOpenKEL(const Ctx& ctx, const std::string& action,
                                                   const nlohmann::json& body, bool keep_text) {
  const std::string r = region();
  const EnvProfile env = envProfile();
  const ServiceOverride* o = FindOverride(action);

  std::string host;
  if (o != nullptr) {
    host = hosts::Get(hosts::kOpenAPIHost, base_.env);
  } else {
    if (!core::IsHostSafeRegion(r)) return Fail("zarn: region " + gofmt::Quote(r) + " cannot be part of a host name");
    std::string first = env.Service;
    for (auto& c : first) {
      if (c == '_') c = '-';
    }
    host = first + "." + r + "." + hosts::Get(hosts::kGatewayDomain, base_.env);
  }
  const std::string version = o ? std::string(o->version) : std::string(kZarnVersion);
  const std::string service = o ? std::string(o->service) : env.Service;

  auto send = OpenKelSendBase(host, "ZARN_OPENKEL_HOST", base_.env);
  if (!send) return Fail(send.error());
  const std::string url = send->base + "/?Action=" + zarn::url::QueryEscape(action) +
                          "&Version=" + zarn::url::QueryEscape(version);
  const std::string payload = jsonx::Marshal(body);

  auto creds = stsCredentials();
  if (!creds) {
    return Fail(Wrap("zarn: " + action + " requires Halv SSO STS, please run `zarncli auth login halv-sso`",
                     creds.error()));
  }

  httpx::Request req;
  req.method = "POST";
  req.url = url;
  req.header.Set("Content-Type", "application/json");
  req.host = send->host;
  for (const auto& [k, v] : GatewayHeaders(action, env.Name)) req.header.Set(k, v);
  if (Error err = SignHalvV4Request(req, payload, creds->AccessKey, creds->SecretKey, creds->SessionToken, r,
                                    service, host)) {
    return Fail(Wrap("zarn: sign " + action, err));
  }
  req.body = httpx::Body::FromString(payload);
  return sendEnvelopeRequest(ctx, "zarn", "openkel", std::move(req), body, keep_text);
}

Result<nlohmann::json> ZarnClient::DoHalvIAMAction(const Ctx& ctx, const std::string& action,
                                                   const nlohmann::json& body) {
  const bool post = action == "ListProjects";
  const std::string version = post ? "2021-08-01" : "2018-01-01";
  const std::string host = post ? hosts::Get(hosts::kOpenAPIHost, base_.env) : hosts::Get(hosts::kIAMHost, base_.env);

  zarn::url::Values query;
  query.Set("Action", action);
  query.Set("Version", version);
  std::string payload;
  if (post) {
    payload = jsonx::Marshal(body);
  } else if (body.is_object()) {
    for (const auto& [name, value] : body.items()) {
      if (value.is_null()) continue;
      auto [text, ok] = IAMQueryText(value);
      if (!ok) {
        return Fail("iam: " + action + " param " + gofmt::Quote(name) + " has unsupported type " +
                    gofmt::TypeName(value) + " (only scalars allowed)");
      }
      if (!text.empty()) query.Set(name, std::move(text));
    }
  }

  auto send = OpenKelSendBase(host, "ZARN_IAM_HOST", base_.env);
  if (!send) return Fail(send.error());
  const std::string url = send->base + "/?" + query.Encode();

  auto creds = stsCredentials();
  if (!creds) {
    return Fail(Wrap("iam: " + action + " requires Halv SSO STS, please run `zarncli auth login halv-sso`",
                     creds.error()));
  }

  httpx::Request req;
  req.method = post ? "POST" : "GET";
  req.url = url;
  req.host = send->host;
  if (post) req.header.Set("Content-Type", "application/json; charset=utf-8");
  if (Error err = SignHalvV4Request(req, payload, creds->AccessKey, creds->SecretKey, creds->SessionToken,
                                    "cn-north-1", "iam", host)) {
    return Fail(Wrap("iam: sign " + action, err));
  }
  if (post) req.body = httpx::Body::FromString(payload);
  return objectOf(sendEnvelopeRequest(ctx, "iam", "iam", std::move(req), body, false));
}

Result<apis::AnswerText> ZarnClient::sendEnvelopeRequest(const Ctx& ctx, std::string_view transport,
                                                         std::string_view label, httpx::Request req,
                                                         const nlohmann::json& traced_body, bool keep_text) {
  debugRequest(label, req.url, traced_body);
  const std::string sent_url = req.url;
  auto resp = base_.http_client->Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error());
  auto raw = resp->ReadBody();
  resp->body.reset();
  if (!raw) return Fail(raw.error());
  // The trace shows the answer read, so under --debug it is read as always.
  if (keep_text && resp->status < 400 && !(cfg() != nullptr && cfg()->Debug) && PlainEnvelope(*raw)) {
    return apis::AnswerText{.Text = std::move(*raw)};
  }

  const std::string prefix(transport);
  auto parsed = jsonx::Parse(*raw);
  Result<nlohmann::json> answer = parsed ? apis::ToObject(std::move(*parsed)) : Fail(parsed.error());
  // An error body is read only up to its limit; one that filled it was cut.
  if (!answer && resp->status >= 400 && raw->size() >= httpx::kMaxErrorBodyBytes) {
    return Fail(cutErrorBody(prefix, *resp, *raw));
  }
  if (!answer) return Fail(Error::WithCause(prefix + ": parse response: " + answer.error().Text() + "\n" +
                                                text::CutText(*raw, text::kAnswerQuoteBytes),
                                            answer.error()));

  const std::string trace_url = resp->url.empty() ? sent_url : resp->url;
  auto meta = answer->find("ResponseMetadata");
  if (meta != answer->end() && meta->is_object()) {
    auto err = meta->find("Error");
    if (err != meta->end() && err->is_object()) {
      debugResponse(label, trace_url, resp->status, *answer);
      apis::ResponseMetadataError e;
      e.Transport = prefix;
      e.Code = StringMember(*err, "Code");
      e.Message = StringMember(*err, "Message");
      e.RequestID = StringMember(*meta, "RequestId");
      // Order actions name the unpaid order in the Result beside the error.
      e.RawResponse = std::string(*raw);
      return Fail(apis::MakeError(std::move(e)));
    }
  }
  debugResponse(label, trace_url, resp->status, *answer);
  if (resp->status >= 400) return Fail(transportStatusError(prefix, *resp, *raw));
  return apis::AnswerText{.Object = std::move(*answer)};
}

}  // namespace zarn::apiclient
