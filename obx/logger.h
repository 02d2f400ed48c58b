// Where the object-storage client writes its logs. Every line goes to
// standard error: standard output carries the command's result only.
#pragma once

#include <iostream>
#include <mutex>
#include <ostream>
#include <string_view>

namespace zarn::obx {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(std::string_view line) = 0;
  virtual void Error(std::string_view line) = 0;
  // Logs only; never ends the program.
  virtual void Fatal(std::string_view line) = 0;
  virtual void Info(std::string_view line) = 0;
  virtual void Warn(std::string_view line) = 0;
};

// Writes each line whole, with a line feed, to one stream (standard error
// unless another is given). Every level looks the same.
class StdLogger final : public Logger {
 public:
  explicit StdLogger(std::ostream* out = &std::cerr) : out_(out) {}
  void Debug(std::string_view line) override { Write(line); }
  void Error(std::string_view line) override { Write(line); }
  void Fatal(std::string_view line) override { Write(line); }
  void Info(std::string_view line) override { Write(line); }
  void Warn(std::string_view line) override { Write(line); }

 private:
  void Write(std::string_view line) {
    std::lock_guard lock(mu_);
    *out_ << line << '\n';
    out_->flush();
  }
  std::mutex mu_;
  std::ostream* out_;
};

}  // namespace zarn::obx
