/*
 * Writes timestamped log lines through four prefixed writers, one each for plain, debug, warning
 * and error output. DefaultLogger decides whether a message goes out and to which LineLogger;
 * LineLogger builds the line and writes it under its own lock. Lines go to standard error until
 * SetIoWriter replaces the writer for the four together.
 */
#include "sdk/halvex/logger.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace halvex {
namespace {

// One prefix, one writer, whole lines.
class LineLogger {
 public:
  explicit LineLogger(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetWriter(nethttp::WriterPtr w) {
    std::lock_guard lk(mu_);
    writer_ = std::move(w);
  }

  void Println(const LogValues& values) {
    std::string msg;
    for (size_t i = 0; i < values.size(); i++) {
      if (i) msg += ' ';
      msg += values[i];
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
    // The line is built before the lock is taken. The lock then covers the whole Write, so
    // SetWriter cannot swap the writer in the middle of a line.
    std::string line = prefix_ + stamp + msg + "\n";
    std::lock_guard lk(mu_);
    // A log line that cannot be written has nowhere else to go.
    (void)writer_->Write(line);
  }

 private:
  std::string prefix_;
  std::mutex mu_;
  nethttp::WriterPtr writer_ = std::make_shared<nethttp::FdWriter>(STDERR_FILENO);
};

class DefaultLogger : public Logger {
 public:
  DefaultLogger()
      : logger_(""), debug_logger_("DEBUG: "), warn_logger_("WARN: "), error_logger_("ERROR: "),
        debug_(std::make_shared<bool>(false)), level_(std::make_shared<LogLevelType>(LogLevelDebugAll)) {}

  void Debug(const LogValues& values) override {
    // The flag is shared, so its owner can switch debugging later without another SetDebug call. A
    // null or false flag turns the message into a warning.
    if (debug_ && *debug_) {
      debug_logger_.Println(values);
    } else {
      Warn({"Debug disabled."});
    }
  }

  void DebugByLevel(LogLevelType level, const LogValues& values) override {
    if (LogLevelMatches(level_, level)) Debug(values);
  }

  void Error(const LogValues& values) override {
    // Joins the values into one bracketed text: a and b are logged as [a b].
    std::string list = "[";
    for (size_t i = 0; i < values.size(); i++) {
      if (i) list += ' ';
      list += values[i];
    }
    error_logger_.Println({list + "]"});
  }

  void Log(const LogValues& values) override { logger_.Println(values); }
  void Warn(const LogValues& values) override { warn_logger_.Println(values); }
  void SetDebug(std::shared_ptr<bool> debug) override { debug_ = std::move(debug); }
  void SetDebugLogLevel(LogLevelRef level) override { level_ = std::move(level); }

  void SetIoWriter(nethttp::WriterPtr writer) override {
    // A null writer is ignored, since Println uses writer_ without checking it.
    if (!writer) return;
    logger_.SetWriter(writer);
    debug_logger_.SetWriter(writer);
    warn_logger_.SetWriter(writer);
    error_logger_.SetWriter(writer);
  }

 private:
  LineLogger logger_, debug_logger_, warn_logger_, error_logger_;
  std::shared_ptr<bool> debug_;
  LogLevelRef level_;
};

}  // namespace

Logger::~Logger() = default;

// A null level counts as 0.
LogLevelType LogLevelValue(const LogLevelRef& l) { return l ? *l : 0; }
// Requires each bit of v to be set: level 5 matches 4 but not 2, and v = 0 matches any level.
bool LogLevelMatches(const LogLevelRef& l, LogLevelType v) { return (LogLevelValue(l) & v) == v; }
// Compares plain numbers, not bits, so level 5 is at least 2 although it does not match it.
bool LogLevelAtLeast(const LogLevelRef& l, LogLevelType v) { return LogLevelValue(l) >= v; }

LoggerPtr NewDefaultLogger() { return std::make_shared<DefaultLogger>(); }

}  // namespace halvex
