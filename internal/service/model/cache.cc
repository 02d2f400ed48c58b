#include "internal/service/model/cache.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "base/core/errno_text.h"
#include "base/files/files.h"
#include "base/files/write_guard.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/jsonx/walk.h"
#include "base/reflect/record_codec.h"
#include "base/reflect/record_text.h"

namespace zarn::model {

namespace files = store::files;

namespace {

const Env& ScopeEnv(const ZarnModelsCacheScope& scope) {
  static const Env kNone;
  return scope.env ? *scope.env : kNone;
}

std::string segmentOrDefault(const std::string& s) { return s.empty() ? std::string("default") : s; }

Error checkSegment(std::string_view what, const std::string& segment) {
  bool bad = segment == "." || segment == ".." || segment.find('/') != std::string::npos ||
             segment.find('\0') != std::string::npos;
  if (!bad) return {};
  return Error::New("zarnmodels cache: invalid " + std::string(what) + " " + gofmt::Quote(segment) +
                    " (a cache folder name may not hold \"/\" or NUL, nor be \".\" or \"..\")");
}

Result<std::string> homeDir(const Env& env) {
  if (env.home.empty()) {
    return Fail(Wrap("zarnmodels cache: resolve home", Error::New("$HOME is not defined")));
  }
  std::string h = env.home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

// Creates the cache folder: ~/.zarncli through the store's private-folder
// helper (0700), the folders below it with mode 0755.
Error makeDir(const std::string& dir, const Env& env) {
  auto home = homeDir(env);
  if (!home) return home.error();
  const std::string base = *home + "/.zarncli";
  if (Error e = files::EnsurePrivateDir(base)) return e;
  std::string at = base;
  std::string_view rest = std::string_view(dir).substr(base.size());
  while (!rest.empty()) {
    if (rest[0] == '/') {
      rest.remove_prefix(1);
      continue;
    }
    size_t slash = rest.find('/');
    at.push_back('/');
    at.append(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return files::PathError("mkdir", at, errno);
  }
  return {};
}

std::string joinPath(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

// The list a cache file holds, handed over item by item: `start` learns
// how many there are, then `sink` takes each. The files are large (several
// MB), so an array is read element by element straight into its records,
// never into a tree; anything else goes through the whole-document reader,
// with the same outcome. On an error `sink` may have taken some items.
template <class T, class Start, class Sink>
Error decodeEach(std::string_view text, Start&& start, Sink&& sink) {
  size_t elements = 0;
  if (Error e = jsonx::Validate(text, &elements)) return e;
  const size_t top = jsonx::SkipSpaceAt(text, 0);
  if (text[top] != '[') {
    std::vector<T> items;
    auto parsed = jsonx::Parse(text);
    if (!parsed) return parsed.error();
    if (auto r = reflect::FromJSON(*parsed, items); !r) return r.error();
    start(items.size());
    for (auto& item : items) sink(std::move(item));
    return {};
  }
  start(elements);
  reflect::recordtext::Reader reader(text);
  Error err;
  T item;
  jsonx::ForEachElement(text, top, [&](size_t at) {
    size_t end = 0;
    if (!err) {
      err = reader.Decode(at, item, &end);
      if (!err) sink(std::move(item));
      item = T{};
    }
    return err ? jsonx::ValueEnd(text, at) : end;
  });
  return err;
}

// Reads a cache file into `start` and `sink` (see decodeEach); false when
// the file is missing or does not decode, which deletes it so the next load
// fetches anew (the sink's items are then to be dropped).
template <class T, class Start, class Sink>
Result<bool> readEach(const Result<std::string>& path, std::string_view prefix, Start&& start, Sink&& sink) {
  if (!path) return Fail(path.error());
  auto text = files::ReadFile(*path);
  if (!text) {
    if (files::IsNotExist(text.error())) return false;
    return Fail(Wrap(std::string(prefix) + ": read " + *path, text.error()));
  }
  if (decodeEach<T>(*text, start, sink)) {
    (void)::unlink(path->c_str());  // a failure leaves it for the next reader
    return false;
  }
  return true;
}

template <class T>
Result<std::vector<T>> readList(const Result<std::string>& path, std::string_view prefix) {
  std::vector<T> items;
  // The records are large: room for all of them at once, not grown by copies.
  auto read = readEach<T>(
      path, prefix, [&](size_t n) { items.reserve(n); }, [&](T&& item) { items.push_back(std::move(item)); });
  if (!read) return Fail(read.error());
  if (!*read) return std::vector<T>{};
  return items;
}

template <class T>
Error writeList(const Result<std::string>& path, const std::vector<T>& items, std::string_view prefix,
                std::string_view file_name, const Env& env) {
  if (!path) return path.error();
  // A dry run stores no cache (it writes nothing under HOME); the run goes
  // on with what it fetched.
  if (files::CheckWriteAllowed(*path)) return {};
  const std::string p(prefix);
  if (Error e = makeDir(files::ParentOf(*path), env)) return Wrap(p + ": mkdir", e);
  std::string data = jsonx::Marshal(reflect::ToJSON(items));
  auto failure = files::ReplaceFile(*path, data, std::string(file_name) + ".tmp.", 0600);
  if (!failure) return {};
  std::string_view step = failure->step;
  if (step == "create") return Wrap(p + ": temp file", files::PathError("open", failure->tmp, failure->errnum));
  if (step == "close") return Wrap(p + ": close temp", files::PathError("close", failure->tmp, failure->errnum));
  if (step == "rename") {
    return Wrap(p + ": rename",
                Error::New("rename " + failure->tmp + " " + *path + ": " + ErrnoText(failure->errnum)));
  }
  return Wrap(p + ": write temp", files::PathError("write", failure->tmp, failure->errnum));
}

}  // namespace

Result<std::string> ZarnModelsCacheScope::Dir() const {
  auto home = homeDir(ScopeEnv(*this));
  if (!home) return Fail(home.error());
  const std::string profile = segmentOrDefault(Profile);
  const std::string region = segmentOrDefault(Region);
  const std::string project = segmentOrDefault(Project);
  if (Error e = checkSegment("profile", profile)) return Fail(e);
  if (Error e = checkSegment("region", region)) return Fail(e);
  if (Error e = checkSegment("project", project)) return Fail(e);
  return *home + "/.zarncli/cache/" + profile + "/" + region + "/" + project;
}

Result<std::string> ZarnModelsCacheScope::Path() const {
  auto dir = Dir();
  if (!dir) return dir;
  return joinPath(*dir, kMetaFileName);
}

Result<std::string> ZarnModelsCacheScope::CatalogPath() const {
  auto dir = Dir();
  if (!dir) return dir;
  return joinPath(*dir, kCatalogFileName);
}

Result<std::vector<apis::model::ZarnModelItem>> ZarnModelsCacheScope::Read() const {
  return readList<apis::model::ZarnModelItem>(Path(), "zarnmodels cache");
}

Result<bool> ZarnModelsCacheScope::ReadEach(const std::function<void(apis::model::ZarnModelItem&&)>& sink) const {
  return readEach<apis::model::ZarnModelItem>(Path(), "zarnmodels cache", [](size_t) {}, sink);
}

Result<std::vector<apis::model::FoundationModelItem>> ZarnModelsCacheScope::ReadCatalog() const {
  return readList<apis::model::FoundationModelItem>(CatalogPath(), "foundation catalog cache");
}

Error ZarnModelsCacheScope::Write(const std::vector<apis::model::ZarnModelItem>& items) const {
  return writeList(Path(), items, "zarnmodels cache", kMetaFileName, ScopeEnv(*this));
}

Error ZarnModelsCacheScope::WriteCatalog(const std::vector<apis::model::FoundationModelItem>& items) const {
  return writeList(CatalogPath(), items, "foundation catalog cache", kCatalogFileName, ScopeEnv(*this));
}

namespace {
// The age of a file from its modification time; nothing when it cannot be
// looked at.
std::optional<std::chrono::nanoseconds> fileAge(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - mtime);
}
}  // namespace

bool ZarnModelsCacheScope::fileFresh(std::string_view name, std::chrono::nanoseconds lifetime) const {
  auto dir = Dir();
  if (!dir) return false;
  auto age = fileAge(joinPath(*dir, name));
  return age && *age < lifetime;
}

bool ZarnModelsCacheScope::stale(std::string_view name) const {
  return !fileFresh(name, modelCacheTTL(ScopeEnv(*this)));
}

bool ZarnModelsCacheScope::tryAcquireRefreshLock() const {
  auto dir = Dir();
  // A dry run starts no refresh, which would write the cache.
  if (!dir || files::CheckWriteAllowed(*dir) || makeDir(*dir, ScopeEnv(*this))) return false;
  const std::string lock = joinPath(*dir, kRefreshLockName);
  if (auto age = fileAge(lock)) {
    if (*age < kRefreshLockMaxAge) return false;
    (void)::unlink(lock.c_str());  // abandoned; the exclusive create below decides who takes it
  }
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void ZarnModelsCacheScope::ReleaseRefreshLock() const {
  auto dir = Dir();
  if (!dir) return;
  (void)::unlink(joinPath(*dir, kRefreshLockName).c_str());  // a missing lock is no failure
}

std::chrono::nanoseconds modelCacheTTL(const Env& env) {
  if (std::string v = env.Get("ZARNCLI_MODEL_CACHE_TTL"); !v.empty()) {
    auto d = gofmt::ParseDuration(v);
    if (d && d->count() > 0) return *d;
  }
  return kDefaultModelCacheTTL;
}

void triggerAsyncRefresh(const std::string& profile, const std::string& region, const std::string& project,
                         const Env& env) {
  ZarnModelsCacheScope scope{profile, region, project, std::make_shared<const Env>(env)};
  if (!scope.tryAcquireRefreshLock()) return;

  const std::string exe = files::ExecutablePath();
  if (exe.empty()) {
    scope.ReleaseRefreshLock();
    return;
  }

  std::vector<std::string> args = {exe,       "models",         "_refresh-cache", "--cache-profile", profile,
                                   "--cache-region", region, "--cache-project", project};
  // The child's environment: the run's, with the scope's parts naming the
  // configuration it must resolve.
  std::map<std::string, std::string, std::less<>> vars = env.vars;
  if (!env.home.empty()) vars["HOME"] = env.home;
  for (const auto& [name, value] : {std::pair{"ZARN_PROFILE", &profile}, {"ZARN_REGION", &region},
                                    {"ZARN_PROJECT_NAME", &project}}) {
    if (!value->empty()) vars[name] = *value;
  }
  std::vector<std::string> child_env;
  for (const auto& [name, value] : vars) child_env.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : child_env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) scope.ReleaseRefreshLock();
  // The child runs on alone; nobody reads its exit status.
}

}  // namespace zarn::model
