/*
 * Owns one folder through `path_`: a non-empty path means this object must delete it, an empty one
 * that ownership has moved away.
 */
#include "tests/common/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zarn::testutil {

TempDir::TempDir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string tmpl = (tmp && *tmp) ? tmp : "/tmp";
  tmpl += "/";
  tmpl += prefix;
  tmpl += "XXXXXX";
  // mkdtemp fills in the X's in place, so `tmpl` then holds the real name.
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder from " + tmpl);
  }
  path_ = std::move(tmpl);
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
}

// Emptying `other` explicitly keeps two objects from deleting one folder.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // `old` takes the current folder and deletes it when this block ends.
    TempDir old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string TempDir::Join(std::string_view rel) const {
  std::string p = path_;
  p += "/";
  p += rel;
  return p;
}

std::string TempDir::WriteFile(std::string_view rel, std::string_view content) const {
  std::string p = Join(rel);
  std::error_code ec;
  // An error here is left to show up as a failed open below.
  std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + p);
  return p;
}

std::string TempDir::ReadFile(std::string_view rel) const {
  std::ifstream f(Join(rel), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace zarn::testutil
