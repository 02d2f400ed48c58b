/*
 * Builds the client and keeps its derived state in step with its settings. NewClientV2 refuses S3
 * endpoints, lets the options write into the client, then derives scheme, host and URL mode,
 * region, control endpoint, transport and signer in that order, each step using the earlier ones.
 * The Refresh methods later redo parts of this under the client's mutex. The option functions at
 * the end only record settings; files are read and connections set up in InitClient, so bad values
 * surface as errors from NewClientV2.
 */
#include "obx/client.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/utsname.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/url/url.h"
#include "obx/dns_cache.h"
#include "obx/errors.h"
#include "obx/transport.h"

namespace zarn::obx {

namespace {

// Every table of endpoints below is built from this list, so a region added here shows up in all
// of them.
constexpr std::array<const char*, 5> kRegions = {"cn-beijing", "cn-guangzhou", "cn-shanghai", "cn-beijing2",
                                                 "ap-southeast-1"};
constexpr const char* kSdkVersion = "v2.9.5";

// inet_pton returns 1 only for a complete address, so a port or brackets make this false. The 16
// bytes hold the larger of the two forms, IPv6.
bool ParsesAsIP(const std::string& h) {
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// The host name of "host", "host:port", "[v6]:port" or a bare IPv6 address
// (which the URL reader would cut at its last colon).
std::string HostName(std::string_view host_port) {
  std::string h(host_port);
  if (ParsesAsIP(h)) return h;
  url::URL u;
  u.Host = std::move(h);
  return u.Hostname();
}

// The scheme of a host given without one: plain http only to a loopback
// host (the house rule of every overridden address), else https.
std::string DefaultScheme(std::string_view host) {
  return hosts::IsLoopbackHost(HostName(host)) ? "http" : "https";
}

// The system resolver's answer, except that names under "localhost" are
// this machine, as the HTTP layer takes them too: a loopback endpoint's
// virtual-host buckets are "<bucket>.localhost", which few resolvers know.
Result<std::vector<std::string>> LookupWithLocalhostNames(const Ctx& ctx, const std::string& host) {
  // Only names below "localhost" match, because of the leading dot; plain "localhost" goes to
  // LookupIP.
  if (LowerASCII(host).ends_with(".localhost")) return std::vector<std::string>{"127.0.0.1", "::1"};
  return LookupIP(ctx, host);
}

// Two hosts per region, the public and the internal one, so IsInvalidEndpoint catches both.
std::vector<std::string> S3Endpoints() {
  const Env env = Env::FromProcess();
  std::vector<std::string> out;
  for (const char* r : kRegions) {
    out.push_back(hosts::ForRegion(hosts::kObjectStorageS3, r, env));
    out.push_back(hosts::ForRegion(hosts::kObjectStorageS3Internal, r, env));
  }
  return out;
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The PEM certificates in `pem`, re-encoded; empty when there is none.
std::string PemCertificates(const std::string& pem) {
  std::string out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Each call takes the next certificate and passes over other PEM blocks. The loop ends at the
  // end of the text or at the first certificate that cannot be read; those before it are kept.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    BIO* w = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(w, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(w, &data);
    // `data` points into memory owned by `w`, so it has to be copied before BIO_free.
    out.append(data, static_cast<size_t>(n));
    BIO_free(w);
    X509_free(cert);
  }
  BIO_free(bio);
  return out;
}

// Checks that both files can be read and belong together, then drops the parsed objects; the
// transport is given the paths. Only the first certificate in the file is looked at. It runs while
// the client is being built, so a mismatched pair fails there rather than at the first connection.
Error LoadKeyPair(const std::string& crt, const std::string& key) {
  auto crt_pem = ReadFile(crt);
  if (!crt_pem) return crt_pem.error();
  auto key_pem = ReadFile(key);
  if (!key_pem) return key_pem.error();
  BIO* cb = BIO_new_mem_buf(crt_pem->data(), static_cast<int>(crt_pem->size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  Error err;
  // Both parses are done before any result is judged, so all outcomes share the two frees below,
  // which accept null.
  if (!cert) {
    err = Error::New("tls: failed to find any PEM data in certificate input");
  } else if (!pkey) {
    err = Error::New("tls: failed to find any PEM data in key input");
  } else if (X509_check_private_key(cert, pkey) != 1) {
    // Compares the public key in the certificate with the one belonging to the private key.
    err = Error::New("tls: private key does not match public key");
  }
  X509_free(cert);
  EVP_PKEY_free(pkey);
  return err;
}

std::string BaseUserAgent() {
  utsname u{};
  std::string arch = uname(&u) == 0 ? u.machine : "unknown";
  // The kernel's machine names are changed to the short forms used in the user agent; other names
  // pass unchanged.
  if (arch == "x86_64") arch = "amd64";
  if (arch == "aarch64") arch = "arm64";
  return std::string("zarn-obx-sdk/") + kSdkVersion + " (linux/" + arch + ";g++" + __VERSION__ + ")";
}

// A signer over the client's credentials in `region`, reading the client's
// clock; with a logger, its canonical requests go to the logger's debug level.
std::shared_ptr<SignV4> SignerFor(const ClientV2& c, const std::string& region,
                                  const std::shared_ptr<Logger>& logger) {
  auto signer = std::make_shared<SignV4>(c.credentials, region);
  if (c.clock) signer->WithClock(c.clock);
  // The lambda holds its own reference to the logger, so the logger lives at least as long as the
  // signer's callback.
  if (logger) signer->WithSignLogger([logger](std::string_view entry) { logger->Debug(entry); });
  return signer;
}

// Fills in everything the options left open. A value already set is kept: a region, control
// endpoint, transport or signer given by an option is not derived again.
Error InitClient(ClientV2& c, const std::string& endpoint, const std::vector<Option>& options) {
  c.config.Endpoint = endpoint;
  // Options run in the order given, and a later one overwrites an earlier one. They come after the
  // endpoint is stored, so WithRegion can see whether one was passed, and before SchemeHost, so an
  // endpoint it fills in is the one taken apart.
  for (const auto& o : options) o(c);
  auto shm = SchemeHost(c.config.Endpoint);
  c.scheme = shm.scheme;
  c.host = shm.host;
  c.urlMode = shm.mode;
  if (c.config.Region.empty()) {
    auto eps = SupportedEndpoint();
    // Found only when the host equals a known endpoint exactly; with a port added, for example,
    // the region stays empty.
    if (auto it = eps.find(c.host); it != eps.end()) c.config.Region = it->second;
  }
  // A region outside the table leaves the control endpoint empty and is no error here.
  if (c.controlEndpoint.empty()) {
    auto ctl = SupportedControlRegion();
    if (auto it = ctl.find(c.config.Region); it != ctl.end()) {
      c.controlEndpoint = it->second;
      c.controlScheme = DefaultScheme(c.controlEndpoint);
    }
  }
  // With a transport supplied by an option this whole block is skipped, so the certificate files,
  // redirect count, lookup and transport logger set on the client are not applied to it.
  if (!c.transport) {
    auto& tc = c.config.transport;
    // Root certificates placed directly in the transport config win over the file path.
    if (!c.caCrt.empty() && !tc.RootCAs) {
      auto pem = ReadFile(c.caCrt);
      if (!pem) return Error::New("failed to read CA certificate: " + pem.error().Text());
      std::string certs = PemCertificates(*pem);
      // A file that opens but holds no certificate is an error; otherwise RootCAs would be set to
      // an empty text.
      if (certs.empty()) return Error::New("failed to parse CA certificate");
      tc.RootCAs = certs;
    }
    // Needs both paths; with only one of them no client certificate is loaded and no error is
    // raised.
    if (!c.clientKey.empty() && !c.clientCrt.empty() && !tc.Certificate) {
      if (Error err = LoadKeyPair(c.clientCrt, c.clientKey)) {
        return Error::New("failed to load client certificate: " + err.Text());
      }
      tc.Certificate = ClientCertificate{c.clientCrt, c.clientKey};
    }
    tc.FollowRedirectTimes = c.followRedirectTimes;
    // A lookup from the options replaces the default completely, including its rule for names
    // under "localhost".
    auto t = NewDefaultTransport(tc, c.lookup ? c.lookup : LookupFunc(LookupWithLocalhostNames));
    t->WithDefaultTransportLogger(c.logger);
    c.transport = t;
  }
  if (c.credentials && !c.signer) {
    // Only a client with credentials needs a region, because the signer is bound to one; without
    // credentials no signer is made.
    if (c.config.Region.empty()) return NewClientError("obx: missing Region option");
    c.signer = SignerFor(c, c.config.Region, c.logger);
  }
  return {};
}

}  // namespace

std::map<std::string, std::string> SupportedRegion() {
  const Env env = Env::FromProcess();
  std::map<std::string, std::string> m;
  for (const char* r : kRegions) m[r] = hosts::ForRegion(hosts::kObjectStorage, r, env);
  return m;
}

// SupportedRegion turned round, host to region, which lets InitClient find the region of a known
// endpoint.
std::map<std::string, std::string> SupportedEndpoint() {
  std::map<std::string, std::string> m;
  for (const auto& [r, h] : SupportedRegion()) m[h] = r;
  return m;
}

std::map<std::string, std::string> SupportedControlRegion() {
  const Env env = Env::FromProcess();
  std::map<std::string, std::string> m;
  for (const char* r : kRegions) m[r] = hosts::ForRegion(hosts::kObjectStorageControl, r, env);
  return m;
}

// Compares the end of the text, so a scheme or a bucket name in front of an S3 host does not hide
// it.
bool IsInvalidEndpoint(std::string_view endpoint) {
  for (const auto& h : S3Endpoints()) {
    if (endpoint.ends_with(h)) return true;
  }
  return false;
}

SchemeHostMode SchemeHost(std::string_view endpoint) {
  SchemeHostMode out;
  if (endpoint.starts_with("https://")) {
    out.scheme = "https";
    out.host = endpoint.substr(8);
  } else if (endpoint.starts_with("http://")) {
    out.scheme = "http";
    out.host = endpoint.substr(7);
  } else {
    out.host = endpoint;
    out.scheme = DefaultScheme(out.host);
  }
  std::string h = out.host;
  // A bracketed IPv6 address without a port, such as "[::1]", is tested without its brackets.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  bool ip = ParsesAsIP(h);
  if (!ip) {
    // host:port, or [v6]:port.
    std::string hp = out.host;
    if (!hp.empty() && hp.front() == '[') {
      auto close = hp.find("]:");
      // In "[::1]:9000" the "]:" is at index 4, so the three characters from index 1, "::1", are
      // tested.
      if (close != std::string::npos) ip = ParsesAsIP(hp.substr(1, close - 1));
    } else if (auto colon = hp.rfind(':'); colon != std::string::npos && hp.find(':') == colon) {
      // Reached only with exactly one colon, so what stands before it is a host and not part of an
      // IPv6 address.
      ip = ParsesAsIP(hp.substr(0, colon));
    }
  }
  // A bucket can be put in front of a host name as a further label but not in front of an IP
  // address, so there it goes into the path.
  out.mode = ip ? UrlMode::kPath : UrlMode::kVirtualHost;
  return out;
}

// The suffix appears once any of the three names is set, and the empty ones read "undefined":
// product "p" alone gives " -- p/undefined/undefined ". Key-value pairs are added only behind that
// suffix, in key order, as in "(a/1;b/2;)"; without a name they are left out.
std::string BuildUserAgent(const std::string& product, const std::string& soft, const std::string& version,
                           const std::map<std::string, std::string>& key_values) {
  std::string ua = BaseUserAgent();
  if (product.empty() && soft.empty() && version.empty()) return ua;
  auto or_undefined = [](const std::string& s) { return s.empty() ? std::string("undefined") : s; };
  ua += " -- " + or_undefined(product) + "/" + or_undefined(soft) + "/" + or_undefined(version) + " ";
  if (!key_values.empty()) {
    ua += "(";
    for (const auto& [k, v] : key_values) ua += k + "/" + v + ";";
    ua += ")";
  }
  return ua;
}

// The first broken rule decides the error: length, then characters, then dashes at the ends.
// Capitals, dots and underscores are refused. The length check also makes front() and back() valid
// further down.
Error IsValidBucketName(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return errs::InvalidBucketNameLength();
  for (char ch : bucket) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
    if (!ok) return errs::InvalidBucketNameCharacter();
  }
  if (bucket.front() == '-' || bucket.back() == '-') return errs::InvalidBucketNameDash();
  return {};
}

Error ValidBucketName(std::string_view bucket, bool is_custom_domain) {
  // With a custom domain the bucket name is not checked at all, so even an empty one passes.
  if (is_custom_domain) return {};
  return IsValidBucketName(bucket);
}

// Checks the bucket first, then `key`, then the extra names in `keys`; for object names the only
// rule is that they are not empty.
Error ValidNames(std::string_view bucket, std::string_view key, bool is_custom_domain,
                 std::initializer_list<std::string_view> keys) {
  if (Error err = ValidBucketName(bucket, is_custom_domain)) return err;
  if (key.empty()) return errs::InvalidObjectNameLength();
  for (auto k : keys) {
    if (k.empty()) return errs::InvalidObjectNameLength();
  }
  return {};
}

// These defaults are in place before any option runs, so an option may replace them and nothing
// later has to fill them in.
ClientV2::ClientV2()
    : recognizer(std::make_shared<ExtensionBasedContentTypeRecognizer>()), retry(std::make_shared<Retryer>()) {}

ClientV2::~ClientV2() {
  // Runs even after an explicit Close(), so the transport may be closed twice.
  if (transport) transport->Close();
}

// Changes endpoint, region or both; an empty argument means "leave as it is". Returns false when
// both are empty or the endpoint is an S3 one.
bool ClientV2::RefreshEndpointRegion(const std::string& endpoint, const std::string& region) {
  if (endpoint.empty() && region.empty()) return false;
  std::unique_lock lock(mu);
  if (!endpoint.empty()) {
    // Leaves before anything is written, so a refused endpoint also keeps the region given with it
    // from being applied.
    if (IsInvalidEndpoint(endpoint)) return false;
    config.Endpoint = endpoint;
    auto shm = SchemeHost(endpoint);
    scheme = shm.scheme;
    host = shm.host;
    urlMode = shm.mode;
  }
  if (!region.empty()) {
    config.Region = region;
    // A signer is tied to its region, so a new region needs a new one. An endpoint given alone
    // changes neither region nor signer.
    if (credentials) signer = SignerFor(*this, region, logger);
  }
  return true;
}

bool ClientV2::RefreshCredentials(const std::string& access_key, const std::string& secret_key,
                                  const std::string& security_token) {
  // Both keys are required; the security token may be empty.
  if (access_key.empty() || secret_key.empty()) return false;
  std::unique_lock lock(mu);
  credentials = std::make_shared<StaticCredentials>(Credential{access_key, secret_key, security_token});
  // Unlike a new region, new credentials make a signer without the logger.
  if (!config.Region.empty()) signer = SignerFor(*this, config.Region, nullptr);
  return true;
}

void ClientV2::SetTransport(std::shared_ptr<Transport> t) { transport = std::move(t); }

void ClientV2::Close() {
  std::unique_lock lock(mu);
  if (transport) transport->Close();
}

Result<std::unique_ptr<ClientV2>> NewClientV2(const std::string& endpoint, const std::vector<Option>& options) {
  // Looks at the endpoint argument before the options run and before a client is created.
  if (IsInvalidEndpoint(endpoint)) return Fail(errs::S3Endpoint());
  auto c = std::make_unique<ClientV2>();
  // Set before the options, so a retryer from WithRetryer replaces this one and keeps its own
  // jitter.
  c->retry->SetJitter(0.25);
  if (Error err = InitClient(*c, endpoint, options)) return Fail(err);
  // Comes after InitClient because the options fill in the product names.
  c->userAgent =
      BuildUserAgent(c->userAgentProductName, c->userAgentSoftName, c->userAgentSoftVersion, c->userAgentCustomizedKeyValues);
  return c;
}

Result<std::unique_ptr<ClientV2>> NewClientV2(const std::string& endpoint, std::initializer_list<Option> options) {
  return NewClientV2(endpoint, std::vector<Option>(options));
}

Option WithRegion(std::string region) {
  return [region](ClientV2& c) {
    c.config.Region = region;
    auto regions = SupportedRegion();
    // Fills the endpoint only when it is empty. InitClient has stored the constructor's endpoint
    // by then, so an explicit one wins, while an empty one plus a known region gets that region's
    // host.
    if (auto it = regions.find(region); it != regions.end() && c.config.Endpoint.empty()) {
      c.config.Endpoint = it->second;
    }
  };
}
Option WithCredentials(std::shared_ptr<const Credentials> credentials) {
  return [credentials](ClientV2& c) { c.credentials = credentials; };
}
// Sets the transport's ResponseHeaderTimeout and nothing else, despite the broader name.
Option WithRequestTimeout(std::chrono::nanoseconds d) {
  return [d](ClientV2& c) { c.config.transport.ResponseHeaderTimeout = d; };
}
Option WithConnectionTimeout(std::chrono::nanoseconds d) {
  return [d](ClientV2& c) { c.config.transport.DialTimeout = d; };
}
// Only stored here; InitClient passes it to the transport and the signer after all options ran, so
// its place in the list does not matter.
Option WithLogger(std::shared_ptr<Logger> logger) {
  return [logger](ClientV2& c) { c.logger = logger; };
}
Option WithProxy(Proxy proxy) {
  return [proxy](ClientV2& c) { c.config.transport.proxy = proxy; };
}
// Keeps the path only. The file is read in InitClient, so a bad path makes NewClientV2 fail.
Option WithCACrt(std::string path) {
  return [path](ClientV2& c) { c.caCrt = path; };
}
Option WithClientCert(std::string cert_path, std::string key_path) {
  return [cert_path, key_path](ClientV2& c) {
    c.clientCrt = cert_path;
    c.clientKey = key_path;
  };
}
// InitClient copies this value into the transport config after the options, so it overrides a
// FollowRedirectTimes set through WithTransportConfig.
Option WithFollowRedirectTimes(int64_t n) {
  return [n](ClientV2& c) { c.followRedirectTimes = n; };
}
Option WithDNSCacheTime(std::chrono::nanoseconds d) {
  return [d](ClientV2& c) { c.config.transport.DNSCacheTime = d; };
}
Option WithHighLatencyLogThreshold(int64_t kib_per_second) {
  return [kib_per_second](ClientV2& c) { c.config.transport.HighLatencyLogThreshold = kib_per_second; };
}
// Kept on the client itself, not in the transport config.
Option WithExcept100ContinueThreshold(int64_t n) {
  return [n](ClientV2& c) { c.except100ContinueThreshold = n; };
}
// `change` runs in its place among the options: it sees what earlier ones set, and later ones can
// overwrite its changes.
Option WithTransportConfig(std::function<void(TransportConfig&)> change) {
  return [change](ClientV2& c) { change(c.config.transport); };
}
Option WithLookup(std::function<Result<std::vector<std::string>>(const Ctx&, const std::string&)> lookup) {
  return [lookup](ClientV2& c) { c.lookup = lookup; };
}
Option WithRetryer(std::shared_ptr<Retryer> retryer) {
  return [retryer](ClientV2& c) { c.retry = retryer; };
}
// SignerFor reads it each time, so signers made by the Refresh methods use the same clock; a null
// clock leaves the signer's own.
Option WithClock(std::shared_ptr<const Clock> clock) {
  return [clock](ClientV2& c) { c.clock = clock; };
}

}  // namespace zarn::obx
