/*
 * Path handling, bounded reads, atomic replacement, locking and removal of small files. Writers
 * first ask CheckWriteAllowed, which compares the path with the folders of the live
 * HomeWriteGuards; replacements then go through ReplaceFileWith, which fills a temporary file
 * beside the target and renames it into place. The owner's pid in the temporary's name lets a
 * later run tell leftovers from files still being written. Reads share ReadFileWith, whose stamp
 * StillSame can later compare with the file on disk. The guards' folders and the advisory lock are
 * state of the whole process, each behind its own mutex.
 */
#include "base/files/files.h"
#include "base/files/no_follow.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/core/errno_text.h"
#include "base/files/write_guard.h"

namespace zarn::store::files {

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a". A trailing slash counts as a separator, so
// "/a/b/" gives "/a/b".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutablePath() {
  // One readlink into a room that grows: asking the link's size first would
  // cost a second call on every start.
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return {};
    // readlink cuts a long target short without an error, so a completely filled buffer may hold
    // only part of the path; only a shorter answer is accepted.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Works on the text alone and looks at no file. `out` is the result so far and `dotdot` the length
// below which ".." may not cut: the root slash, or the leading ".." elements of a relative path.
// "a/../../b" becomes "a", then "", then ".." (dotdot = 2), then "../b".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out = "/";
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last element with its slash: for "/a/b", w stops at 2 and "/a" is left; for
        // "/a" it stops at the floor of 1, leaving "/".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        // Nothing is left to cancel in a relative path, so the ".." is kept and the floor moves
        // past it. In a rooted path it is dropped: "/../a" is "/a".
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // The separator is written only ahead of an element, so repeated and trailing slashes
      // vanish; the root's own slash already serves the first element.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return Fail(PathError("open", dir, errno));
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  // readdir promises no order; sorting makes the result the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> HomeDir(const Env& env) {
  // An empty or relative home is passed over for the password database.
  if (env.home.starts_with('/')) return env.home;
  uid_t uid = getuid();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit, and its value is only a first suggestion; the loop
  // below doubles the room on ERANGE until it has reached 1 MiB.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      // pw_dir points into `buf`, so the text must be copied before this function returns.
      return std::string(found->pw_dir);
    }
    break;
  }
  return Fail("cannot find the home folder: $HOME is not set and the password database has no entry for uid " +
              std::to_string(uid));
}

// write may take only part of the data, so the rest is offered again. On failure errno is still
// that of the write, which ReplaceFile and WriteMarkerFile read afterwards.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string LinkTargetOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return path;  // dangling: replace the link
  return buf;
}

// A single shared value that PathError attaches as the cause for ENOENT, so that IsNotExist can
// recognise it whatever the message says.
const Error& ErrNotExist() {
  static const Error e = Error::New("file does not exist");
  return e;
}

bool IsNotExist(const Error& err) { return IsError(err, ErrNotExist()); }

const Error& ErrUnusableFile() {
  static const Error e = Error::New("not a regular file of at most 16 MB");
  return e;
}

bool IsUnusableFile(const Error& err) { return IsError(err, ErrUnusableFile()); }

Error PathError(std::string_view op, const std::string& path, int errnum) {
  std::string text = std::string(op) + " " + path + ": " + ErrnoText(errnum);
  if (errnum == ENOENT) return Error::WithCause(std::move(text), ErrNotExist());
  return Error::New(std::move(text));
}

// Opening, rather than only calling stat, also shows whether the file can be read, and fstat then
// judges the very file opened. O_NONBLOCK keeps a FIFO from holding up the open. The size is not
// checked here.
Error CheckRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st;
  const bool ok = fstat(fd, &st) == 0;
  // Saved before close, which may change errno.
  const int err = errno;
  close(fd);
  if (!ok) return PathError("stat", path, err);
  if (!S_ISREG(st.st_mode)) return Error::WithCause("open " + path + ": not a regular file", ErrUnusableFile());
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  std::optional<FileStamp> unused;
  return ReadFile(path, unused);
}

