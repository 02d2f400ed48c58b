/*
 * Builds the platform client and carries each call from its public entry to the road that serves
 * it. The entries taking JSON copy the body, stamp the project into the copy and note the time
 * before they hand over to a Do method or the gateway call; the entries taking runtime records
 * pass them on unstamped. Failure telemetry is sent by these entries, not by the Do methods
 * defined here, which just return their errors, so a failure is reported once.
 */
#include "internal/apiclient/client.h"

#include "internal/apiclient/project_stamp.h"
#include "internal/apiclient/roads.h"
#include "internal/apiclient/stream_callback.h"

#include "base/gofmt/gofmt.h"
#include "base/core/strings.h"

namespace zarn::apiclient {

Result<std::shared_ptr<ZarnClient>> NewZarnClient(const core::CliConfig* cfg, const Env& env,
                                                  std::vector<Option> options) {
  // The client keeps its own copy of the configuration, so the caller's may change or go away
  // afterwards.
  std::shared_ptr<const core::CliConfig> shared = cfg ? std::make_shared<const core::CliConfig>(*cfg) : nullptr;
  // The constructor is private, which rules out make_shared; this function is a friend. The
  // options have run by the time NewBaseClient returns, so the defaults below fill only what they
  // left empty.
  std::shared_ptr<ZarnClient> c(new ZarnClient(NewBaseClient(std::move(shared), env, options)));
  if (!c->base_.universal) c->base_.universal = DefaultUniversalFactory();
  // The cache sits in front of the refresh, which therefore runs only when an identity has no
  // credentials that are still fresh enough.
  if (!c->base_.sts) {
    // Built once: the refreshers copy the environment, which a request
    // should not pay for.
    c->base_.sts = CachingSTSSource([env, refreshers = auth::DefaultSTSRefreshers(env)](const auth::IdentityKey& key) {
      return auth::EnsureFreshHalvSTSForIdentity(key, refreshers, env);
    });
  }
  if (!c->base_.track) {
    // The environment is captured by value because the tracker lives as long as the client, beyond
    // this call's reference.
    c->base_.track = [env](const core::CliConfig* config, std::string_view event, const evtra::EventProps& props) {
      evtra::Track(env, config, event, &props);
    };
  }

  // Long-lived access keys sign the control plane through the SDK; a
  // signed-in identity (or an API-key profile) goes through the gateway.
  const core::CliConfig* conf = c->cfg();
  // The test rules profiles out and does not ask for keys: one with nothing configured still gets
  // a universal client. A blank ID token counts as none, while a real one wins over an access-key
  // pair in the same profile.
  const bool universal = conf != nullptr && !conf->Quenloft && TrimSpace(conf->IDToken).empty() &&
                         !conf->HalvControlPlaneSTS && conf->AuthMethod() != "apikey";
  if (universal) {
    UniversalConfig uc;
    uc.Region = c->region();
    uc.AccessKey = conf->AK;
    uc.SecretKey = conf->SK;
    uc.Endpoint = CustomEndpointHost(conf, c->base_.env);
    // The same HTTP client as for the other roads, so its interceptors and time-out apply to SDK
    // calls too.
    uc.HTTPClient = c->base_.http_client;
    auto vc = c->base_.universal(uc);
    // The only way construction fails; a profile that goes through the gateway never gets here.
    if (!vc) return Fail(Wrap("zarn: create session", vc.error()));
    c->vc_ = std::move(*vc);
  }
  return c;
}

// Falls back to the default region without a configuration or with an empty value; a value of
// blanks is passed on as it is.
std::string ZarnClient::region() const {
  if (cfg() == nullptr || cfg()->Region.empty()) return std::string(core::kDefaultRegion);
  return cfg()->Region;
}

EnvProfile ZarnClient::envProfile() const { return ResolveEnvProfile(cfg()); }

void ZarnClient::stampProjectName(Road road, const std::string& target, nlohmann::json& body) const {
  if (cfg() != nullptr) StampProjectName(cfg()->ProjectName, road, target, body);
}

void ZarnClient::trackRequestFail(Road road, const std::string& target,
                                  std::chrono::steady_clock::time_point start, const Error& err) const {
  // The duration comes from the steady clock, so a change of the system time during the call
  // cannot distort it.
  evtra::EventProps props;
  props.DurationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  props.FailReason = err.Text();
  props.Extra = {{"protocol", std::string(apis::RoadName(road))}, {"target", target}};
  if (base_.track) base_.track(cfg(), "api_request_fail", props);
}

Result<nlohmann::json> ZarnClient::Invoke(const Ctx& ctx, Road road, const std::string& target,
                                          const nlohmann::json& body_in) {
  // The stamp writes into the body, so it works on a copy and the caller's object stays as it was.
  nlohmann::json body = body_in;
  stampProjectName(road, target, body);
  const auto start = std::chrono::steady_clock::now();

  // Wrapped in a lambda so that the returns of all roads, the unsupported one included, meet in
  // one place and a failure is tracked there once.
  auto run = [&]() -> Result<nlohmann::json> {
    switch (road) {
      case Road::kZarnAction:
        return DoAction(ctx, target, body);
      case Road::kZarnRuntime:
        return DoRuntimeAction(ctx, target, body);
      case Road::kHalvIAMAction:
        return DoHalvIAMAction(ctx, target, body);
      case Road::kZarnBFFAction:
        return DoZarnBFFAction(ctx, target, body);
      case Road::kNodeBFFAction:
        return DoNodeBFFAction(ctx, target, body);
    }
    // Reached only when the road matches none of the cases above.
    return Fail("zarn: unsupported protocol " + gofmt::Quote(apis::RoadName(road)));
  };
  Result<nlohmann::json> out = run();
  if (!out) trackRequestFail(road, target, start, out.error());
  return out;
}

Error ZarnClient::InvokeStreamIter(const Ctx& ctx, Road road, const std::string& target,
                                   const nlohmann::json& body_in, const apis::StreamCallback& callback) {
  nlohmann::json body = body_in;
  stampProjectName(road, target, body);
  const auto start = std::chrono::steady_clock::now();
  Error err;
  // An unsupported road is turned into an error here and not returned at once, so that it is
  // tracked below like a failed stream.
  if (road != Road::kZarnRuntime) {
    err = Error::New("zarn: unsupported streaming protocol " + gofmt::Quote(apis::RoadName(road)));
  } else {
    // The wrapper marks errors that come from the callback, which is how StreamCallbackErrorIn can
    // later tell them from failures of the stream.
    err = DoRuntimeStreamActionIter(ctx, target, body, WrapStreamCallback(callback));
  }
  if (!err) return {};
  // A callback's own error ends the stream and comes back as it was returned.
  if (Error own = StreamCallbackErrorIn(err)) return own;
  // A caller that stopped the stream on purpose has already returned, so early stops do not count
  // as failed requests.
  trackRequestFail(road, target, start, err);
  return err;
}

Result<apis::AnswerText> ZarnClient::InvokeText(const Ctx& ctx, Road road, const std::string& target,
                                                const nlohmann::json& body_in) {
  // With a universal client present the answer comes as parsed JSON, so there is no text to keep.
  // The body is handed on unstamped here.
  if (road != Road::kZarnAction || vc_ != nullptr) return RawInvoker::InvokeText(ctx, road, target, body_in);
  // Invoke's gateway road (DoAction over doCallOpenKEL), keeping the text.
  nlohmann::json body = body_in;
  stampProjectName(road, target, body);
  const auto start = std::chrono::steady_clock::now();
  auto out = doCallOpenKEL(ctx, target, body, true);
  if (!out) {
    // The same prefix as in DoAction, so that a failure reads alike whether or not the caller
    // asked for text.
    Error err = Wrap("zarn: " + target, out.error());
    trackRequestFail(road, target, start, err);
    return Fail(std::move(err));
  }
  // Matches DoAction, which turns a null answer into an empty object; an answer kept as text is
  // left alone.
  if (!out->Text && out->Object.is_null()) out->Object = nlohmann::json::object();
  return out;
}

Result<nlohmann::json> ZarnClient::InvokeRecord(const Ctx& ctx, apis::zarnruntime::Target target,
                                                const apis::zarnruntime::Request& request) {
  // No project is stamped here, since the record goes out as it was given.
  const auto start = std::chrono::steady_clock::now();
  Result<nlohmann::json> out = DoRuntimeRecord(ctx, target, request);
  if (!out) {
    trackRequestFail(apis::Road::kZarnRuntime, std::string(apis::zarnruntime::TargetName(target)), start,
                     out.error());
  }
  return out;
}

Error ZarnClient::InvokeRecordStream(const Ctx& ctx, apis::zarnruntime::Target target,
                                     const apis::zarnruntime::Request& request, const apis::StreamCallback& callback) {
  const auto start = std::chrono::steady_clock::now();
  // Wrapped for the same reason as in InvokeRecordStream's JSON counterpart: the callback's own
  // error must be recognisable afterwards.
  Error err = DoRuntimeRecordStream(ctx, target, request, WrapStreamCallback(callback));
  if (!err) return {};
  // A callback's own error ends the stream and comes back as it was returned.
  if (Error own = StreamCallbackErrorIn(err)) return own;
  trackRequestFail(apis::Road::kZarnRuntime, std::string(apis::zarnruntime::TargetName(target)), start, err);
  return err;
}

std::pair<std::vector<apis::StreamEvent>, Error> ZarnClient::InvokeStream(const Ctx& ctx, Road road,
                                                                          const std::string& target,
                                                                          const nlohmann::json& body_in) {
  nlohmann::json body = body_in;
  stampProjectName(road, target, body);
  const auto start = std::chrono::steady_clock::now();
  std::vector<apis::StreamEvent> events;
  Error err;
  if (road != Road::kZarnRuntime) {
    err = Error::New("zarn: unsupported streaming protocol " + gofmt::Quote(apis::RoadName(road)));
  } else {
    // This callback never fails, so it needs no wrapper and any error below belongs to the stream.
    err = DoRuntimeStreamActionIter(ctx, target, body, [&events](const apis::StreamEvent& ev) -> Error {
      // Kept past the callback: a text delta's JSON text is written now.
      events.push_back({ev.Event, ev.DataText(), ev.TextDelta, nullptr});
      return {};
    });
  }
  if (err) trackRequestFail(road, target, start, err);
  // Events received before a failure are returned along with the error, so a caller has to check
  // the error even when the list is not empty.
  return {std::move(events), std::move(err)};
}

Result<nlohmann::json> ZarnClient::DoAction(const Ctx& ctx, const std::string& action, const nlohmann::json& body) {
  auto out = doCall(ctx, action, body);
  if (!out) return Fail(Wrap("zarn: " + action, out.error()));
  // A call that succeeds without a result yields {} and not null, so callers can look up members
  // directly.
  if (out->is_null()) return nlohmann::json::object();
  return out;
}

// Fails without sending anything. Invoke still routes here, so the refusal is tracked like other
// failures.
Result<nlohmann::json> ZarnClient::DoZarnBFFAction(const Ctx&, const std::string&, const nlohmann::json&) {
  return Fail("zarn: ZarnBFF protocol is not available on the Halvex control plane (use OpenKEL actions)");
}

Result<nlohmann::json> ZarnClient::DoNodeBFFAction(const Ctx&, const std::string&, const nlohmann::json&) {
  return Fail("zarn: NodeBFF protocol is not available on the Halvex control plane (use OpenKEL actions)");
}

}  // namespace zarn::apiclient
