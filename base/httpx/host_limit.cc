/*
 * Counts the open exchanges of each host in a state guarded by one mutex. A request takes a slot
 * before the inner transport is called, and the lock is not held during that call. The slot then
 * passes to the returned body, whose destruction gives it back and wakes the waiters; a failed
 * call gives it back at once.
 */
#include "base/httpx/host_limit.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "base/core/strings.h"

namespace zarn::httpx {

namespace {

// How often a waiting request looks at its Ctx.
constexpr auto kCtxSlice = std::chrono::milliseconds(50);

}  // namespace

struct HostLimitTransport::State {
  std::mutex mu;
  std::condition_variable cv;
  size_t max = 0;
  std::map<std::string, size_t> open;  // by "scheme://host:port"

  // An entry that falls to zero is removed, so the map does not keep every host ever contacted.
  // The function takes the mutex itself, so callers must not hold it.
  void Release(const std::string& key) {
    {
      std::lock_guard lock(mu);
      auto it = open.find(key);
      if (it != open.end() && --it->second == 0) open.erase(it);
    }
    // Waiters for all hosts share this condition variable; waking just one could pick a request
    // for another host and leave the freed slot unused.
    cv.notify_all();
  }
};

namespace {

// The answer's body; closing it gives the host's slot back.
class SlotReader final : public Reader {
 public:
  SlotReader(std::unique_ptr<Reader> inner, std::shared_ptr<HostLimitTransport::State> state, std::string key)
      : inner_(std::move(inner)), state_(std::move(state)), key_(std::move(key)) {}
  ~SlotReader() override {
    // The inner body goes first, so the exchange is closed before another request can take its
    // slot.
    inner_.reset();
    state_->Release(key_);
  }
  Result<size_t> Read(std::span<char> buf) override { return inner_->Read(buf); }
  Drainer* AsDrainer() override { return inner_->AsDrainer(); }

 private:
  std::unique_ptr<Reader> inner_;
  std::shared_ptr<HostLimitTransport::State> state_;
  std::string key_;
};

// The scheme, host and port a request goes to; "" when the URL does not
// parse (the inner transport then reports it).
std::string HostKey(std::string_view raw) {
  auto u = url::ParseURL(raw);
  if (!u) return "";
  std::string port = u->Port();
  if (port.empty()) port = LowerASCII(u->Scheme) == "https" ? "443" : "80";
  return LowerASCII(u->Scheme) + "://" + LowerASCII(u->Hostname()) + ":" + port;
}

}  // namespace

HostLimitTransport::HostLimitTransport(std::shared_ptr<Transport> inner, size_t max_per_host)
    : inner_(std::move(inner)), state_(std::make_shared<State>()) {
  state_->max = max_per_host;
}

void HostLimitTransport::SetMaxPerHost(size_t n) {
  {
    std::lock_guard lock(state_->mu);
    state_->max = n;
  }
  state_->cv.notify_all();
}

size_t HostLimitTransport::MaxPerHost() const {
  std::lock_guard lock(state_->mu);
  return state_->max;
}

Result<Response> HostLimitTransport::RoundTrip(const Ctx& ctx, const Request& req) {
  const std::string key = HostKey(req.url);
  if (key.empty()) return inner_->RoundTrip(ctx, req);
  {
    std::unique_lock lock(state_->mu);
    // The slot is tested before the Ctx, so a request that finds room goes on to the inner
    // transport even if its Ctx has ended. The bound is read again on each turn, which lets a
    // change reach requests already waiting.
    while (state_->max != 0 && state_->open[key] >= state_->max) {
      if (ctx.Done()) {
        if (state_->open[key] == 0) state_->open.erase(key);
        TransportError te{req.method, RedactURL(req.url), IsError(ctx.Err(), ErrDeadlineExceeded()),
                          IsError(ctx.Err(), ErrCanceled())};
        std::string text = MethodWord(req.method) + " \"" + te.url + "\": " + ctx.Err().Text();
        return Fail(Error::WithPayload(std::move(text), std::move(te), ctx.Err()));
      }
      // The end of a Ctx does not signal the condition variable, hence the timed wait.
      state_->cv.wait_for(lock, kCtxSlice);
    }
    // Counted even when there is no bound, so that a bound set later takes the exchanges already
    // open into account.
    ++state_->open[key];
  }
  auto resp = inner_->RoundTrip(ctx, req);
  if (!resp) {
    state_->Release(key);
    return resp;
  }
  // The body shares ownership of the state, so it can still release its slot after the transport
  // is gone.
  resp->body = std::make_unique<SlotReader>(std::move(resp->body), state_, key);
  return resp;
}

}  // namespace zarn::httpx
