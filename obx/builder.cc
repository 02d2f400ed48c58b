/*
 * Turns a client's settings and the input of one call into a signed request, and sends it with
 * retries. NewBuilder and NewControlBuilder copy the settings; Build then lays out host and path
 * in Form, wraps the body in Frame if trailers are on, and adds the copy source and the signature.
 * Signing comes last because it has to see the finished headers and query. SendBuilt repeats these
 * steps in part for a retry, starting from the raw body that the request keeps beside the framed
 * one. The file reader, the length lookup and the header encoders used along the way are here too.
 */
#include "obx/builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/core/strings.h"
#include "obx/chunked.h"
#include "obx/client.h"
#include "obx/errors.h"
#include "obx/transport.h"

namespace zarn::obx {

namespace {

// Names that a caller cannot set through RequestHeader; SetGeneric drops them without an error.
// Entries must be in lower case, because the caller's name is lowered before it is compared.
constexpr const char* kProtected[] = {"content-length", "host", "connection", "x-obx-date", "range",
                                      "transfer-encoding", "authorization", "date"};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool TokenByte(unsigned char c) {
  if (std::isalnum(c)) return true;
  // strchr also matches the terminating zero of the list, so without the second test a NUL byte
  // would pass as part of a name.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Reads errno, so it has to run right after the call that failed.
std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// Header is keyed by this form, so x-obx-acl and X-OBX-ACL both end up as X-Obx-Acl and share one
// entry. A name with a byte that is not allowed in header names comes back unchanged.
std::string CanonicalName(const std::string& name) {
  for (unsigned char c : name) {
    if (!TokenByte(c)) return name;
  }
  std::string out = name;
  bool upper = true;
  for (auto& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// HTTP dates need English names whatever the locale, hence the tables. Fractions of a second are
// dropped.
std::string HttpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Works on bytes, so a character of two UTF-8 bytes becomes two escapes: é turns into %C3%A9. With
// content_disposition_set, spaces and quotes stay, which lets a quoted file name keep its quotes.
std::string EscapeHeader(std::string_view text, bool content_disposition_set) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
                (content_disposition_set && (c == ' ' || c == '\'' || c == '"'));
    // isalnum follows the current locale and may accept bytes above 0x7F; the second test has them
    // escaped all the same.
    if (keep && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Escapes the value of the filename parameter and copies the rest: attachment; filename="a/b"
// becomes attachment; filename="a%2Fb". A parameter called filename* is a different name and
// passes through unchanged.
std::string EncodeContentDisposition(std::string_view value) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t semi = value.find(';', start);
    std::string_view part = value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    auto eq = part.find('=');
    if (eq != std::string_view::npos) {
      // The trimmed, lowered name serves the comparison only. The output takes the original text,
      // so its case and spacing survive.
      std::string name = Lower(part.substr(0, eq));
      auto b = name.find_first_not_of(" \t\r\n");
      auto e = name.find_last_not_of(" \t\r\n");
      name = b == std::string::npos ? "" : name.substr(b, e - b + 1);
      if (name == "filename") {
        out += std::string(part.substr(0, eq)) + "=" + EscapeHeader(part.substr(eq + 1), true);
      } else {
        out += part;
      }
    } else {
      out += part;
    }
    if (semi == std::string_view::npos) break;
    out += ";";
    start = semi + 1;
  }
  return out;
}

// On success the reader owns the descriptor and closes it in its destructor.
Result<std::shared_ptr<FileReader>> FileReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open " + path));
  return std::shared_ptr<FileReader>(new FileReader(fd));
}

FileReader::~FileReader() { ::close(fd_); }

// pread takes its position from offset_ and leaves the descriptor's own position alone, so offset_
// is the one place that tells where reading goes on. A result of 0 is the end of the file. An
// interrupted call is repeated, and a failed one leaves offset_ as it was.
Result<size_t> FileReader::Read(std::span<char> buf) {
  while (true) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset_));
    if (n >= 0) {
      offset_ += n;
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) return Fail(SysError("read"));
  }
}

