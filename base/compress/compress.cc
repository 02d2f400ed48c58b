#include "base/compress/compress.h"

#include <zlib.h>

#include <climits>

namespace zarn::compress {

namespace {

// zlib's sizes are 32-bit; larger inputs are fed in slices.
constexpr size_t kSlice = UINT_MAX;

std::string Reason(const z_stream& zs, int rc) {
  if (zs.msg != nullptr) return zs.msg;
  switch (rc) {
    case Z_MEM_ERROR: return "out of memory";
    case Z_VERSION_ERROR: return "incompatible zlib version";
    case Z_STREAM_ERROR: return "invalid stream state";
    default: return "invalid data";
  }
}

// Ends a z_stream on every path out of a scope.
struct Deflater {
  z_stream zs{};
  bool live = false;
  ~Deflater() {
    if (live) deflateEnd(&zs);
  }
};
struct Inflater {
  z_stream zs{};
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&zs);
  }
};

}  // namespace

Result<std::string> Gzip(std::string_view data, int level) {
  Deflater d;
  int rc = deflateInit2(&d.zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return Fail("gzip: " + Reason(d.zs, rc));
  d.live = true;
  std::string out;
  char buf[16384];
  size_t pos = 0;
  for (;;) {
    size_t n = std::min(data.size() - pos, kSlice);
    d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    d.zs.avail_in = static_cast<uInt>(n);
    bool last = pos + n == data.size();
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    do {
      d.zs.next_out = reinterpret_cast<Bytef*>(buf);
      d.zs.avail_out = sizeof buf;
      rc = deflate(&d.zs, flush);
      size_t got = sizeof buf - d.zs.avail_out;
      // Z_BUF_ERROR without output means no progress is possible.
      if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got > 0)) {
        return Fail("gzip: " + Reason(d.zs, rc));
      }
      out.append(buf, got);
    } while (d.zs.avail_out == 0 || (last && rc != Z_STREAM_END));
    pos += n - d.zs.avail_in;
    if (last && rc == Z_STREAM_END) break;
  }
  return out;
}

Result<std::string> Gunzip(std::string_view data, size_t max_size) {
  Inflater f;
  int rc = inflateInit2(&f.zs, 16 + MAX_WBITS);
  if (rc != Z_OK) return Fail("gzip: " + Reason(f.zs, rc));
  f.live = true;
  std::string out;
  char buf[16384];
  size_t pos = 0;
  auto feed = [&] {
    size_t n = std::min(data.size() - pos, kSlice);
    f.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    f.zs.avail_in = static_cast<uInt>(n);
    pos += n;
  };
  feed();
  for (;;) {
    if (f.zs.avail_in == 0 && pos < data.size()) feed();
    f.zs.next_out = reinterpret_cast<Bytef*>(buf);
    f.zs.avail_out = sizeof buf;
    rc = inflate(&f.zs, Z_NO_FLUSH);
    size_t got = sizeof buf - f.zs.avail_out;
    if (got > max_size - out.size()) {
      return Fail("gzip: inflated data exceeds " + std::to_string(max_size) + " bytes");
    }
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      if (f.zs.avail_in == 0 && pos == data.size()) break;
      // Another member follows.
      if (inflateReset(&f.zs) != Z_OK) return Fail("gzip: invalid header");
      continue;
    }
    if (rc == Z_OK) continue;
    // No progress with all input given: the stream stops short.
    if (rc == Z_BUF_ERROR) return Fail("unexpected EOF");
    return Fail("gzip: " + Reason(f.zs, rc));
  }
  return out;
}

}  // namespace zarn::compress
