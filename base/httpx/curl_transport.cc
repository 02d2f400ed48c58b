// The libcurl transport. Each exchange runs on one easy handle inside its own
// multi handle, pumped by the caller's task: first until the answer's
// headers are in, then by the response body's Read as the caller asks for
// bytes. The multi handle keeps its connections when the exchange ends, so
// returning the pair to an idle pool is what reuses connections.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/httpx/credentials.h"
#include "base/httpx/curl_api.h"
#include "base/httpx/gate.h"
#include "base/httpx/host_limit.h"
#include "base/httpx/httpx.h"
#include "base/httpx/pool.h"
#include "base/core/strings.h"

namespace zarn::httpx {

namespace {

constexpr size_t kHighWater = 1 << 20;  // buffered answer bytes before pausing
// libcurl's receive buffer: a large answer then arrives in few callbacks and
// read calls (its own default is 16 KiB). A streamed event is handed on as
// soon as it is received, whatever the size.
constexpr long kReceiveBuffer = 256 * 1024;
// libcurl's send buffer for a request body: each fill is one read of the
// body and about one send. At libcurl's own 64 KiB, a large body costs a
// system call pair and a wake-up of the receiving side every 64 KiB; a
// buffer of up to 1 MiB (never larger than the body) makes that sixteen
// times rarer.
constexpr curl_off_t kMinSendBuffer = 64 * 1024;
constexpr curl_off_t kMaxSendBuffer = 1 << 20;
constexpr auto kPollSlice = std::chrono::milliseconds(100);
// The largest in-memory body handed to libcurl whole: it sends up to this
// much together with the request headers. A larger one streams, so the
// write stall limit watches it.
constexpr size_t kHeldBodyMax = 64 * 1024;

using internal::CurlApi;

// The loaded library, for code that already holds a libcurl handle: having
// one proves the load succeeded. RoundTrip checks the load before any handle.
const CurlApi& Api() { return **internal::LoadCurl(); }

struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // When it was last put back in the idle pool.
  Ctx::Clock::time_point idle_since{};
  // The "host:port" names whose addresses an exchange pinned in the multi
  // handle's name cache; the next exchange drops the ones it does not pin
  // again, so a pinned address never outlives the request that chose it.
  std::vector<std::string> pinned;
};

// "host:port" of a resolve entry "host:port:addr[,addr...]".
std::string PinKey(std::string_view entry) {
  size_t from = entry.starts_with('[') ? entry.find(']') : 0;
  if (from == std::string_view::npos) return std::string(entry);
  size_t first = entry.find(':', from);
  size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
  return std::string(entry.substr(0, second));
}

class CurlTransport;

// One exchange in flight. Owned by RoundTrip until the headers are in, then by
// the response body reader.
class Exchange {
 public:
  Exchange(std::shared_ptr<CurlTransport> owner, Handle h, Ctx ctx, const Request& req);
  ~Exchange();

  // `wire_url` is the URL as our parser read it, written back out: libcurl is
  // handed that text, so the two can never read an odd authority differently.
  Error Start(const TransportOptions& opts, const Request& req, const std::string& wire_url);
  // Runs the transfer until the headers are complete; error when it failed.
  Error AwaitHeaders();
  Result<size_t> Read(std::span<char> buf);
  Result<int64_t> DrainTo(const Sink& sink);

  Response TakeResponse();

