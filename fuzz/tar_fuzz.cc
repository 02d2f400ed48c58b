// The skills archive readers: the bytes as a tar stream, and as a gzip
// stream holding one, read entry by entry with every content read out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/compress/compress.h"
#include "base/tar/tar.h"

namespace {

void ReadTar(zarn::tar::ByteSource source) {
  zarn::tar::Reader reader(std::move(source));
  char buf[4096];
  for (int entries = 0; entries < 10000; ++entries) {
    auto next = reader.Next();
    if (!next || !*next) return;
    for (;;) {
      auto n = reader.Read(buf);
      if (!n || *n == 0) break;
    }
  }
}

zarn::tar::ByteSource Over(std::string_view bytes) {
  return [bytes](std::span<char> buf) mutable -> zarn::Result<size_t> {
    size_t n = std::min(buf.size(), bytes.size());
    std::copy_n(bytes.data(), n, buf.data());
    bytes.remove_prefix(n);
    return n;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadTar(Over(bytes));
  zarn::compress::GzipReader gz(Over(bytes), 1 << 24);
  ReadTar([&gz](std::span<char> buf) { return gz.Read(buf); });
  return 0;
}
