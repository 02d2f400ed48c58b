/*
 * Go starts a thread per task under the mutex; Wait takes the whole list, joins it, then reads the
 * error those tasks stored.
 */
#include "sdk/service/zarnruntime/pkg/errgroup/errgroup.h"

namespace halvex::zarnruntime::errgroup {

void Group::Go(std::function<zarn::Error()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.emplace_back([this, task = std::move(task)] {
    zarn::Error err = task();
    if (!err) return;
    std::call_once(err_once_, [&] {
      {
        std::lock_guard<std::mutex> lock(mu_);
        err_ = err;
      }
      if (cancel_) cancel_();
    });
  });
}

zarn::Error Group::Wait() {
  std::vector<std::jthread> running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Joining under mu_ would deadlock: a failing task locks it to store its error.
    running.swap(tasks_);
  }
  running.clear();  // joins
  if (cancel_) cancel_();
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

}  // namespace halvex::zarnruntime::errgroup