namespace {

long long Nanos(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

FileStamp StampFrom(const struct stat& st) {
  // The leading true says the file was there; a missing one is recorded as a default FileStamp in
  // ReadFileWith.
  return FileStamp{true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                   static_cast<long long>(st.st_size), Nanos(st.st_mtim), Nanos(st.st_ctim)};
}

}  // namespace

// True only when the file surely has not changed since `seen` was taken; each doubtful case
// answers false, so the caller reads again. A file that was missing and still is counts as the
// same.
bool StillSame(const std::string& path, const std::optional<FileStamp>& seen) {
  if (!seen) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT && !seen->exists;
  const FileStamp now = StampFrom(st);
  if (now != *seen) return false;
  timespec clock{};
  if (clock_gettime(CLOCK_REALTIME, &clock) != 0) return false;
  // File times advance in coarse ticks, so a second write soon after the first may leave the same
  // ctime. An equal stamp therefore counts only once the change is a second old: 0.4 s ago is
  // false, 1 s ago is true. A ctime ahead of the clock is false too.
  return Nanos(clock) - now.ctime_ns >= 1'000'000'000LL;
}

namespace {

Result<std::string> ReadFileWith(const std::string& path, std::optional<FileStamp>& stamp, int extra_flags) {
  stamp.reset();
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
  // waiting; fstat then tells what was opened before anything is read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
  if (fd < 0) {
    // A missing file gets a stamp of its own, so its absence can be remembered; after other
    // failures the stamp stays empty.
    if (errno == ENOENT) stamp = FileStamp{};
    return Fail(PathError("open", path, errno));
  }
  // Callers build the error, errno included, before this body runs, so the close cannot disturb
  // it.
  auto fail = [&](Error err) {
    close(fd);
    return Fail(std::move(err));
  };
  auto too_large = [&] { return Error::WithCause("read " + path + ": file too large (over 16 MB)", ErrUnusableFile()); };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(PathError("stat", path, errno));
  // A folder can be opened read-only, so it is turned away here, with the error a read would give.
  if (S_ISDIR(st.st_mode)) return fail(PathError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error::WithCause("open " + path + ": not a regular file", ErrUnusableFile()));
  if (st.st_size > kMaxStoredFileSize) return fail(too_large());
  // Read straight into the string, sized for the file and a byte more (the
  // file may grow while it is read; a file that tells no size, as the
  // kernel's own do, starts at a page), and without zeroing the room first:
  // no copy through a buffer, no second pass over a large file, and no large
  // buffer on the stack, which put this function's own slots on a page of
  // the stack that nothing else reaches, one more page fault in a run.
  constexpr size_t kLimit = static_cast<size_t>(kMaxStoredFileSize);
  std::string out;
  size_t len = 0;
  int read_errno = 0;
  bool at_end = false;
  // A file of 100 bytes gets room for 101: the first read brings 100, the next finds the end, and
  // one round is enough. If the file has grown and fills the room, the next round has 202. The cap
  // is one byte over the limit, so that a file growing past it is noticed.
  for (size_t room = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;;
       room = std::min(room * 2, kLimit + 1)) {
    // The string keeps the `len` bytes of earlier rounds when it grows, and reading goes on behind
    // them. The callback must return the length, so errors and the end of the file leave it
    // through the captured variables.
    out.resize_and_overwrite(room, [&](char* p, size_t) {
      while (len < room) {
        ssize_t n = read(fd, p + len, room - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_errno = errno;
        if (n <= 0) {
          at_end = n == 0;
          break;
        }
        len += static_cast<size_t>(n);
      }
      return len;
    });
    if (read_errno != 0) return fail(PathError("read", path, read_errno));
    if (len > kLimit) return fail(too_large());
    if (at_end) break;
  }
  close(fd);
  // Taken from the fstat made before reading: a write during the read then makes the file differ
  // from its stamp, and StillSame answers false.
  stamp = StampFrom(st);
  return out;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, std::optional<FileStamp>& stamp) {
  return ReadFileWith(path, stamp, 0);
}

Result<std::string> ReadFileNoFollow(const std::string& path) {
  std::optional<FileStamp> unused;
  // With O_NOFOLLOW the open fails if the last part of the path is a symbolic link; links in the
  // folders above are still followed.
  return ReadFileWith(path, unused, O_NOFOLLOW);
}

namespace {

// The process's side of the advisory lock: one descriptor holding the
// flock, and a count of nested holders. Never destroyed, so that a thread
// still holding it at exit meets no destroyed mutex.
struct LockState {
  // Keeps out the other threads of this process, while the flock keeps out other processes. It is
  // recursive so that a holder may lock again, and it guards the two fields below.
  std::recursive_mutex mu;
  int depth = 0;
  int fd = -1;
};

LockState& TheLock() {
  static LockState* state = new LockState;
  return *state;
}

}  // namespace

namespace {

// The folders of the live HomeWriteGuards. Never destroyed, as TheLock.
struct GuardState {
  // Checks share it; only a guard coming or going takes it alone.
  std::shared_mutex mu;
  std::vector<std::string> dirs;
};

GuardState& TheGuards() {
  static GuardState* state = new GuardState;
  return *state;
}

std::string AbsoluteOf(const std::string& path) {
  if (path.starts_with("/")) return CleanPath(path);
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return CleanPath(path);
  return CleanPath(std::string(buf) + "/" + path);
}

bool Covers(const std::string& dir, const std::string& path) {
  // The character after `dir` must be a slash: "/home/u" covers "/home/u/x" but not "/home/user".
  // The root already ends in its slash and so needs its own case. Past the equality test, a path
  // starting with `dir` is longer, so the index is in range.
  return path == dir || (path.starts_with(dir) && (dir == "/" || path[dir.size()] == '/'));
}

}  // namespace

// Stored absolute, so the destructor finds the same text even if the working directory has changed
// since.
HomeWriteGuard::HomeWriteGuard(std::string dir) : dir_(AbsoluteOf(dir)) {
  GuardState& g = TheGuards();
  std::unique_lock lock(g.mu);
  g.dirs.push_back(dir_);
}

HomeWriteGuard::~HomeWriteGuard() {
  GuardState& g = TheGuards();
  std::unique_lock lock(g.mu);
  auto it = std::find(g.dirs.begin(), g.dirs.end(), dir_);
  // Erases one entry only: two guards on the same folder have two, and the second keeps protecting
  // it.
  if (it != g.dirs.end()) g.dirs.erase(it);
}

const Error& ErrDryRunWrite() {
  static const Error e = Error::New("a dry run writes nothing under HOME");
  return e;
}

// An error means refused, an empty Error allowed. With no guard alive it returns before working
// out the absolute path.
Error CheckWriteAllowed(const std::string& path) {
  GuardState& g = TheGuards();
  std::shared_lock lock(g.mu);
  if (g.dirs.empty()) return {};
  const std::string abs = AbsoluteOf(path);
  for (const std::string& dir : g.dirs) {
    if (Covers(dir, abs)) return Wrap("refusing to write " + path, ErrDryRunWrite());
  }
  return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Gives up this object's own hold first, then takes over the other's and leaves that one
    // empty, so each hold is released once.
    Release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void FileLock::Release() {
  if (!held_) return;
  held_ = false;
  LockState& s = TheLock();
  // Only the outermost holder closes the descriptor. The mutex is unlocked last, as it guards
  // depth and fd, and by the thread that locked it, as a recursive mutex demands.
  if (--s.depth == 0) {
    close(s.fd);  // closing the only descriptor drops the flock
    s.fd = -1;
  }
  s.mu.unlock();
}

// Blocks until the lock is free. The mutex stays locked on success until FileLock::Release, so
// each failing path here must unlock it. A nested call only raises the depth and does not open its
// path.
Result<FileLock> LockFile(const std::string& path) {
  // Under a guard that covers the path the lock file is not created: an existing one is locked as
  // usual, and for a missing one the caller gets a FileLock that holds nothing.
  const int create = CheckWriteAllowed(path) ? 0 : O_CREAT;
  LockState& s = TheLock();
  s.mu.lock();
  if (s.depth == 0) {
    int fd = open(path.c_str(), O_RDWR | create | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && create == 0 && errno == ENOENT) {
      s.mu.unlock();
      return FileLock(false);
    }
    if (fd < 0) {
      int e = errno;
      s.mu.unlock();
      return Fail(PathError("open", path, e));
    }
    while (flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      s.mu.unlock();
      return Fail(PathError("lock", path, e));
    }
    s.fd = fd;
  }
  ++s.depth;
  return FileLock(true);
}

Error EnsurePrivateDir(const std::string& dir) { return MakeDirs(dir, 0700); }

Error MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat st;
  // Asked before the write guard, so a folder that already exists is fine in a dry run too. Its
  // mode is left as it is.
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }
  if (Error refused = CheckWriteAllowed(dir)) return refused;
  std::string parent = ParentOf(dir);
  // Makes the missing folders from the top down; the recursion ends at a folder that exists, "."
  // or "/".
  if (parent != dir && parent != "." && parent != "/") {
    if (Error err = MakeDirs(parent, mode)) return err;
  }
  // EEXIST is no failure: another process may have made the folder since the stat, or `dir` ended
  // in a slash and the call for its parent made it.
  if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return PathError("mkdir", dir, errno);
  return {};
}

// Writes in place, so a reader may see the file empty or half written, unlike with ReplaceFile.
Error WriteMarkerFile(const std::string& path, std::string_view data) {
  if (Error refused = CheckWriteAllowed(path)) return refused;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return PathError("open", path, EINVAL);
  }
  // A file just made has its mode already; only an older one may need it.
  bool ok = ((st.st_mode & 07777) == 0600 || fchmod(fd, 0600) == 0) && WriteAll(fd, data);
  int e = errno;
  // A failed close counts only if all before it went well; otherwise the earlier errno is the one
  // to report.
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) return PathError("write", path, e);
  return {};
}

