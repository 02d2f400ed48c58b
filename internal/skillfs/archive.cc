#include "internal/skillfs/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <unordered_set>
#include <vector>

#include "base/compress/compress.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/tar/tar.h"

namespace zarn::skillfs {
namespace {

namespace files = store::files;

// Prefixes of the folders an extraction makes: the unpacking folder in the
// temporary folder, and the stage beside the target. The pid of the run
// that made one follows, so a later run can tell an abandoned one.
constexpr std::string_view kUnpackPrefix = "zarncli-skills-x-";
constexpr std::string_view kStagePrefix = ".zarncli-skills-new-";

// Room per entry for its header, padding and pax or long-name records; the
// inflated stream may exceed the content limit by this much per entry.
constexpr uint64_t kEntryOverhead = 4096;

// Removes a folder tree on every way out.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A new folder "<prefix><pid>-…" of this run in `parent`, once what killed
// runs left there under the same prefix is removed.
Result<std::string> MakeRunDir(const std::string& parent, std::string_view prefix) {
  RemoveAbandoned(parent, prefix);
  std::string tmpl = parent + "/" + std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(files::PathError("mkdirtemp", tmpl, errno));
  return tmpl;
}

// The stage of new trees beside those they replace in `dir` (made with its
// parents).
Result<std::string> MakeStage(const std::string& dir) {
  if (Error err = files::MakeDirs(dir, 0755)) return Fail(err);
  return MakeRunDir(dir, kStagePrefix);
}

Error WriteAll(int fd, std::span<const char> data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return files::PathError("write", path, errno);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

// Creates the folders of `rel` (a clean relative path) below `base`, mode
// 0755, refusing to pass through anything that is not a real folder.
// `made` holds the folders (relative to `base`) already made or found to be
// real folders in this extraction; each is looked at once, not once per
// file below it. Nothing but this extraction writes below `base`, and none
// of its entries can turn a folder into something else.
Error MakeDirsBelow(const std::string& base, std::string_view rel, std::unordered_set<std::string>& made) {
  if (rel.empty() || made.contains(std::string(rel))) return {};
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string sub(rel.substr(0, slash));
    pos = slash + 1;
    if (made.contains(sub)) continue;
    std::string at = base + "/" + sub;
    if (::mkdir(at.c_str(), 0755) != 0) {
      if (errno != EEXIST) return files::PathError("mkdir", at, errno);
      struct stat st;
      if (::lstat(at.c_str(), &st) != 0) return files::PathError("mkdir", at, errno);
      if (!S_ISDIR(st.st_mode)) return files::PathError("mkdir", at, ENOTDIR);
    }
    made.insert(std::move(sub));
  }
  return {};
}

// Writes what `read` hands out to the file at `path` (created or truncated,
// mode 0644, never through a link). Not flushed here: the whole tree is
// made durable at once before it is swapped in (SyncTree).
template <class ReadFn>
Error WriteNewFile(const std::string& path, ReadFn&& read) {
  files::Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (out.fd < 0) return files::PathError("open", path, errno);
  char buf[65536];
  for (;;) {
    auto n = read(std::span<char>(buf, sizeof buf));
    if (!n) return n.error();
    if (*n == 0) break;
    if (Error err = WriteAll(out.fd, std::span<const char>(buf, *n), path)) return err;
  }
  int rc = ::close(out.fd);
  out.fd = -1;
  if (rc != 0) return files::PathError("close", path, errno);
  return {};
}

Result<size_t> ReadFd(int fd, std::span<char> buf, const std::string& path) {
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(files::PathError("read", path, errno));
  }
}

bool LIsDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SyncDir(const std::string& dir) {
  files::Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) (void)::fsync(d.fd);  // best effort: the swap itself has happened
}

// Puts `fresh` in the place of `target` in one step: an exchange when the
// target exists, a plain rename when it does not. `fresh` then holds the old
// tree (or nothing).
Error SwapIn(const std::string& fresh, const std::string& target, const std::string& stage) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};
    int e = errno;
    if (e == ENOENT) {
      // No target yet. RENAME_NOREPLACE keeps a tree that appeared meanwhile.
      if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS) return files::PathError("rename", target, errno);
      if (::rename(fresh.c_str(), target.c_str()) == 0) return {};
      return files::PathError("rename", target, errno);
    }
    if (e != EINVAL && e != ENOSYS) return files::PathError("rename", target, e);
    // A file system without exchange: two renames, the old tree set aside
    // in the stage folder first.
    std::string old = stage + "/old";
    if (::rename(target.c_str(), old.c_str()) != 0 && errno != ENOENT) return files::PathError("rename", target, errno);
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
      int e2 = errno;
      (void)::rename(old.c_str(), target.c_str());  // put the old tree back
      return files::PathError("rename", target, e2);
    }
    return {};
  }
  return files::PathError("rename", target, EEXIST);
}

