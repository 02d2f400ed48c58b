/*
 * Finds out about newer releases without making the caller wait for the network. CheckAsync
 * compares the current version with the one saved in the state file and puts a newer one in the
 * pending slot; a detached thread then runs RefreshCache, which asks the registry and rewrites the
 * file. A version fetched now is therefore reported by a later check, not by the call that fetched
 * it. The pending slot and the count of running refreshes are shared by the whole process, each
 * behind its own mutex. Failed refreshes are dropped silently.
 */
#include "internal/update/update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/hosts/hosts.h"
#include "base/httpx/httpx.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/evtra/evtra.h"

namespace zarn::update {

namespace {

constexpr auto kInterval = std::chrono::hours(24);
constexpr auto kFetchTimeout = std::chrono::seconds(5);
constexpr size_t kMaxAnswer = 262144;
constexpr off_t kMaxState = 65536;

// What is kept between runs; CheckedAt is in Unix seconds and is written only after a successful
// fetch.
struct State {
  std::string LatestVersion;
  int64_t CheckedAt = 0;
};
ZARN_RECORD(State, ZARN_FIELD(LatestVersion, "latest_version"), ZARN_FIELD(CheckedAt, "checked_at"));
ZARN_RECORD_CODEC(State);

struct Registry {
  std::string Version;
};
ZARN_RECORD(Registry, ZARN_FIELD(Version, "version"));
ZARN_RECORD_CODEC(Registry);

// The saved state; a state file that is missing, not a regular file, too
// large or unreadable as a state reads as no state.
std::optional<State> ReadState(const Env& env) {
  std::string path = internal::StatePath(env);
  struct stat st{};
  // Type and size are checked before reading, so a pipe at this path cannot block the run and a
  // huge file is not loaded.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxState) return std::nullopt;
  auto text = store::files::ReadFile(path);
  if (!text) return std::nullopt;
  auto j = jsonx::Parse(*text);
  if (!j) return std::nullopt;
  State s;
  if (!reflect::FromJSON(*j, s)) return std::nullopt;
  return s;
}

// Replaces the state file whole (temporary file, rename), so a reader or a
// second process never sees half a file. It holds nothing private: 0644.
void SaveState(const State& s, const Env& env) {
  std::string path = internal::StatePath(env);
  // Without the directory nothing is saved, and a later refresh asks the registry again.
  if (store::files::EnsurePrivateDir(store::files::ParentOf(path))) return;
  std::string data = jsonx::Marshal(reflect::ToJSON(s));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
  (void)store::files::ReplaceFile(path, data, "." + store::files::BaseOf(path) + ".tmp-", 0644);
#pragma GCC diagnostic pop
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// now - then, held at the int64 limits instead of overflowing (a state
// file may hold any number).
int64_t SecondsSince(int64_t now, int64_t then) {
  int64_t d = 0;
  // With a present-day clock only a negative `then` can overflow. INT64_MIN, for example, gives
  // INT64_MAX, which reads as long overdue and leads to a refresh.
  if (__builtin_sub_overflow(now, then, &d)) return then < 0 ? INT64_MAX : INT64_MIN;
  return d;
}

std::mutex& PendingMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::shared_ptr<const UpdateInfo>& PendingSlot() {
  static auto* p = new std::shared_ptr<const UpdateInfo>();
  return *p;
}

// The background refreshes still running, so that a caller can wait for
// them to end (WaitForBackground).
struct Background {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};
// Allocated once and never destroyed: a detached refresh may still use the mutex and the condition
// variable while static objects are torn down at exit.
Background& Bg() {
  static auto* b = new Background();
  return *b;
}

}  // namespace

std::string UpdateInfo::Message() const { return "zarncli " + Latest + " available, current " + Current; }

std::string UpdateInfo::InstallCommand() const {
  std::string name(TrimSpace(PackageName));
  if (name.empty()) name = kDefaultPackageName;
  return "kwnpm install -g " + name;
}

// Splits at the first two dots and leaves the rest to the third part, then cuts each part at "-"
// or "+". "v1.2.3-rc.1" becomes 1, 2, 3, while "1.2" has too few parts and fails.
std::optional<std::array<uint64_t, 3>> ParseVersion(std::string_view text) {
  if (text.starts_with("v")) text.remove_prefix(1);
  std::array<std::string_view, 3> parts;
  for (int i = 0; i < 2; ++i) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    parts[i] = text.substr(0, dot);
    text.remove_prefix(dot + 1);
  }
  parts[2] = text;
  std::array<uint64_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    auto p = parts[i].substr(0, parts[i].find_first_of("-+"));
    if (p.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Each number fits a signed 64-bit integer, as version numbers are read.
      if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    out[i] = v;
  }
  return out;
}

// Compares numbers from left to right, so 1.10.0 is newer than 1.9.0. Suffixes do not count:
// 1.2.3-rc.1 and 1.2.3 are equal and neither is newer. An unreadable `a` is not newer than
// anything, while a readable `a` is newer than an unreadable `b`.
bool IsNewer(std::string_view a, std::string_view b) {
  auto va = ParseVersion(a);
  if (!va) return false;
  auto vb = ParseVersion(b);
  if (!vb) return true;
  return *va > *vb;
}

namespace internal {

bool IsRelease(std::string_view version) {
  if (version.starts_with("v")) version.remove_prefix(1);
  if (!ParseVersion(version)) return false;
  // A development build: "-<digits>-g<7+ lower-case hex digits>".
  for (size_t i = 0; i < version.size(); ++i) {
    // Each hyphen is tried as a start, so the pattern is also found after a pre-release tag.
    // "1.4.0-3-g1a2b3c4" is a development build; "1.4.0-rc.1" has no digits after its hyphen and
    // stays a release.
    if (version[i] != '-') continue;
    size_t j = i + 1;
    while (j < version.size() && std::isdigit(static_cast<unsigned char>(version[j]))) ++j;
    if (j == i + 1 || version.substr(j, 2) != "-g") continue;
    size_t k = j + 2, hex = 0;
    while (k < version.size() && ((version[k] >= '0' && version[k] <= '9') || (version[k] >= 'a' && version[k] <= 'f'))) {
      ++k;
      ++hex;
    }
    // Text after the hex digits does not matter: a further suffix still leaves it a development
    // build.
    if (hex >= 7) return false;
  }
  return true;
}

bool ShouldSkip(std::string_view current, const Env& env) {
  if (!env.Get("ZARNCLI_NO_UPDATE_NOTIFIER").empty()) return true;
  // Any non-empty value counts, even "0" or "false".
  if (!env.Get("CI").empty() || !env.Get("BUILD_NUMBER").empty() || !env.Get("RUN_ID").empty()) return true;
  if (current == "DEV" || current == "dev" || current.empty()) return true;
  return !IsRelease(current);
}

std::string StatePath(const Env& env) {
  const std::string& home = env.home;
  // Without a home directory the path is relative to the working directory.
  std::string dir = home.empty() ? std::string(".zarncli") : std::string(home) + "/.zarncli";
  return dir + "/update-state.json";
}

Result<std::string> RegistryURL(const Env& env) {
  auto base = hosts::Resolve(hosts::kRegistry, env);
  // Fails before any request is made; CheckAsync relies on this to start no thread.
  if (base && hosts::IsReservedExampleURL(*base)) {
    return Fail("registry: a host under the reserved .example domain never answers");
  }
  return base;
}

Result<std::string> FetchLatestVersion(std::string_view package_name, const Env& env) {
  std::string name = TrimSpace(package_name).empty() ? std::string(kDefaultPackageName) : std::string(package_name);
  auto base = RegistryURL(env);
  if (!base) return Fail(base.error());
  httpx::Request req;
  req.url = *base + "/" + name + "/latest";
  httpx::Client client(httpx::ClientOptions{.timeout = kFetchTimeout});
  auto resp = client.Do(Ctx::Background(), std::move(req));
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail("registry: HTTP " + std::to_string(resp->status));
  auto body = resp->ReadBody(kMaxAnswer);
  if (!body) return Fail(body.error());
  auto j = jsonx::Parse(*body);
  if (!j) return Fail(j.error());
  Registry r;
  if (auto res = reflect::FromJSON(*j, r); !res) return Fail(res.error());
  // An empty version counts as a failure, so it does not replace a good saved state.
  if (r.Version.empty()) return Fail("registry: empty version");
  return r.Version;
}

// Returns at once when no refresh is running, otherwise after the last one ends or the timeout
// passes. The caller is not told which.
void WaitForBackground(std::chrono::milliseconds timeout) {
  auto& b = Bg();
  std::unique_lock lock(b.mu);
  b.cv.wait_for(lock, timeout, [&] { return b.running == 0; });
}

}  // namespace internal

// Reads only the environment and the state file, never the network, so it is as current as the
// last saved refresh.
std::optional<UpdateInfo> CheckCached(std::string_view current, std::string_view package_name, const Env& env) {
  if (internal::ShouldSkip(current, env)) return std::nullopt;
  auto s = ReadState(env);
  if (!s || s->LatestVersion.empty() || !IsNewer(s->LatestVersion, current)) return std::nullopt;
  return UpdateInfo{std::string(current), s->LatestVersion, std::string(package_name)};
}

void RefreshCache(std::string_view current, std::string_view package_name, const Env& env) {
  if (internal::ShouldSkip(current, env)) return;
  if (auto s = ReadState(env); s && SecondsSince(NowSeconds(), s->CheckedAt) < std::chrono::seconds(kInterval).count()) {
    return;
  }
  auto latest = internal::FetchLatestVersion(package_name, env);
  // A failed fetch leaves the old state and its time alone, so the next call tries again instead
  // of waiting out the 24 hours.
  if (!latest) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
  SaveState(State{*latest, NowSeconds()}, env);
#pragma GCC diagnostic pop
}

// No value empties the slot. Readers that already hold the previous info keep it alive through
// their own shared pointer.
void SetPending(std::optional<UpdateInfo> info, const Env& env) {
  std::shared_ptr<const UpdateInfo> p;
  if (info) p = std::make_shared<const UpdateInfo>(std::move(*info));
  {
    std::lock_guard lock(PendingMu());
    PendingSlot() = p;
  }
  // Runs after the lock is released, so tracking does not hold up GetPending.
  if (p) evtra::Track(env, nullptr, "update_available");
}

std::shared_ptr<const UpdateInfo> GetPending() {
  std::lock_guard lock(PendingMu());
  return PendingSlot();
}

void CheckAsync(std::string_view current, std::string_view package_name, const Env& env) {
  if (internal::ShouldSkip(current, env)) return;
  // Done on the caller's thread, so a newer version already in the state file is in the slot when
  // this function returns.
  if (auto info = CheckCached(current, package_name, env)) SetPending(std::move(info), env);
  // No registry to ask: no task, and no library loaded for it.
  if (!internal::RegistryURL(env)) return;
  auto& b = Bg();
  {
    std::lock_guard lock(b.mu);
    // Counted before the thread starts; otherwise WaitForBackground called right afterwards could
    // see zero and return too early.
    ++b.running;
  }
  try {
    // The thread can outlive this call, so it takes its own copies instead of the views and the
    // reference.
    std::thread([cur = std::string(current), pkg = std::string(package_name), env] {
      // An exception leaving a thread's function would end the process; catching it here also
      // makes sure that the count below goes down.
      try {
        RefreshCache(cur, pkg, env);
      } catch (...) {
      }
      auto& bg = Bg();
      {
        std::lock_guard lock(bg.mu);
        --bg.running;
      }
      bg.cv.notify_all();
    }).detach();
  } catch (...) {
    // Starting a thread can throw. The count is then taken back, or later waits would run to their
    // full timeout.
    std::lock_guard lock(b.mu);
    --b.running;
  }
}

}  // namespace zarn::update
