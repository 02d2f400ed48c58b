#include "internal/output/atomic_write.h"

#include "base/core/errno_text.h"
#include "base/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::output {

namespace {

using Replace = std::function<std::optional<store::files::ReplaceFailure>(const std::string& tmp_prefix)>;

Error replaceSensitive(const std::string& path, const Replace& replace) {
  if (path.empty()) return Error::New("WriteSensitiveFile: empty path");
  const std::string prefix = "WriteSensitiveFile " + path + ": ";
  std::string dir = store::files::ParentOf(path);
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    return Error::New(prefix + "parent dir " + dir + ": stat " + dir + ": " + ErrnoText(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Error::New(prefix + "parent " + dir + " is not a directory");

  auto failure = replace(store::files::BaseOf(path) + ".tmp-");
  if (!failure) return {};
  const std::string why = ErrnoText(failure->errnum);
  if (failure->step == "create") return Error::New(prefix + "open " + failure->tmp + ": " + why);
  if (failure->step == "rename") return Error::New(prefix + "rename: " + why);
  return Error::New(prefix + std::string(failure->step) + " tmp: " + why);
}

}  // namespace

Error WriteSensitiveFile(const std::string& path, std::string_view data) {
  return replaceSensitive(path, [&](const std::string& prefix) { return store::files::ReplaceFile(path, data, prefix); });
}

Error WriteSensitiveFileWith(const std::string& path, const std::function<int(int fd)>& write) {
  return replaceSensitive(path,
                          [&](const std::string& prefix) { return store::files::ReplaceFileWith(path, write, prefix); });
}

}  // namespace zarn::output
