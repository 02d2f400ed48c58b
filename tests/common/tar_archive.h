// Test archives made by python3's tarfile module, the way a release tool
// would make them, including the entries a safe extractor must refuse
// (links, absolute and climbing names, global extended headers).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zarn::testutil {

struct TarEntry {
  std::string name;
  std::string data;                // content of a file entry
  std::string type = "file";       // file, dir, symlink, link, fifo, nul (legacy NUL type flag)
  std::string linkname;            // of a symlink or link
  // Extended header records of this entry (pax format), written as given:
  // {"path", ...} replaces the name, {"linkpath", ...} the link target.
  std::map<std::string, std::string> pax;
  // The size the header claims when >= 0. The archive then ends inside this
  // entry: `data` and the end-of-archive blocks are all that follow.
  int64_t declared_size = -1;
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

// A gzip bomb: the entries of `layout` (its format) followed by a file entry
// `name` that honestly holds `zeros` zero bytes, as one valid gzip stream
// about a thousandth of what it inflates to (the deflate data of a block of
// zeros, repeated).
std::string GzipBomb(const TarLayout& layout, const std::string& name, uint64_t zeros);

}  // namespace zarn::testutil