// A folder at `path`: made (0755) when missing, kept when it is a real
// folder, refused when something else (a link included) is there.
Error MakeRealDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  if (errno != EEXIST) return files::PathError("mkdir", path, errno);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return files::PathError("mkdir", path, errno);
  if (!S_ISDIR(st.st_mode)) return files::PathError("mkdir", path, S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
  return {};
}

// Copies an unpacked tree into a new folder of the stage: nothing there is
// replaced, so each file is written in place, left for the one sync of the
// whole tree before the swap.
Error CopyTreeInto(const std::string& src, const std::string& dst) {
  if (Error err = MakeRealDir(dst)) return err;
  auto names = files::ReadDirNames(src);
  if (!names) return names.error();
  for (const auto& name : *names) {
    std::string from = src + "/" + name, to = dst + "/" + name;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return files::PathError("lstat", from, errno);
    if (S_ISDIR(st.st_mode)) {
      if (Error err = CopyTreeInto(from, to)) return err;
      continue;
    }
    // Opened without blocking and copied only when it is a regular file (a
    // FIFO in the package never stalls the run).
    files::Fd in{::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) return files::PathError("open", from, errno);
    if (::fstat(in.fd, &st) != 0) return files::PathError("stat", from, errno);
    if (!S_ISREG(st.st_mode)) return Error::New("open " + from + ": not a regular file");
    if (Error err = WriteNewFile(to, [&](std::span<char> b) { return ReadFd(in.fd, b, from); })) return err;
  }
  return {};
}

// Makes everything written below `dir` durable: one sync of its file
// system, instead of a flush per file.
Error SyncTree(const std::string& dir) {
  files::Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) return files::PathError("open", dir, errno);
  if (::syncfs(d.fd) != 0) return files::PathError("sync", dir, errno);
  return {};
}

}  // namespace

