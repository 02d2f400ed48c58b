#include "internal/tui/spinner.h"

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

using Writer = std::function<void(const std::string&)>;

void WriteStderr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

Error SpinWith(bool terminal, const Writer& write, std::string_view title, const std::function<Error()>& fn) {
  if (!terminal) {
    write(Step(title) + "\n");
    return fn();
  }
  std::string t(title);
  {
    // The frames turn until the task is asked to stop; leaving this block
    // (also by an exception out of fn) asks it and waits for it.
    std::jthread spinner([&write, &t](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      for (size_t i = 0;; i = (i + 1) % kFrames.size()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
        write("\r" + StepStyle().Render(kFrames[i]) + " " + t);
#pragma GCC diagnostic pop
        if (cv.wait_for(lock, stop, kFrameTime, [] { return false; }) || stop.stop_requested()) return;
      }
    });
    Error err = fn();
    spinner.request_stop();
    spinner.join();
    write("\r\x1b[K");
    return err;
  }
}

}  // namespace

Error Spin(std::string_view title, const std::function<Error()>& fn) {
  return SpinWith(IsInteractive(), WriteStderr, title, fn);
}

Error Spin(const IOStreams& io, std::string_view title, const std::function<Error()>& fn) {
  std::mutex mu;  // the spinner task and the caller's last write share the stream
  Writer write = [&io, &mu](const std::string& s) {
    std::lock_guard lock(mu);
    io.ErrOut() << s;
    io.ErrOut().flush();
  };
  return SpinWith(io.IsInteractive(), write, title, fn);
}

}  // namespace zarn::tui
