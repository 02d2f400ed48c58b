// Pieces shared by the fuzz targets: a cursor that takes the leading
// control bytes of an input, and a private temporary home for the readers
// of files under it. Bodies that hand out the input in pieces of a set size
// (so a reader meets every split of its lines) are httpx::PieceReader.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/httpx/testing_piece_reader.h"

namespace zarn::fuzz {

// Takes control bytes off the front of an input; 0 once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A private temporary folder, with its .zarncli, as the home of an Env with
// no variables (so no variable of the fuzzer's own machine steers a reader).
// The folder is made under $TMPDIR (else /tmp) and removed when the process
// exits; fuzz/run.sh points TMPDIR into its work folder, which it clears, so
// a process that crashed leaves nothing behind either. Aborts when it cannot.
inline zarn::Env MakeTempHome(const char* name) {
  static std::string home;
  const char* tmp = std::getenv("TMPDIR");
  home = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zarn-" + name + "-XXXXXX";
  if (mkdtemp(home.data()) == nullptr) abort();
  if (mkdir((home + "/.zarncli").c_str(), 0700) != 0) abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  });
  zarn::Env env;
  env.home = home;
  return env;
}

inline void WriteWhole(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  std::fclose(f);
}

}  // namespace zarn::fuzz
