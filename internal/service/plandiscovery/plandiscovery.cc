/*
 * Probes two personal and two team plans one after another and turns each outcome into a
 * detection, so a probe error is recorded and the pass goes on. A plan that is found also gets two
 * closures, one for API keys and one for text models, which make their remote calls only when
 * invoked. These closures hold the invoker by shared pointer and copies of the identity and
 * environment, so they can outlive the lookup. Remote lists go through one helper whose runner
 * decides whether a spinner is shown, which lets the interactive and silent key lookups share the
 * same fallback logic.
 */
#include "internal/service/plandiscovery/plandiscovery.h"

#include <iostream>

#include "internal/auth/env_file.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "internal/tui/spinner.h"
#include "base/core/strings.h"
#include "base/reflect/record_codec.h"

namespace zarn::plandiscovery {
namespace {

constexpr std::string_view kKeysTitle = "正在拉取 API Key 列表...";
constexpr std::string_view kVevudIvivModelsTitle = "正在拉取 Vevud Iviv 模型清单...";
constexpr std::string_view kZidoziRuroModelsTitle = "正在拉取 Zidozi Ruro 模型清单...";

// Runs a task under a title: the terminal spinner, or a plain call.
using Runner = std::function<Error(std::string_view title, const std::function<Error()>& task)>;

Error spin(std::string_view title, const std::function<Error()>& task) { return tui::Spin(title, task); }
Error direct(std::string_view, const std::function<Error()>& task) { return task(); }

// Positional initialisation: the order is user id, root flag, user name. AccountID is not passed
// on.
apikey::Identity keyIdentity(const Identity& id) { return {id.UserID, id.IsRoot, id.UserName}; }

// A lookup of a list of texts under a runner.
Result<std::vector<std::string>> runList(const Runner& runner, std::string_view title,
                                         const std::function<Result<std::vector<std::string>>()>& fetch) {
  // Starts as a successful empty list and is overwritten inside the task, because a runner can
  // only hand back an Error, not the list.
  Result<std::vector<std::string>> out = std::vector<std::string>{};
  Error err = runner(title, [&]() -> Error {
    out = fetch();
    return out ? Error() : out.error();
  });
  // Checked before out is used: if a runner fails without running the task, out would still be the
  // initial empty success.
  if (err) return Fail(err);
  return out;
}

Result<std::vector<std::string>> fetchPlatformAPIKeysWith(const Ctx& ctx, apis::RawInvoker& invoker,
                                                          const Identity& identity, const Runner& runner,
                                                          const Env& env) {
  auto keys = runList(runner, kKeysTitle, [&] { return apikey::FetchActiveRaw(ctx, invoker, keyIdentity(identity)); });
  // Tests success, not content: a listing that succeeds with no keys is returned as it is, and the
  // cached key is not consulted.
  if (keys) return keys;
  auto cached = auth::LoadZARNAPIKey(env);
  if (cached && !cached->api_key.empty()) {
    std::cerr << "[zarncli] 控制面拉 API Key 列表失败 (" << keys.error().Text() << "); 用 .env 缓存 key 兜底.\n";
    return std::vector<std::string>{cached->api_key};
  }
  // With no usable cached key the caller gets the listing's own error, not the one from loading
  // the cache.
  return keys;
}

APIKeyFetcher vevudIvivAPIKeyFetcher(std::shared_ptr<apis::RawInvoker> invoker, Identity identity) {
  // Unlike the platform fetcher, this one has no cached key to fall back on, so a failed listing
  // reaches the caller as an error.
  return [invoker, identity](const Ctx& ctx, std::string_view, std::string_view) {
    return runList(spin, kKeysTitle, [&] {
      return apikey::FetchActiveRaw(ctx, *invoker, keyIdentity(identity), {apikey::WithScene("RealVevudIvivPersonal")});
    });
  };
}

APIKeyFetcher PlatformAPIKeyFetcher(std::shared_ptr<apis::RawInvoker> invoker, Identity identity, Env env) {
  // The environment is captured by value and the cached key is loaded only if a later listing
  // fails, so the fallback reflects the credential file at call time.
  return [invoker, identity, env](const Ctx& ctx, std::string_view, std::string_view) {
    return fetchPlatformAPIKeysWith(ctx, *invoker, identity, spin, env);
  };
}

TextModelFetcher vevudIvivTextModelFetcher(std::shared_ptr<apis::RawInvoker> invoker) {
  return [invoker](const Ctx& ctx) {
    return runList(spin, kVevudIvivModelsTitle, [&] { return vevudiviv::FetchTextModels(ctx, *invoker); });
  };
}

TextModelFetcher zidoziRuroTextModelFetcher(std::shared_ptr<apis::RawInvoker> invoker, std::string account_id) {
  return [invoker, account_id](const Ctx& ctx) {
    return runList(spin, kZidoziRuroModelsTitle,
                   [&] { return vevudiviv::FetchZidoziRuroTextModels(ctx, *invoker, account_id); });
  };
}

}  // namespace

APIKeyFetcher StaticAPIKeyFetcher(std::string key) {
  auto held = std::make_shared<std::string>(std::move(key));
  return [held](const Ctx&, std::string_view, std::string_view) -> Result<std::vector<std::string>> {
    *held = std::string(TrimSpace(*held));
    // A blank key gives a successful empty list, so "   " means no keys rather than one empty key.
    if (held->empty()) return std::vector<std::string>{};
    return std::vector<std::string>{*held};
  };
}

std::pair<std::vector<AvailablePlan>, std::vector<Detection>> LookupAvailablePlans(
    const Ctx& ctx, std::shared_ptr<apis::RawInvoker> invoker, const Identity& identity, const Env& env,
    const Progress& progress) {
  const auto switches = vevudiviv::DetectSwitches::FromEnv(env);
  std::vector<AvailablePlan> plans;
  std::vector<Detection> detections;
  auto settle = [&](Detection d) {
    // Progress runs first because the next line moves the detection away.
    if (progress) progress(d);
    detections.push_back(std::move(d));
  };

  // The two personal plans.
  struct Personal {
    std::string_view type;
    vevudiviv::SubscribeFilters filters;
  };
  const Personal personal[] = {{vevudiviv::kAgentPlan, {}},
                               {vevudiviv::kCodingPlan, vevudiviv::PersonalZidoziRuroOptions()}};
  for (const auto& p : personal) {
    std::string type(p.type);
    auto info = vevudiviv::Detect(ctx, *invoker, p.filters, "", switches);
    // Only this plan is marked failed; the loop continues with the next one.
    if (!info) {
      settle({type, std::string(kFailed), "", info.error().Text()});
    } else if (info->HasPlan) {
      // The two empty braces are the fetchers, filled in below according to the plan type.
      AvailablePlan plan{type, info->PlanTier, info->EndTime, {}, {}};
      if (p.type == vevudiviv::kAgentPlan) {
        plan.FetchAPIKeys = vevudIvivAPIKeyFetcher(invoker, identity);
        plan.FetchTextModels = vevudIvivTextModelFetcher(invoker);
      } else {
        plan.FetchAPIKeys = PlatformAPIKeyFetcher(invoker, identity, env);
        plan.FetchTextModels = zidoziRuroTextModelFetcher(invoker, identity.AccountID);
      }
      plans.push_back(std::move(plan));
      // The tier is read from info, since plan has already been moved into the list.
      settle({type, std::string(kCreated), info->PlanTier, ""});
    } else {
      // A reclaimed plan counts as absent too; only the detail text tells it from one never
      // subscribed.
      settle({type, std::string(kAbsent), "", info->IsReclaimed ? "reclaimed" : "not_subscribed"});
    }
  }

  // The two team plans.
  for (std::string_view t : {vevudiviv::kAgentPlanTeam, vevudiviv::kCodingPlanTeam}) {
    std::string type(t);
    auto seat = vevudiviv::FetchTeamProvisionForProject(ctx, *invoker, type, "default");
    if (!seat) {
      settle({type, std::string(kFailed), "", seat.error().Text()});
    } else if (seat->HasSeat) {
      // The seat already carries its key, so no key listing is needed later. The empty braces
      // stand for FetchTextModels, which is declared before FetchAPIKeys and is set next.
      AvailablePlan plan{type, seat->Tier, seat->ExpiresAt, {}, StaticAPIKeyFetcher(seat->APIKey)};
      plan.FetchTextModels = t == vevudiviv::kAgentPlanTeam
                                 ? vevudIvivTextModelFetcher(invoker)
                                 : zidoziRuroTextModelFetcher(invoker, identity.AccountID);
      plans.push_back(std::move(plan));
      settle({type, std::string(kCreated), seat->Tier, ""});
    } else {
      settle({type, std::string(kAbsent), "", "no_seat"});
    }
  }
  return {std::move(plans), std::move(detections)};
}

Result<std::vector<std::string>> PlatformAPIKeysNonInteractive(const Ctx& ctx, apis::RawInvoker& invoker,
                                                               const Identity& identity, const Env& env) {
  return fetchPlatformAPIKeysWith(ctx, invoker, identity, direct, env);
}

ZARN_RECORD_CODEC(Detection);

}  // namespace zarn::plandiscovery
