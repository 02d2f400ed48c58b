/*
 * Compresses a buffer into one gzip member and inflates gzip data under an output cap. Gzip runs
 * deflate over the whole input, while GzipReader pulls compressed chunks from its source into a
 * State that lives across Read calls. Gunzip is a loop over such a reader, with a source that
 * copies from memory. The Deflater and Inflater owners end the zlib handles, and failures come
 * back through Result.
 */
#include "base/compress/compress.h"

#include <zlib.h>

#include <algorithm>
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
  // Set after init succeeds, so the destructor ends only a stream that was set up.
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
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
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
    // Empty input gives n = 0 and last = true on the first pass, so Z_FINISH still writes a
    // complete, empty member.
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

struct GzipReader::State {
  ByteSource source;
  uint64_t max_size = 0;
  uint64_t produced = 0;
  // zlib's internal state points back at this z_stream, so it must keep its address; State stays
  // at one place on the heap for the reader's whole life.
  Inflater f;
  char in[65536];
  bool source_done = false;
  // A member ended; whether another one follows is not known yet.
  bool between_members = false;
  bool done = false;
  Error err;
};

GzipReader::GzipReader(ByteSource source, uint64_t max_size) : st_(std::make_unique<State>()) {
  st_->source = std::move(source);
  st_->max_size = max_size;
  int rc = inflateInit2(&st_->f.zs, 16 + MAX_WBITS);
  if (rc != Z_OK) {
    st_->err = Error::New("gzip: " + Reason(st_->f.zs, rc));
    return;
  }
  st_->f.live = true;
}

GzipReader::~GzipReader() = default;

Result<size_t> GzipReader::Read(std::span<char> buf) {
  State& s = *st_;
  if (s.err) return Fail(s.err);
  if (s.done || buf.empty()) return 0;
  z_stream& zs = s.f.zs;
  auto fail = [&s](std::string text) -> std::unexpected<Error> {
    s.err = Error::New(std::move(text));
    return Fail(s.err);
  };
  for (;;) {
    // Refill only once inflate has used up the last chunk: next_in points into s.in, and a new
    // chunk overwrites it.
    if (zs.avail_in == 0 && !s.source_done) {
      auto n = s.source(std::span<char>(s.in, sizeof s.in));
      if (!n) {
        s.err = n.error();
        return Fail(s.err);
      }
      if (*n == 0) s.source_done = true;
      zs.next_in = reinterpret_cast<Bytef*>(s.in);
      zs.avail_in = static_cast<uInt>(*n);
    }
    // Input was refilled above, so no bytes here means the source ended on a member boundary, the
    // one regular end of a stream.
    if (s.between_members) {
      if (zs.avail_in == 0) {
        s.done = true;
        return 0;
      }
      // Another member follows.
      if (inflateReset(&zs) != Z_OK) return fail("gzip: invalid header");
      s.between_members = false;
    }
    if (zs.avail_in == 0 && s.source_done) return fail("unexpected EOF");
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(std::min(buf.size(), kSlice));
    size_t before = zs.avail_out;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t got = before - zs.avail_out;
    // produced never exceeds max_size, so the subtraction can't wrap. With a cap of 50 and 64
    // bytes inflated in one call, 64 > 50 fails, and the bytes already in buf are not reported.
    if (got > s.max_size - s.produced) {
      return fail("gzip: inflated data exceeds " + std::to_string(s.max_size) + " bytes");
    }
    s.produced += got;
    if (rc == Z_STREAM_END) {
      s.between_members = true;
      // A call can end a member without output, and returning 0 then would read as the end of the
      // stream.
      if (got > 0) return got;
      continue;
    }
    if (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_in == 0)) {
      // Z_BUF_ERROR with the input used up: more input is needed (or the
      // stream stops short, found at the top of the loop).
      if (got > 0) return got;
      continue;
    }
    return fail("gzip: " + Reason(zs, rc));
  }
}

Result<std::string> Gunzip(std::string_view data, size_t max_size) {
  size_t pos = 0;
  GzipReader reader(
      [&](std::span<char> buf) -> Result<size_t> {
        size_t n = std::min(buf.size(), data.size() - pos);
        std::copy_n(data.data() + pos, n, buf.data());
        pos += n;
        return n;
      },
      max_size);
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = reader.Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace zarn::compress
