// SDK logging: the log-level bit set that gates every SDK message and the
// logger interface with its default, which writes dated lines. All lines go
// to standard error: standard output carries only the tool's results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/internal/nethttp/io.h"

namespace halvex {

using LogLevelType = uint32_t;

inline constexpr LogLevelType LogLevelOff = 0x0;
inline constexpr LogLevelType LogLevelDebug = 0x10000;
inline constexpr LogLevelType LogLevelDebugRequest = 0x10001;
inline constexpr LogLevelType LogLevelDebugRequestBody = 0x10003;
inline constexpr LogLevelType LogLevelDebugResponseSummary = 0x10005;
inline constexpr LogLevelType LogLevelDebugEndpoint = 0x10009;
inline constexpr LogLevelType LogLevelDebugConfig = 0x10011;
inline constexpr LogLevelType LogLevelDebugRetry = 0x10041;
inline constexpr LogLevelType LogLevelDebugResponseDump = 0x10081;
inline constexpr LogLevelType LogLevelDebugResponseBody = 0x10181;
inline constexpr LogLevelType LogLevelDebugRequestError = 0x10400;
inline constexpr LogLevelType LogLevelDebugInput = 0x11000;
inline constexpr LogLevelType LogLevelDebugOutput = 0x12000;
inline constexpr LogLevelType LogLevelDebugAll = 0x13FFF;

// An optional level shared by reference; unset counts as 0.
using LogLevelRef = std::shared_ptr<LogLevelType>;
LogLevelType LogLevelValue(const LogLevelRef& l);
// Every bit of `v` is set in the level.
bool LogLevelMatches(const LogLevelRef& l, LogLevelType v);
// The level is numerically at least `v`.
bool LogLevelAtLeast(const LogLevelRef& l, LogLevelType v);

// The values of one log call, each already in its text form.
using LogValues = std::vector<std::string>;

class Logger {
 public:
  virtual ~Logger();
  virtual void Debug(const LogValues& values) = 0;
  virtual void DebugByLevel(LogLevelType level, const LogValues& values) = 0;
  virtual void Error(const LogValues& values) = 0;
  virtual void Log(const LogValues& values) = 0;
  virtual void SetDebug(std::shared_ptr<bool> debug) = 0;
  virtual void SetDebugLogLevel(LogLevelRef level) = 0;
  virtual void SetIoWriter(nethttp::WriterPtr writer) = 0;
  virtual void Warn(const LogValues& values) = 0;
};

using LoggerPtr = std::shared_ptr<Logger>;

// Lines of "PREFIX2006/01/02 15:04:05 message" in local time. Debug lines
// are printed only while the debug switch is on; otherwise a call to Debug
// prints the warning "Debug disabled.".
LoggerPtr NewDefaultLogger();

}  // namespace halvex
