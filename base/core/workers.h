// A fan-out over a fixed number of worker threads: the tasks of a listing
// (one per user, one per month, ...) are taken in turn by at most N threads,
// the caller's among them, instead of each starting a thread of its own. On
// a busy machine a thread's start and end (its stack mapped and unmapped,
// a malloc arena of its own) cost more than a short request; a handful of
// workers pays that once each.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace zarn {

// Calls task(0) .. task(count - 1), each exactly once, with at most
// `workers` calls in flight at once (at least one), and returns when every
// call has returned. Indexes are taken in increasing order; a task writes its
// result into a slot of its own, which the caller reads afterwards without a
// lock (the threads are joined before this returns).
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
  std::vector<std::jthread> helpers;
  helpers.reserve(workers - 1);
  for (size_t w = 1; w < workers; ++w) helpers.emplace_back(work);
  work();
}

}  // namespace zarn
