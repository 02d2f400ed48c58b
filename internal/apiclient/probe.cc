// Connectivity probes: three cheap control-plane listings run at once, and a
// data-plane request that tells whether the profile's API key is accepted.
#include <thread>

#include "internal/apiclient/client.h"
#include "internal/apiclient/probe_summary.h"
#include "internal/apiclient/roads.h"
#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

namespace zarn::apiclient {
namespace {

// The items stay raw JSON because only their number is used, so a change in the shape of a model
// does not break the probe.
struct ItemsResult {
  std::vector<nlohmann::json> Items;
};
ZARN_RECORD(ItemsResult, ZARN_FIELD(Items, "Items"));
ZARN_RECORD_CODEC(ItemsResult);
struct ItemsEnvelope {
  ItemsResult Result;
};
ZARN_RECORD(ItemsEnvelope, ZARN_FIELD(Result, "Result"));
ZARN_RECORD_CODEC(ItemsEnvelope);

// An answer without TotalCount keeps the 0 and is reported as none found; one of the wrong type
// fails in Decode.
struct CountResult {
  int64_t TotalCount = 0;
};
ZARN_RECORD(CountResult, ZARN_FIELD(TotalCount, "TotalCount"));
ZARN_RECORD_CODEC(CountResult);
struct CountEnvelope {
  CountResult Result;
};
ZARN_RECORD(CountEnvelope, ZARN_FIELD(Result, "Result"));
ZARN_RECORD_CODEC(CountEnvelope);

template <class T>
Result<T> Decode(const nlohmann::json& answer) {
  T out;
  if (auto r = reflect::FromJSON(answer, out); !r) return Fail(r.error());
  return out;
}

}  // namespace

// The number comes from TotalCount, not from the page, so a page of one item is enough to learn
// it.
Result<std::string> ZarnClient::probeListApiKeys(const Ctx& ctx) {
  auto answer = Invoke(ctx, apis::Road::kZarnAction, "ListApiKeys", {{"PageNumber", 1}, {"PageSize", 1}});
  if (!answer) return Fail(answer.error());
  auto env = Decode<CountEnvelope>(*answer);
  if (!env) return Fail(env.error());
  return std::to_string(env->Result.TotalCount) + " key(s) found";
}

// Counts like probeListApiKeys but calls doCall directly, so its errors carry no "zarn: <action>:
// " prefix.
Result<std::string> ZarnClient::probeListEndpoints(const Ctx& ctx) {
  auto answer = doCall(ctx, "ListEndpoints", {{"PageNumber", 1}, {"PageSize", 1}});
  if (!answer) return Fail(answer.error());
  auto env = Decode<CountEnvelope>(*answer);
  if (!env) return Fail(env.error());
  return std::to_string(env->Result.TotalCount) + " endpoint(s) found";
}

// Runs the probes at once and returns one result for each, in the order of the table. A failure
// becomes a result with OK false, so the caller always gets three.
std::vector<types::ProbeResult> ZarnClient::Probe(const Ctx& ctx) {
  using ProbeFn = std::function<Result<std::string>(const Ctx&)>;
  const std::vector<std::pair<std::string, ProbeFn>> probes = {
      {"Foundation models",
       [this](const Ctx& c) -> Result<std::string> {
         // Counts the items of the page itself, and the page is asked for with a size of 1: the
         // text tells that models can be reached, not how many there are.
         auto answer = DoAction(c, "ListFoundationModels", {{"PageSize", 1}});
         if (!answer) return Fail(answer.error());
         auto env = Decode<ItemsEnvelope>(*answer);
         if (!env) return Fail(env.error());
         return std::to_string(env->Result.Items.size()) + " model(s) accessible";
       }},
      {"API key management", [this](const Ctx& c) { return probeListApiKeys(c); }},
      {"Endpoints", [this](const Ctx& c) { return probeListEndpoints(c); }},
  };
  // Sized before a thread starts and not resized after. Each task writes only its own element, so
  // no lock is needed.
  std::vector<types::ProbeResult> results(probes.size());
  {
    // The inner block is what waits: a jthread joins when destroyed, so all tasks have ended at
    // its closing brace, before results is returned.
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < probes.size(); ++i) {
      // i is copied, since the loop changes it while tasks run; the rest is taken by reference and
      // outlives the threads.
      tasks.emplace_back([&, i] {
        // A probe that throws is a failed probe, not the end of the process.
        try {
          auto r = probes[i].second(ctx);
          results[i] = r ? types::ProbeResult{probes[i].first, true, *r}
                         : types::ProbeResult{probes[i].first, false, r.error().Text()};
        } catch (const std::exception& e) {
          results[i] = types::ProbeResult{probes[i].first, false, e.what()};
        } catch (...) {
          results[i] = types::ProbeResult{probes[i].first, false, "probe failed"};
        }
      });
    }
  }
  return results;
}