std::optional<ReplaceFailure> ReplaceFile(const std::string& target, std::string_view data,
                                          std::string_view tmp_prefix, unsigned mode, std::string_view tmp_suffix) {
  return ReplaceFileWith(
      target, [data](int fd) { return WriteAll(fd, data) ? 0 : errno; }, tmp_prefix, mode, tmp_suffix);
}

bool ProcessGone(long pid) {
  // Zero and negative numbers would make kill address process groups, and a number beyond pid_t
  // would be cut to some other pid.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == static_cast<long>(getpid())) return false;
  // Signal 0 only probes. EPERM means the process exists but belongs to someone else, so only
  // ESRCH counts as gone.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::optional<long> OwnerPidOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  long pid = 0;
  size_t i = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    // Stops while pid * 10 + 9 still fits in a long, so a long run of digits cannot overflow.
    if (pid > (std::numeric_limits<long>::max() - 9) / 10) return std::nullopt;
    pid = pid * 10 + (name[i] - '0');
  }
  // At least one digit is required, and a '-' right after the digits.
  if (i == 0 || i >= name.size() || name[i] != '-') return std::nullopt;
  return pid;
}

namespace {

// mkostemp's suffix.
constexpr size_t kTempSuffix = 6;

// The pid in "<prefix><pid>-XXXXXX", the name of one of our temporary files.
std::optional<long> TempFileOwner(std::string_view name, std::string_view prefix) {
  // The shortest valid name has one digit, the dash and six characters after the prefix; testing
  // the size first keeps the subtraction from wrapping.
  if (name.size() < prefix.size() + 2 + kTempSuffix || name[name.size() - kTempSuffix - 1] != '-') return std::nullopt;
  std::string_view head = name.substr(0, name.size() - kTempSuffix - 1);
  // Without this, "<prefix>12-old-abcdef" would pass as a temporary of process 12, since
  // OwnerPidOf stops at the first dash.
  if (head.find('-', prefix.size()) != std::string_view::npos) return std::nullopt;
  // The dash before the random part is left on, because OwnerPidOf requires it.
  return OwnerPidOf(name.substr(0, name.size() - kTempSuffix), prefix);
}

// Removes "<dir>/<prefix><pid>-XXXXXX<suffix>" files of processes that are
// gone: a run killed between creating its temporary file and the rename
// leaves one behind, and it may hold the secrets of the file being written.
void RemoveStaleTemporaries(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.ends_with(suffix)) continue;
    name.remove_suffix(suffix.size());
    auto pid = TempFileOwner(name, prefix);
    if (pid && ProcessGone(*pid)) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

}  // namespace