 private:
  // The stall limit of the exchange's current phase (zero: none).
  std::chrono::milliseconds StallLimit() const;
  // The request body is still going out.
  bool Uploading() const { return (upload_ || post_len_ > 0) && !upload_done_; }
  // Ends a new connection whose TCP connect or TLS handshake ran past its
  // own limit; true when it did.
  bool ConnectPhaseOver();
  Timings ReadTimings() const;

  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnWrite(char* data, size_t size, size_t n, void* self);
  static size_t OnRead(char* data, size_t size, size_t n, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnSockopt(void* self, curl_socket_t, curlsocktype);

  // One round of work: perform, collect completion, wait for the sockets.
  void Pump();
  // Waits for the transfer's sockets or libcurl's next timer: at most a
  // poll slice, and not past the context's deadline. A cancelled context
  // ends the exchange instead (false).
  bool Wait();
  // One step of a read or drain waiting for bytes: the end on a cancelled
  // context, a paused transfer resumed, or a round of work.
  void Advance();
  // The error that ended the transfer (after `finished_`).
  Error Failure() const;
  Error Wrapped(Error cause) const;
  // The end of a read or drain that got no more bytes: the transfer's error
  // as the caller sees it, none at the end of the body.
  Error EndError() const;

  std::shared_ptr<CurlTransport> owner_;
  Handle h_;
  Ctx ctx_;
  std::string method_;
  std::string url_;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  // The names this exchange pins; they replace the handle's record once the
  // transfer has started (libcurl applies the entries then).
  std::vector<std::string> pins_;
  bool pins_applied_ = false;
  TransportOptions opts_;
  Ctx::Clock::time_point started_ = Ctx::Clock::now();
  int64_t sent_us_ = -1;
  bool upload_started_ = false;
  // The body bytes not yet read for libcurl, when the length is known.
  curl_off_t upload_left_ = -1;
  bool upload_done_ = false;
  curl_off_t last_ul_ = -1;
  curl_off_t last_dl_ = -1;
  int last_phase_ = -1;
  Ctx::Clock::time_point last_move_ = Ctx::Clock::now();
  bool stalled_ = false;
  // A new connection was opened for this exchange, and when.
  bool new_conn_ = false;
  Ctx::Clock::time_point conn_opened_{};
  curl_socket_t conn_fd_ = CURL_SOCKET_BAD;
  bool tcp_connected_ = false;
  Ctx::Clock::time_point connected_at_{};
  // Which part of opening it ran out of time, if one did.
  const char* connect_phase_over_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::unique_ptr<Reader> upload_;
  Error upload_err_;
  // A body handed to libcurl whole (kept alive while libcurl points into
  // it) and its length: the upload counter reaching it means it is sent.
  std::shared_ptr<const Body> posted_;
  curl_off_t post_len_ = 0;

  int status_ = 0;
  std::string proto_;
  std::vector<std::pair<std::string, std::string>> fields_;
  bool headers_done_ = false;
  // A line of the answer came (libcurl notes a "first byte" time also when
  // the peer closed without one).
  bool answer_seen_ = false;
  std::string buf_;
  size_t pos_ = 0;
  // The caller's buffer while a Read waits for bytes: the write callback
  // fills it straight from libcurl's buffer and keeps only what does not fit
  // in buf_, so a large read costs one copy, not two.
  std::span<char> direct_;
  size_t direct_n_ = 0;
  // While DrainTo runs: where the callback hands the bytes, what it handed
  // and the sink's error, which ends the transfer.
  const Sink* sink_ = nullptr;
  int64_t sunk_ = 0;
  Error sink_err_;
  bool paused_ = false;
  bool finished_ = false;
  bool added_ = false;
  // The last round handed bytes to a read: the next one waits first.
  bool wait_first_ = false;
  CURLcode result_ = CURLE_OK;
  Error pump_err_;
};

class BodyReader : public Reader, public Drainer {
 public:
  explicit BodyReader(std::unique_ptr<Exchange> x) : x_(std::move(x)) {}
  Result<size_t> Read(std::span<char> buf) override { return x_->Read(buf); }
  Drainer* AsDrainer() override { return this; }
  Result<int64_t> DrainTo(const Sink& sink) override { return x_->DrainTo(sink); }

 private:
  std::unique_ptr<Exchange> x_;
};

class CurlTransport : public Transport, public std::enable_shared_from_this<CurlTransport> {
 public:
  CurlTransport(TransportOptions opts, PoolOptions pool) : opts_(std::move(opts)), pool_(pool) {
    internal::StartLoadingCurl();
  }
  ~CurlTransport() override {
    for (auto& h : idle_) Destroy(h);
  }

  Result<Response> RoundTrip(const Ctx& ctx, const Request& req) override;

  const PoolOptions& pool() const { return pool_; }

