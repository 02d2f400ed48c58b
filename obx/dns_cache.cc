/*
 * Turns host names into address lists and keeps them for a fixed time, with a background thread
 * that looks them up again. A map holds the current entry of each host, and a heap ordered by
 * expiry tells which to drop first; a replaced entry leaves its old heap item behind, so the two
 * may differ in size. One shared lock guards both, taken exclusively by the methods that change
 * them. The resolver asks the cache first and stores only successful lookups.
 */
#include "obx/dns_cache.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>

namespace zarn::obx {

Result<std::vector<std::string>> LookupIP(const Ctx&, const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may return each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return Fail("lookup " + host + ": " + gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (p->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (p->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    // Keeps the system's order of addresses, which a sort would lose.
    if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
  }
  freeaddrinfo(res);
  // Reached when the lookup succeeded but returned no IPv4 or IPv6 address.
  if (out.empty()) return Fail("lookup " + host + ": no such host");
  return out;
}

namespace {
// Earlier expiry first: std heap functions build a max-heap, so compare the
// other way round.
bool Later(const std::pair<DnsCache::Clock::time_point, std::string>& a,
           const std::pair<DnsCache::Clock::time_point, std::string>& b) {
  return a.first > b.first;
}
}  // namespace

DnsCache::DnsCache(std::chrono::nanoseconds expiration, std::function<Clock::time_point()> now)
    : expiration_(expiration), now_(std::move(now)) {
  clean_time_ = Now() + std::chrono::duration_cast<Clock::duration>(expiration_);
}

// The caller must hold the exclusive lock and the heap must not be empty.
void DnsCache::PopEarliest() {
  std::pop_heap(heap_.begin(), heap_.end(), Later);
  auto [at, host] = std::move(heap_.back());
  heap_.pop_back();
  // Only an entry that was not replaced since goes with its heap item.
  auto it = data_.find(host);
  // With a 60-second lifetime, a host put at 0 and again at 10 has heap items for 60 and 70.
  // Popping 60 finds an entry expiring at 70 and leaves it.
  if (it != data_.end() && it->second.expireAt == at) data_.erase(it);
}

void DnsCache::Put(const std::string& host, const std::vector<std::string>& ips) {
  std::unique_lock lock(lock_);
  auto at = Now() + std::chrono::duration_cast<Clock::duration>(expiration_);
  // Replacing the item also clears keepAlive, so a fresh answer expires normally again.
  data_[host] = Item{host, ips, at, false};
  heap_.emplace_back(at, host);
  std::push_heap(heap_.begin(), heap_.end(), Later);
  // The limit counts outdated heap items too, so this pop may free no map entry. One pop suffices,
  // as each Put adds one item.
  if (heap_.size() > kMaxItems) PopEarliest();
  if (Now() > clean_time_) CleanCache();
}

// Runs under Put's exclusive lock, so a sweep stops after five items and leaves the rest for later
// ones.
void DnsCache::CleanCache() {
  auto now = Now();
  clean_time_ = now + std::chrono::duration_cast<Clock::duration>(expiration_);
  for (int i = 0; i < 5 && !heap_.empty(); ++i) {
    // An item expiring exactly now stays, in line with Get, which still serves it.
    if (!(heap_.front().first < now)) break;
    PopEarliest();
  }
}

// An expired entry counts as a miss but is not erased, since readers hold only the shared lock.
std::optional<std::vector<std::string>> DnsCache::Get(const std::string& host) const {
  std::shared_lock lock(lock_);
  auto it = data_.find(host);
  if (it == data_.end()) return std::nullopt;
  if (!it->second.keepAlive && it->second.expireAt < Now()) return std::nullopt;
  return it->second.ips;
}

void DnsCache::Remove(const std::string& host, const std::string& ip) {
  std::unique_lock lock(lock_);
  auto it = data_.find(host);
  if (it == data_.end()) return;
  auto& ips = it->second.ips;
  ips.erase(std::remove(ips.begin(), ips.end(), ip), ips.end());
  // Dropping the emptied entry makes the next Get miss and so leads to a new lookup, instead of a
  // hit without addresses. Its heap item stays and is discarded when popped.
  if (ips.empty()) data_.erase(it);
}

void DnsCache::SetKeepAlive(const std::string& host) {
  std::unique_lock lock(lock_);
  auto it = data_.find(host);
  if (it != data_.end()) it->second.keepAlive = true;
}

// Returns copies, expired hosts included, so Refresh can call Put while walking the list without
// holding the lock.
std::vector<std::string> DnsCache::Keys() const {
  std::shared_lock lock(lock_);
  std::vector<std::string> out;
  for (const auto& [k, v] : data_) out.push_back(k);
  return out;
}

size_t DnsCache::HeapSize() const {
  std::shared_lock lock(lock_);
  return heap_.size();
}

Resolver::Resolver(std::chrono::nanoseconds expiration, LookupFunc lookup)
    : cache_(expiration), lookup_(lookup ? std::move(lookup) : LookupFunc(LookupIP)) {
  // Started in the body, once the cache and the lookup function that Refresh uses are set.
  refresher_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (true) {
      // The predicate is constantly false, so the wait ends only on timeout or a stop request, and
      // spurious wake-ups do not start a round early.
      std::unique_lock lock(m);
      // The period counts from the end of the previous round.
      if (cv.wait_for(lock, stop, kRefreshPeriod, [] { return false; }), stop.stop_requested()) return;
      lock.unlock();
      Refresh();
    }
  });
}

Result<std::vector<std::string>> Resolver::GetIpList(const Ctx& ctx, const std::string& host) {
  if (auto hit = cache_.Get(host)) return *hit;
  return GetIpListWithoutCache(ctx, host);
}

// A failed lookup returns before Put, so addresses already cached for the host are left untouched.
Result<std::vector<std::string>> Resolver::GetIpListWithoutCache(const Ctx& ctx, const std::string& host) {
  auto ips = lookup_(ctx, host);
  if (!ips) return ips;
  cache_.Put(host, *ips);
  return ips;
}

void Resolver::Refresh() {
  auto ctx = Ctx::Background();
  for (const auto& host : cache_.Keys()) {
    // This lookup bypasses the cache, as a hit would otherwise just return the old addresses.
    if (!GetIpListWithoutCache(ctx, host)) SetHostNoExpires(host);
  }
}

// The stop request wakes the waiting thread at once, but a round already under way is finished
// before the join returns. Repeated calls do nothing more.
void Resolver::Close() {
  std::call_once(once_, [this] {
    refresher_.request_stop();
    if (refresher_.joinable()) refresher_.join();
  });
}

}  // namespace zarn::obx
