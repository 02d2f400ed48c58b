/*
 * Holds callers back until a set time, then lets them through by their position in a shared set.
 * Wait enters an id into waiters_, alternates Allow with a sleep of AllowedDuration until it
 * passes or the context ends, and takes the id out either way. Allow queries the set while holding
 * the breaker's own mutex, so QuerySet must not call back into the breaker.
 */
#include "sdk/service/zarnruntime/breaker.h"

#include <cmath>

namespace halvex::zarnruntime {

size_t QuerySet::Query(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = index_.find(id);
  return it == index_.end() ? 0 : it->second;
}

void QuerySet::Add(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index_.contains(id)) return;
  index_[id] = items_.size();
  items_.push_back(id);
}

void QuerySet::Remove(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return;
  const size_t pos = it->second;
  const uint64_t last = items_.back();
  items_[pos] = last;
  index_[last] = pos;
  items_.pop_back();
  // Erased last, because when id is itself the newest, the assignment to index_[last] above has
  // just written its entry again.
  index_.erase(id);
}

Breaker::Breaker(std::shared_ptr<const zarn::Clock> clock, Sleeper sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](const zarn::Ctx& ctx, std::chrono::nanoseconds d) { return ctx.SleepFor(d); };
  allow_time_ = zarn::ClockOr(clock_).Now();
}

bool Breaker::Allow(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  const double t = std::chrono::duration<double>(zarn::ClockOr(clock_).Now() - allow_time_).count();
  // Exactly zero is refused too, although 2^0 would admit position 0, so passing needs the clock
  // to be beyond allow_time_.
  if (t <= 0) return false;
  if (t > static_cast<double>(kBreakerRamp.count())) return true;
  return static_cast<double>(waiters_.Query(id)) < std::exp2(t);
}

std::chrono::nanoseconds Breaker::AllowedDuration() {
  std::lock_guard<std::mutex> lock(mu_);
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(allow_time_ - zarn::ClockOr(clock_).Now());
  return std::max<std::chrono::nanoseconds>(d, std::chrono::seconds(1));
}

zarn::Error Breaker::Wait(const zarn::Ctx& ctx) {
  const uint64_t id = next_id_++;
  waiters_.Add(id);
  zarn::Error err;
  while (!Allow(id)) {
    if (!sleep_(ctx, AllowedDuration())) {
      err = ctx.Err();
      break;
    }
  }
  waiters_.Remove(id);
  return err;
}

void Breaker::Reset(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  allow_time_ = zarn::AddSaturated(zarn::ClockOr(clock_).Now(), d);
}

void Breaker::ResetSeconds(int64_t secs) {
  // Compared while still in seconds, since converting a larger count would overflow the nanosecond
  // value.
  Reset(secs < zarn::kMostDurationSeconds ? std::chrono::nanoseconds(std::chrono::seconds(secs)) : std::chrono::nanoseconds::max());
}

std::shared_ptr<Breaker> ModelBreakerProvider::GetOrCreateBreaker(const std::string& model) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& b = breakers_[model];
  if (!b) b = std::make_shared<Breaker>(clock_, sleep_);
  return b;
}

}  // namespace halvex::zarnruntime