  Handle Acquire() {
    std::vector<Handle> expired;
    Handle found;
    {
      std::lock_guard lock(mu_);
      // Handles idle past the limit take their connections with them.
      auto now = Ctx::Clock::now();
      auto stale = [&](const Handle& h) {
        return pool_.idle_timeout.count() > 0 && now - h.idle_since > pool_.idle_timeout;
      };
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (stale(*it)) {
          expired.push_back(*it);
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
      if (!idle_.empty()) {
        found = idle_.back();
        idle_.pop_back();
      }
    }
    for (auto& h : expired) Destroy(h);
    if (found.easy) return found;
    return Handle{Api().easy_init(), Api().multi_init()};
  }

  void Release(Handle h) {
    Api().easy_reset(h.easy);
    h.idle_since = Ctx::Clock::now();
    std::lock_guard lock(mu_);
    if (idle_.size() < opts_.max_idle) {
      idle_.push_back(h);
      return;
    }
    Destroy(h);
  }

 private:
  static void Destroy(Handle h) {
    if (h.easy) Api().easy_cleanup(h.easy);
    if (h.multi) Api().multi_cleanup(h.multi);
  }

  TransportOptions opts_;
  PoolOptions pool_;
  std::mutex mu_;
  std::vector<Handle> idle_;
};

Exchange::Exchange(std::shared_ptr<CurlTransport> owner, Handle h, Ctx ctx, const Request& req)
    : owner_(std::move(owner)), h_(h), ctx_(std::move(ctx)), method_(req.method), url_(req.url) {}

Exchange::~Exchange() {
  if (added_) Api().multi_remove_handle(h_.multi, h_.easy);
  if (headers_) Api().slist_free_all(headers_);
  if (resolve_) Api().slist_free_all(resolve_);
  owner_->Release(h_);
}

Error Exchange::Wrapped(Error cause) const {
  TransportError te{method_, RedactURL(url_), IsError(cause, ErrDeadlineExceeded()) ||
                                                  result_ == CURLE_OPERATION_TIMEDOUT || stalled_ ||
                                                  connect_phase_over_ != nullptr,
                    IsError(cause, ErrCanceled()), result_ == CURLE_COULDNT_CONNECT};
  if (added_) te.timings = ReadTimings();
  std::string text = MethodWord(method_) + " \"" + te.url + "\": " + cause.Text();
  return Error::WithPayload(std::move(text), std::move(te), std::move(cause));
}

Error Exchange::Start(const TransportOptions& opts, const Request& req, const std::string& wire_url) {
  if (!h_.easy || !h_.multi) return Wrapped(Error::New("cannot start a transfer"));
  opts_ = opts;
  CURL* e = h_.easy;
  Api().easy_setopt(e, CURLOPT_URL, wire_url.c_str());
  Api().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  Api().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Api().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  Api().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  Api().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
  Api().easy_setopt(e, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(&Exchange::OnHeader));
  Api().easy_setopt(e, CURLOPT_HEADERDATA, static_cast<void*>(this));
  Api().easy_setopt(e, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&Exchange::OnWrite));
  Api().easy_setopt(e, CURLOPT_WRITEDATA, static_cast<void*>(this));
  Api().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  Api().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(&Exchange::OnProgress));
  Api().easy_setopt(e, CURLOPT_XFERINFODATA, static_cast<void*>(this));
  Api().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  Api().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  Api().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Api().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  Api().easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  const PoolOptions& pool = owner_->pool();
  auto whole_seconds = [](std::chrono::milliseconds d) {
    return std::max<long>(1, static_cast<long>((d.count() + 999) / 1000));
  };
  if (pool.keep_alive.count() > 0) {
    Api().easy_setopt(e, CURLOPT_TCP_KEEPIDLE, whole_seconds(pool.keep_alive));
    Api().easy_setopt(e, CURLOPT_TCP_KEEPINTVL, whole_seconds(pool.keep_alive));
  }
  if (pool.idle_timeout.count() > 0) Api().easy_setopt(e, CURLOPT_MAXAGE_CONN, whole_seconds(pool.idle_timeout));
  // libcurl bounds the TCP connect and the TLS handshake together; with a
  // handshake limit of its own, each part is held to its own limit by
  // ConnectPhaseOver and libcurl's bound covers their sum.
  Api().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((opts.connect_timeout + pool.tls_handshake_timeout).count()));
  Api().easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, static_cast<curl_sockopt_callback>(&Exchange::OnSockopt));
  Api().easy_setopt(e, CURLOPT_SOCKOPTDATA, static_cast<void*>(this));
  if (opts.http1_only) Api().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (opts.expect_continue_timeout.count() > 0) {
    Api().easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(opts.expect_continue_timeout.count()));
  }
  if (!opts.client_cert_file.empty()) Api().easy_setopt(e, CURLOPT_SSLCERT, opts.client_cert_file.c_str());
  if (!opts.client_key_file.empty()) Api().easy_setopt(e, CURLOPT_SSLKEY, opts.client_key_file.c_str());
  // Transient entries: they leave libcurl's cache with its own time-out.
  for (const auto& entry : req.resolve) {
    resolve_ = Api().slist_append(resolve_, ("+" + entry).c_str());
    pins_.push_back(PinKey(entry));
  }
  // A name an earlier exchange pinned and this one does not is resolved
  // afresh: its old addresses (one that refused, say) leave the cache.
  for (const auto& key : h_.pinned) {
    if (std::find(pins_.begin(), pins_.end(), key) == pins_.end()) {
      resolve_ = Api().slist_append(resolve_, ("-" + key).c_str());
    }
  }
  for (const auto& key : pins_) {
    if (std::find(h_.pinned.begin(), h_.pinned.end(), key) == h_.pinned.end()) h_.pinned.push_back(key);
  }
  if (resolve_) Api().easy_setopt(e, CURLOPT_RESOLVE, resolve_);
  if (!opts.ca_file.empty()) Api().easy_setopt(e, CURLOPT_CAINFO, opts.ca_file.c_str());
  if (!opts.ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(opts.ca_pem.data()), opts.ca_pem.size(), CURL_BLOB_COPY};
    Api().easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }

  // An empty proxy text switches off libcurl's reading of the environment.
  std::string proxy = opts.proxy ? opts.proxy(req.url) : std::string();
  if (!proxy.empty()) {
    auto p = url::ParseURL(proxy);
    if (!p) return Wrapped(Error::WithCause("proxyconnect: invalid proxy URL", p.error()));
    if (p->Scheme != "http" && p->Scheme != "https" && p->Scheme != "socks5" && p->Scheme != "socks5h") {
      return Wrapped(Error::New("proxyconnect: unsupported proxy scheme \"" + p->Scheme + "\""));
    }
  }
  Api().easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

  const std::string& m = req.method;
  bool sends_body = req.body != nullptr;
  // A small body held in memory goes out with the headers in one write;
  // libcurl resends it by itself when a reused connection turns out dead.
  // Anything else, and a body that waits for "100 Continue", streams
  // through the read callback.
  const std::string* held = sends_body && !req.header.Has("Expect") ? req.body->Bytes() : nullptr;
  if (held && (held->empty() || held->size() > kHeldBodyMax)) held = nullptr;
  if (sends_body && !held) {
    auto r = req.body->Open();
    if (!r) return Wrapped(r.error());
    upload_ = std::move(*r);
  }
  if (held) {
    posted_ = req.body;
    post_len_ = static_cast<curl_off_t>(held->size());
    Api().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, post_len_);
    Api().easy_setopt(e, CURLOPT_POSTFIELDS, held->data());
    if (m != "POST") Api().easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (sends_body || m == "POST" || m == "PUT" || m == "PATCH") {
    // Upload mode streams the body through the read callback; an unknown
    // length goes out chunked.
    Api().easy_setopt(e, CURLOPT_UPLOAD, 1L);
    Api().easy_setopt(e, CURLOPT_READFUNCTION, static_cast<curl_read_callback>(&Exchange::OnRead));
    Api().easy_setopt(e, CURLOPT_READDATA, static_cast<void*>(this));
    const curl_off_t length = sends_body ? static_cast<curl_off_t>(req.body->Length()) : 0;
    Api().easy_setopt(e, CURLOPT_INFILESIZE_LARGE, length);
    if (sends_body) upload_left_ = length;
    if (length < 0 || length > kMinSendBuffer) {
      Api().easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE,
                       static_cast<long>(length < 0 ? kMaxSendBuffer : std::min(length, kMaxSendBuffer)));
    }
    if (m != "PUT") Api().easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    Api().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    Api().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    Api().easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Only what the caller asked for goes out: libcurl's own Accept, Expect
  // and form Content-Type are removed unless the caller set them.
  auto add = [&](const std::string& line) { headers_ = Api().slist_append(headers_, line.c_str()); };
  for (const auto& [k, v] : req.header.Fields()) {
    if (!req.host.empty() && CanonicalHeaderKey(k) == "Host") continue;
    add(v.empty() ? k + ";" : k + ": " + v);
  }
  if (!req.host.empty()) add("Host: " + req.host);
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!req.header.Has(name)) add(std::string(name) + ":");
  }
  Api().easy_setopt(e, CURLOPT_HTTPHEADER, headers_);

  if (Api().multi_add_handle(h_.multi, e) != CURLM_OK) return Wrapped(Error::New("cannot start a transfer"));
  added_ = true;
  return {};
}

