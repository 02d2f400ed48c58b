// Per-resource API keys of the access-key road: a short-lived key per
// endpoint, bot or preset endpoint, issued by the control plane's GetApiKey,
// kept in memory and renewed before it expires.
//
// A key with 1800 s or more left is used as it is. Below that a renewal is
// tried and its failure tolerated (the old key still has at least 600 s);
// below 600 s, or with no key yet, the renewal must succeed. One renewal
// runs at a time per cache; a task that needs a key urgently waits for a
// running renewal and re-checks, so one call serves them all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/core/clock.h"
#include "base/core/ctx.h"
#include "sdk/service/zarn/service_zarn.h"
#include "sdk/service/zarnruntime/client.h"

namespace halvex::zarnruntime {

inline constexpr std::chrono::seconds kAdvisoryRefreshTimeout{1800};
inline constexpr std::chrono::seconds kMandatoryRefreshTimeout{600};
inline constexpr int32_t kResourceKeyLifetimeSeconds = 604800;  // 7 days

// One issued key and its expiry in Unix seconds.
struct IssuedKey {
  std::string api_key;
  int64_t expired_time = 0;
};

// Asks the control plane for a key; its errors come back unchanged.
using ApiKeyIssuer = std::function<zarn::Result<IssuedKey>(const zarn::Ctx&, zarnsvc::GetApiKeyInput&)>;

// The issuer over a control-plane client's GetApiKey.
ApiKeyIssuer GetApiKeyIssuer(std::shared_ptr<const zarnsvc::ZARN> service);

class ResourceKeyCache final : public ResourceKeySource {
 public:
  explicit ResourceKeyCache(ApiKeyIssuer issuer, std::shared_ptr<const zarn::Clock> clock = nullptr);

  zarn::Result<std::string> ResourceKey(const zarn::Ctx& ctx, std::string_view resource_type,
                                        std::string_view resource_id, std::string_view project_name) override;
  zarn::Result<std::string> GetEndpointStsToken(const zarn::Ctx& ctx, std::string_view endpoint_id) {
    return ResourceKey(ctx, "endpoint", endpoint_id, "");
  }

 private:
  // Whether the key under `cache_key` is missing or has less than
  // `threshold` left.
  bool NeedRefresh(const std::string& cache_key, std::chrono::seconds threshold) const;
  zarn::Error Refresh(const zarn::Ctx& ctx, std::string_view resource_type, std::string_view resource_id,
                      std::string_view project_name, const std::string& cache_key);
  zarn::Error ProtectedRefresh(const zarn::Ctx& ctx, std::string_view resource_type, std::string_view resource_id,
                               std::string_view project_name, const std::string& cache_key, bool mandatory);

  ApiKeyIssuer issuer_;
  std::shared_ptr<const zarn::Clock> clock_;
  std::timed_mutex refresh_mu_;  // held by the one renewal under way
  mutable std::shared_mutex keys_mu_;
  std::map<std::string, IssuedKey> keys_;
};

}  // namespace halvex::zarnruntime
