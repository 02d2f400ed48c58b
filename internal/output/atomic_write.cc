/*
 * Replaces result files whole, from data in memory, from a callback, or from a list collected item
 * by item. Both write functions meet in replaceSensitive, which checks the folder, lets
 * store::files do the replacement and words its failures. ListingFile keeps indented items in a
 * scratch file, and Finish puts them between the brackets of an empty list in the finished record.
 * It has to be opened before Add or Finish; both return an error otherwise.
 */
#include "internal/output/atomic_write.h"

#include "base/core/errno_text.h"
#include "base/files/files.h"
#include "base/jsonx/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::output {

namespace {

using Replace = std::function<std::optional<store::files::ReplaceFailure>(const std::string& tmp_prefix)>;

// The target's folder must exist and be a folder.
Error checkParent(const std::string& path) {
  if (path.empty()) return Error::New("WriteSensitiveFile: empty path");
  const std::string prefix = "WriteSensitiveFile " + path + ": ";
  std::string dir = store::files::ParentOf(path);
  struct stat st{};
  // stat follows symbolic links, so a link to a folder is accepted as the parent.
  if (::stat(dir.c_str(), &st) != 0) {
    return Error::New(prefix + "parent dir " + dir + ": stat " + dir + ": " + ErrnoText(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Error::New(prefix + "parent " + dir + " is not a directory");
  return {};
}

Error replaceSensitive(const std::string& path, const Replace& replace) {
  if (Error err = checkParent(path)) return err;
  const std::string prefix = "WriteSensitiveFile " + path + ": ";
  auto failure = replace(store::files::BaseOf(path) + ".tmp-");
  if (!failure) return {};
  const std::string why = ErrnoText(failure->errnum);
  // Only a failed create names the temporary file; a failed rename names just the step, and other
  // steps read like "write tmp: ...".
  if (failure->step == "create") return Error::New(prefix + "open " + failure->tmp + ": " + why);
  if (failure->step == "rename") return Error::New(prefix + "rename: " + why);
  return Error::New(prefix + std::string(failure->step) + " tmp: " + why);
}

// All of `s` written to `fd`; 0 or an errno value.
int writeAll(int fd, std::string_view s) { return store::files::WriteAll(fd, s) ? 0 : errno; }

// Copies everything in `file` to `fd`; 0 or an errno value.
int copyAll(std::FILE* file, int fd) {
  // Buffered items must reach the file before it is read from the start. A failure that leaves
  // errno at 0 is returned as EIO, since 0 would count as success.
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return errno ? errno : EIO;
  char buf[1 << 16];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, file);
    if (int e = writeAll(fd, std::string_view(buf, n))) return e;
    // A short read means the end or an error, and ferror tells which. 70000 bytes take two rounds,
    // 65536 and then 4464.
    if (n < sizeof buf) return std::ferror(file) ? EIO : 0;
  }
}

std::string writeJSON(const nlohmann::ordered_json& v) {
  return jsonx::Write(v, {.indent = 2, .escape_html = true, .trailing_newline = false});
}

}  // namespace

ListingFile::~ListingFile() {
  if (scratch_ != nullptr) std::fclose(scratch_);
}

Error ListingFile::Open(const std::string& path) {
  if (Error err = checkParent(path)) return err;
  path_ = path;
  // For "list.json" the template is ".list.json.part-XXXXXX". mkstemp writes the chosen letters
  // into `name` and creates the file with mode 0600.
  std::string name = store::files::ParentOf(path) + "/." + store::files::BaseOf(path) + ".part-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return Error::New("open " + name + ": " + ErrnoText(errno));
  ::unlink(name.c_str());
  scratch_ = ::fdopen(fd, "w+");
  if (scratch_ == nullptr) {
    // Saved first because close may change errno.
    const int e = errno;
    ::close(fd);
    return Error::New("open " + name + ": " + ErrnoText(e));
  }
  return {};
}

Error ListingFile::Add(const nlohmann::ordered_json& item) {
  if (scratch_ == nullptr) return Error::New("ListingFile: not open");
  // The item as the writer places it two levels deep.
  const std::string text = writeJSON(item);
  // The separator goes before an item, so no comma trails the last one. Every line break inside
  // the item gets four more spaces; strings hold theirs escaped, so only layout moves.
  std::string nested = count_ == 0 ? "\n    " : ",\n    ";
  nested.reserve(nested.size() + text.size() + text.size() / 8);
  for (char c : text) {
    nested += c;
    if (c == '\n') nested += "    ";
  }
  if (std::fwrite(nested.data(), 1, nested.size(), scratch_) != nested.size()) {
    return Error::New("write " + ErrnoText(errno));
  }
  ++count_;
  return {};
}

Error ListingFile::Finish(std::string_view record, std::string_view key) {
  if (scratch_ == nullptr) return Error::New("ListingFile: not open");
  // A top-level key is the only place a line break and two spaces precede
  // it: strings hold no raw line breaks.
  const std::string empty = "\n  \"" + std::string(key) + "\": []";
  const size_t at = record.find(empty);
  if (at == std::string_view::npos) return Error::New("ListingFile: the record has no empty list " + std::string(key));
  // For "{\n  \"items\": []\n}" the match starts at 1 and is 14 long, so `list` is 14, the closing
  // bracket. `before` ends in "[", the items follow, and `after` starts with the line break and
  // indent for "]", or with "]" itself when nothing was added.
  const size_t list = at + empty.size() - 1;  // the list's "]"
  const std::string_view before = record.substr(0, list);
  const std::string after = (count_ == 0 ? "" : "\n  ") + std::string(record.substr(list));
  return WriteSensitiveFileWith(path_, [&](int fd) {
    if (int e = writeAll(fd, before)) return e;
    if (int e = copyAll(scratch_, fd)) return e;
    return writeAll(fd, after);
  });
}

Error WriteSensitiveFile(const std::string& path, std::string_view data) {
  return replaceSensitive(path, [&](const std::string& prefix) { return store::files::ReplaceFile(path, data, prefix); });
}

Error WriteSensitiveFileWith(const std::string& path, const std::function<int(int fd)>& write) {
  return replaceSensitive(path,
                          [&](const std::string& prefix) { return store::files::ReplaceFileWith(path, write, prefix); });
}

}  // namespace zarn::output
