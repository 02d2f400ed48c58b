// Test archives made by python3's tarfile module, the way a release tool
// would make them, including the entries a safe extractor must refuse
// (links, absolute and climbing names, global extended headers).
#pragma once

#include <string>
#include <vector>

namespace zarn::testutil {

struct TarEntry {
  std::string name;
  std::string data;                // content of a file entry
  std::string type = "file";       // file, dir, symlink, link, fifo, nul (legacy NUL type flag)
  std::string linkname;            // of a symlink or link
};

struct TarLayout {
  std::vector<TarEntry> entries;
  std::string format = "pax";      // pax, gnu or ustar
  bool gzip = true;
  bool global_header = false;      // a pax global extended header first (pax format)
};

// Writes the archive to `path`. A machine without python3 is a broken test
// machine: it throws std::runtime_error.
void MakeTar(const std::string& path, const TarLayout& layout);

// The archive's bytes.
std::string TarBytes(const TarLayout& layout);

// Several archives made by one run of python3 (each run costs a start-up).
std::vector<std::string> TarBytesMany(const std::vector<TarLayout>& layouts);

}  // namespace zarn::testutil