// A target before the start is refused and leaves offset_ unchanged. One past the end is accepted,
// and Unread then reports an error. For kEnd the size is asked for anew, so growth of the file
// counts.
Result<int64_t> FileReader::Seek(int64_t offset, Whence whence) {
  int64_t base = 0;
  if (whence == Whence::kCurrent) base = offset_;
  if (whence == Whence::kEnd) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail(SysError("seek"));
    base = st.st_size;
  }
  if (base + offset < 0) return Fail(Error::New("seek: invalid argument"));
  offset_ = base + offset;
  return offset_;
}

// At the end of the file this gives 0; a position past it, for instance after the file shrank, is
// an error, not a negative count.
Result<int64_t> FileReader::Unread() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(SysError("stat"));
  if (st.st_size >= offset_ && offset_ >= 0) return static_cast<int64_t>(st.st_size - offset_);
  return Fail(NewClientError("obx: unexpected file size and(or) offset"));
}

// Gives -1 when the length is unknown: no body, a reader of another type, or a file whose size
// cannot be read. Form then leaves the content length unset.
int64_t TryResolveLength(const httpx::Reader* body) {
  if (!body) return -1;
  if (auto* b = dynamic_cast<const BytesReader*>(body)) return std::max<int64_t>(b->Unread(), 0);
  if (auto* f = dynamic_cast<const FileReader*>(body)) {
    auto n = f->Unread();
    return n ? *n : -1;
  }
  return -1;
}

// An empty value is ignored, so an option that is not set adds no header and does not clear an
// earlier one. Any other value replaces what was there.
RequestBuilder& RequestBuilder::WithHeader(const std::string& name, const std::string& value) {
  if (!value.empty()) Header[CanonicalName(name)] = {value};
  return *this;
}

// Unlike WithHeader this keeps empty values, because sub-resources are named by a parameter
// without a value, as in ?policy=.
RequestBuilder& RequestBuilder::WithQuery(const std::string& name, const std::string& value) {
  Query.Set(name, value);
  return *this;
}

// Null arguments have a meaning: no on_retry becomes a hook that does nothing, and no classifier
// becomes NoRetryClassifier, not the StatusCodeClassifier that NewBuilder starts with.
RequestBuilder& RequestBuilder::WithRetry(std::function<Error(Request&)> on_retry,
                                          std::shared_ptr<const Classifier> c) {
  OnRetry = on_retry ? std::move(on_retry) : [](Request&) { return Error(); };
  classifier = c ? std::move(c) : std::make_shared<NoRetryClassifier>();
  return *this;
}

// Lays the caller's extras over what the builder holds, replacing headers and parameters of the
// same name. Host and date have fields of their own here, since those header names are protected.
RequestBuilder& RequestBuilder::SetGeneric(const GenericInput& in) {
  if (in.RequestDate) RequestDate = in.RequestDate;
  if (!in.RequestHost.empty()) RequestHost = in.RequestHost;
  for (const auto& [k, v] : in.RequestHeader) {
    std::string lower = Lower(k);
    bool protected_name = false;
    for (const char* p : kProtected) protected_name = protected_name || lower == p;
    if (!protected_name) Header[CanonicalName(k)] = {v};
  }
  for (const auto& [k, v] : in.RequestQuery) Query.Set(k, v);
  return *this;
}

void RequestBuilder::Frame(Request& req) const {
  // The CRC of the bytes sent travels as a trailer after the last chunk. A
  // body that is its own CRC reader from its start (an upload's part, with
  // CRC checks on) already digests exactly those bytes: the trailer shares
  // its sum.
  auto crc = std::dynamic_pointer_cast<CrcReader>(req.rawContent);
  // A reader that has already counted other bytes would yield a trailer that does not match the
  // body, so it is wrapped in a new one. The same object is both the source of the chunks and the
  // trailer's value, which is why its sum is complete once the body has been read.
  if (!crc || !crc->CountsFromHere()) crc = std::make_shared<CrcReader>(req.rawContent);
  TrailerMap trailers{{"x-obx-hash-crc64ecma", crc}};
  int64_t declared = req.rawContentLen.value_or(-1);
  auto framed = std::make_shared<ChunkEncodingReader>(declared, trailers, crc);
  // Chunk lines and the trailer make the framed body longer than the payload, so the length is
  // replaced. With an unknown payload there is nothing to compute.
  if (declared != -1) req.ContentLength = framed->GetLength();
  auto hdr = framed->GetHttpHeader();
  for (const auto& [k, v] : hdr.Fields()) {
    std::string name = CanonicalName(k);
    if (name == "Content-Encoding") {
      // An encoding set by the caller stays behind the framing's own: with v for the framing and
      // gzip already there, the result is v,gzip. A retry frames the same request again and finds
      // v,gzip, which is kept as it is so that v is not added twice.
      auto& values = req.Header[name];
      std::string joined = v;
      for (const auto& old : values) {
        if (old != v && !old.starts_with(v + ",")) joined += "," + old;
        else if (old.starts_with(v + ",")) joined = old;
      }
      values = {joined};
    } else {
      req.Header[name] = {v};
    }
  }
  req.Content = framed;
}

