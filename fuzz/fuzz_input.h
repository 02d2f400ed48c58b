// Pieces shared by the fuzz targets: a cursor that takes the leading
// control bytes of an input, and a private temporary HOME for the readers
// of files under it. Bodies that hand out the input in pieces of a set size
// (so a reader meets every split of its lines) are httpx::PieceReader.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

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

// Makes a private temporary folder the HOME of this process, with its
// ~/.zarncli; returns the HOME path. Aborts when it cannot.
inline std::string MakeTempHome(const char* name) {
  std::string tmpl = std::string("/tmp/zarn-") + name + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  setenv("HOME", tmpl.c_str(), 1);
  mkdir((tmpl + "/.zarncli").c_str(), 0700);
  return tmpl;
}

inline void WriteWhole(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  std::fclose(f);
}

}  // namespace zarn::fuzz
