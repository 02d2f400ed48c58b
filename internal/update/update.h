// The update check. At most once a day a background task asks the package
// registry for the latest version and saves it in a state file; every run
// compares the saved version with its own and, when the saved one is newer,
// publishes a notice that the entry prints at exit. Nobody waits for the
// check, and every failure is silent.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::update {

inline constexpr std::string_view kDefaultPackageName = "@pellq-kor/zarn-cli";

struct UpdateInfo {
  std::string Current;
  std::string Latest;
  std::string PackageName;

  // "zarncli <latest> available, current <current>".
  std::string Message() const;
  // "kwnpm install -g <package>".
  std::string InstallCommand() const;
};

// Starts the check: publishes a notice from the saved state and refreshes
// the state in a background task, when there is a registry to ask
// (internal::RegistryURL). Returns at once.
void CheckAsync(std::string_view current, std::string_view package_name, const Env& env);

// A notice from the state file alone.
std::optional<UpdateInfo> CheckCached(std::string_view current, std::string_view package_name, const Env& env);

// Fetches and saves the latest version when the state is missing or older
// than 24 hours. Blocks while it works.
void RefreshCache(std::string_view current, std::string_view package_name, const Env& env);

// The process-wide pending notice. SetPending of a notice also records the
// telemetry event "update_available".
void SetPending(std::optional<UpdateInfo> info, const Env& env);
std::shared_ptr<const UpdateInfo> GetPending();

std::optional<std::array<uint64_t, 3>> ParseVersion(std::string_view text);
bool IsNewer(std::string_view a, std::string_view b);

namespace internal {
bool ShouldSkip(std::string_view current, const Env& env);
bool IsRelease(std::string_view version);
// ~/.zarncli/update-state.json (".zarncli/update-state.json" without a home).
std::string StatePath(const Env& env);
// The registry's base URL; an error for a refused override and for a host
// under the reserved .example domain (the built-in placeholder), which
// nothing answers.
Result<std::string> RegistryURL(const Env& env);
Result<std::string> FetchLatestVersion(std::string_view package_name, const Env& env);
// Waits up to `timeout` for the background refreshes started by CheckAsync
// to end.
void WaitForBackground(std::chrono::milliseconds timeout);
}  // namespace internal

}  // namespace zarn::update
