// A fan-out over a fixed number of worker threads: the tasks of a listing
// (one per user, one per month, ...) are taken in turn by at most N threads,
// the caller's among them, instead of each starting a thread of its own. On
// a busy machine a thread's start and end (its stack mapped and unmapped,
// a malloc arena of its own) cost more than a short request; a handful of
// workers pays that once each.
//
// The helper threads are kept, parked, once their fan-out is done, and the
// next fan-out of the run takes them again: a thread that ends makes the
// kernel drop its stack pages (madvise, munmap), which interrupts every other
// core running the process to flush its address translations, and a fan-out
// of a hundred requests would pay that a hundred times. Before the first
// helper starts, the process's malloc arenas are bounded (see workers.cc).
// A process that forks without exec must not fan out in the child: the
// parked helpers stay behind in the parent.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <latch>

namespace zarn {

namespace internal {

// Runs `job` on a parked helper thread, starting a new one when none is
// idle (never waiting for one to come free, so a job may start jobs of its
// own). The helper parks again once the job has returned. A helper's stack
// is 256 KiB, so that it starts sooner: a job must not recurse by the size
// of what it reads (an answer's JSON may nest 10,000 levels).
void RunOnHelper(std::function<void()> job);

}  // namespace internal

// Calls task(0) .. task(count - 1), each exactly once, with at most
// `workers` calls in flight at once (at least one), and returns when every
// call has returned. Indexes are taken in increasing order; a task writes its
// result into a slot of its own, which the caller reads afterwards without a
// lock (every helper has counted itself out before this returns). Calls
// not made on the caller's thread run on helpers, with their small stack.
template <class Task>
void ForEachInTurn(size_t count, size_t workers, Task&& task) {
  if (count == 0) return;
  workers = std::clamp<size_t>(workers, 1, count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      task(i);
    }
  };
  std::latch helpers_done(static_cast<std::ptrdiff_t>(workers - 1));
  for (size_t w = 1; w < workers; ++w) {
    internal::RunOnHelper([&] {
      work();
      helpers_done.count_down();
    });
  }
  work();
  helpers_done.wait();
}

}  // namespace zarn
