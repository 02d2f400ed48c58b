// The client's own name cache: addresses of each host (both families), kept
// for a lifetime, bounded, refreshed by a background task every 30 s. An
// address that refuses a connection is dropped; a host whose refresh fails
// keeps its last addresses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"

namespace zarn::obx {

// A host's addresses in text form (dotted IPv4, standard IPv6).
using LookupFunc = std::function<Result<std::vector<std::string>>(const Ctx&, const std::string& host)>;

// The system resolver's answer for both families, in its order.
Result<std::vector<std::string>> LookupIP(const Ctx& ctx, const std::string& host);

class DnsCache {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr size_t kMaxItems = 100;

  explicit DnsCache(std::chrono::nanoseconds expiration, std::function<Clock::time_point()> now = {});

  void Put(const std::string& host, const std::vector<std::string>& ips);
  // A miss when absent, or expired and not kept alive.
  std::optional<std::vector<std::string>> Get(const std::string& host) const;
  void Remove(const std::string& host, const std::string& ip);
  void SetKeepAlive(const std::string& host);
  std::vector<std::string> Keys() const;
  size_t HeapSize() const;

 private:
  struct Item {
    std::string host;
    std::vector<std::string> ips;
    Clock::time_point expireAt;
    bool keepAlive = false;
  };
  void PopEarliest();
  void CleanCache();
  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }

  mutable std::shared_mutex lock_;
  // A min-heap by expiry of (expiry, host) pairs, one per insertion.
  std::vector<std::pair<Clock::time_point, std::string>> heap_;
  std::map<std::string, Item> data_;
  Clock::time_point clean_time_;
  std::chrono::nanoseconds expiration_;
  std::function<Clock::time_point()> now_;
};

class Resolver {
 public:
  static constexpr std::chrono::seconds kRefreshPeriod{30};

  Resolver(std::chrono::nanoseconds expiration, LookupFunc lookup);
  ~Resolver() { Close(); }

  Result<std::vector<std::string>> GetIpList(const Ctx& ctx, const std::string& host);
  Result<std::vector<std::string>> GetIpListWithoutCache(const Ctx& ctx, const std::string& host);
  void SetHostNoExpires(const std::string& host) { cache_.SetKeepAlive(host); }
  void Remove(const std::string& host, const std::string& ip) { cache_.Remove(host, ip); }
  // One refresh round over every cached host (the background task runs it
  // every 30 s).
  void Refresh();
  // Stops the refresh task; later calls do nothing.
  void Close();
  DnsCache& cache() { return cache_; }

 private:
  DnsCache cache_;
  LookupFunc lookup_;
  std::once_flag once_;
  std::jthread refresher_;
};

}  // namespace zarn::obx
