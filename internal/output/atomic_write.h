// Writes a result file that may hold private data: private from its first
// byte (mode 0600) and replaced whole, so a reader never sees half of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/core/json_library.h"

namespace zarn::output {

// Temporary file in the same folder, mode 0600, write, fsync, rename over
// `path`. The folder must exist; it is never created here. On failure the
// temporary file is removed and the target is left as it was.
Error WriteSensitiveFile(const std::string& path, std::string_view data);

// The same for content too large to hold in memory: `write` fills the open
// temporary file (descriptor given) and returns 0, or an errno value that
// fails the write.
Error WriteSensitiveFileWith(const std::string& path, const std::function<int(int fd)>& write);

// A record with one list, written as WriteSensitiveFile writes it (two-space
// indentation, HTML escaped, no final line feed) while the list's items are
// still arriving: each item goes at once to an unnamed private file beside
// the target, so a long listing never sits in memory, and Finish replaces
// the target whole. Not safe from several threads at once.
class ListingFile {
 public:
  ListingFile() = default;
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;
  ~ListingFile();

  // Fails as WriteSensitiveFile does when the target's folder is missing.
  Error Open(const std::string& path);
  // One item of the list, in order.
  Error Add(const nlohmann::ordered_json& item);
  int64_t Count() const { return count_; }
  // `record` is the whole record as the file's writer renders it, its list
  // (the top-level key `key`) empty; the items added take that list's place.
  Error Finish(std::string_view record, std::string_view key);

 private:
  std::string path_;
  std::FILE* scratch_ = nullptr;
  int64_t count_ = 0;
};

}  // namespace zarn::output
