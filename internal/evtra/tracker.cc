// Building events and sending each on a task of its own.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/httpx/httpx.h"
#include "base/jsonx/json.h"
#include "internal/build/build.h"
#include "internal/evtra/evtra.h"

namespace zarn::evtra {

namespace {

// Limits one POST. A Flush given less time than this can return while a send is still waiting for
// its answer.
constexpr auto kSendTimeout = std::chrono::seconds(5);

// Sends in flight; Flush waits for it to reach zero.
struct InFlight {
  // Guards count: Track, the send tasks and Flush take it before they touch the number.
  std::mutex mu;
  // Notified after each decrement, so a waiting Flush tests count again.
  std::condition_variable cv;
  int count = 0;
};

// The static is built on first use, and C++ makes that safe when several threads get here at once.
// Since it is never destroyed, a detached task that ends during process exit can still lock the
// mutex.
InFlight& Sends() {
  static auto* s = new InFlight();  // outlives every send task
  return *s;
}

// Only the exact value "1" turns tracing on; "true" or "yes" leaves it off.
bool Verbose(const Env& env) { return env.Get("ZARNCLI_EVTRA_VERBOSE") == "1"; }

// Writes `text` to standard error in a verbose run.
void Trace(const Env& env, const std::string& text) {
  if (Verbose(env)) std::fputs(text.c_str(), stderr);
}

// Runs on the detached task and blocks there until the answer or the timeout. Failures end in a
// trace line, not in a return value, so the command can't learn that an event was lost.
void Send(std::map<std::string, std::string> params, const std::string& url, const Env& env) {
  auto now = std::chrono::system_clock::now();
  std::string body = internal::BuildBody(params, now);
  nlohmann::json pj(params);
  Trace(env, "[evtra] POST " + url + "\n[evtra]   params=" + jsonx::Marshal(pj) + "\n");

  httpx::Request req;
  req.method = "POST";
  req.url = url;
  req.header.Set("Content-Type", "application/json; charset=UTF-8");
  req.body = httpx::Body::FromString(std::move(body));
  httpx::Client client(httpx::ClientOptions{.transport = httpx::EnvironmentTransport(env), .timeout = kSendTimeout});
  auto resp = client.Do(Ctx::Background(), std::move(req));
  if (!resp) {
    Trace(env, "[evtra] send FAIL: " + resp.error().Text() + "\n");
    return;
  }
  // The response body is read just for the trace; a quiet run drops the response unread. A body
  // that fails to read is traced as empty text beside the status.
  if (Verbose(env)) {
    auto text = resp->ReadBody();
    Trace(env, "[evtra]   resp " + std::to_string(resp->status) + " " +
                   std::string(TrimSpace(text ? *text : std::string())) + "\n");
  }
}

}  // namespace

namespace internal {

// Builds the flat string map that becomes the event's params. Either pointer may be null, and its
// group of keys is then left out. With a config, an empty region, project or env gets a default,
// while an empty account or profile leaves its key out.
std::map<std::string, std::string> BuildParams(const core::CliConfig* config, std::string_view event,
                                               const EventProps* props) {
  std::map<std::string, std::string> m;
  m["type"] = std::string(event);
  m["cli_version"] = std::string(build::Version());
  m["os_name"] = OSName();
  m["cli_product"] = build::CLIName();
  m["run_id"] = RunID();
  if (config) {
    m["region"] = config->Region.empty() ? "cn-beijing" : config->Region;
    m["project"] = config->ProjectName.empty() ? "default" : config->ProjectName;
    if (!config->AccountID.empty()) m["account_id"] = config->AccountID;
    m["auth_method"] = config->AuthMethod();
    m["env"] = config->Env.empty() ? "prod" : config->Env;
    if (!config->ProfileName.empty()) m["profile"] = config->ProfileName;
    m["is_root"] = config->IsRoot ? "true" : "false";
    m["has_ppe"] = (!config->NodeBFFPPE.empty() || !config->ZarnBFFPPE.empty()) ? "true" : "false";
  }
  if (props) {
    if (!props->CommandPath.empty()) m["command_path"] = props->CommandPath;
    if (!props->CommandKind.empty()) m["command_kind"] = props->CommandKind;
    // Zero means "not reported" for the numbers: a run that took 0 ms and exited with 0 sends
    // neither duration_ms nor exit_code, so a missing exit_code stands for 0.
    if (props->DurationMs > 0) m["duration_ms"] = std::to_string(props->DurationMs);
    if (props->ExitCode != 0) m["exit_code"] = std::to_string(props->ExitCode);
    if (!props->ErrorType.empty()) m["error_type"] = props->ErrorType;
    // Keeps at most the first 80 bytes: a reason of 200 bytes loses its last 120, a shorter one is
    // sent whole.
    if (!props->FailReason.empty()) m["fail_reason"] = props->FailReason.substr(0, 80);
    if (!props->Action.empty()) m["action"] = props->Action;
    if (!props->LoginMethod.empty()) m["login_method"] = props->LoginMethod;
    if (props->DryRun) m["dry_run"] = "true";
    // Runs last, so an extra named like an earlier key replaces it: {"region": "x"} here overrides
    // the config's region. Pairs with an empty key or value are skipped and can't blank a key set
    // above.
    for (const auto& [k, v] : props->Extra) {
      if (!k.empty() && !v.empty()) m[k] = v;
    }
  }
  return m;
}

// Renders an array of one payload that holds one event. All times come from the single `now`, so
// they agree: 1234567 ms gives local_time_ms 1234567 and local_time 1234.
std::string BuildBody(const std::map<std::string, std::string>& params, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  int64_t secs = duration_cast<seconds>(now.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  // The reentrant form fills our own tm; this runs on a send task, where localtime's shared buffer
  // could be overwritten by another thread.
  localtime_r(&t, &local);
  long offset = local.tm_gmtoff;

  nlohmann::ordered_json event;
  event["event"] = std::string(kEventName);
  // The params are marshalled to text first and stored as a JSON string, not as a nested object,
  // so a reader has to parse twice: the body, then this field.
  event["params"] = jsonx::Marshal(nlohmann::json(params));
  event["local_time_ms"] = ms;
  event["session_id"] = SessionID(ms);

  const std::string& did = DID();
  nlohmann::ordered_json user;
  user["user_unique_id"] = did;
  user["web_id"] = did;
  user["device_id"] = did;

  nlohmann::ordered_json header;
  header["app_id"] = kAppID;
  header["os_name"] = OSName();
  header["os_version"] = KernelRelease();
  header["platform"] = "cli";
  header["sdk_lib"] = std::string(kSDKLib);
  header["sdk_version"] = std::string(kSDKVersion);
  // The two offsets have opposite signs and different units. Eight hours east of UTC, tm_gmtoff is
  // 28800, which gives timezone 8 and tz_offset -28800.
  header["timezone"] = static_cast<int64_t>(offset / 3600);
  header["tz_offset"] = static_cast<int64_t>(-offset);

  nlohmann::ordered_json payload;
  payload["events"] = nlohmann::ordered_json::array({event});
  payload["user"] = user;
  payload["header"] = header;
  payload["local_time"] = secs;
  payload["verbose"] = 1;
  return jsonx::Marshal(nlohmann::ordered_json::array({payload}));
}

}  // namespace internal

// Checks the cheap reasons to stay silent, builds the params on the caller's thread, then leaves
// the network to a detached task. No exception gets out, so a caller needs no guard. `config` and
// `props` are read before the task starts and need not outlive the call.
void Track(const Env& env, const core::CliConfig* config, std::string_view event, const EventProps* props) {
  try {
    if (config && config->Debug) return;
    if (internal::Disabled(env)) return;
    // Known before any task starts: a run without a collector to ask (a
    // refused override, a placeholder that never resolves) sends nothing
    // and leaves nothing for the exit to wait on.
    auto url = internal::CollectorURL(env);
    if (!url) {
      Trace(env, "[evtra] req-build FAIL: " + url.error().Text() + "\n");
      return;
    }
    auto params = internal::BuildParams(config, event, props);
    auto& s = Sends();
    {
      // Counted before the thread exists: a Flush right after Track must already see this send, or
      // it would return at once and the process could exit before the event left.
      std::lock_guard lock(s.mu);
      ++s.count;
    }
    auto done = [] {
      auto& st = Sends();
      {
        std::lock_guard lock(st.mu);
        --st.count;
      }
      st.cv.notify_all();
    };
    try {
      // The task owns its params, url and env by value, because Track returns, and the caller's
      // references may end, while the send still runs.
      std::thread([params = std::move(params), url = std::move(*url), env, done]() mutable {
        try {
          Send(std::move(params), url, env);
        } catch (...) {
          // Telemetry never reaches the command, not even as a crash.
        }
        done();
      }).detach();
    } catch (...) {
      // No task was started to call done, so the count is taken back here; otherwise every later
      // Flush would wait out its full timeout.
      done();
    }
  } catch (...) {
  }
}

// Waits until no send is in flight or the timeout passes, whichever comes first, and doesn't tell
// the caller which. Sends still running are neither cancelled nor joined. Zero or a negative
// timeout means no wait at all.
void Flush(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return;
  auto& s = Sends();
  std::unique_lock lock(s.mu);
  // Nothing in flight, as in every run without telemetry: a timed wait
  // would still read the clock for its deadline, the run's only read of it.
  if (s.count == 0) return;
  // The predicate is tested under the lock, so a spurious wakeup, or one of several sends ending,
  // goes back to waiting.
  s.cv.wait_for(lock, timeout, [&] { return s.count == 0; });
}

}  // namespace zarn::evtra
