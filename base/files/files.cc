#include "base/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zarn::store::files {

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

namespace {

// The file that a write to `path` should replace: the target of a symbolic
// link (so that a user's link into another folder survives), else the path.
std::string ReplaceTarget(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return path;  // dangling: replace the link
  return buf;
}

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

}  // namespace

const Error& ErrNotExist() {
  static const Error e = Error::New("file does not exist");
  return e;
}

bool IsNotExist(const Error& err) { return IsError(err, ErrNotExist()); }

Error PathError(std::string_view op, const std::string& path, int errnum) {
  std::string text = std::string(op) + " " + path + ": " + std::strerror(errnum);
  if (errnum == ENOENT) return Error::WithCause(std::move(text), ErrNotExist());
  return Error::New(std::move(text));
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return Fail(PathError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Error EnsurePrivateDir(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = ParentOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (Error err = EnsurePrivateDir(parent)) return err;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return PathError("mkdir", dir, errno);
  return {};
}

std::optional<ReplaceFailure> ReplaceFile(const std::string& target, std::string_view data,
                                          std::string_view tmp_prefix, unsigned mode) {
  const std::string dir = ParentOf(target);
  std::string tmpl = dir + "/" + std::string(tmp_prefix) + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkostemp creates the file exclusively with mode 0600.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return ReplaceFailure{"create", errno, tmpl};
  const std::string tmp(name.data());
  auto fail = [&](std::string_view step, int errnum) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return ReplaceFailure{step, errnum, tmp};
  };
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  if (!WriteAll(fd, data)) return fail("write", errno);
  if (fsync(fd) != 0) return fail("fsync", errno);
  int rc = close(fd);
  fd = -1;
  if (rc != 0) return fail("close", errno);
  if (rename(tmp.c_str(), target.c_str()) != 0) return fail("rename", errno);
  // Make the rename itself durable.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return std::nullopt;
}

Error WritePrivateFileAtomic(const std::string& path, std::string_view data) {
  const std::string target = ReplaceTarget(path);
  auto failure = ReplaceFile(target, data, "." + BaseOf(target) + ".tmp-");
  if (!failure) return {};
  return PathError(failure->step == "create" ? "create temporary file for" : failure->step, path, failure->errnum);
}

void RemoveTemporaries(const std::string& path) {
  const std::string target = ReplaceTarget(path);
  const std::string dir = ParentOf(target);
  const std::string prefix = "." + BaseOf(target) + ".tmp-";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    // mkostemp's suffix is six characters.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) unlink((dir + "/" + std::string(name)).c_str());
  }
  closedir(d);
}

Error RemoveIfExists(const std::string& path) {
  RemoveTemporaries(path);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
  return {};
}

}  // namespace zarn::store::files
