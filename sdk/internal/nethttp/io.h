// Byte streams of the SDK: base/httpx's reader with abilities (seek, close,
// report a length) that are asked at run time, the way an I/O interface is
// probed for its optional methods, plus an in-memory reader and line writers.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/httpx/httpx.h"

namespace halvex::nethttp {

inline constexpr int kSeekStart = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

class Reader : public zarn::httpx::Reader {
 public:
  ~Reader() override;
  // Reads at most n bytes. Zero bytes and no error is the end of the stream.
  virtual zarn::Result<size_t> Read(char* buf, size_t n) = 0;
  zarn::Result<size_t> Read(std::span<char> buf) final { return Read(buf.data(), buf.size()); }
  // Whether this stream type offers Seek at all.
  virtual bool CanSeek() const { return false; }
  virtual zarn::Result<int64_t> Seek(int64_t offset, int whence);
  virtual bool CanClose() const { return false; }
  virtual zarn::Error Close() { return {}; }
  // A length the stream can report without seeking ("unread bytes").
  virtual std::optional<int64_t> Len() const { return std::nullopt; }
};

using ReaderPtr = std::shared_ptr<Reader>;

// A seekable reader over bytes it owns; Len reports the unread bytes.
class BytesReader : public Reader {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  zarn::Result<size_t> Read(char* buf, size_t n) override;
  bool CanSeek() const override { return true; }
  zarn::Result<int64_t> Seek(int64_t offset, int whence) override;
  std::optional<int64_t> Len() const override;
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

ReaderPtr NewBytesReader(std::string data);

// Reads to the end of the stream. On a read error the bytes read so far are
// kept in `partial` when it is given.
inline zarn::Result<std::string> ReadAll(Reader& r, std::string* partial = nullptr) {
  return zarn::httpx::ReadAll(r, std::numeric_limits<size_t>::max(), partial);
}

// A destination of text.
class Writer {
 public:
  virtual ~Writer();
  virtual zarn::Error Write(std::string_view data) = 0;
};

using WriterPtr = std::shared_ptr<Writer>;

// Writes to a file descriptor (standard error for every SDK line).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  zarn::Error Write(std::string_view data) override;

 private:
  int fd_;
};

// Collects what is written in memory (safe from several tasks); Str() gives
// it back.
class StringWriter : public Writer {
 public:
  zarn::Error Write(std::string_view data) override;
  std::string Str() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

}  // namespace halvex::nethttp
