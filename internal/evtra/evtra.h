// Usage telemetry: each event becomes one POST to the collector, sent by a
// background task of its own that gives up after 5 seconds. Nothing here ever
// changes a command's result or output; every failure is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/core/config.h"

namespace zarn::cmdtree {
class Command;
}

namespace zarn::evtra {

// Optional properties of one event; empty fields are left out.
struct EventProps {
  std::string CommandPath;
  std::string CommandKind;
  int64_t DurationMs = 0;   // written when > 0
  int ExitCode = 0;         // written when != 0
  std::string ErrorType;
  std::string FailReason;   // cut to its first 80 bytes
  std::string Action;
  std::string LoginMethod;
  bool DryRun = false;      // written as "true" when set
  std::map<std::string, std::string> Extra;  // entries with an empty key or value are skipped
};

// Records one event. `env` is the run's environment (its switches, the
// collector override and proxies); `config` (may be null) is the run's
// configuration; `props` may be null. Never blocks on the network and never
// fails. Without a collector that can answer (CollectorURL) it starts
// nothing.
void Track(const Env& env, const core::CliConfig* config, std::string_view event, const EventProps* props = nullptr);

// Waits until every send started so far has ended or `timeout` passed.
void Flush(std::chrono::milliseconds timeout);

// The run's configuration when called, or null.
using ConfigGetter = std::function<const core::CliConfig*()>;

// Replaces the command's run function by one that reports "command_success"
// or "command_fail". Null or run-less commands are left alone. (The entry
// walks whole trees with its own WrapTree over this.)
cmdtree::Command* Wrap(cmdtree::Command* cmd, std::string_view kind, ConfigGetter getter, Env env);
// The names below the root, root-most first, joined by spaces ("" for the
// root and for null).
std::string CommandPath(const cmdtree::Command* cmd);

// The device id: 19 decimal digits derived from the machine id.
const std::string& DID();

namespace internal {
inline constexpr int64_t kAppID = 940776;
inline constexpr std::string_view kSDKVersion = "5.3.10";
inline constexpr std::string_view kSDKLib = "cpp";
inline constexpr std::string_view kEventName = "zarncli_evt";

std::string DeviceIDFrom(std::string_view machine_id);
// /etc/machine-id, else /var/lib/dbus/machine-id, else the host name, else "unknown".
std::string MachineID();
const std::string& RunID();
std::string SessionID(int64_t unix_ms);
// "macOS" on Darwin, else the kernel's own name ("Linux").
std::string OSName();
std::string KernelRelease();
// Whether the environment switches telemetry off (CI, post-install opt-out).
bool Disabled(const Env& env);
// The parameter map of one event, in the caller's task.
std::map<std::string, std::string> BuildParams(const core::CliConfig* config, std::string_view event,
                                               const EventProps* props);
// The request body for one event at `now`.
std::string BuildBody(const std::map<std::string, std::string>& params, std::chrono::system_clock::time_point now);
// The collector URL: ZARNCLI_EVTRA_URL when not blank, else the default;
// an error for a refused override and for a host under the reserved
// .example domain (the default's placeholder), where no event can arrive.
Result<std::string> CollectorURL(const Env& env);
}  // namespace internal

}  // namespace zarn::evtra