size_t Exchange::OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* x = static_cast<Exchange*>(self);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  x->answer_seen_ = true;
  if (x->headers_done_) return len;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new header block: an interim 1xx answer comes before the real one.
    auto sp = line.find(' ');
    x->proto_ = std::string(line.substr(0, sp));
    x->status_ = 0;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        x->status_ = x->status_ * 10 + (line[i] - '0');
      }
    }
    x->fields_.clear();
    return len;
  }
  if (line.empty()) {
    if (x->status_ >= 200) x->headers_done_ = true;
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !x->fields_.empty()) {
    // An obsolete folded continuation of the previous field.
    auto cont = line.substr(line.find_first_not_of(" \t"));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
    x->fields_.back().second += " " + std::string(cont);
#pragma GCC diagnostic pop
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  auto value = line.substr(colon + 1);
  auto b = value.find_first_not_of(" \t");
  value = b == std::string_view::npos ? std::string_view() : value.substr(b);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  x->fields_.emplace_back(line.substr(0, colon), value);
  return len;
}

size_t Exchange::OnWrite(char* data, size_t size, size_t n, void* self) {
  auto* x = static_cast<Exchange*>(self);
  size_t len = size * n;
  if (x->sink_) {
    // A short count makes libcurl end the transfer.
    if (Error err = (*x->sink_)(std::span<const char>(data, len))) {
      x->sink_err_ = std::move(err);
      return 0;
    }
    x->sunk_ += static_cast<int64_t>(len);
    return len;
  }
  // Until the caller asks for the body (the head has just come), one
  // receive's worth waits here and libcurl holds the rest: a short answer
  // still completes with its head, while a large one reaches the reader or
  // the drain from libcurl's buffer instead of through this one.
  if (x->buf_.size() - x->pos_ >= kHighWater || (x->pos_ < x->buf_.size() && x->direct_.empty())) {
    x->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t direct = 0;
  if (x->pos_ == x->buf_.size() && x->direct_n_ < x->direct_.size()) {
    direct = std::min(len, x->direct_.size() - x->direct_n_);
    std::memcpy(x->direct_.data() + x->direct_n_, data, direct);
    x->direct_n_ += direct;
  }
  if (direct == len) {
    // The waiting read has bytes. libcurl hands a receive over in pieces of
    // at most CURL_MAX_WRITE_SIZE, so a shorter piece ends its receive, and
    // mostly one that left the socket empty (an event of a stream): pausing
    // ends libcurl's round here, before it asks the socket whether more is
    // waiting, so the bytes reach the reader one system call sooner; the
    // next read resumes the transfer. Full pieces, as a large answer comes
    // in, leave libcurl to read on into the same read. Over HTTP/1 only: an
    // HTTP/2 stream's bytes come from libcurl's own buffers of the
    // connection, and pausing a stream there closes its flow-control window.
    if (direct > 0 && len < CURL_MAX_WRITE_SIZE && x->proto_.starts_with("HTTP/1.")) {
      x->paused_ = true;
      Api().easy_pause(x->h_.easy, CURLPAUSE_RECV);
    }
    return len;
  }
  if (x->pos_ == x->buf_.size()) {
    x->buf_.clear();
    x->pos_ = 0;
  }
  x->buf_.append(data + direct, len - direct);
  return len;
}

size_t Exchange::OnRead(char* data, size_t size, size_t n, void* self) {
  auto* x = static_cast<Exchange*>(self);
  if (!x->upload_) return 0;
  // The first read is small, so that the body's first bytes leave (and the
  // peer starts on them) without waiting for a whole large buffer.
  size_t want = size * n;
  if (!x->upload_started_) {
    want = std::min<size_t>(want, kMinSendBuffer);
  } else if (x->upload_left_ > 0 && static_cast<size_t>(x->upload_left_) <= want) {
    // The last buffer's worth goes out in halving reads: the answer can
    // come only once the peer has taken the last byte, and it takes each
    // piece while the next is read and sent, so what it still has to work
    // through after the last send is one small piece, not a whole buffer.
    want = static_cast<size_t>(std::max(std::min(x->upload_left_, kMinSendBuffer), x->upload_left_ / 2));
  }
  x->upload_started_ = true;
  auto r = x->upload_->Read(std::span<char>(data, want));
  if (!r) {
    x->upload_err_ = r.error();
    return CURL_READFUNC_ABORT;
  }
  if (x->upload_left_ > 0) x->upload_left_ -= std::min<curl_off_t>(x->upload_left_, static_cast<curl_off_t>(*r));
  if (*r == 0 && !x->upload_done_) {
    x->upload_done_ = true;
    x->sent_us_ = std::chrono::duration_cast<std::chrono::microseconds>(Ctx::Clock::now() - x->started_).count();
  }
  return *r;
}

std::chrono::milliseconds Exchange::StallLimit() const {
  if (headers_done_) return opts_.read_timeout;
  if (Uploading()) return opts_.write_timeout;
  return opts_.response_header_timeout;
}

int Exchange::OnSockopt(void* self, curl_socket_t fd, curlsocktype) {
  auto* x = static_cast<Exchange*>(self);
  x->new_conn_ = true;
  x->tcp_connected_ = false;
  x->conn_fd_ = fd;
  x->conn_opened_ = Ctx::Clock::now();
  return CURL_SOCKOPT_OK;
}

bool Exchange::ConnectPhaseOver() {
  const auto tls_limit = owner_->pool().tls_handshake_timeout;
  if (!new_conn_ || tls_limit.count() == 0 || connect_phase_over_) return connect_phase_over_ != nullptr;
  // The request starts once the connection is ready (TLS included).
  curl_off_t pretransfer = 0;
  Api().easy_getinfo(h_.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer > 0) return false;
  auto now = Ctx::Clock::now();
  // libcurl notes the connect time only once the whole connection is up, so
  // the socket itself tells when the TCP part is done.
  if (!tcp_connected_) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(conn_fd_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      tcp_connected_ = true;
      connected_at_ = now;
    }
  }
  if (!tcp_connected_) {
    if (now - conn_opened_ > opts_.connect_timeout) connect_phase_over_ = "dial tcp: i/o timeout";
  } else if (now - connected_at_ > tls_limit) {
    connect_phase_over_ = "net/http: TLS handshake timeout";
  }
  return connect_phase_over_ != nullptr;
}

