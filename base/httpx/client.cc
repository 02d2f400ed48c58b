#include <algorithm>
#include <cctype>

#include "base/httpx/credentials.h"
#include "base/httpx/httpx.h"

namespace zarn::httpx {

namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error Failure(std::string_view method, std::string_view url, Error cause) {
  TransportError te{std::string(method), RedactURL(url)};
  std::string text = MethodWord(method) + " \"" + te.url + "\": " + cause.Text();
  return Error::WithPayload(std::move(text), std::move(te), std::move(cause));
}

}  // namespace

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {
  if (!opts_.transport) opts_.transport = DefaultTransport();
}

Result<Response> Client::Do(const Ctx& parent, Request req) const {
  Ctx ctx = opts_.timeout.count() > 0 ? parent.WithTimeout(opts_.timeout) : parent;
  Request cur = std::move(req);
  for (int followed = 0;; ++followed) {
    auto r = opts_.transport->RoundTrip(ctx, cur);
    if (!r) return r;
    Response resp = std::move(*r);
    if (resp.url.empty()) resp.url = cur.url;
    if (!IsRedirect(resp.status) || opts_.max_redirects <= 0) return resp;
    std::string loc = resp.header.Get("Location");
    if (loc.empty()) return resp;

    auto from = url::ParseURL(cur.url);
    auto ref = url::ParseURL(loc);
    if (!from || !ref) {
      return Fail(Failure(cur.method, cur.url,
                          Error::WithCause("failed to parse Location header \"" + RedactURL(loc) + "\"",
                                           from ? ref.error() : from.error())));
    }
    url::URL to = from->ResolveReference(*ref);
    const std::string next_url = to.String();
    if (followed >= opts_.max_redirects) {
      return Fail(Failure(cur.method, cur.url,
                          Error::New("stopped after " + std::to_string(opts_.max_redirects) + " redirects")));
    }
    if (to.Scheme != "http" && to.Scheme != "https") {
      return Fail(Failure(cur.method, next_url, Error::New("unsupported protocol scheme \"" + to.Scheme + "\"")));
    }

    Request next;
    next.url = next_url;
    next.method = cur.method;
    next.header = cur.header;
    bool keep_body = resp.status == 307 || resp.status == 308;
    if (!keep_body) {
      // A 303 turns everything but HEAD into GET; 301 and 302 turn POST into
      // GET, as browsers always have.
      if ((resp.status == 303 && cur.method != "GET" && cur.method != "HEAD") ||
          ((resp.status == 301 || resp.status == 302) && cur.method == "POST")) {
        next.method = "GET";
      }
      next.header.Del("Content-Length");
    } else if (cur.body) {
      // The body has to be sent again; a one-shot body cannot be, so the
      // redirect answer itself is the result.
      if (!cur.body->Replayable()) return resp;
      next.body = cur.body;
    }

    // A signed or authenticated call goes on only to its own origin
    // (scheme, host and port): anywhere else would receive its credentials,
    // and that peer's answer would pass for the platform's. So the run fails
    // instead, naming where the peer pointed; https never goes on over http.
    const std::string origin = to.Origin();
    const bool same_origin = from->Origin() == origin;
    if (!same_origin && std::ranges::any_of(cur.header.Fields(), [](const auto& f) { return IsCredentialHeader(f.first); })) {
      return Fail(Failure(cur.method, cur.url,
                          Error::New("redirect of an authenticated request to another origin \"" + origin + "\" refused")));
    }
    // The Host override names the first origin's site.
    if (same_origin) {
      next.host = cur.host;
    } else {
      next.header.Del("Host");
    }
    resp.body.reset();  // closes the redirect answer before the next request
    cur = std::move(next);
  }
}

std::string MethodWord(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    out.push_back(static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c)));
  }
  return out;
}

bool IsTimeout(const Error& err) {
  if (IsError(err, ErrDeadlineExceeded())) return true;
  const auto* te = AsError<TransportError>(err);
  return te && te->timeout;
}

}  // namespace zarn::httpx
