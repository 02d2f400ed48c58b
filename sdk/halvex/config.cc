/*
 * Fills, merges and copies the client configuration. The chainable setters store a value and
 * return the receiver; those for logging also pass it on to an attached logger. MergeOne holds the
 * merge rule that both MergeIn and Copy apply source by source, so the last source that sets a
 * field wins. Credentials, logger, log level and debug switch are held by reference, so merged
 * configurations share these objects.
 */
#include "sdk/halvex/config.h"

#include <unistd.h>

namespace halvex {

RequestRetryer::~RequestRetryer() = default;

Config& Config::WithCredentialsChainVerboseErrors(bool v) { CredentialsChainVerboseErrors = v; return *this; }
Config& Config::WithCredentials(credentials::CredentialsPtr creds) { Credentials = std::move(creds); return *this; }
Config& Config::WithAkSk(std::string ak, std::string sk) {
  Credentials = credentials::NewStaticCredentials(std::move(ak), std::move(sk), "");
  return *this;
}
Config& Config::WithEndpoint(std::string endpoint) { Endpoint = std::move(endpoint); return *this; }
Config& Config::WithSimpleError(bool v) { SimpleError = v; return *this; }
Config& Config::WithLogSensitives(std::vector<std::string> keys) { LogSensitives = std::move(keys); return *this; }
Config& Config::WithExtendHttpRequest(ExtendHttpRequestFn fn) { ExtendHttpRequest = std::move(fn); return *this; }
Config& Config::WithExtendHttpRequestWithMeta(ExtendHttpRequestWithMetaFn fn) {
  ExtendHttpRequestWithMeta = std::move(fn);
  return *this;
}
Config& Config::WithExtendContextWithMeta(ExtendContextWithMetaFn fn) { ExtendContextWithMeta = std::move(fn); return *this; }
Config& Config::WithExtraHttpParameters(ExtraHttpParametersFn fn) { ExtraHttpParameters = std::move(fn); return *this; }
Config& Config::WithExtraHttpParametersWithMeta(ExtraHttpParametersWithMetaFn fn) {
  ExtraHttpParametersWithMeta = std::move(fn);
  return *this;
}
Config& Config::WithExtraHttpJsonBody(ExtraHttpJsonBodyFn fn) { ExtraHttpJsonBody = std::move(fn); return *this; }
// Passing nullopt clears the value here, but merging this configuration into another then leaves
// the other's value alone.
Config& Config::WithExtraUserAgent(std::optional<std::string> ua) { ExtraUserAgent = std::move(ua); return *this; }
Config& Config::WithLogAccount(LogAccountFn fn) { LogAccount = std::move(fn); return *this; }
Config& Config::WithDynamicCredentials(DynamicCredentialsFn fn) { DynamicCredentials = std::move(fn); return *this; }
Config& Config::WithDynamicCredentialsWithMeta(DynamicCredentialsWithMetaFn fn) {
  DynamicCredentialsWithMeta = std::move(fn);
  return *this;
}
Config& Config::WithDynamicCredentialsIncludeError(DynamicCredentialsIncludeErrorFn fn) {
  DynamicCredentialsIncludeError = std::move(fn);
  return *this;
}
Config& Config::WithCustomerUnmarshalError(CustomerUnmarshalErrorFn fn) { CustomerUnmarshalError = std::move(fn); return *this; }
Config& Config::WithCustomerUnmarshalData(CustomerUnmarshalDataFn fn) { CustomerUnmarshalData = std::move(fn); return *this; }
Config& Config::WithForceJsonNumberDecode(ForceJsonNumberDecodeFn fn) { ForceJsonNumberDecode = std::move(fn); return *this; }
Config& Config::WithEndpointResolver(std::shared_ptr<endpoints::Resolver> resolver) {
  EndpointResolver = std::move(resolver);
  return *this;
}
Config& Config::WithSite(std::string site) { Site = std::move(site); return *this; }
Config& Config::WithIPVersion(std::string v) { IPVersion = std::move(v); return *this; }
Config& Config::WithRunningEnvironment(std::string env) { RunningEnvironment = std::move(env); return *this; }
Config& Config::WithRegion(std::string region) { Region = std::move(region); return *this; }
Config& Config::WithBootstrapRegion(const std::set<std::string>& regions) {
  BootstrapRegion = std::set<std::string>(regions.begin(), regions.end());
  return *this;
}
Config& Config::WithDisableSSL(bool v) { DisableSSL = v; return *this; }
Config& Config::WithHTTPProxy(std::string proxy) { HTTPProxy = std::move(proxy); return *this; }
Config& Config::WithHTTPSProxy(std::string proxy) { HTTPSProxy = std::move(proxy); return *this; }
Config& Config::WithHTTPClient(nethttp::ClientPtr client) { HTTPClient = std::move(client); return *this; }
Config& Config::WithMaxRetries(int n) { MaxRetries = n; return *this; }

// Makes a new level object instead of writing through the old one, so configurations copied
// earlier keep their level. A logger shared with them is handed the new one, however.
Config& Config::WithLogLevel(LogLevelType level) {
  LogLevel = std::make_shared<LogLevelType>(level);
  if (Logger) Logger->SetDebugLogLevel(LogLevel);
  return *this;
}

Config& Config::WithLogger(LoggerPtr logger) {
  Logger = std::move(logger);
  // Brings a newly attached logger up to date, so the level and the debug switch may be set before
  // or after it. Anything unset is not sent, which leaves the logger's own setting in place. A
  // null logger only detaches the old one.
  if (Logger) {
    if (LogLevel) Logger->SetDebugLogLevel(LogLevel);
    if (Debug) Logger->SetDebug(Debug);
  }
  return *this;
}

Config& Config::WithLogWriter(nethttp::WriterPtr writer) {
  LogWriter = std::move(writer);
  if (Logger) Logger->SetIoWriter(LogWriter);
  return *this;
}

Config& Config::WithUseDualStack(bool v) { UseDualStack = v; return *this; }
Config& Config::WithSleepDelay(SleepDelayFn fn) { SleepDelay = std::move(fn); return *this; }
Config& Config::WithClock(std::shared_ptr<const zarn::Clock> clock) { Clock = std::move(clock); return *this; }
Config& Config::WithNoteWriter(nethttp::WriterPtr writer) { NoteWriter = std::move(writer); return *this; }
Config& Config::WithEndpointConfigState(bool v) { EndpointConfigState = v; return *this; }
Config& Config::WithEndpointConfigPath(std::string path) { EndpointConfigPath = std::move(path); return *this; }

// As with WithLogLevel, the switch is a new object, so configurations that hold the old one do not
// see the change.
Config& Config::WithDebug(bool v) {
  Debug = std::make_shared<bool>(v);
  if (Logger) Logger->SetDebug(Debug);
  return *this;
}

Config& Config::AddInterceptor(custom::SdkInterceptor interceptor) {
  Interceptors.push_back(std::move(interceptor));
  return *this;
}

namespace {

// Serves optionals, shared pointers and std::function alike, as all of them test true when they
// hold something. For an optional that means presence, not content: a source with DisableSSL set
// to false overrides a target's true, and a set but empty string replaces a full one. The reverse
// is that a source cannot unset a field through this.
template <class T>
void Take(T& dst, const T& src) {
  if (src) dst = src;
}

// Lays src over dst field by field. A new field of Config needs its own line here, or MergeIn and
// Copy both drop it without notice. EnforceShouldRetryCheck has no line, so a copy starts with it
// unset.
void MergeOne(Config& dst, const Config& src) {
  Take(dst.CredentialsChainVerboseErrors, src.CredentialsChainVerboseErrors);
  Take(dst.Credentials, src.Credentials);
  Take(dst.Endpoint, src.Endpoint);
  Take(dst.EndpointResolver, src.EndpointResolver);
  Take(dst.Site, src.Site);
  Take(dst.IPVersion, src.IPVersion);
  Take(dst.RunningEnvironment, src.RunningEnvironment);
  Take(dst.Region, src.Region);
  Take(dst.BootstrapRegion, src.BootstrapRegion);
  Take(dst.DisableSSL, src.DisableSSL);
  Take(dst.HTTPProxy, src.HTTPProxy);
  Take(dst.HTTPSProxy, src.HTTPSProxy);
  Take(dst.HTTPClient, src.HTTPClient);
  Take(dst.LogLevel, src.LogLevel);
  Take(dst.Logger, src.Logger);
  Take(dst.MaxRetries, src.MaxRetries);
  Take(dst.Retryer, src.Retryer);
  Take(dst.ForceJsonNumberDecode, src.ForceJsonNumberDecode);
  Take(dst.ExtendContextWithMeta, src.ExtendContextWithMeta);
  Take(dst.UseDualStack, src.UseDualStack);
  Take(dst.SleepDelay, src.SleepDelay);
  Take(dst.DisableRestProtocolURICleaning, src.DisableRestProtocolURICleaning);
  Take(dst.LogSensitives, src.LogSensitives);
  Take(dst.LogAccount, src.LogAccount);
  Take(dst.DynamicCredentials, src.DynamicCredentials);
  Take(dst.DynamicCredentialsWithMeta, src.DynamicCredentialsWithMeta);
  Take(dst.DynamicCredentialsIncludeError, src.DynamicCredentialsIncludeError);
  Take(dst.ExtendHttpRequest, src.ExtendHttpRequest);
  Take(dst.ExtendHttpRequestWithMeta, src.ExtendHttpRequestWithMeta);
  Take(dst.ExtraHttpParameters, src.ExtraHttpParameters);
  Take(dst.ExtraHttpParametersWithMeta, src.ExtraHttpParametersWithMeta);
  Take(dst.ExtraUserAgent, src.ExtraUserAgent);
  Take(dst.SimpleError, src.SimpleError);
  Take(dst.ExtraHttpJsonBody, src.ExtraHttpJsonBody);
  Take(dst.CustomerUnmarshalError, src.CustomerUnmarshalError);
  Take(dst.CustomerUnmarshalData, src.CustomerUnmarshalData);
  Take(dst.EndpointConfigState, src.EndpointConfigState);
  Take(dst.EndpointConfigPath, src.EndpointConfigPath);
  Take(dst.Clock, src.Clock);
  Take(dst.NoteWriter, src.NoteWriter);
  // The logger brought in above hears only what this same source sets.
  if (src.LogLevel) {
    // By now dst.Logger is the source's logger if it brought one, which is why the logger must be
    // taken before this point. If the source sets only a level, the logger that the target already
    // had receives it.
    dst.LogLevel = src.LogLevel;
    if (dst.Logger) dst.Logger->SetDebugLogLevel(dst.LogLevel);
  }
  if (src.Debug) {
    dst.Debug = src.Debug;
    if (dst.Logger) dst.Logger->SetDebug(dst.Debug);
  }
  if (src.LogWriter) {
    dst.LogWriter = src.LogWriter;
    if (dst.Logger) dst.Logger->SetIoWriter(dst.LogWriter);
  }
  // Assigned without a test, unlike the fields above: a target with one interceptor, merged with a
  // source that has none, ends up with none.
  dst.Interceptors = src.Interceptors;
}

}  // namespace

void WriteNote(const Config& c, std::string_view line) {
  // Created on first use and never deleted, so a note can still be written while static objects
  // are being destroyed at exit.
  static auto* const kStderr = new nethttp::FdWriter(STDERR_FILENO);
  // A note that cannot be written is not worth failing the request for.
  if (c.NoteWriter) {
    (void)c.NoteWriter->Write(line);
  } else {
    (void)kStderr->Write(line);
  }
}

// Order matters: merging region "a" and then region "b" leaves "b". The interceptors come from the
// last non-null source, even when its list is empty.
void Config::MergeIn(std::initializer_list<const Config*> others) {
  for (const Config* o : others) {
    if (o) MergeOne(*this, *o);
  }
}

Config Config::Copy(std::initializer_list<const Config*> others) const {
  Config dst;
  // Goes through the merge rather than the copy constructor, so the result lacks whatever a merge
  // does not carry. On the way the logger, which both configurations now share, is sent the
  // receiver's level, debug switch and writer again where these are set.
  MergeOne(dst, *this);
  for (const Config* o : others) {
    if (o) MergeOne(dst, *o);
  }
  return dst;
}

// These helpers make an unset value look the same as an explicit empty string, false or 0. Code
// that must tell them apart has to test the optional itself.
std::string StringValue(const std::optional<std::string>& v) { return v.value_or(""); }
bool BoolValue(const std::optional<bool>& v) { return v.value_or(false); }
int IntValue(const std::optional<int>& v) { return v.value_or(0); }

}  // namespace halvex