int Exchange::OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* x = static_cast<Exchange*>(self);
  // Aborting here stops libcurl even deep inside a blocking step.
  if (x->ctx_.Done()) return 1;
  auto now = Ctx::Clock::now();
  if (x->post_len_ > 0 && !x->upload_done_ && ulnow >= x->post_len_) {
    x->upload_done_ = true;
    x->sent_us_ = std::chrono::duration_cast<std::chrono::microseconds>(now - x->started_).count();
  }
  int phase = x->headers_done_ ? 2 : x->Uploading() ? 0 : 1;
  if (phase != x->last_phase_ || ulnow != x->last_ul_ || dlnow != x->last_dl_) {
    x->last_phase_ = phase;
    x->last_ul_ = ulnow;
    x->last_dl_ = dlnow;
    x->last_move_ = now;
    return 0;
  }
  auto limit = x->StallLimit();
  if (limit.count() > 0 && now - x->last_move_ > limit) {
    x->stalled_ = true;
    return 1;
  }
  return 0;
}

void Exchange::Pump() {
  // A round that handed bytes to a read left the socket read to its end
  // (libcurl reads on while it finds more, and when it stops early it sets a
  // timer that ends the wait at once), so the next round waits before it
  // performs, the order of libcurl's own blocking loop: performing first
  // would only find the socket empty, one more system call for every piece
  // of a stream.
  if (std::exchange(wait_first_, false) && !Wait()) return;
  int running = 0;
  CURLMcode mc = Api().multi_perform(h_.multi, &running);
  if (mc != CURLM_OK) {
    finished_ = true;
    pump_err_ = Error::New(Api().multi_strerror(mc));
    return;
  }
  if (!pins_applied_) {
    pins_applied_ = true;
    h_.pinned = pins_;
  }
  int left = 0;
  while (CURLMsg* msg = Api().multi_info_read(h_.multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h_.easy) {
      finished_ = true;
      result_ = msg->data.result;
    }
  }
  if (finished_) return;
  if (headers_done_ && (pos_ < buf_.size() || direct_n_ > 0)) {
    wait_first_ = true;
    return;
  }
  Wait();
}

