/*
 * Builds sessions and derives client configurations from them. Creation runs in a fixed order:
 * environment, caller's settings over the defaults, shared files, then the gaps for region,
 * credentials and endpoint file, and last the CA bundle, which needs the finished configuration. A
 * client configuration is made on a copy of the session, where the endpoint is resolved before the
 * result is assembled and the proxy is chosen after it. A session and its copies share one
 * transport state, whose mutex guards the HTTP client built for the current roots and proxy.
 */
#include "sdk/halvex/session/session.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/gofmt/gofmt.h"
#include "base/url/url.h"
#include "sdk/halvex/credentials/credentials.h"
#include "sdk/halvex/defaults/defaults.h"
#include "sdk/halvex/endpoints/endpoints.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/halvexutil/endpoint.h"
#include "sdk/internal/httpxclient/httpxclient.h"
#include "sdk/internal/shareddefaults/shareddefaults.h"

namespace halvex::session {

// What the session knows of the HTTP clients it made itself: the trusted
// roots they carry and the proxy they send through. Clients the caller
// supplied are never rebuilt.
struct TransportState {
  // Guards the members below; held both when a bundle is loaded and when a client configuration
  // picks its HTTP client.
  std::mutex mu;
  // Kept as text so that a client rebuilt for another proxy carries the same roots; empty when no
  // bundle was loaded.
  std::string ca_pem;
  nethttp::ClientPtr client;  // the session's own client, or null
  // The proxy of the latest choice, empty for none; compared on the next call to decide whether
  // the client can be reused.
  std::string proxy;
};

namespace {

zarn::Error CABundleError(const std::string& message, zarn::Error cause = {}) {
  return halvexerr::New("LoadCustomCABundleError", message, std::move(cause));
}

// The number of PEM certificates in the text.
int CountCertificates(const std::string& pem) {
  // The BIO reads the caller's buffer in place, so the text must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int n = 0;
  // The read returns null at the end of the text and also at a certificate it can't parse, so the
  // count covers the ones before that point. The caller only asks whether it is zero.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  BIO_free(bio);
  return n;
}

// True when the client may be replaced: none set, the shared default, or the one this state built.
// Reads st.client, so the caller must hold st.mu.
bool IsStandardClient(const nethttp::ClientPtr& c, const TransportState& st) {
  return !c || c == httpxclient::DefaultClient() || (st.client && c == st.client);
}

void RemoveValidateParameters(request::Handlers& h) { h.Validate.RemoveByName(kValidateParametersHandlerName); }

bool HandlersEmpty(const request::Handlers& h) { return h.IsEmpty(); }

SessionPtr MakeSession(std::shared_ptr<TransportState> state) {
  auto s = std::make_shared<Session>();
  s->SetTransport(state ? std::move(state) : std::make_shared<TransportState>());
  return s;
}

// `source` names the bundle's file when it came from one ("" otherwise), so
// that a bundle without certificates is reported with its file.
zarn::Error loadCustomCABundle(Session& s, nethttp::Reader& bundle, const std::string& source) {
  auto st = s.Transport();
  std::lock_guard<std::mutex> lock(st->mu);
  // A caller's own client can't be given new roots, so a bundle beside it is an error rather than
  // being ignored.
  if (!IsStandardClient(s.Config->HTTPClient, *st)) {
    return CABundleError("unable to load custom CA bundle, HTTPClient's transport unsupported type");
  }
  auto pem = nethttp::ReadAll(bundle);
  if (!pem) return CABundleError("failed to read custom CA bundle PEM file", pem.error());
  if (CountCertificates(*pem) == 0) {
    zarn::Error cause;
    if (!source.empty()) cause = zarn::Error::New("no PEM certificate in " + source);
    return CABundleError("failed to load custom CA bundle PEM file", cause);
  }
  st->ca_pem = *pem;
  zarn::httpx::TransportOptions opts;
  opts.ca_pem = st->ca_pem;
  std::string proxy = st->proxy;
  // Carries the recorded proxy over to the new client. The string is captured by value, so the
  // function does not depend on the state after the lock is released.
  if (!proxy.empty()) opts.proxy = [proxy](std::string_view) { return proxy; };
  st->client = httpxclient::NewClient(opts);
  s.Config->HTTPClient = st->client;
  return {};
}

std::string Bool(bool b) { return b ? "true" : "false"; }

// The configuration, handlers, endpoint with its scheme, and the region as
// signing region (none without an endpoint).
client::Config ClientConfigOf(const Session& s) {
  const halvex::Config& cfg = *s.Config;
  client::Config out;
  out.Config = s.Config;
  out.Handlers = s.Handlers;
  out.Endpoint = StringValue(cfg.Endpoint);
  if (!out.Endpoint.empty()) {
    out.Endpoint = endpoints::AddScheme(out.Endpoint, cfg.DisableSSL.value_or(false));
    out.SigningRegion = StringValue(cfg.Region);
  }
  return out;
}

void logConfig(const halvex::Config& cfg) {
  // The level is tested before the dump is built, so a session without this log level doesn't pay
  // for it.
  if (!cfg.LogLevelMatches(LogLevelDebugConfig) || !cfg.Logger) return;
  cfg.Logger->Debug({"[Config]", "\n", ConfigDump(cfg)});
}

}  // namespace

std::string ConfigDump(const halvex::Config& cfg) {
  std::ostringstream b;
  b << "========================= SDK CONFIGURATION =========================\n";
  b << "SDK Version        : 1.2.25\n";
  // Pool figures come from default transport options and not from the client itself, so they are
  // printed only when the default client will be used.
  if (!cfg.HTTPClient || cfg.HTTPClient == httpxclient::DefaultClient()) {
    zarn::httpx::TransportOptions defaults;
    b << "[Connection Pool]\n";
    b << "\tMaxIdleConns          : " << defaults.max_idle << "\n";
    b << "\tIdleConnTimeout       : " << zarn::gofmt::Duration(std::chrono::seconds(90)) << "\n";
    b << "\tMaxIdleConnsPerHost   : " << defaults.max_idle << "\n";
  }
  b << "[SSL]\n";
  b << "  Disable SSL      : " << Bool(cfg.DisableSSL.value_or(false)) << "\n";
  b << "[Proxy]\n";
  b << "  HTTP Proxy       : " << StringValue(cfg.HTTPProxy) << "\n";
  b << "  HTTPS Proxy      : " << StringValue(cfg.HTTPSProxy) << "\n";
  // A zero timeout is taken as no timeout and leaves the section out.
  if (cfg.HTTPClient && cfg.HTTPClient->Timeout() != std::chrono::nanoseconds(0)) {
    b << "[Timeout]\n";
    b << "  Timeout     : " << zarn::gofmt::Duration(cfg.HTTPClient->Timeout()) << "\n";
  }
  if (cfg.MaxRetries) {
    b << "[Retry]\n";
    // Zero retries print "false" and 3 print "true"; an unset count drops the whole section.
    b << "  Auto Retry       : " << Bool(*cfg.MaxRetries >= 1) << "\n";
    b << "  Max Retries   \t  : " << *cfg.MaxRetries << "\n";
  }
  b << "[Endpoint Resolver]\n";
  b << "  Region           : " << StringValue(cfg.Region) << "\n";
  b << "  Endpoint         : " << StringValue(cfg.Endpoint) << "\n";
  if (cfg.UseDualStack) b << "  Use DualStack    : " << Bool(*cfg.UseDualStack) << "\n";
  b << "  site    \t\t  : " << StringValue(cfg.Site) << "\n";
  b << "  IPVersion        : " << StringValue(cfg.IPVersion) << "\n";
  // Two regions a and b print as {"a":{},"b":{}}; an empty but present set prints as {}.
  if (cfg.BootstrapRegion) {
    std::string set = "{";
    bool first = true;
    for (const auto& r : *cfg.BootstrapRegion) {
      if (!first) set += ",";
      set += zarn::gofmt::Quote(r) + ":{}";
      first = false;
    }
    b << "  Bootstrap Region : " << set << "}\n";
  }
  if (cfg.EndpointResolver) b << "  Resolver    : " << cfg.EndpointResolver->TypeName() << "\n";
  b << std::string(55, '=');
  return b.str();
}

zarn::Result<SessionPtr> NewSession(const std::vector<halvex::Config>& configs) {
  Options opts;
  for (const auto& c : configs) opts.Config.MergeIn(c);
  return NewSessionWithOptions(std::move(opts));
}

zarn::Result<SessionPtr> NewSessionWithOptions(Options opts) {
  EnvConfig env = opts.SharedConfigMode == SharedConfigState::SharedConfigOn ? envConfigLoad(true) : loadEnvConfig();
  // The options are applied after the environment is read, so an explicit profile or sharing mode
  // wins over it.
  if (!opts.Profile.empty()) env.Profile = opts.Profile;
  if (opts.SharedConfigMode == SharedConfigState::SharedConfigOff) env.SharedConfigEnabled = false;
  if (opts.SharedConfigMode == SharedConfigState::SharedConfigOn) env.SharedConfigEnabled = true;

  std::string bundle_source;
  // A bundle passed by the caller wins over the environment's path. bundle_source then stays
  // empty, and errors name no file.
  if (!env.CABundlePath.empty() && !opts.CABundle) {
    bundle_source = env.CABundlePath;
    std::ifstream in(env.CABundlePath, std::ios::binary);
    if (!in) {
      return zarn::Fail(CABundleError("failed to open custom CA bundle PEM file",
                                      zarn::Error::New("open " + env.CABundlePath + ": " + std::strerror(errno))));
    }
    // Reads the whole file into memory, since the stream closes at the end of this block but the
    // bundle is used only at the end of the function.
    std::ostringstream text;
    text << in.rdbuf();
    opts.CABundle = nethttp::NewBytesReader(text.str());
  }

  // newSession
  halvex::Config cfg = defaults::Config();
  request::Handlers handlers = HandlersEmpty(opts.Handlers) ? defaults::Handlers() : opts.Handlers;
  // The caller's settings are also kept apart from the merged ones, because the credential checks
  // below must tell what the caller gave from what the defaults filled in.
  halvex::Config user = opts.Config;
  cfg.MergeIn(user);

  std::vector<std::string> files;
  // An explicit list is used even when it is empty, in which case no default file is read.
  if (opts.SharedConfigFiles) {
    files = *opts.SharedConfigFiles;
  } else if (env.SharedConfigEnabled) {
    files = {env.SharedConfigFile, env.SharedCredentialsFile};
  } else {
    files = {env.SharedCredentialsFile};
  }

  sharedConfig shared;
  auto loaded = loadSharedConfig(env.Profile, files, env.SharedConfigEnabled);
  if (loaded) {
    shared = std::move(*loaded);
  } else {
    // A missing profile is tolerated in every case. Other load errors pass only when no profile
    // was named, shared configuration is off and credentials are already there. After a tolerated
    // error `shared` keeps its default values.
    bool creds_at_hand = env.Creds.HasKeys() || user.Credentials != nullptr;
    bool tolerated = IsSharedConfigProfileNotExistsError(loaded.error()) ||
                     (env.Profile.empty() && !env.SharedConfigEnabled && creds_at_hand);
    if (!tolerated) return zarn::Fail(loaded.error());
  }

  // mergeConfigSrcs
  if (StringValue(cfg.Region).empty()) {
    if (!env.Region.empty()) {
      cfg.Region = env.Region;
    } else if (env.SharedConfigEnabled && !shared.Region.empty()) {
      cfg.Region = shared.Region;
    }
  }
  // EmptyCredentials marks the default placeholder. A caller who passes it on purpose has
  // user.Credentials set, so it is kept and no lookup runs.
  if (cfg.Credentials == credentials::EmptyCredentials() && !user.Credentials) {
    CredentialResolveOptions ro{cfg.CredentialsChainVerboseErrors.value_or(false), opts.Profile};
    auto creds = resolveCredentials(ro, env, shared);
    if (!creds) return zarn::Fail(creds.error());
    cfg.Credentials = *creds;
  }
  // An explicit false counts as set, so the environment can't turn the resolver back on.
  if (!cfg.EndpointConfigState) {
    if (env.EndpointConfigState) {
      cfg.EndpointConfigState = env.EndpointConfigState;
    } else if (env.SharedConfigEnabled && shared.EndpointConfigState) {
      cfg.EndpointConfigState = shared.EndpointConfigState;
    }
  }
  // Here a path that is set but empty also counts as given, unlike the region above.
  if (!cfg.EndpointConfigPath) {
    if (!env.EndpointConfigPath.empty()) {
      cfg.EndpointConfigPath = env.EndpointConfigPath;
    } else if (env.SharedConfigEnabled && !shared.EndpointConfigPath.empty()) {
      cfg.EndpointConfigPath = shared.EndpointConfigPath;
    } else {
      cfg.EndpointConfigPath = shareddefaults::SharedEndpointConfigFilename();
    }
  }

  // A resolver from the caller takes precedence over the file. Loading happens now, so a bad file
  // fails the session's creation and not a later request.
  if (cfg.EndpointConfigState.value_or(false) && !cfg.EndpointResolver) {
    auto resolver = std::make_shared<endpoints::FileEndpointConfigResolver>(StringValue(cfg.EndpointConfigPath));
    if (zarn::Error e = resolver->Load()) return zarn::Fail(e);
    cfg.EndpointResolver = resolver;
  }

  SessionPtr s = MakeSession(nullptr);
  s->Config = std::make_shared<halvex::Config>(std::move(cfg));
  s->Handlers = std::move(handlers);
  logConfig(*s->Config);
  RemoveValidateParameters(s->Handlers);
  // Must follow the assignment of s->Config, because loading the bundle reads and replaces its
  // HTTP client.
  if (opts.CABundle) {
    if (zarn::Error e = loadCustomCABundle(*s, *opts.CABundle, bundle_source)) return zarn::Fail(e);
  }
  return s;
}

std::shared_ptr<Session> Session::Copy(const std::vector<halvex::Config>& configs) const {
  // Hands on the same transport state, so copies reuse one client; the configuration and handler
  // lists are separate.
  SessionPtr s = MakeSession(transport_);
  halvex::Config cfg = Config ? Config->Copy() : halvex::Config{};
  for (const auto& c : configs) cfg.MergeIn(c);
  s->Config = std::make_shared<halvex::Config>(std::move(cfg));
  s->Handlers = Handlers.Copy();
  RemoveValidateParameters(s->Handlers);
  return s;
}

zarn::Result<client::Config> Session::ClientConfig(const std::string& service_name,
                                                   const std::vector<halvex::Config>& configs) {
  return clientConfigWithErr(service_name, configs);
}

zarn::Result<client::Config> Session::clientConfigWithErr(const std::string& service_name,
                                                          const std::vector<halvex::Config>& configs) {
  // Works on a copy so that the endpoint resolved for this service is not stored in the session
  // and reused for another one.
  SessionPtr s = Copy(configs);
  halvex::Config& cfg = *s->Config;
  std::string region = StringValue(cfg.Region);

  // An endpoint that is set but empty is left alone: nothing is resolved, and the result then has
  // no signing region.
  if (!cfg.Endpoint) {
    std::string endpoint;
    if (cfg.EndpointResolver) {
      std::vector<endpoints::Option> opts;
      if (cfg.Site) opts.push_back(endpoints::WithSite(*cfg.Site));
      if (cfg.UseDualStack.value_or(false)) opts.push_back(endpoints::WithIPVersion("DualStack"));
      if (cfg.IPVersion) opts.push_back(endpoints::WithIPVersion(*cfg.IPVersion));
      if (cfg.RunningEnvironment) opts.push_back(endpoints::WithRunningEnvironment(*cfg.RunningEnvironment));
      auto resolved = cfg.EndpointResolver->EndpointFor(service_name, region, opts);
      if (!resolved) return zarn::Fail(resolved.error());
      endpoint = resolved->URL;
    } else {
      endpoint = *halvexutil::GetDefaultEndpointByServiceInfo(service_name, region, cfg.BootstrapRegion,
                                                              cfg.UseDualStack, cfg.Logger);
    }
    if (cfg.Logger) {
      // User info is cut from the URL so that a password in it does not reach the log.
      cfg.Logger->DebugByLevel(LogLevelDebugEndpoint, {"[Endpoint] Using endpoint: ", zarn::url::StripUserInfo(endpoint)});
    }
    // Must come before ClientConfigOf, which takes the endpoint and signing region from the
    // configuration.
    cfg.Endpoint = endpoint;
  }

  client::Config out = ClientConfigOf(*s);

  // The proxy, exactly from these sources in this order.
  std::string proxy;
  // The first non-empty value wins, so a configured empty string still falls through to the
  // environment, for example to https_proxy when HTTPS_PROXY is empty too.
  if (cfg.DisableSSL.value_or(false)) {
    proxy = StringValue(cfg.HTTPProxy);
    if (proxy.empty()) proxy = EnvVar("HTTP_PROXY");
    if (proxy.empty()) proxy = EnvVar("http_proxy");
  } else {
    proxy = StringValue(cfg.HTTPSProxy);
    if (proxy.empty()) proxy = EnvVar("HTTPS_PROXY");
    if (proxy.empty()) proxy = EnvVar("https_proxy");
  }
  // Parsed only as a check, before the shared state is touched, so a malformed proxy leaves the
  // current client in place.
  if (!proxy.empty()) {
    if (auto parsed = nethttp::ParseURL(proxy); !parsed) return zarn::Fail(parsed.error());
  }

  auto st = transport_ ? transport_ : std::make_shared<TransportState>();
  {
    std::lock_guard<std::mutex> lock(st->mu);
    if (IsStandardClient(cfg.HTTPClient, *st)) {
      // Every request of this client goes through the chosen proxy (or
      // none); the environment's exclusions no longer apply.
      if (!st->client || st->proxy != proxy) {
        // With neither a proxy nor private roots the default client will do. With a bundle loaded,
        // a client of its own is needed even without a proxy, or the roots would be lost.
        if (proxy.empty() && st->ca_pem.empty()) {
          st->client = nullptr;
        } else {
          zarn::httpx::TransportOptions opts;
          opts.ca_pem = st->ca_pem;
          if (!proxy.empty()) opts.proxy = [proxy](std::string_view) { return proxy; };
          st->client = httpxclient::NewClient(opts);
        }
        // Recorded so that a second call with the same proxy keeps the client built by the first.
        st->proxy = proxy;
      }
      nethttp::ClientPtr c = st->client ? st->client : httpxclient::DefaultClient();
      // `out` refers to this same configuration object, so the client set here reaches the result
      // assembled above.
      cfg.HTTPClient = c;
      // The session must hold the current client too: its next copy would otherwise carry a
      // replaced one, which no longer matches the state and would pass for a caller's own.
      if (Config) Config->HTTPClient = c;
    }
  }

  return out;
}

client::Config Session::ClientConfigNoResolveEndpoint(const std::vector<halvex::Config>& configs) {
  // Without a configured endpoint the result has neither endpoint nor signing region.
  SessionPtr s = Copy(configs);
  return ClientConfigOf(*s);
}

}  // namespace halvex::session
