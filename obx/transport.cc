#include "obx/transport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <random>

#include "base/core/strings.h"
#include "obx/access_log.h"
#include "obx/content_type.h"
#include "obx/errors.h"
#include "obx/readers.h"

namespace zarn::obx {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Counts the bytes the HTTP layer takes from a body.
class CountingReader final : public httpx::Reader {
 public:
  explicit CountingReader(std::shared_ptr<httpx::Reader> base) : base_(std::move(base)) {}
  Result<size_t> Read(std::span<char> buf) override {
    auto n = base_->Read(buf);
    if (n && *n > 0) count_ += static_cast<int64_t>(*n);
    return n;
  }
  int64_t count() const { return count_; }

 private:
  std::shared_ptr<httpx::Reader> base_;
  std::atomic<int64_t> count_{0};
};

class ForwardReader final : public httpx::Reader {
 public:
  explicit ForwardReader(std::shared_ptr<httpx::Reader> base) : base_(std::move(base)) {}
  Result<size_t> Read(std::span<char> buf) override { return base_->Read(buf); }

 private:
  std::shared_ptr<httpx::Reader> base_;
};

// A request body read straight from the request's stream: each opening reads
// on from where the stream stands, so an attempt that never reached the
// body (a refused connection) leaves it untouched for the next address.
// Rewinding between attempts is the retry hook's work.
class StreamBody final : public httpx::Body {
 public:
  StreamBody(std::shared_ptr<httpx::Reader> r, int64_t length) : r_(std::move(r)), length_(length) {}
  int64_t Length() const override { return length_; }
  bool Replayable() const override { return false; }
  Result<std::unique_ptr<httpx::Reader>> Open() const override {
    return std::unique_ptr<httpx::Reader>(std::make_unique<ForwardReader>(r_));
  }