bool Exchange::Wait() {
  if (ctx_.Done()) {
    finished_ = true;
    return false;
  }
  auto wait = kPollSlice;
  if (auto d = ctx_.Deadline()) {
    auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Ctx::Clock::now()) +
                   std::chrono::milliseconds(1);
    wait = std::clamp(left_ms, std::chrono::milliseconds(0), wait);
  }
  Api().multi_poll(h_.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  return true;
}

Error Exchange::Failure() const {
  if (ctx_.Done() && (result_ == CURLE_OK || result_ == CURLE_ABORTED_BY_CALLBACK)) return ctx_.Err();
  if (connect_phase_over_) return Error::New(connect_phase_over_);
  if (stalled_) return Error::New("i/o timeout");
  if (pump_err_) return pump_err_;
  if (upload_err_) return upload_err_;
  if (result_ == CURLE_OK) return {};
  std::string text = errbuf_[0] ? std::string(errbuf_) : std::string(Api().easy_strerror(result_));
  return Error::New(std::move(text));
}

Error Exchange::AwaitHeaders() {
  while (!headers_done_ && !finished_) {
    if (ctx_.Done() || ConnectPhaseOver()) {
      finished_ = true;
      break;
    }
    Pump();
  }
  if (headers_done_) return {};
  Error cause = Failure();
  if (!cause) cause = Error::New("server closed the connection without an answer");
  return Wrapped(std::move(cause));
}