// Either the target is replaced whole or it keeps its old content and the temporary is removed.
// `write` returns 0 or an errno value and must leave the descriptor open, which is closed here.
std::optional<ReplaceFailure> ReplaceFileWith(const std::string& target, const std::function<int(int fd)>& write,
                                              std::string_view tmp_prefix, unsigned mode, std::string_view tmp_suffix) {
  if (CheckWriteAllowed(target)) return ReplaceFailure{"dry-run", EROFS, target};
  const std::string dir = ParentOf(target);
  RemoveStaleTemporaries(dir, tmp_prefix, tmp_suffix);
  std::string tmpl =
      dir + "/" + std::string(tmp_prefix) + std::to_string(getpid()) + "-XXXXXX" + std::string(tmp_suffix);
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkostemps creates the file exclusively with mode 0600.
  int fd = mkostemps(name.data(), static_cast<int>(tmp_suffix.size()), O_CLOEXEC);
  if (fd < 0) return ReplaceFailure{"create", errno, tmpl};
  const std::string tmp(name.data());
  auto fail = [&](std::string_view step, int errnum) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return ReplaceFailure{step, errnum, tmp};
  };
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  if (int e = write(fd); e != 0) return fail("write", e);
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // empty or partial file.
  if (fsync(fd) != 0) return fail("fsync", errno);
  int rc = close(fd);
  // Keeps `fail` from closing the descriptor a second time.
  fd = -1;
  if (rc != 0) return fail("close", errno);
  // The temporary lies in the target's own folder, so the rename stays within one directory and
  // swaps the file in one step.
  if (rename(tmp.c_str(), target.c_str()) != 0) return fail("rename", errno);
  // Make the rename itself durable.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced at this point, so a failure to sync the folder is not reported.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return std::nullopt;
}

