// A group of tasks that keeps the first error: each task runs on its own
// thread; the first failure is recorded once and calls the cancel function
// (typically a derived Ctx's), and Wait joins every task, calls cancel again
// and returns that first error.
//
//   auto [ctx, cancel] = parent.WithCancel();
//   errgroup::Group g(cancel);
//   for (auto& f : files) g.Go([&, f] { return Upload(ctx, f); });
//   zarn::Error err = g.Wait();
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/error.h"

namespace halvex::zarnruntime::errgroup {

class Group {
 public:
  explicit Group(std::function<void()> cancel = nullptr) : cancel_(std::move(cancel)) {}
  ~Group() { (void)Wait(); }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void Go(std::function<zarn::Error()> task);
  // Waits for every task started so far; the first task error, if any.
  zarn::Error Wait();

 private:
  std::function<void()> cancel_;
  std::once_flag err_once_;
  std::mutex mu_;
  zarn::Error err_;
  std::vector<std::jthread> tasks_;
};

}  // namespace halvex::zarnruntime::errgroup
