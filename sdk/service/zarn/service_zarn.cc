/*
 * Turns each control-plane operation into a signed JSON request and hands back its output together
 * with any error. New resolves the configuration and newClient installs the handlers that do the
 * protocol work. Each operation then goes through Prepare, which ties a request to the output its
 * handlers fill, and through SendPending or SendBound. The two hooks are shared by the whole
 * process and read without a lock.
 */
#include "sdk/service/zarn/service_zarn.h"

#include <stdexcept>

#include "sdk/halvex/corehandlers/handlers.h"
#include "sdk/halvex/halvexquery/halvexquery.h"
#include "sdk/halvex/signer/halv/sign.h"

namespace halvex::zarnsvc {

std::function<void(client::Client&)> ClientInitHook;
std::function<void(request::Request&)> RequestInitHook;

namespace {

template <class T>
std::shared_ptr<T> NewEmpty() {
  // A default-constructed json is null, not an object, so the generic form needs an explicit {} to
  // match an empty record.
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return std::make_shared<T>(nlohmann::json::object());
  } else {
    return std::make_shared<T>();
  }
}

template <class Out>
Outcome<Out> SendPending(const Pending<Out>& p) {
  ::zarn::Error err = p.Request->Send();
  // The output goes back whether or not Send failed, so callers must look at the error first.
  return {p.Output, std::move(err)};
}

template <class Out>
Outcome<Out> SendBound(const Pending<Out>& p, const std::optional<::zarn::Ctx>& ctx,
                       const std::vector<request::Option>& options) {
  // Checked before the optional is read. The request has been made by now, but nothing has been
  // sent.
  if (!ctx) throw std::logic_error("context cannot be nil");
  // The context is bound before the options run, so an option finds it already in place.
  p.Request->SetContext(*ctx);
  p.Request->ApplyOptions(options);
  return SendPending(p);
}

}  // namespace

ZARN ZARN::newClient(const halvex::Config& cfg, const request::Handlers& handlers, const std::string& endpoint,
                     const std::string& signing_region, const std::string& signing_name) {
  metadata::ClientInfo info;
  info.ServiceName = ServiceName;
  info.ServiceID = ServiceID;
  info.APIVersion = APIVersion;
  info.Endpoint = endpoint;
  info.SigningName = signing_name;
  info.SigningRegion = signing_region;
  ZARN c;
  // client::New gives a plain base client. Assigning just the base part is enough because ZARN
  // adds no data members.
  static_cast<client::Client&>(c) = client::New(cfg, info, handlers);
  c.Handlers.Build.PushBackNamed(corehandlers::SDKVersionUserAgentHandler());
  c.Handlers.Build.PushBackNamed(corehandlers::AddHostExecEnvUserAgentHandler());
  c.Handlers.Sign.PushBackNamed(signer::halv::SignRequestHandler());
  c.Handlers.Build.PushBackNamed(halvexquery::BuildHandler());
  c.Handlers.Unmarshal.PushBackNamed(halvexquery::UnmarshalHandler());
  c.Handlers.UnmarshalMeta.PushBackNamed(halvexquery::UnmarshalMetaHandler());
  c.Handlers.UnmarshalError.PushBackNamed(halvexquery::UnmarshalErrorHandler());
  // Runs last, so the hook sees the full handler lists and can change them before the client is
  // returned.
  if (ClientInitHook) ClientInitHook(c);
  return c;
}

request::RequestPtr ZARN::newRequest(const request::Operation& op, request::Value params, request::Value data) const {
  request::RequestPtr r = NewRequest(op, std::move(params), std::move(data));
  if (RequestInitHook) RequestInitHook(*r);
  return r;
}

template <class Out, class In>
Pending<Out> ZARN::Prepare(const char* action, In* input) const {
  request::Operation op{.Name = action, .HTTPMethod = "POST", .HTTPPath = "/"};
  // A null input becomes a new empty record owned by the request's value.
  request::Value params = input ? request::Value::Of(input) : request::Value::Owning(NewEmpty<In>());
  std::shared_ptr<Out> output = NewEmpty<Out>();
  // The output is shared, not moved: the request writes to the same object that Pending hands to
  // the caller.
  request::RequestPtr r = newRequest(op, std::move(params), request::Value::Owning(output));
  r->HTTPRequest->Header.Set("Content-Type", "application/json; charset=utf-8");
  return {std::move(r), std::move(output)};
}

// #Op makes the action name from the identifier, so each entry in the list must be spelled exactly
// as the service's action.
#define ZARN_SVC_DEFINE_OPERATION(Op)                                                                                \
  Pending<Op##Output> ZARN::Op##Request(Op##Input* input) const { return Prepare<Op##Output>(#Op, input); }          \
  Outcome<Op##Output> ZARN::Op(Op##Input* input) const { return SendPending(Op##Request(input)); }                          \
  Outcome<Op##Output> ZARN::Op##WithContext(const std::optional<::zarn::Ctx>& ctx, Op##Input* input,                 \
                                            const std::vector<request::Option>& options) const {                     \
    return SendBound(Op##Request(input), ctx, options);                                                        \
  }                                                                                                                  \
  Pending<nlohmann::json> ZARN::Op##CommonRequest(nlohmann::json* input) const {                                    \
    return Prepare<nlohmann::json>(#Op, input);                                                                      \
  }                                                                                                                  \
  Outcome<nlohmann::json> ZARN::Op##Common(nlohmann::json* input) const { return SendPending(Op##CommonRequest(input)); } \
  Outcome<nlohmann::json> ZARN::Op##CommonWithContext(const std::optional<::zarn::Ctx>& ctx, nlohmann::json* input, \
                                                      const std::vector<request::Option>& options) const {           \
    return SendBound(Op##CommonRequest(input), ctx, options);                                                  \
  }
ZARN_SVC_OPERATIONS(ZARN_SVC_DEFINE_OPERATION)
#undef ZARN_SVC_DEFINE_OPERATION

::zarn::Result<ZARN> New(client::ConfigProvider& provider, const std::vector<halvex::Config>& configs) {
  auto cc = provider.ClientConfig(ServiceName, configs);
  if (!cc) return ::zarn::Fail(cc.error());
  // A provider may leave Config null; defaults are used then.
  halvex::Config cfg = cc->Config ? *cc->Config : halvex::Config{};
  return ZARN::newClient(cfg, cc->Handlers, cc->Endpoint, cc->SigningRegion, cc->SigningName);
}

}  // namespace halvex::zarnsvc