void RequestBuilder::Sign(Request& req) const {
  // Without a signer the request goes out unsigned.
  if (!Signer) return;
  for (auto& [k, v] : Signer->SignHeader(req)) req.Header[k] = {v};
}

// Bucket bkt, key k and host h give h with /k on a custom domain, h with /bkt/k in path mode, and
// bkt.h with /k otherwise. Without a bucket, the last two forms use the root path.
Request RequestBuilder::Form(const std::string& method, std::shared_ptr<httpx::Reader> body) const {
  Request req;
  req.Scheme = Scheme;
  req.Method = method;
  if (IsCustomDomain) {
    req.Host = Host;
    req.Path = "/" + Object;
  } else if (URLMode == UrlMode::kPath) {
    req.Host = Host;
    req.Path = Object.empty() ? "/" + Bucket : "/" + Bucket + "/" + Object;
    // A key without a bucket would have given //k above.
    if (Bucket.empty()) req.Path = "/";
  } else if (!Bucket.empty()) {
    req.Host = Bucket + "." + Host;
    req.Path = "/" + Object;
  } else {
    req.Host = Host;
    req.Path = "/";
  }
  req.Content = body;
  // Frame replaces Content and ContentLength. The raw pair keeps the body and its length as they
  // were, for SendBuilt to restore before a retry.
  req.rawContent = body;
  req.Query = Query;
  req.Header = Header;
  req.RequestHost = RequestHost;
  req.RequestDate = RequestDate;
  req.Key = Object;
  if (body) {
    // A length set on the builder wins over the reader's. A negative one counts as unknown.
    int64_t n = ContentLength ? *ContentLength : TryResolveLength(body.get());
    if (n >= 0) req.ContentLength = n;
  }
  req.rawContentLen = req.ContentLength;
  return req;
}

// The versionId in the query names the version of the source, so it moves from the query into the
// header value. Left in the query it would apply to the target. This has to happen before Sign, as
// it changes both.
void RequestBuilder::AddCopySource(Request& req) const {
  if (!CopySource) return;
  std::string version = req.Query.Get("versionId");
  req.Query.Del("versionId");
  req.Header["X-Obx-Copy-Source"].push_back(CopySourceValue(CopySource->first, CopySource->second, version));
}

// Frame changes headers and length, and AddCopySource changes headers and query, so both must come
// before Sign.
Request RequestBuilder::Build(const std::string& method, std::shared_ptr<httpx::Reader> body) {
  Request req = Form(method, body);
  if (enableTrailerHeader && body) Frame(req);
  AddCopySource(req);
  Sign(req);
  return req;
}

// Build without the framing: the body goes out as given even when enableTrailerHeader is set.
Request RequestBuilder::BuildControl(const std::string& method, std::shared_ptr<httpx::Reader> body) {
  Request req = Form(method, std::move(body));
  AddCopySource(req);
  Sign(req);
  return req;
}

// Without a signer the plain URL is returned, and the expiry and the extra headers have no effect.
Result<std::string> RequestBuilder::PreSignedURL(const std::string& method, std::chrono::nanoseconds expires,
                                                 const std::map<std::string, std::string>& extra_signed_headers) {
  Request req = Form(method, nullptr);
  if (!Signer) return req.URL();
  return PresignRequest(*Signer, req, expires, extra_signed_headers);
}

