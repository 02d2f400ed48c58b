#include "internal/output/atomic_write.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::output {

namespace {

std::string Errno() { return std::strerror(errno); }

std::string Dir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Base(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix() {
  unsigned char b[6];
  if (RAND_bytes(b, sizeof b) != 1) return std::to_string(::getpid()) + std::to_string(::time(nullptr));
  std::string out;
  for (unsigned char c : b) out += std::to_string(c % 10) + std::to_string((c / 10) % 10);
  return out;
}

}  // namespace

Error WriteSensitiveFile(const std::string& path, std::string_view data) {
  if (path.empty()) return Error::New("WriteSensitiveFile: empty path");
  const std::string prefix = "WriteSensitiveFile " + path + ": ";
  std::string dir = Dir(path);
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    return Error::New(prefix + "parent dir " + dir + ": stat " + dir + ": " + Errno());
  }
  if (!S_ISDIR(st.st_mode)) return Error::New(prefix + "parent " + dir + " is not a directory");

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "/" + Base(path) + ".tmp-" + RandomSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Error::New(prefix + "open " + tmp + ": " + Errno());

  auto fail = [&](const std::string& step, bool close_first) {
    std::string why = Errno();
    if (close_first) ::close(fd);
    ::unlink(tmp.c_str());
    return Error::New(prefix + step + ": " + why);
  };
  if (::fchmod(fd, 0600) != 0) return fail("chmod tmp", true);
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write tmp", true);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("fsync tmp", true);
  if (::close(fd) != 0) return fail("close tmp", false);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", false);
  return {};
}

}  // namespace zarn::output