 private:
  std::shared_ptr<httpx::Reader> r_;
  int64_t length_;
};

bool IsIP(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// "host:port", "[v6]:port" or a bare host.
std::pair<std::string, std::string> SplitHostPort(const std::string& host_port, const std::string& scheme) {
  std::string def = scheme == "http" ? "80" : "443";
  if (!host_port.empty() && host_port.front() == '[') {
    auto close = host_port.find(']');
    if (close == std::string::npos) return {host_port, def};
    std::string h = host_port.substr(1, close - 1);
    if (close + 1 < host_port.size() && host_port[close + 1] == ':') return {h, host_port.substr(close + 2)};
    return {h, def};
  }
  auto colon = host_port.rfind(':');
  if (colon == std::string::npos || host_port.find(':') != colon) return {host_port, def};
  return {host_port.substr(0, colon), host_port.substr(colon + 1)};
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Authority(const std::string& u) {
  auto p = url::ParseURL(u);
  return p ? p->Host : std::string();
}

std::string EscapedPath(const std::string& u) {
  auto p = url::ParseURL(u);
  if (!p) return "";
  std::string uri = p->RequestURI();
  auto q = uri.find('?');
  return q == std::string::npos ? uri : uri.substr(0, q);
}

// The HTTP layer's entry that pins `host:port` to the addresses, tried in
// their order ("host:port:a,[v6]").
std::string PinEntry(const std::string& host, const std::string& port, const std::vector<std::string>& ips) {
  std::string entry = host + ":" + port + ":";
  for (size_t i = 0; i < ips.size(); ++i) {
    if (i > 0) entry += ',';
    entry += ips[i].find(':') != std::string::npos ? "[" + ips[i] + "]" : ips[i];
  }
  return entry;
}

Error ClientErrorWithURL(const Error& cause, const std::string& url) {
  ObxClientError e{ObxError{cause.Text(), url, "", ""}};
  std::string text = e.Base.Text();
  return Error::WithPayload(std::move(text), std::move(e), cause);
}

}  // namespace

DefaultTransport::DefaultTransport(const TransportConfig& config, LookupFunc lookup,
                                   std::shared_ptr<httpx::Transport> http) {
  lookup_ = lookup ? std::move(lookup) : LookupFunc(LookupIP);
  if (config.DNSCacheTime >= std::chrono::minutes(1)) {
    resolver_ = std::make_unique<Resolver>(config.DNSCacheTime, lookup_);
  }
  options_.http1_only = true;
  options_.connect_timeout = duration_cast<milliseconds>(config.DialTimeout);
  options_.expect_continue_timeout = duration_cast<milliseconds>(config.ExpectContinueTimeout);
  options_.write_timeout = duration_cast<milliseconds>(config.WriteTimeout);
  options_.read_timeout = duration_cast<milliseconds>(config.ReadTimeout);
  options_.response_header_timeout = duration_cast<milliseconds>(config.ResponseHeaderTimeout);
  options_.max_idle = static_cast<size_t>(std::clamp<int64_t>(config.MaxIdleConnsPerHost, 0, 64));
  pool_.max_conns_per_host = static_cast<size_t>(std::max<int64_t>(config.MaxConnsPerHost, 0));
  pool_.idle_timeout = duration_cast<milliseconds>(config.IdleConnTimeout);
  pool_.keep_alive = duration_cast<milliseconds>(config.KeepAlive);
  pool_.tls_handshake_timeout = duration_cast<milliseconds>(config.TLSHandshakeTimeout);
  if (config.RootCAs) options_.ca_pem = *config.RootCAs;
  if (config.Certificate) {
    options_.client_cert_file = config.Certificate->cert_file;
    options_.client_key_file = config.Certificate->key_file;
  }
  // Only the configuration names a proxy; the environment never does.
  if (config.ProxyFunc) {
    options_.proxy = config.ProxyFunc;
  } else if (config.proxy && !config.proxy->proxyHost.empty()) {
    std::string fixed = config.proxy->Url();
    options_.proxy = [fixed](std::string_view) { return fixed; };
  } else {
    options_.proxy = [](std::string_view) { return std::string(); };
  }
  threshold_ = config.HighLatencyLogThreshold.value_or(100);
  follow_redirect_times_ = config.FollowRedirectTimes;
  if (http) {
    http_ = std::move(http);
    own_http_ = false;
  }
}

DefaultTransport::~DefaultTransport() { Close(); }

std::shared_ptr<httpx::Transport> DefaultTransport::Http() {
  std::lock_guard lock(http_mu_);
  if (!http_) http_ = httpx::NewCurlTransport(options_, pool_);
  return http_;
}

void DefaultTransport::Close() {
  if (resolver_) resolver_->Close();
  std::lock_guard lock(http_mu_);
  // The idle connections go with the last reference to the pool.
  if (own_http_) http_.reset();
}

Result<httpx::Response> DefaultTransport::SendOnce(const Ctx& ctx, const httpx::Request& req,
                                                   const std::string& scheme, const std::string& host_port) {
  auto http = Http();
  auto [host, port] = SplitHostPort(host_port, scheme);
  if (!resolver_ || IsIP(host)) return http->RoundTrip(ctx, req);
  auto ips = resolver_->GetIpList(ctx, host);
  if (!ips) return Fail(ips.error());
  std::vector<std::string> order = *ips;
  if (order_addresses) {
    order_addresses(order);
  } else {
    // A small generator: every thread's copy sits in the static TLS block,
    // which each process start allocates and zeroes, and the 5 KB state of
    // a Mersenne twister would cost a start a page or two for an ordering
    // that needs no more than this.
    static thread_local std::minstd_rand rng{std::random_device{}()};
    std::shuffle(order.begin(), order.end(), rng);
  }
  for (const auto& ip : order) {
    httpx::Request one = req;
    one.resolve = {PinEntry(host, port, {ip})};
    auto res = http->RoundTrip(ctx, one);
    if (res) return res;
    const auto* te = AsError<httpx::TransportError>(res.error());
    if (!te || !te->connect_failed) return res;
    resolver_->Remove(host, ip);
  }
  // No cached address took the connection: the name is resolved afresh and
  // the HTTP layer is told exactly those addresses, so nothing it kept from
  // an earlier exchange (the address that just refused) is dialled again.
  auto fresh = lookup_(ctx, host);
  if (!fresh) return Fail(fresh.error());
  httpx::Request one = req;
  one.resolve = {PinEntry(host, port, *fresh)};
  return http->RoundTrip(ctx, one);
}

Result<Response> DefaultTransport::RoundTrip(const Ctx& ctx, Request& request) {
  std::string request_url = request.URL();
  httpx::Request hr;
  hr.method = request.Method;
  hr.url = request_url;
  for (const auto& [name, values] : request.Header) {
    // The HTTP layer writes the length of a streamed body itself.
    if (request.Content && name == "Content-Length") continue;
    for (const auto& v : values) hr.header.Add(name, v);
  }
  if (request.ContentLength && !hr.header.Has("Content-Length") && !request.Content) {
    hr.header.Set("Content-Length", std::to_string(*request.ContentLength));
  }
  std::shared_ptr<CountingReader> counter;
  if (request.Content) {
    counter = std::make_shared<CountingReader>(request.Content);
    int64_t length = request.ContentLength.value_or(-1);
    // A request that declares no length still sends an in-memory body with one.
    if (length < 0) {
      if (const auto* bytes = dynamic_cast<const BytesReader*>(request.Content.get())) length = bytes->Unread();
    }
    hr.body = std::make_shared<StreamBody>(counter, length);
  }
  bool traced = logger_ || request.enableSlowLog;
  int64_t start_ms = GetUnixTimeMs();
  auto start = std::chrono::steady_clock::now();

  std::string scheme = request.Scheme;
  std::string host_port = request.Host;
  Result<httpx::Response> res = Fail("no request sent");
  for (int64_t sent = 1;; ++sent) {
    res = SendOnce(ctx, hr, scheme, host_port);
    if (!res) break;
    int64_t limit = follow_redirect_times_.load();
    std::string location = res->header.Get("Location");
    if (!IsRedirect(res->status) || location.empty() || limit <= 0 || sent >= limit) break;
    std::string next = location;
    if (next.starts_with("/")) next = scheme + "://" + host_port + next;
    auto parsed = url::ParseURL(next);
    if (!parsed || (parsed->Scheme != "http" && parsed->Scheme != "https") || parsed->Host.empty()) break;
    bool keeps_body = res->status == 307 || res->status == 308;
    if (keeps_body && hr.body) {
      // The body went out already; send it again only from its start.
      auto* r = dynamic_cast<Retryable*>(request.Content.get());
      if (!r || r->Reset()) break;
    }
    if (!keeps_body && (res->status == 303 || hr.method == "POST") && hr.method != "HEAD") {
      hr.method = "GET";
      hr.body = nullptr;
      hr.header.Del("Content-Length");
    }
    if (parsed->Host != host_port) {
      // Credentials never travel to another host.
      hr.header.Del("Authorization");
      hr.header.Del("X-Obx-Security-Token");
    }
    res->body.reset();
    scheme = parsed->Scheme;
    host_port = parsed->Host;
    hr.url = next;
  }

  int64_t elapsed = duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (traced) {
    ExchangeSummary x;
    x.method = request.Method;
    x.host = Authority(hr.url);
    x.escaped_path = EscapedPath(hr.url);
    x.cost_ms = elapsed;
    httpx::Timings timings;
    if (res) {
      x.answered = true;
      x.status = res->status;
      x.request_id = res->header.Get("X-Obx-Request-Id");
      timings = res->timings;
    } else {
      x.failure = res.error();
      // A connection made before the failure still shows what it cost.
      if (const auto* te = AsError<httpx::TransportError>(res.error())) timings = te->timings;
    }
    AccessLogRequest log = AccessLogFromTimings(start_ms, timings);
    bool slow = IsSlow(request.enableSlowLog, counter != nullptr, threshold_, elapsed, counter ? counter->count() : 0);
    if (slow) {
      PrintSlowLog(logger_.get(), log, x);
    } else {
      PrintAccessLog(logger_.get(), log, x);
    }
  }
  if (!res) return Fail(ClientErrorWithURL(res.error(), request_url));

  Response out;
  out.StatusCode = res->status;
  // HEAD answers declare the object's length too, so the header is read as it stands (not the body's framing).
  auto declared = ParseInt64(res->header.Get("Content-Length"));
  out.ContentLength = declared && *declared >= 0 ? *declared : -1;
  out.Header = std::move(res->header);
  out.Body = std::move(res->body);
  out.RequestUrl = request_url;
  out.Key = request.Key;
  out.Method = request.Method;
  return out;
}

std::shared_ptr<DefaultTransport> NewDefaultTransport(const TransportConfig& config, LookupFunc lookup) {
  return std::make_shared<DefaultTransport>(config, std::move(lookup));
}

}  // namespace zarn::obx