std::pair<bool, std::string> ZarnClient::ProbeAPIKeyConnectivity(const Ctx& ctx) {
  auto r = probeRuntimeAPIKey(ctx);
  if (!r) return {false, r.error().Text()};
  return {true, *r};
}

// Posts a tiny embeddings request and reads from the status whether the key got through. Success
// returns the summary of the answer, even when the request itself was turned down.
Result<std::string> ZarnClient::probeRuntimeAPIKey(const Ctx& ctx) {
  const std::string key(cfg() ? TrimSpace(cfg()->APIKey) : std::string_view());
  if (key.empty()) return Fail("runtime API key not configured");

  // Trailing slashes go first, so a base ending in "/api/v3/" gives "/api/v3/embeddings" and not a
  // double slash.
  std::string url = ResolveRuntimeBaseURL(cfg(), base_.env);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/embeddings";

  httpx::Request req;
  req.method = "POST";
  req.url = url;
  req.header.Set("Authorization", "Bearer " + key);
  req.header.Set("Content-Type", "application/json");
  // The model name is the probe's own, so the usual sign of an accepted key is a 404 saying that
  // the model does not exist. The inner braces make "input" an array: ["ping"].
  req.body = httpx::Body::FromString(
      jsonx::Marshal(nlohmann::ordered_json{{"model", "zarncli-status-probe"}, {"input", {"ping"}}}));

  httpx::ClientOptions opts = base_.http_client ? base_.http_client->options() : httpx::ClientOptions{};
  constexpr std::chrono::milliseconds kProbeLimit{10'000};
  // A timeout of 0 or above ten seconds becomes ten seconds and a shorter one stays: 60 s turns
  // into 10 s, 3 s is kept. The shared client's options are not touched.
  if (opts.timeout.count() == 0 || opts.timeout > kProbeLimit) opts.timeout = kProbeLimit;
  auto resp = httpx::Client(std::move(opts)).Do(ctx, std::move(req));
  if (!resp) return Fail(Wrap("runtime request failed", resp.error()));
  auto body = resp->ReadBody();
  resp->body.reset();
  if (!body) return Fail(body.error());

  const int status = resp->status;
  auto [code, summary] = SummarizeRuntimeProbeResponse(status, *body);
  // The first group are answers given after the key was accepted. 401 and 403 refuse the key
  // itself; other statuses, such as 418, prove nothing about it and count as failures.
  switch (status) {
    case 200:
    case 400:
    case 422:
    case 429:
      return summary;
    case 401:
    case 403:
      return Fail("runtime auth failed: " + summary);
    case 404:
      // Only this code shows that the model was looked up. Another 404, such as "NotFound", may
      // just mean a wrong base URL.
      if (code == "InvalidEndpointOrModel.NotFound") return summary;
      return Fail("runtime probe failed: " + summary);
    default:
      return Fail("runtime probe failed: " + summary);
  }
}

}  // namespace zarn::apiclient
