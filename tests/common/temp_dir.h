// TempDir: a fresh private folder under $TMPDIR (or /tmp) that is removed with
// everything in it when the object goes away. Tests use it for a HOME, for
// files they hand to the binary, and for throwaway certificates.
#pragma once

#include <string>
#include <string_view>

namespace zarn::testutil {

class TempDir {
 public:
  // Creates "<tmp>/<prefix>XXXXXX" with mode 0700. A folder that cannot be
  // made is a broken test machine: it throws std::runtime_error.
  explicit TempDir(std::string_view prefix = "zarn-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  const std::string& Path() const { return path_; }
  // Path() + "/" + rel.
  std::string Join(std::string_view rel) const;
  // Writes `content` to Join(rel), making the folders on the way; returns the path.
  std::string WriteFile(std::string_view rel, std::string_view content) const;
  // The whole content of Join(rel); "" when it cannot be read.
  std::string ReadFile(std::string_view rel) const;

 private:
  std::string path_;
};

}  // namespace zarn::testutil
