// Small file-system helpers for the tool's own private files under the home
// folder: reading a whole stored file with a recognisable "does not exist"
// error, creating private folders, replacing a file atomically so that a
// crash or a kill in the middle of a rewrite leaves either the old or the new
// file, and an advisory lock that serialises read-change-write cycles of
// several runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::store::files {

// The folder part of a path ("." without a slash, "/" for a top-level name)
// and the part after the last slash.
std::string ParentOf(const std::string& path);
std::string BaseOf(const std::string& path);

// The shortest path naming the same file by lexical processing alone, as
// Go's path.Clean: repeated slashes, "." elements and ".." after a name are
// removed, ".." at the root is dropped, and "" becomes ".".
std::string CleanPath(std::string_view path);

// The running executable's path as the kernel names it (whole, with no
// link, "." or ".." left in it), or "" when it cannot be read.
std::string ExecutablePath();

// The user's home folder: the home of `env` ($HOME) when it is an absolute
// path, otherwise the user's entry in the password database. Never the
// working folder: when neither gives one, the error reads "cannot find the
// home folder: $HOME is not set and the password database has no entry for
// uid N".
Result<std::string> HomeDir(const Env& env);

// The names in a folder ("." and ".." left out), sorted. Errors read
// "open DIR: reason" (a missing folder carries ErrNotExist()).
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

// Sentinel in the cause chain of every error about a missing file or folder.
const Error& ErrNotExist();
bool IsNotExist(const Error& err);

// Sentinel in the cause chain of ReadFile's refusals: something that is not
// a regular file, or a file over kMaxStoredFileSize. Callers that take an
// unreadable file for a missing one still report these.
const Error& ErrUnusableFile();
bool IsUnusableFile(const Error& err);

// The largest stored file ReadFile accepts.
inline constexpr long long kMaxStoredFileSize = 16LL << 20;

// The whole contents of a stored file. The file is opened without blocking
// (a FIFO or a device never stalls the run) and read only when it is a
// regular file of at most kMaxStoredFileSize bytes. Errors name the file:
// "open PATH: no such file or directory" (carrying ErrNotExist()),
// "read PATH: is a directory", "open PATH: not a regular file",
// "read PATH: file too large (over 16 MB)"; the last two carry
// ErrUnusableFile().
Result<std::string> ReadFile(const std::string& path);

// Writes all of `data` to `fd`, again after an interrupted write; false on a
// failure, with errno set.
bool WriteAll(int fd, std::string_view data);

