// Presigning object-storage requests through the console's pre-sign
// service, and the ID-token bearer sender it goes through.
#include "internal/apiclient/client.h"
#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "base/text/utf8.h"
#include "base/url/url.h"

namespace zarn::apiclient {
namespace {

using StringLists = std::map<std::string, std::vector<std::string>>;

// The JSON body of the pre-sign call. PreSignOBX fills it by position, so a field added, removed
// or moved here must be changed in that initializer too; Query and Header have the same type, and
// swapping them would still compile.
struct PreSignRequest {
  std::string Method;
  std::string TargetURL;
  StringLists Query;
  StringLists Header;
  std::string Alg;
  int64_t ExpireMinutes = 0;
};
// The strings in this table are the names on the wire. Method and TargetURL lack kOmitEmpty, as
// PreSignOBX has refused blank ones before a body is built; a request without a Query goes out
// with no such member.
ZARN_RECORD(PreSignRequest,
            ZARN_FIELD(Method, "Method"),
            ZARN_FIELD(TargetURL, "TargetURL"),
            ZARN_FIELD(Query, "Query", kOmitEmpty),
            ZARN_FIELD(Header, "Header", kOmitEmpty),
            ZARN_FIELD(Alg, "Alg", kOmitEmpty),
            ZARN_FIELD(ExpireMinutes, "ExpireMinutes", kOmitEmpty));
ZARN_RECORD_CODEC(PreSignRequest);

struct PreSignErrInfo {
  std::string Code;
  std::string Message;
};
ZARN_RECORD(PreSignErrInfo, ZARN_FIELD(Code, "Code"), ZARN_FIELD(Message, "Message"));
ZARN_RECORD_CODEC(PreSignErrInfo);

// RequestId and Region are handed on to the caller with the URL. Error stays unset when the answer
// names none, which tells it apart from an error object that came with empty members.
struct PreSignResponseMetadata {
  std::string RequestId;
  std::string Region;
  std::optional<PreSignErrInfo> Error;
};
ZARN_RECORD(PreSignResponseMetadata,
            ZARN_FIELD(RequestId, "RequestId"),
            ZARN_FIELD(Region, "Region"),
            ZARN_FIELD(Error, "Error", kOmitEmpty));
ZARN_RECORD_CODEC(PreSignResponseMetadata);

struct PreSignResult {
  std::string URL;
};
ZARN_RECORD(PreSignResult, ZARN_FIELD(URL, "URL"));
ZARN_RECORD_CODEC(PreSignResult);

// Either half may be left out of the answer and then keeps its empty defaults: a refusal may bring
// only ResponseMetadata, and an answer with only Result still yields its URL.
struct PreSignEnvelope {
  PreSignResponseMetadata ResponseMetadata;
  PreSignResult Result;
};
ZARN_RECORD(PreSignEnvelope, ZARN_FIELD(ResponseMetadata, "ResponseMetadata"), ZARN_FIELD(Result, "Result"));
ZARN_RECORD_CODEC(PreSignEnvelope);

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

// Checks the profile and input first, so a refused call sends nothing, then posts the request and
// judges the answer in a fixed order: unreadable, API error, URL present, URL empty.
Result<types::OBXPreSignOutput> ZarnClient::PreSignOBX(const Ctx& ctx, const types::OBXPreSignInput& in) {
  // This check must stay ahead of the other uses of cfg() here, which dereference it freely. A
  // token of only spaces counts as no login; the sender would put it in the Authorization header
  // as it is.
  if (cfg() == nullptr || TrimSpace(cfg()->IDToken).empty()) {
    return Fail("zarn: obx pre-sign requires SSO login (IDToken)");
  }
  if (TrimSpace(in.Method).empty()) return Fail("zarn: obx pre-sign: Method is required");
  if (TrimSpace(in.TargetURL).empty()) return Fail("zarn: obx pre-sign: TargetURL is required");

  // The input's region wins, then the profile's, then the built-in default. Only the input's is
  // trimmed: " ../admin " becomes "../admin" and, escaped, "..%2Fadmin".
  std::string reg(TrimSpace(in.Region));
  if (reg.empty()) reg = cfg()->Region;
  if (reg.empty()) reg = core::kDefaultRegion;
  // The region is one path segment of the service's URL, never more.
  const std::string url =
      hosts::Get(hosts::kPreSign, base_.env) + "/api/v2/kel/pre_sign/url/obx/obx/" + zarn::url::PathEscape(reg);

  PreSignRequest body{in.Method, in.TargetURL, in.Query, in.Header, "obx", in.ExpireMinutes};
  const auto tree = reflect::ToJSON(body);
  auto payload = jsonx::Encode(tree, {.indent = 0, .escape_html = true, .trailing_newline = false});
  if (!payload) return Fail(Wrap("zarn: obx pre-sign: marshal request", payload.error()));

  // The trace is given the URL and the body only. The token joins the request later, in the
  // sender, so it is not part of what is passed here.
  debugRequest("obx-presign", url, nlohmann::json(tree));
  auto resp = sendBearerRequest(ctx, url, std::move(*payload));
  if (!resp) return Fail(resp.error());
  auto raw = resp->ReadBody();
  resp->body.reset();
  if (!raw) return Fail(raw.error());
  // The status decides nothing here; it only goes into messages and the trace. A 403 that names an
  // error code is reported by that code.
  const int status = resp->status;

  PreSignEnvelope env;
  auto parsed = jsonx::Parse(*raw);
  // Gathers both ways to fail, text that is not JSON and JSON of the wrong shape, so that they
  // share one message with the status and the start of the body.
  Error decode_err = parsed ? Error() : parsed.error();
  if (parsed) {
    if (auto r = reflect::FromJSON(*parsed, env); !r) decode_err = r.error();
  }
  if (decode_err) {
    return Fail(Error::WithCause("zarn: obx pre-sign: parse response: " + decode_err.Text() +
                                     " status=" + std::to_string(status) + " raw=" + text::CutText(*raw, text::kAnswerQuoteBytes),
                                 decode_err));
  }
  // Comes before the look at the URL, so an answer with both an error code and a URL fails. An
  // error object with an empty Code does not count as one.
  if (env.ResponseMetadata.Error && !env.ResponseMetadata.Error->Code.empty()) {
    return Fail("zarn: obx pre-sign: API error: " + env.ResponseMetadata.Error->Code + " - " +
                env.ResponseMetadata.Error->Message);
  }
  if (!env.Result.URL.empty()) {
    // The presigned URL's query is its signature: the trace shows the rest.
    PreSignEnvelope shown = env;
    // Only the copy is shortened. The caller must get env's own URL, since it is of no use without
    // the signature in its query.
    shown.Result.URL = WithoutQuery(shown.Result.URL);
    debugResponse("obx-presign", resp->url.empty() ? url : resp->url, status, nlohmann::json(reflect::ToJSON(shown)));
    return types::OBXPreSignOutput{env.Result.URL, env.ResponseMetadata.RequestId, env.ResponseMetadata.Region};
  }
  return Fail("zarn: obx pre-sign: empty URL in response status=" + std::to_string(status) + " raw=" + *raw);
}

// Posts a JSON body with the profile's ID token as bearer. The shared HTTP client must be set:
// both the timed and the plain path dereference it.
Result<httpx::Response> ZarnClient::sendBearerRequestWithHeaders(
    const Ctx& ctx, const std::string& url, std::string body, std::chrono::milliseconds timeout,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  httpx::Request req;
  req.method = "POST";
  req.url = url;
  req.header.Set("Content-Type", "application/json");
  // A missing profile gives an empty token here instead of a null dereference; refusing to send
  // without a token is left to the caller, as PreSignOBX does.
  req.header.Set("Authorization", "Bearer " + (cfg() ? cfg()->IDToken : std::string()));
  for (const auto& [k, v] : headers) req.header.Set(k, v);
  req.body = httpx::Body::FromString(std::move(body));
  // A positive timeout gets a client of its own, built from a copy of the shared options, so the
  // limit holds for this call and the shared client keeps its own. Zero or less means the shared
  // client unchanged.
  if (timeout.count() > 0) {
    httpx::ClientOptions opts = base_.http_client->options();
    opts.timeout = timeout;
    return httpx::Client(std::move(opts)).Do(ctx, std::move(req));
  }
  return base_.http_client->Do(ctx, std::move(req));
}

Result<httpx::Response> ZarnClient::sendBearerRequest(const Ctx& ctx, const std::string& url, std::string body) {
  return sendBearerRequestWithHeaders(ctx, url, std::move(body), std::chrono::milliseconds(0), {});
}

}  // namespace zarn::apiclient
