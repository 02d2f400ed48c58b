#include "internal/tui/spinner.h"

#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "internal/tui/style.h"
#include "internal/tui/tty.h"

namespace zarn::tui {

namespace {
constexpr std::array<std::string_view, 10> kFrames{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kFrameTime = std::chrono::milliseconds(90);

void WriteErr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

Error Spin(std::string_view title, const std::function<Error()>& fn) {
  if (!IsInteractive()) {
    WriteErr(Step(title) + "\n");
    return fn();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::string t(title);
  std::thread spinner([&] {
    std::unique_lock lock(mu);
    for (size_t i = 0;; i = (i + 1) % kFrames.size()) {
      WriteErr("\r" + StepStyle().Render(kFrames[i]) + " " + t);
      if (cv.wait_for(lock, kFrameTime, [&] { return stop; })) return;
    }
  });
  Error err = fn();
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  spinner.join();
  WriteErr("\r\x1b[K");
  return err;
}

}  // namespace zarn::tui