// One version of a file as the file system tells it, so that a run can know
// a file it read is still the same without reading it again: a file replaced
// by a rename has another inode, one written in place another size or change
// time. An absent file has a stamp of its own.
struct FileStamp {
  bool exists = false;
  unsigned long long dev = 0, ino = 0;
  long long size = 0;
  long long mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// ReadFile, which also sets `stamp` to the version it read: that of the
// descriptor it read from, or the absent stamp when the file does not exist;
// any other failure leaves it empty (unknown).
Result<std::string> ReadFile(const std::string& path, std::optional<FileStamp>& stamp);

// Whether `path` is still the version `seen` stamped. An unknown stamp is
// never the same, and neither is a file whose change time is under a second
// old: a write within the same tick of the file system's clock can leave
// size and times as they were.
bool StillSame(const std::string& path, const std::optional<FileStamp>& seen);

// Whether `path` is a regular file that can be opened for reading, checked
// the way ReadFile opens it (without blocking, whatever its size). Errors
// name the file: "open PATH: no such file or directory" (carrying
// ErrNotExist()), "open PATH: not a regular file" (a folder, a FIFO or a
// device; carrying ErrUnusableFile()).
Error CheckRegularFile(const std::string& path);

// Creates `dir` and its missing parents with `mode` (before the umask), as
// Go's os.MkdirAll. Existing folders (also through links) are left as they
// are; something else in the way fails with "mkdir PATH: not a directory".
Error MakeDirs(const std::string& dir, unsigned mode);

// Creates `dir` and its missing parents with mode 0700. Existing folders are
// left as they are. Errors read like "mkdir PATH: reason".
Error EnsurePrivateDir(const std::string& dir);

// Replaces `path` with `data`: a new temporary file in the same folder
// (created exclusively, mode 0600), written whole, flushed to disk, then
// renamed over the target, and the folder flushed. The target ends up with
// mode 0600 whatever it had before. The folder must exist. When the target is
// a symbolic link, the file it points to is replaced and the link kept. On
// any failure the temporary file is removed and the target is untouched.
Error WritePrivateFileAtomic(const std::string& path, std::string_view data);

// As WritePrivateFileAtomic, for a file that holds secrets: the path itself
// is replaced, so a symbolic link there becomes a regular 0600 file and the
// file it pointed to is left as it was.
Error WriteSecretFileAtomic(const std::string& path, std::string_view data);

// Writes a marker: a small private file whose existence is all that counts.
// It is created or truncated in place with mode 0600, never through a
// symbolic link or into a FIFO, and not flushed to disk: a marker lost in a
// crash only lets an idempotent step run once more, while flushing would
// cost every first run several disk waits.
Error WriteMarkerFile(const std::string& path, std::string_view data);

// The step of a file replacement that failed: "create", "chmod", "write",
// "fsync", "close" or "rename", the errno, and the temporary file's name.
struct ReplaceFailure {
  std::string_view step;
  int errnum = 0;
  std::string tmp;
};

// The one replacement routine behind every file the tool writes:
// a temporary file "<dir>/<tmp_prefix><pid>-<6 random characters><tmp_suffix>"
// created exclusively with mode 0600, written whole, flushed, closed and
// renamed over `target`, then the folder flushed. On failure the temporary
// file is gone and the target untouched. Returns nothing on success. `mode`
// is the new file's mode; a file that holds nothing private may be 0644.
// Temporary files of the same prefix and suffix in that folder whose process
// is gone (a run killed in the middle of a write) are removed first; a live
// process's are never touched.
std::optional<ReplaceFailure> ReplaceFile(const std::string& target, std::string_view data,
                                          std::string_view tmp_prefix, unsigned mode = 0600,
                                          std::string_view tmp_suffix = {});

// ReplaceFile for content too large to hold in memory: `write` fills the
// open temporary file (descriptor given) and returns 0, or an errno value
// that fails the "write" step.
std::optional<ReplaceFailure> ReplaceFileWith(const std::string& target, const std::function<int(int fd)>& write,
                                              std::string_view tmp_prefix, unsigned mode = 0600,
                                              std::string_view tmp_suffix = {});

// The file a write to `path` should replace to keep a symbolic link there:
// the link's final target, or `path` itself when it is no link or a
// dangling one.
std::string LinkTargetOf(const std::string& path);

// Removes a file, and the temporary files an interrupted atomic write of it
// may have left (they can hold the same secrets); a file that does not exist
// is no error. A symbolic link is removed itself, never what it points to.
Error RemoveIfExists(const std::string& path);

// RemoveIfExists that tells whether a regular file was removed (false for
// a missing file and for a symbolic link).
Result<bool> RemoveRegularIfExists(const std::string& path);

// Removes only the leftover temporary files of `path` (those beside the
// path itself, never through a link); failures are ignored.
void RemoveTemporaries(const std::string& path);

// Whether no process of that id exists any more (false for an id that is
// not positive or not a pid, for our own, and for a live process of another
// user). What a leftover
// temporary file or folder carries in its name tells whose it is.
bool ProcessGone(long pid);

// Whether `name` is "<prefix><pid>-<rest>" (a non-empty decimal pid), and
// the pid.
std::optional<long> OwnerPidOf(std::string_view name, std::string_view prefix);

// "open PATH: reason"-style error from an errno value, the reason in Go's
// words (ErrnoText); ENOENT carries ErrNotExist().
Error PathError(std::string_view op, const std::string& path, int errnum);

// Owns a file descriptor and closes it on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
};

// An exclusive advisory lock (flock) on a lock file, released when the
// FileLock is destroyed. Within one process the lock is re-entrant: a
// nested LockFile of the same thread only counts, so a locked operation may
// call another; other threads wait for it. Only one lock file is meant to be
// in use per process.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }
  bool held() const { return held_; }

 private:
  friend Result<FileLock> LockFile(const std::string& path);
  explicit FileLock(bool held) : held_(held) {}
  void Release();
  bool held_ = false;
};

// Waits for and takes the lock on `path`, creating it (mode 0600, never
// through a symbolic link) when missing. The folder must exist. Errors read
// "open PATH: reason" or "lock PATH: reason".
Result<FileLock> LockFile(const std::string& path);

}  // namespace zarn::store::files
