#include "internal/output/atomic_write.h"

#include "internal/store/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::output {

namespace {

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

}  // namespace

Error WriteSensitiveFile(const std::string& path, std::string_view data) {
  if (path.empty()) return Error::New("WriteSensitiveFile: empty path");
  const std::string prefix = "WriteSensitiveFile " + path + ": ";
  std::string dir = Dir(path);
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    return Error::New(prefix + "parent dir " + dir + ": stat " + dir + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Error::New(prefix + "parent " + dir + " is not a directory");

  auto failure = store::files::ReplaceFile(path, data, Base(path) + ".tmp-");
  if (!failure) return {};
  const std::string why = std::strerror(failure->errnum);
  if (failure->step == "create") return Error::New(prefix + "open " + failure->tmp + ": " + why);
  if (failure->step == "rename") return Error::New(prefix + "rename: " + why);
  return Error::New(prefix + std::string(failure->step) + " tmp: " + why);
}

}  // namespace zarn::output