// The caller supplies the path, and bucket, key and URL mode are not consulted. Unlike Form, this
// works out no content length.
Request RequestBuilder::Direct(const std::string& method, std::shared_ptr<httpx::Reader> body,
                               const std::string& path) const {
  Request req;
  req.Scheme = Scheme;
  req.Method = method;
  req.Host = Host;
  req.Path = path;
  req.Content = body;
  req.rawContent = std::move(body);
  req.Query = Query;
  req.Header = Header;
  req.RequestHost = RequestHost;
  req.RequestDate = RequestDate;
  return req;
}

Result<Response> RequestBuilder::RequestControl(const Ctx& ctx, const std::string& method,
                                                std::shared_ptr<httpx::Reader> body, const std::string& path,
                                                const SendFunc& send, const std::string& raw_path) {
  // NewControlBuilder leaves Host empty when the client has no control endpoint. These checks
  // report that before a request is built.
  if (AccountID.empty()) return Fail(NewClientError("Control endpoint account id is empty."));
  if (Host.empty()) return Fail(NewClientError("Control endpoint host is empty."));
  Request req = Direct(method, std::move(body), path);
  req.RawPath = raw_path;
  req.Header["X-Obx-Account-Id"] = {AccountID};
  Sign(req);
  // The body was never framed, so a retry has nothing to unwrap; hence false for reframe.
  return SendBuilt(ctx, req, send, false);
}

// Follows RequestControl, but needs no account id and adds no account header.
Result<Response> RequestBuilder::RequestVectors(const Ctx& ctx, const std::string& method,
                                                std::shared_ptr<httpx::Reader> body, const std::string& path,
                                                const SendFunc& send) {
  if (Host.empty()) return Fail(NewClientError("vectors endpoint host is empty."));
  Request req = Direct(method, std::move(body), path);
  Sign(req);
  return SendBuilt(ctx, req, send, false);
}

Result<Response> RequestBuilder::Send(const Ctx& ctx, const std::string& method, std::shared_ptr<httpx::Reader> body,
                                      const SendFunc& send) {
  Request req = Build(method, std::move(body));
  return SendBuilt(ctx, req, send, true);
}

// Runs the attempts under the retry policy; without one the request is sent once. The same Request
// is changed in place between attempts, so each later attempt has to undo what the one before left
// in it.
Result<Response> RequestBuilder::SendBuilt(const Ctx& ctx, Request& req, const SendFunc& send, bool reframe) {
  if (!Retry) return send(ctx, req);
  std::optional<Response> last;
  // -1 until an answer names a wait. The value outlives the attempt, so a later answer without the
  // header reports the earlier wait again.
  int64_t retry_after = -1;
  auto attempt = [&](int i) -> std::pair<int64_t, Error> {
    if (i > 0) {
      req.Header["X-Sdk-Retry-Count"] = {"attempt=" + std::to_string(i) +
                                         "; max=" + std::to_string(Retry->backoff().size())};
      if (reframe) {
        // The hook below has to see the raw body, because OnRetryFromStart rewinds whatever
        // Content holds. The old framed reader has been used up, and Frame builds a new one
        // afterwards.
        req.Content = req.rawContent;
        req.ContentLength = req.rawContentLen;
      }
      // Sign writes only the headers it produces. If the new signature carries no token, the old
      // one would otherwise stay in the request.
      req.Header.erase("X-Obx-Date");
      req.Header.erase("X-Obx-Security-Token");
      if (OnRetry) {
        // If the hook fails, for example because the body cannot be rewound, this attempt ends
        // without sending.
        if (Error err = OnRetry(req)) return {retry_after, err};
      }
      if (reframe && enableTrailerHeader && req.Content) Frame(req);
      Sign(req);
    }
    auto res = send(ctx, req);
    // An answer refused by the status check still tells how long to wait.
    const httpx::Header* answered = nullptr;
    if (res) {
      answered = &res->Header;
    } else if (const auto* se = AsError<ObxServerError>(res.error())) {
      answered = &se->Info.Header;
    }
    if (answered) {
      // A value that does not parse leaves the earlier wait in place.
      if (auto v = ParseDigitsInt64(answered->Get("Retry-After"))) retry_after = *v;
    }
    if (res) {
      last = std::move(*res);
      return {retry_after, Error()};
    }
    // Drops the answer of an earlier attempt, so last is filled only if the latest one succeeded.
    last.reset();
    return {retry_after, res.error()};
  };
  NoRetryClassifier none;
  Error err = Retry->Run(ctx, attempt, classifier ? *classifier : static_cast<const Classifier&>(none));
  if (err) return Fail(err);
  // No error from Run is taken to mean that the final attempt succeeded and filled last.
  return std::move(*last);
}

