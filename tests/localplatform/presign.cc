// The console's pre-sign service of the local platform: object-storage
// requests signed for a browser sign-in that holds no STS keys of its own.

#include "base/core/json_library.h"
#include "base/url/url.h"
#include "internal/auth/claims.h"
#include "obx/client.h"
#include "obx/presign.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

// Shared by refusals and successes, so each reply of this service is JSON with its content type
// set here.
fake::Reply PreSignAnswer(int status, const json& body) {
  return fake::Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// The console's envelope of a refusal.
fake::Reply PreSignRefusal(int status, const std::string& code, const std::string& message, const std::string& region) {
  json body = json::object();
  body["ResponseMetadata"] = {
      {"RequestId", NextID("ps")}, {"Region", region}, {"Error", {{"Code", code}, {"Message", message}}}};
  return PreSignAnswer(status, body);
}

// The first value of each name of a {"name": ["value", ...]} object.
std::map<std::string, std::string> FirstValues(const json& lists) {
  std::map<std::string, std::string> out;
  // A null or other non-object value gives an empty map, which is how a request without "Header"
  // or "Query" gets through.
  if (!lists.is_object()) return out;
  for (const auto& [name, values] : lists.items()) {
    if (values.is_array() && !values.empty() && values[0].is_string()) {
      out[name] = values[0].get<std::string>();
    } else {
      // The name is kept even without a usable value: {"acl": []} gives "acl" mapped to "", so a
      // bare query name still reaches the signer.
      out[name] = "";
    }
  }
  return out;
}

}  // namespace

fake::Reply PreSignService::Serve(const fake::Request& req) const {
  // Taken before any check because every refusal below reports the region; it is the text after
  // the last slash of the path.
  const std::string region = req.path.substr(req.path.rfind('/') + 1);
  const std::string bearer = req.Header("Authorization");
  if (!bearer.starts_with("Bearer ")) {
    return PreSignRefusal(401, "Unauthorized", "a bearer ID token is required", region);
  }
  // 7 is the length of "Bearer ". The token must parse and also carry this account's id.
  auto claims = auth::ParseIDTokenClaims(bearer.substr(7));
  if (!claims || claims->AccountID != account_.account_id) {
    return PreSignRefusal(401, "InvalidIDToken", "the ID token is not one of this account's sign-ins", region);
  }

  // With exceptions off, malformed JSON parses to a discarded value, which is not an object and so
  // gets the 400 below.
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return PreSignRefusal(400, "InvalidParameter", "the body is not a JSON object", region);
  const std::string method = body.value("Method", "");
  const std::string target = body.value("TargetURL", "");
  const std::string suffix = "." + store_host_;
  auto u = url::ParseURL(target);
  if (method.empty() || !u || u->Scheme != "https" || !u->Host.ends_with(suffix) || u->Host.size() == suffix.size() ||
      u->Path.size() < 2) {
    return PreSignRefusal(400, "InvalidParameter", "TargetURL must be https://<bucket>" + suffix + "/<key>", region);
  }

  // Signed with the account's STS keys on the store's own host, which a
  // host without a scheme reaches over plain http on this machine.
  const auto credentials = std::make_shared<obx::StaticCredentials>(
      obx::Credential{account_.access_key, account_.secret_key, account_.session_token});
  auto client = obx::NewClientV2(store_host_, {obx::WithRegion(region), obx::WithCredentials(credentials)});
  if (!client) return PreSignRefusal(500, "InternalError", client.error().Text(), region);
  obx::PreSignedURLInput in;
  in.HTTPMethod = method;
  in.Bucket = u->Host.substr(0, u->Host.size() - suffix.size());
  in.Key = u->Path.substr(1);
  // Minutes become seconds: 5 gives 300, while an absent, zero or negative value falls back to 15
  // minutes, 900 seconds.
  const int64_t minutes = body.value("ExpireMinutes", int64_t{0});
  in.Expires = (minutes > 0 ? minutes : kDefaultMinutes) * 60;
  in.Header = FirstValues(body.value("Header", json()));
  in.Query = FirstValues(body.value("Query", json()));
  // Binds the headers into the signature, so whoever uses the URL has to send them with the same
  // values.
  in.IsSignedAllHeaders = true;
  auto signed_url = (*client)->PreSignedURL(in);
  // A signing failure is put down to the request's values and answered 400, unlike the 500 for a
  // client that could not be built.
  if (!signed_url) return PreSignRefusal(400, "InvalidParameter", signed_url.error().Text(), region);
  json answer = json::object();
  answer["ResponseMetadata"] = {{"RequestId", NextID("ps")}, {"Region", region}};
  answer["Result"] = {{"URL", signed_url->SignedUrl}};
  return PreSignAnswer(200, answer);
}

}  // namespace zarn::localplatform