std::optional<TreeFailure> InstallTrees(const std::string& src, const std::vector<std::string>& names,
                                        const std::string& dst) {
  auto failed = [](const std::string& name, Error err) { return TreeFailure{name, std::move(err)}; };
  if (names.empty()) return std::nullopt;
  auto stage = MakeStage(dst);
  if (!stage) return failed(names.front(), stage.error());
  RemoveOnExit stage_guard{*stage};
  for (const std::string& name : names) {
    // Nothing goes through a link, nor in the place of a file of the user's.
    const std::string target = dst + "/" + name;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return failed(name, files::PathError("mkdir", target, S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
    }
    if (Error err = CopyTreeInto(src + "/" + name, *stage + "/" + name)) return failed(name, err);
  }
  // Every file reaches the disk before any folder takes an old one's
  // place: one sync for them all, not one per file.
  if (Error err = SyncTree(*stage)) return failed(names.front(), err);
  for (const std::string& name : names) {
    if (Error err = SwapIn(*stage + "/" + name, dst + "/" + name, *stage)) return failed(name, err);
    // The old tree (and what a swap without exchange set aside) goes now,
    // so the next swap finds the stage clear.
    std::error_code ec;
    std::filesystem::remove_all(*stage + "/" + name, ec);
    std::filesystem::remove_all(*stage + "/old", ec);
  }
  SyncDir(dst);
  return std::nullopt;
}

Limits LimitsFromEnv(const Env& env) {
  auto from = [&env](const char* name, uint64_t fallback) -> uint64_t {
    const std::string v = env.Get(name);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return fallback;
    auto n = ParseInt64(v);
    return (n && *n > 0) ? static_cast<uint64_t>(*n) : fallback;
  };
  Limits defaults;
  return {.max_bytes = from("ZARNCLI_SKILLS_MAX_BYTES", defaults.max_bytes),
          .max_entries = from("ZARNCLI_SKILLS_MAX_ENTRIES", defaults.max_entries)};
}

uint64_t MaxInflated(const Limits& limits) {
  constexpr uint64_t kMax = UINT64_MAX;
  uint64_t room = limits.max_entries > kMax / kEntryOverhead ? kMax : limits.max_entries * kEntryOverhead;
  return limits.max_bytes > kMax - room ? kMax : limits.max_bytes + room;
}

std::string TempRoot(const Env& env) {
  std::string t = env.Get("TMPDIR");
  return t.empty() ? std::string("/tmp") : t;
}

void RemoveAbandoned(const std::string& dir, std::string_view prefix) {
  auto names = files::ReadDirNames(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.starts_with(prefix)) continue;
    auto pid = files::OwnerPidOf(name, prefix);
    if (!pid || !files::ProcessGone(*pid)) continue;
    // Only our own leftovers: a shared temporary folder holds other users'.
    std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

Error SafeExtractTarGz(const std::string& archive, const std::string& folder, const Limits& limits) {
  files::Fd in{::open(archive.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return files::PathError("open", archive, errno);
  int fd = in.fd;
  compress::GzipReader gz([&](std::span<char> b) { return ReadFd(fd, b, archive); }, MaxInflated(limits));
  tar::Reader tr([&](std::span<char> b) { return gz.Read(b); });
  const std::string dir = files::CleanPath(folder);
  uint64_t entries = 0, bytes = 0;
  std::unordered_set<std::string> made;
  for (;;) {
    auto next = tr.Next();
    if (!next) return next.error();
    if (!*next) return {};
    const tar::Header& h = **next;
    // A NUL would end the name at the system call: the file would land
    // under another name than the one checked below.
    if (h.name.find('\0') != std::string::npos) return Error::New("不安全路径(含 NUL): " + gofmt::Quote(h.name));
    if (h.linkname.find('\0') != std::string::npos) {
      return Error::New("不安全链接目标(含 NUL): " + gofmt::Quote(h.name) + " -> " + gofmt::Quote(h.linkname));
    }
    if (!h.name.empty() && h.name[0] == '/') return Error::New("不安全路径(绝对): " + h.name);
    std::string clean = files::CleanPath(h.name);
    if (clean == ".." || clean.rfind("../", 0) == 0) return Error::New("不安全路径(穿越): " + h.name);
    if (h.typeflag != tar::kTypeReg && h.typeflag != tar::kTypeDir) {
      return Error::New("不安全条目类型 " + gofmt::Quote(std::string(1, h.typeflag)) + ": " + h.name);
    }
    std::string path = files::CleanPath(dir + "/" + h.name);
    if (path != dir && path.rfind(dir + "/", 0) != 0) return Error::New("不安全路径(逃出目标目录): " + h.name);
    std::string rel = path == dir ? std::string() : path.substr(dir.size() + 1);
    // Counted from the header, before anything of the entry is written.
    if (++entries > limits.max_entries) {
      return Error::New("skills archive exceeds " + std::to_string(limits.max_entries) + " entries at " +
                        gofmt::Quote(h.name));
    }
    const uint64_t size = static_cast<uint64_t>(h.size);
    if (size > limits.max_bytes - bytes) {
      return Error::New("skills archive exceeds " + std::to_string(limits.max_bytes) + " bytes at " +
                        gofmt::Quote(h.name) + ", which declares " + std::to_string(size) + " bytes");
    }
    bytes += size;
    if (h.typeflag == tar::kTypeDir) {
      if (Error err = MakeDirsBelow(dir, rel, made)) return err;
      continue;
    }
    if (rel.empty()) return files::PathError("open", path, EISDIR);
    auto slash = rel.rfind('/');
    if (slash != std::string::npos) {
      if (Error err = MakeDirsBelow(dir, std::string_view(rel).substr(0, slash), made)) return err;
    }
    if (Error err = WriteNewFile(path, [&](std::span<char> b) { return tr.Read(b); })) return err;
  }
}

bool IsSkillsDir(const std::string& folder) {
  auto names = files::ReadDirNames(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    std::string sub = folder + "/" + name;
    struct stat st;
    if (::stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (::lstat((sub + "/SKILL.md").c_str(), &st) == 0) return true;
  }
  return false;
}

std::string FindSkillsDir(const std::string& folder) {
  std::string top = folder + "/skills";
  if (IsSkillsDir(top)) return top;
  auto names = files::ReadDirNames(folder);
  if (!names) return "";
  for (const auto& name : *names) {
    std::string sub = folder + "/" + name;
    if (!LIsDir(sub)) continue;
    if (IsSkillsDir(sub + "/skills")) return sub + "/skills";
  }
  return "";
}

Error ExtractSkillsTo(const std::string& archive, const std::string& target, const Limits& limits,
                      const std::string& temp_root) {
  auto tmp = MakeRunDir(temp_root, kUnpackPrefix);
  if (!tmp) return tmp.error();
  RemoveOnExit tmp_guard{*tmp};
  if (Error err = SafeExtractTarGz(archive, *tmp, limits)) return err;
  std::string found = FindSkillsDir(*tmp);
  if (found.empty()) return Error::New("archive 内找不到有效 skills/(无 */SKILL.md)");

  const std::string parent = files::ParentOf(target);
  auto stage = MakeStage(parent);
  if (!stage) return stage.error();
  RemoveOnExit stage_guard{*stage};
  const std::string fresh = *stage + "/" + files::BaseOf(target);
  if (::rename(found.c_str(), fresh.c_str()) != 0) {
    if (errno != EXDEV) return files::PathError("rename", found, errno);
    if (Error err = CopyTreeInto(found, fresh)) return err;
  }
  // The whole new tree reaches the disk before it takes the old one's
  // place, so a crash leaves one tree or the other, never a half.
  if (Error err = SyncTree(*stage)) return err;
  if (Error err = SwapIn(fresh, target, *stage)) return err;
  SyncDir(parent);
  return {};
}

}  // namespace zarn::skillfs
