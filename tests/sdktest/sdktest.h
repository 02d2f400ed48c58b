// Test doubles shared by the SDK's tests: a body stream that can neither
// seek nor tell its length, and a logger that records what it is given.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/halvex/logger.h"
#include "sdk/internal/nethttp/io.h"

namespace halvex::sdktest {

class StreamReader : public nethttp::Reader {
 public:
  explicit StreamReader(std::string data) : data_(std::move(data)) {}
  zarn::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Records the first value of every line by kind, and the references that
// a configuration hands over.
class RecordingLogger : public Logger {
 public:
  void Debug(const LogValues& v) override { Add(debug, v); }
  void DebugByLevel(LogLevelType l, const LogValues& v) override {
    if (LogLevelMatches(level ? level : std::make_shared<LogLevelType>(LogLevelDebugAll), l)) Debug(v);
  }
  void Error(const LogValues& v) override { Add(errors, v); }
  void Log(const LogValues& v) override { Add(logs, v); }
  void Warn(const LogValues& v) override { Add(warnings, v); }
  void SetDebug(std::shared_ptr<bool> d) override { debug_switch = std::move(d); }
  void SetDebugLogLevel(LogLevelRef l) override { level = std::move(l); }
  void SetIoWriter(nethttp::WriterPtr w) override { writer = std::move(w); }

  std::vector<std::string> debug, errors, logs, warnings;
  std::shared_ptr<bool> debug_switch;
  LogLevelRef level;
  nethttp::WriterPtr writer;

 private:
  void Add(std::vector<std::string>& to, const LogValues& v) {
    std::lock_guard lk(mu_);
    to.push_back(v.empty() ? "" : v[0]);
  }
  std::mutex mu_;
};

}  // namespace halvex::sdktest
