/*
 * Implements the in-memory reader, the two writers and the failing Seek that streams without
 * seeking inherit. BytesReader works from one position, which Read advances, Seek replaces and Len
 * subtracts from the size. The writers return an empty error on success.
 */
#include "sdk/internal/nethttp/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvex::nethttp {

Reader::~Reader() = default;
Writer::~Writer() = default;

zarn::Result<int64_t> Reader::Seek(int64_t, int) { return zarn::Fail("stream does not support seeking"); }

zarn::Result<size_t> BytesReader::Read(char* buf, size_t n) {
  if (pos_ >= static_cast<int64_t>(data_.size())) return 0;
  // With 6 bytes and pos_ at 2, a request for 3 gives min(3, 4) = 3 and moves pos_ to 5.
  size_t k = std::min(n, data_.size() - static_cast<size_t>(pos_));
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += static_cast<int64_t>(k);
  return k;
}

zarn::Result<int64_t> BytesReader::Seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case kSeekStart: base = 0; break;
    case kSeekCurrent: base = pos_; break;
    case kSeekEnd: base = static_cast<int64_t>(data_.size()); break;
    default: return zarn::Fail("bytes.Reader.Seek: invalid whence");
  }
  int64_t abs = base + offset;
  // A position past the end is allowed: Read then reports the end of the stream and Len gives 0.
  if (abs < 0) return zarn::Fail("bytes.Reader.Seek: negative position");
  pos_ = abs;
  return abs;
}

std::optional<int64_t> BytesReader::Len() const {
  int64_t left = static_cast<int64_t>(data_.size()) - pos_;
  return left < 0 ? 0 : left;
}

ReaderPtr NewBytesReader(std::string data) { return std::make_shared<BytesReader>(std::move(data)); }

zarn::Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return zarn::Error::New(std::string("write: ") + std::strerror(errno));
    }
    // write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

zarn::Error StringWriter::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  buf_.append(data);
  return {};
}

std::string StringWriter::Str() const {
  std::lock_guard lk(mu_);
  return buf_;
}

}  // namespace halvex::nethttp
