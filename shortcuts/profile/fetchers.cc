// The key fetchers of the profile commands and the plan-tier check.
#include <cstdlib>
#include <iostream>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/auth/env_file.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/plandiscovery/plandiscovery.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "shortcuts/profile/profile.h"

namespace zarn::profilecmd {

// The tier is trimmed and lower-cased before the match, the type is compared exactly: " MAX "
// passes for "agent-plan", while "Agent-Plan" and the team types fall through to false.
bool isValidPlanTier(std::string_view type, std::string_view tier) {
  const std::string t = LowerASCII(TrimSpace(tier));
  if (type == "agent-plan") return t == "small" || t == "medium" || t == "large" || t == "max";
  if (type == "coding-plan") return t == "lite" || t == "pro";
  return false;
}

bool fetcherDebugEnabled(const Env& env) { return env.Get("ZARN_FETCHER_DEBUG") == "1"; }

// Nothing is fetched here. The returned function holds the factory by shared pointer, so it can
// run after the caller has let go of it, and client or config errors appear at that call.
profile::APIKeyFetcher buildAPIKeyFetcher(std::shared_ptr<cmdutil::Factory> factory) {
  return [factory](const Ctx& ctx, const std::string&, const std::string&) -> Result<std::vector<std::string>> {
    const bool debug = fetcherDebugEnabled(factory->Environment());
    auto invoker = factory->ZarnInvoker();
    if (!invoker) {
      if (debug) std::cerr << "[fetcher-debug] ZarnInvoker: " << invoker.error().Text() << "\n";
      return Fail(invoker.error());
    }
    const auto& cfg = factory->Config();
    if (!cfg) {
      if (debug) std::cerr << "[fetcher-debug] f.Config: " << cfg.error().Text() << "\n";
      return Fail(cfg.error());
    }
    if (debug) {
      std::cerr << "[fetcher-debug] identity: UserID=" << gofmt::Quote(cfg->UserID)
                << " UserName=" << gofmt::Quote(cfg->UserName) << " IsRoot=" << (cfg->IsRoot ? "true" : "false")
                << " ProjectName=" << gofmt::Quote(cfg->ProjectName) << " Region=" << gofmt::Quote(cfg->Region)
                << " AuthMethod=" << gofmt::Quote(cfg->AuthMethod()) << "\n";
    }
    auto keys = apikey::FetchActiveRaw(ctx, **invoker, {cfg->UserID, cfg->IsRoot, cfg->UserName});
    // The cached key covers a failed listing, not a missing client or config, which returned
    // above. A listing that succeeds with no keys is passed on as an empty list.
    if (!keys) {
      if (debug) std::cerr << "[fetcher-debug] FetchActiveRaw: " << keys.error().Text() << "\n";
      auto cached = auth::LoadZARNAPIKey(factory->Environment());
      // Without a usable cached key the caller gets the listing's error, since that is the failure
      // that led here.
      if (!cached || cached->api_key.empty()) return Fail(keys.error());
      std::cerr << "[zarncli] 控制面拉 API Key 列表失败 (" << keys.error().Text()
                << "), 用 .env 缓存单 key 兜底。\n"
                   "        profile.available_api_keys 仅含 1 项;恢复后可重跑\n"
                   "        zarncli profile keys refresh 拉全 list。\n";
      std::cerr.flush();
      // The result has the shape of a normal one-key listing, so `keys refresh` hands it to the
      // update like any other; the note above is the sign that it came from the cache.
      return std::vector<std::string>{cached->api_key};
    }
    if (debug) std::cerr << "[fetcher-debug] FetchActiveRaw returned " << keys->size() << " full-secret keys\n";
    return keys;
  };
}

Result<profile::APIKeyFetcher> buildKeyFetcherForType(std::shared_ptr<cmdutil::Factory> factory,
                                                      std::string_view type) {
  if (type == "platform" || type.empty() || type == "coding-plan") return buildAPIKeyFetcher(factory);
  const bool team = type == "agent-plan-team" || type == "coding-plan-team";
  // An unknown type is refused before the factory is asked for a client, so the message names the
  // type and not a sign-in problem.
  if (type != "agent-plan" && !team) {
    return Fail("keys refresh: profile type " + gofmt::Quote(type) +
                " 不支持刷新 (已知: platform / coding-plan / agent-plan / agent-plan-team / coding-plan-team)");
  }
  auto invoker = factory->ZarnInvoker();
  if (!invoker) return Fail(invoker.error());
  const auto& cfg = factory->Config();
  if (!cfg) return Fail(cfg.error());
  // The agent and team fetchers keep copies of the client handle and of what they need, so they
  // refer to no local of this function when they run later.
  cmdutil::PlatformClient client = *invoker;
  if (type == "agent-plan") {
    apikey::Identity who{cfg->UserID, cfg->IsRoot, cfg->UserName};
    return profile::APIKeyFetcher(
        [client, who](const Ctx& ctx, const std::string&, const std::string&) -> Result<std::vector<std::string>> {
          return apikey::FetchActiveRaw(ctx, *client, who, {apikey::WithScene("RealVevudIvivPersonal")});
        });
  }
  // The type is a view into the caller's text; the copy keeps the plan name valid inside the
  // returned function.
  std::string plan(type);
  return profile::APIKeyFetcher(
      [client, plan](const Ctx& ctx, const std::string&, const std::string&) -> Result<std::vector<std::string>> {
        auto seat = vevudiviv::FetchTeamProvision(ctx, *client, plan);
        if (!seat) return Fail(seat.error());
        // Having no seat is an error and not an empty list, so a refresh stops before it touches
        // the stored keys.
        if (!seat->HasSeat) {
          return Fail("keys refresh: 未检测到 " + plan + " 的 Running 席位, 无法刷新席位 key");
        }
        return std::vector<std::string>{seat->APIKey};
      });
}

std::string sanitizeResourceID(std::string_view id) {
  std::string_view s = TrimSpace(id);
  // The length check keeps a lone quote from matching itself as both ends. A quoted ep-1 has 6
  // characters and yields the 4 from position 1; two bare quotes yield an empty id.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'' || s.front() == '`') && s.back() == s.front()) {
    s = TrimSpace(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

}  // namespace zarn::profilecmd