RequestBuilder NewBuilder(const ClientV2& client, const std::string& bucket, const std::string& key,
                          const std::vector<BuilderOption>& options) {
  RequestBuilder b;
  {
    // A shared lock gives one consistent set, so the host cannot come from before a change and the
    // signer from after it.
    std::shared_lock lock(client.mu);
    b.Signer = client.signer;
    b.Scheme = client.scheme;
    b.Host = client.host;
    b.URLMode = client.urlMode;
    b.IsCustomDomain = client.isCustomDomain;
    b.DisableEncodingMeta = client.disableEncodingMeta;
  }
  b.Bucket = bucket;
  b.Object = key;
  b.Header["User-Agent"] = {client.userAgent};
  b.OnRetry = [](Request&) { return Error(); };
  b.classifier = std::make_shared<StatusCodeClassifier>();
  if (client.recognizer) {
    // The type derived from the key is only a default: the options run later and can replace it.
    std::string type = client.recognizer->ContentType(key);
    if (!type.empty()) b.Header["Content-Type"] = {type};
  }
  for (const auto& option : options) option(b);
  // Set after the options, so an option cannot replace the client's retry policy.
  b.Retry = client.retry;
  return b;
}

RequestBuilder NewControlBuilder(const ClientV2& client, const std::string& account_id,
                                 const std::vector<BuilderOption>& options) {
  RequestBuilder b;
  {
    std::shared_lock lock(client.mu);
    b.Signer = client.signer;
    b.Scheme = client.controlScheme;
    // Account 42 and endpoint e give the host 42.e. Without an endpoint Host stays empty, which
    // RequestControl turns into an error.
    if (!client.controlEndpoint.empty()) b.Host = account_id + "." + client.controlEndpoint;
  }
  b.AccountID = account_id;
  b.Header["User-Agent"] = {client.userAgent};
  b.OnRetry = [](Request&) { return Error(); };
  b.classifier = std::make_shared<StatusCodeClassifier>();
  for (const auto& option : options) option(b);
  b.Retry = client.retry;
  return b;
}

// Bucket bkt, key a.txt and version 7 give /bkt/a.txt?versionId=7. Escaping the key keeps a
// question mark in it from being read as the start of the version.
std::string CopySourceValue(const std::string& bucket, const std::string& key, const std::string& version_id) {
  std::string out = "/" + bucket + "/" + url::QueryEscape(key);
  if (!version_id.empty()) out += "?versionId=" + version_id;
  return out;
}

// The returned function refers to the client, which must therefore outlive it. Each call copies
// the transport pointer, so the transport stays alive until that call is done. A status other than
// expected or one of extra comes back as an error.
SendFunc RoundTripper(ClientV2& client, int expected, std::vector<int> extra, bool slow_log) {
  return [&client, expected, extra, slow_log](const Ctx& ctx, Request& req) -> Result<Response> {
    req.enableSlowLog = slow_log;
    std::shared_ptr<Transport> t = client.transport;
    auto res = t->RoundTrip(ctx, req);
    if (!res) return res;
    if (Error err = CheckError(*res, req.Method != "HEAD", expected, extra)) return Fail(err);
    return res;
  };
}

// A retry hook for bodies that can be read again. With reframe on, SendBuilt has already put the
// raw body back into Content, so the seek reaches that and not the framed reader. A failed seek
// ends the attempt.
Error OnRetryFromStart(Request& req) {
  if (auto* s = dynamic_cast<Seeker*>(req.Content.get())) {
    auto r = s->Seek(0, Whence::kStart);
    if (!r) return r.error();
  }
  return {};
}

}  // namespace zarn::obx