// GCC 12 reports a false -Wrestrict inside std::string's concatenation at
// -O3 (its bug 105651); the two concatenations below are plain.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
namespace {

// "/etc/app.conf" gives ".app.conf.tmp-", so the pid and random part make a hidden name tied to
// this one target.
std::string TempPrefixOf(const std::string& target) { return "." + BaseOf(target) + ".tmp-"; }

Error ReplaceAt(const std::string& path, const std::string& target, std::string_view data) {
  if (Error refused = CheckWriteAllowed(target)) return refused;
  auto failure = ReplaceFile(target, data, TempPrefixOf(target));
  if (!failure) return {};
  // The message names the path the caller gave, not the link's target or the temporary file.
  return PathError(failure->step == "create" ? "create temporary file for" : failure->step, path, failure->errnum);
}

}  // namespace

Error WritePrivateFileAtomic(const std::string& path, std::string_view data) {
  // Resolving the link first makes the rename replace the file it points to, and the link
  // survives.
  return ReplaceAt(path, LinkTargetOf(path), data);
}

// The path is not resolved, so a symbolic link there is itself replaced by the new file.
Error WriteSecretFileAtomic(const std::string& path, std::string_view data) { return ReplaceAt(path, path, data); }

// Unlike RemoveStaleTemporaries, this does not ask whether the owner still runs: the target's
// temporaries all go. Under a write guard it quietly does nothing.
void RemoveTemporaries(const std::string& path) {
  if (CheckWriteAllowed(path)) return;
  const std::string dir = ParentOf(path);
  const std::string prefix = TempPrefixOf(path);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.starts_with(prefix)) continue;
    // Older runs named them "<prefix>XXXXXX", newer ones "<prefix><pid>-XXXXXX".
    const bool ours = name.size() == prefix.size() + kTempSuffix || TempFileOwner(name, prefix);
    if (ours) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}
#pragma GCC diagnostic pop

// True only if a regular file was removed. A symbolic link is removed itself, not its target, and
// gives false, as does a missing path. Leftover temporaries go even when the file is missing.
Result<bool> RemoveRegularIfExists(const std::string& path) {
  if (Error refused = CheckWriteAllowed(path)) return Fail(refused);
  RemoveTemporaries(path);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(PathError("remove", path, errno));
  }
  if (unlink(path.c_str()) != 0) {
    // The file may vanish between lstat and unlink; that counts as missing, not as an error.
    if (errno == ENOENT) return false;
    return Fail(PathError("remove", path, errno));
  }
  return S_ISREG(st.st_mode);
}

Error RemoveIfExists(const std::string& path) {
  auto removed = RemoveRegularIfExists(path);
  return removed ? Error() : removed.error();
}

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

}  // namespace zarn::store::files
