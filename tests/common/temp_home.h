// Test helper: a fresh temporary folder to hand to the code under test as
// the home folder of an Env (env()), removed afterwards. The process's own
// HOME is left alone. Header-only on purpose (test targets use it without
// linking the test support library).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/core/env.h"

namespace zarn::store::files {

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/zarn-home-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // An environment whose home folder is this one (and no variables).
  Env env() const {
    Env e;
    e.home = path_;
    return e;
  }
  // $HOME/.zarncli
  std::string app() const { return path_ + "/.zarncli"; }

 private:
  std::string path_;
};

// The permission bits of a file or folder (0 when it does not exist).
inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The whole file as text ("" when it cannot be read).
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a file as a user would by hand, creating its folders.
inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace zarn::store::files
