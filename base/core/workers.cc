#include "base/core/workers.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zarn::internal {
namespace {

// One helper thread: it runs the job it is handed, then waits, parked, for
// the next one.
struct Helper {
  std::condition_variable cv;
  std::function<void()> job;  // guarded by the pool's mutex
};

// Helpers parked beyond this many end instead: a run that once needed a
// very wide fan-out does not keep all of it.
constexpr size_t kMaxParked = 128;

struct Pool {
  std::mutex mu;
  std::vector<Helper*> parked;

  void Loop(Helper* self) {
    std::unique_lock lock(mu);
    for (;;) {
      std::function<void()> job = std::move(self->job);
      self->job = nullptr;
      lock.unlock();
      job();
      job = nullptr;  // its captures go before the helper is handed out again
      lock.lock();
      if (parked.size() >= kMaxParked) break;
      parked.push_back(self);
      self->cv.wait(lock, [&] { return self->job != nullptr; });
    }
    lock.unlock();
    delete self;
  }
};

// glibc gives every thread that allocates while the others hold theirs a
// malloc arena of its own, up to eight per core, each a fresh 64 MiB mapping
// whose pages fault in one by one. A fan-out's threads mostly wait for the
// network, so a few arenas serve a hundred of them; the bound is set once,
// before the first helper starts.
// An arena's heap is made usable a step at a time, one mprotect each, a
// step the size of the allocation plus the top pad (128 KiB by default).
// A fan-out of a hundred exchanges, each with transfer buffers of a few
// hundred KiB, took some 480 of them, and each holds the process's address
// space locked while every other thread's page fault waits; steps of
// kTopPad take a sixth of that. The pad is address space only: no page of
// it is touched before it is allocated. (Setting it also keeps glibc's
// mmap threshold at its 128 KiB start instead of following the largest
// block freed; a fan-out's exchanges made no more mappings for that.)
constexpr int kTopPad = 4 << 20;

void BoundMallocArenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  const unsigned cores = std::thread::hardware_concurrency();
  mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(cores, 2u, 8u)));
  mallopt(M_TOP_PAD, kTopPad);
#endif
}

// A helper's stack. Its jobs are requests (signing, the HTTP exchange, the
// answer decoded into records and, under --debug, traced), which took under
// 48 KiB of it however deep the answer's JSON nested: every walk over an
// answer on that road (parsing, decoding, masking and writing the trace,
// destroying the tree) keeps its place on the heap, not on the stack. A
// helper with this stack started two to three times sooner than one with
// the default 8 MiB: helpers' stacks lie that far apart, so the top pages
// each one touches first need page tables of their own, and every first
// touch of a page costs tens of microseconds here.
constexpr size_t kHelperStack = size_t{256} << 10;

void StartHelper(Pool& pool, Helper* h) {
  struct Start {
    Pool* pool;
    Helper* helper;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<size_t>(kHelperStack, PTHREAD_STACK_MIN));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  auto* start = new Start{&pool, h};
  const int err = pthread_create(
      &id, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Start> s(static_cast<Start*>(arg));
        s->pool->Loop(s->helper);
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete start;
    delete h;
    // As std::thread reports a thread it cannot start.
    throw std::system_error(err, std::generic_category(), "cannot start a helper thread");
  }
}

// Never destroyed: parked helpers wait on it until the process ends.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

void RunOnHelper(std::function<void()> job) {
  Pool& pool = ThePool();
  std::unique_lock lock(pool.mu);
  if (!pool.parked.empty()) {
    Helper* h = pool.parked.back();
    pool.parked.pop_back();
    h->job = std::move(job);
    lock.unlock();
    h->cv.notify_one();
    return;
  }
  static std::once_flag arenas_bounded;
  std::call_once(arenas_bounded, BoundMallocArenas);
  auto* h = new Helper;
  h->job = std::move(job);
  lock.unlock();
  StartHelper(pool, h);
}

}  // namespace zarn::internal
