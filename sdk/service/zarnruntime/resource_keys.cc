/*
 * Hands out a cached key per resource type and id, asking the issuer for a new one when the
 * remaining lifetime runs low. ResourceKey first lets Refresh decide whether a call is due, then
 * reads the map, so a tolerated failure still yields the old key. refresh_mu_ is held through the
 * issuer call, while keys_mu_ guards just the map and is held briefly.
 */
#include "sdk/service/zarnruntime/resource_keys.h"

namespace halvex::zarnruntime {

ApiKeyIssuer GetApiKeyIssuer(std::shared_ptr<const zarnsvc::ZARN> service) {
  return [service](const zarn::Ctx& ctx, zarnsvc::GetApiKeyInput& input) -> zarn::Result<IssuedKey> {
    auto outcome = service->GetApiKeyWithContext(ctx, &input);
    if (outcome.Error) return zarn::Fail(outcome.Error);
    // Both pointers are checked here because the return below dereferences them.
    if (!outcome.Output || !outcome.Output->ApiKey || !outcome.Output->ExpiredTime) {
      return zarn::Fail("GetApiKey answered without ApiKey or ExpiredTime");
    }
    return IssuedKey{*outcome.Output->ApiKey, static_cast<int64_t>(*outcome.Output->ExpiredTime)};
  };
}

ResourceKeyCache::ResourceKeyCache(ApiKeyIssuer issuer, std::shared_ptr<const zarn::Clock> clock)
    : issuer_(std::move(issuer)), clock_(std::move(clock)) {}

zarn::Result<std::string> ResourceKeyCache::ResourceKey(const zarn::Ctx& ctx, std::string_view resource_type,
                                                        std::string_view resource_id,
                                                        std::string_view project_name) {
  const std::string cache_key = std::string(resource_type) + "#" + std::string(resource_id);
  if (zarn::Error err = Refresh(ctx, resource_type, resource_id, project_name, cache_key)) return zarn::Fail(err);
  // The key is copied out before the lock is released, as a renewal may overwrite the entry.
  std::shared_lock lock(keys_mu_);
  auto it = keys_.find(cache_key);
  if (it == keys_.end()) return zarn::Fail("no key is stored for " + cache_key);
  return it->second.api_key;
}

bool ResourceKeyCache::NeedRefresh(const std::string& cache_key, std::chrono::seconds threshold) const {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(zarn::ClockOr(clock_).Now().time_since_epoch()).count();
  std::shared_lock lock(keys_mu_);
  auto it = keys_.find(cache_key);
  // The comparison is strict: with a threshold of 1800, 1800 s left is not due and 1799 s is. An
  // expired key gives zero or a negative remainder and is due.
  return it == keys_.end() || it->second.expired_time - now < threshold.count();
}

zarn::Error ResourceKeyCache::Refresh(const zarn::Ctx& ctx, std::string_view resource_type,
                                      std::string_view resource_id, std::string_view project_name,
                                      const std::string& cache_key) {
  if (!NeedRefresh(cache_key, kAdvisoryRefreshTimeout)) return {};
  std::unique_lock lock(refresh_mu_, std::try_to_lock);
  if (lock.owns_lock()) {
    // Another task may have stored a new key between the first check and taking the lock.
    if (!NeedRefresh(cache_key, kAdvisoryRefreshTimeout)) return {};
    return ProtectedRefresh(ctx, resource_type, resource_id, project_name, cache_key,
                            NeedRefresh(cache_key, kMandatoryRefreshTimeout));
  }
  // Another task is renewing: a key with 600 s or more left serves meanwhile.
  if (!NeedRefresh(cache_key, kMandatoryRefreshTimeout)) return {};
  // Waiting in 50 ms slices lets an ended context stop the wait.
  while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
    if (ctx.Done()) return ctx.Err();
  }
  if (!NeedRefresh(cache_key, kMandatoryRefreshTimeout)) return {};
  return ProtectedRefresh(ctx, resource_type, resource_id, project_name, cache_key, true);
}

zarn::Error ResourceKeyCache::ProtectedRefresh(const zarn::Ctx& ctx, std::string_view resource_type,
                                               std::string_view resource_id, std::string_view project_name,
                                               const std::string& cache_key, bool mandatory) {
  zarnsvc::GetApiKeyInput input;
  input.DurationSeconds = kResourceKeyLifetimeSeconds;
  input.ResourceType = std::string(resource_type);
  input.ResourceIds = std::vector<std::string>{std::string(resource_id)};
  if (!project_name.empty()) input.ProjectName = std::string(project_name);
  auto issued = issuer_(ctx, input);
  // An advisory failure is dropped, which leaves the old entry in place for ResourceKey to return.
  if (!issued) return mandatory ? issued.error() : zarn::Error();
  // Locked only after the issuer has answered, so the call does not hold up readers.
  std::unique_lock lock(keys_mu_);
  keys_[cache_key] = std::move(*issued);
  return {};
}

}  // namespace halvex::zarnruntime