Result<size_t> Exchange::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  // The time the caller spent away is not a stall of the peer.
  last_move_ = Ctx::Clock::now();
  if (pos_ == buf_.size()) {
    // The callback writes into `buf` only while this loop runs.
    direct_ = buf;
    direct_n_ = 0;
    while (direct_n_ == 0 && pos_ == buf_.size() && !finished_) Advance();
    const size_t got = std::exchange(direct_n_, 0);
    direct_ = {};
    if (got > 0) return got;
  }
  if (pos_ < buf_.size()) {
    size_t n = std::min(buf.size(), buf_.size() - pos_);
    std::memcpy(buf.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  if (Error err = EndError()) return Fail(err);
  return size_t{0};
}

void Exchange::Advance() {
  if (ctx_.Done()) {
    finished_ = true;
  } else if (paused_) {
    paused_ = false;
    // Resuming sets libcurl's timer to run the transfer at once: the next
    // round performs first, as a wait would return at once.
    wait_first_ = false;
    Api().easy_pause(h_.easy, CURLPAUSE_CONT);
  } else {
    Pump();
  }
}

Error Exchange::EndError() const {
  Error err = Failure();
  if (!err || IsError(err, ErrCanceled()) || IsError(err, ErrDeadlineExceeded())) return err;
  return Wrapped(err);
}

Result<int64_t> Exchange::DrainTo(const Sink& sink) {
  int64_t given = 0;
  // What came with the headers or was kept by a read goes first.
  if (pos_ < buf_.size()) {
    if (Error err = sink(std::span<const char>(buf_.data() + pos_, buf_.size() - pos_))) return Fail(err);
    given += static_cast<int64_t>(buf_.size() - pos_);
    pos_ = buf_.size();
  }
  last_move_ = Ctx::Clock::now();
  sink_ = &sink;
  sunk_ = 0;
  while (!finished_ && !sink_err_) Advance();
  sink_ = nullptr;
  given += std::exchange(sunk_, 0);
  if (sink_err_) {
    // The transfer was cut short by the sink; the exchange is over.
    finished_ = true;
    return Fail(sink_err_);
  }
  if (Error err = EndError()) return Fail(err);
  return given;
}

Response Exchange::TakeResponse() {
  Response r;
  r.status = status_;
  r.proto = proto_;
  for (auto& [k, v] : fields_) r.header.Add(k, v);
  r.url = url_;
  r.content_length = DeclaredBodyLength(method_, status_, r.header);
  r.timings = ReadTimings();
  return r;
}

Timings Exchange::ReadTimings() const {
  Timings t;
  auto get = [&](CURLINFO info) {
    curl_off_t v = 0;
    return Api().easy_getinfo(h_.easy, info, &v) == CURLE_OK && v > 0 ? static_cast<int64_t>(v) : int64_t{-1};
  };
  long connects = 0;
  Api().easy_getinfo(h_.easy, CURLINFO_NUM_CONNECTS, &connects);
  t.reused = connects == 0;
  if (!t.reused) {
    t.dns_us = get(CURLINFO_NAMELOOKUP_TIME_T);
    t.connect_us = get(CURLINFO_CONNECT_TIME_T);
    t.tls_us = get(CURLINFO_APPCONNECT_TIME_T);
  }
  t.sent_us = sent_us_ >= 0 ? sent_us_ : get(CURLINFO_PRETRANSFER_TIME_T);
  t.first_byte_us = answer_seen_ ? get(CURLINFO_STARTTRANSFER_TIME_T) : -1;
  char* ip = nullptr;
  if (Api().easy_getinfo(h_.easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) t.remote_ip = ip;
  return t;
}

Result<Response> CurlTransport::RoundTrip(const Ctx& ctx, const Request& req) {
  auto fail_plain = [&](Error cause) {
    TransportError te{req.method, RedactURL(req.url)};
    std::string text = MethodWord(req.method) + " \"" + te.url + "\": " + cause.Text();
    return Fail(Error::WithPayload(std::move(text), std::move(te), std::move(cause)));
  };
  if (req.method.empty() || req.method.find_first_of(" \t\r\n:") != std::string::npos) {
    return fail_plain(Error::New("net/http: invalid method \"" + req.method + "\""));
  }
  if (auto api = internal::LoadCurl(); !api) return fail_plain(api.error());
  auto parts = url::ParseURL(req.url);
  if (!parts) return fail_plain(parts.error());
  if (parts->Scheme != "http" && parts->Scheme != "https") {
    return fail_plain(Error::New("unsupported protocol scheme \"" + parts->Scheme + "\""));
  }
  if (parts->Hostname().empty()) return fail_plain(Error::New("parse \"" + RedactURL(req.url) + "\": missing host"));
  for (const auto& [k, v] : req.header.Fields()) {
    if (k.find_first_of(" \t\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      return fail_plain(Error::New("net/http: invalid header field " + k));
    }
  }
  if (req.host.find_first_of(" \t\r\n/") != std::string::npos) {
    return fail_plain(Error::New("net/http: invalid Host override"));
  }
  if (ctx.Done()) return fail_plain(ctx.Err());
  if (Error refused = CheckGate(req)) return fail_plain(std::move(refused));
  RememberCredentials(req, text::RunSecrets());

  // The fragment never leaves the client; user info stays for libcurl's basic
  // authentication, as the request carried it.
  const std::string wire_url = parts->Scheme + "://" + (parts->HasUser ? parts->User + "@" : std::string()) +
                               parts->Host + parts->RequestURI();
  auto x = std::make_unique<Exchange>(shared_from_this(), Acquire(), ctx, req);
  if (Error err = x->Start(opts_, req, wire_url)) return Fail(err);
  if (Error err = x->AwaitHeaders()) return Fail(err);
  Response r = x->TakeResponse();
  r.body = std::make_unique<BodyReader>(std::move(x));
  return r;
}

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(TransportOptions opts) {
  return std::make_shared<CurlTransport>(std::move(opts), PoolOptions{});
}

std::shared_ptr<Transport> NewCurlTransport(TransportOptions opts, PoolOptions pool) {
  auto curl = std::make_shared<CurlTransport>(std::move(opts), pool);
  if (pool.max_conns_per_host == 0) return curl;
  return std::make_shared<HostLimitTransport>(std::move(curl), pool.max_conns_per_host);
}

std::shared_ptr<Transport> DefaultTransport() {
  // Never destroyed: background senders may still hold it at exit.
  static auto* t = new std::shared_ptr<Transport>(NewCurlTransport());
  return *t;
}

}  // namespace zarn::httpx
