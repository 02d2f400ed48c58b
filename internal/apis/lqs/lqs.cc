/*
 * Runs a log search as one signed HTTP POST and returns either a typed response or an error that
 * names the failing step. The request is encoded once, and those same bytes are both signed and
 * sent. Signing works on a halvex request that is never sent itself; its headers are copied to the
 * httpx request that goes out. The client holds only its options, which a search reads but does
 * not change.
 */
#include "internal/apis/lqs/lqs.h"

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/json.h"
#include "sdk/halvex/base/signer.h"

namespace zarn::lqs {
namespace {

constexpr size_t kErrorBodyLimit = 512;
constexpr size_t kDecodeBodyLimit = 256;

// The default client has no time-out of its own: a search ends when the
// service answers or the caller's Ctx ends.
std::shared_ptr<httpx::Client> DefaultHTTP() {
  // Built on first use and then shared by all searches that bring no client of their own.
  static const auto client = std::make_shared<httpx::Client>();
  return client;
}

// An answer's status line: "403 Forbidden", the bare code when the reason
// is unknown.
std::string StatusLine(int code) {
  std::string reason = halvex::nethttp::StatusText(code);
  return reason.empty() ? std::to_string(code) : std::to_string(code) + " " + reason;
}

// Unknown keys are ignored, and a missing or null key leaves the field at its default. A value of
// the wrong type fails the whole decode.
Result<SearchLogsResponse> Decode(std::string_view body) {
  auto parsed = jsonx::Parse(body);
  if (!parsed) return Fail(parsed.error());
  SearchLogsResponse out;
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return Fail(Error::New("json: cannot unmarshal " + std::string(j.type_name()) +
                                             " into Go value of type lqs.SearchLogsResponse"));
  auto field = [&](const char* key, auto& dst) -> Error {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    try {
      it->get_to(dst);
    } catch (const nlohmann::json::exception&) {
      return Error::New(std::string("json: cannot unmarshal ") + it->type_name() +
                        " into Go struct field SearchLogsResponse." + key);
    }
    return {};
  };
  // The list is built before the loop starts, so all fields are tried, and the first error in this
  // order is the one reported.
  for (Error e : {field("ResultStatus", out.ResultStatus), field("Analysis", out.Analysis),
                  field("ListOver", out.ListOver), field("HitCount", out.HitCount), field("Count", out.Count),
                  field("Limit", out.Limit), field("Context", out.Context), field("Logs", out.Logs)}) {
    if (e) return Fail(e);
  }
  return out;
}

}  // namespace

// The ordered JSON type keeps keys in the order they are assigned here. Empty strings and a zero
// Limit are left out, while TopicId, both times and HighLight are always written, whatever their
// value.
std::string EncodeSearchLogsRequest(const SearchLogsRequest& req) {
  nlohmann::ordered_json j;
  j["TopicId"] = req.TopicID;
  if (!req.Query.empty()) j["Query"] = req.Query;
  j["StartTime"] = req.StartTime;
  j["EndTime"] = req.EndTime;
  if (req.Limit != 0) j["Limit"] = req.Limit;
  if (!req.Sort.empty()) j["Sort"] = req.Sort;
  if (!req.Context.empty()) j["Context"] = req.Context;
  j["HighLight"] = req.HighLight;
  return jsonx::Marshal(j);
}

// The limit counts bytes of the original text, and the marker comes on top. With a limit of 256, a
// body of 256 bytes is returned whole, and one of 300 becomes 256 bytes plus the 14 of the marker.
std::string Truncate(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  return std::string(s.substr(0, limit)) + "...[truncated]";
}

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {}

Client New(std::string region, std::string ak, std::string sk, std::string session_token, Env env) {
  return Client(ClientOptions{.region = std::move(region),
                              .ak = std::move(ak),
                              .sk = std::move(sk),
                              .session_token = std::move(session_token),
                              .env = std::move(env)});
}

Result<SearchLogsResponse> Client::SearchLogs(const Ctx& ctx, const SearchLogsRequest* req) const {
  // These checks come before anything is encoded or signed, so a bad request costs no network
  // call.
  if (req == nullptr) return Fail(Error::New("nil request"));
  if (TrimSpace(req->TopicID).empty()) return Fail(Error::New("TopicID is required"));
  if (opts_.region.empty()) return Fail(Error::New("region is required"));

  const std::string body = EncodeSearchLogsRequest(*req);
  // An endpoint given in the options wins; region and env then play no part in choosing the host,
  // though region is still required because the signature uses it.
  const std::string endpoint =
      opts_.endpoint.empty() ? hosts::ForRegion(hosts::kLogService, opts_.region, opts_.env) : opts_.endpoint;
  auto built = halvex::nethttp::NewRequest("POST", endpoint + "/SearchLogs");
  if (!built) return Fail(Wrap("build request", built.error()));
  halvex::nethttp::Request& signing = **built;
  signing.Body = halvex::nethttp::NewBytesReader(body);
  signing.ContentLength = static_cast<int64_t>(body.size());
  signing.Context = ctx;
  signing.Header.Set("Content-Type", "application/json");
  signing.Header.Set("x-lqs-apiversion", "0.3.0");
  signing.Header.Set("x-lqs-user-locale", "zh");
  // Sign comes after the body and headers are in place, since it works on the request as it stands
  // at that moment.
  halvex::base::Credentials{.AccessKeyID = opts_.ak,
                            .SecretAccessKey = opts_.sk,
                            .Service = "LQS",
                            .Region = opts_.region,
                            .SessionToken = opts_.session_token,
                            .Clock = opts_.clock}
      .Sign(signing);

  httpx::Request send;
  send.method = "POST";
  send.url = endpoint + "/SearchLogs";
  // This carries over the headers set above together with those that signing added.
  for (const auto& [name, value] : signing.Header.Fields()) {
    // The transport writes Host from the URL; the signed value is the same.
    if (name == "Host") continue;
    send.header.Add(name, value);
  }
  // This must be the very string given to the signer, as a body that differs would no longer match
  // what was signed.
  send.body = httpx::Body::FromString(body);

  const auto& http = opts_.http ? opts_.http : DefaultHTTP();
  auto resp = http->Do(ctx, std::move(send));
  if (!resp) return Fail(Wrap("LQS SearchLogs HTTP", resp.error()));
  auto read = httpx::ReadAll(*resp->body);
  // The body is released before the read result is checked, so that happens on the failure path
  // too.
  resp->body.reset();
  if (!read) return Fail(Wrap("read LQS response", read.error()));

  if (resp->status >= 200 && resp->status <= 299) {
    auto decoded = Decode(*read);
    if (!decoded) {
      return Fail(Error::New("unmarshal LQS response: " + decoded.error().Text() +
                             " (body: " + Truncate(*read, kDecodeBodyLimit) + ")"));
    }
    return decoded;
  }
  // A 403 with the body "denied" gives "LQS SearchLogs 403 Forbidden: denied".
  return Fail(Error::New("LQS SearchLogs " + StatusLine(resp->status) + ": " + Truncate(*read, kErrorBodyLimit)));
}

}  // namespace zarn::lqs
