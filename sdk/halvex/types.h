// Stream helpers for request bodies and the interruptible sleep.
#pragma once

#include <chrono>
#include <memory>

#include "base/core/ctx.h"
#include "sdk/internal/nethttp/io.h"

namespace halvex {

// Wraps a reader that may or may not seek, close or report a length, and
// offers all three, doing nothing where the wrapped reader cannot.
class ReaderSeekerCloser : public nethttp::Reader {
 public:
  explicit ReaderSeekerCloser(nethttp::ReaderPtr r) : r_(std::move(r)) {}

  zarn::Result<size_t> Read(char* buf, size_t n) override;
  bool CanSeek() const override { return true; }
  // Seeks the wrapped reader; position 0 and no error when it cannot seek.
  zarn::Result<int64_t> Seek(int64_t offset, int whence) override;
  bool CanClose() const override { return true; }
  zarn::Error Close() override;

  bool IsSeeker() const { return r_ && r_->CanSeek(); }
  // (length, true) when the wrapped reader reports one.
  std::pair<int64_t, bool> HasLen() const;
  // The reported length, else the length found by seeking, else -1.
  zarn::Result<int64_t> GetLen();
  const nethttp::ReaderPtr& Inner() const { return r_; }

 private:
  nethttp::ReaderPtr r_;
};

nethttp::ReaderPtr ReadSeekCloser(nethttp::ReaderPtr r);

// The bytes from the current position to the end; the position is kept.
zarn::Result<int64_t> SeekerLen(nethttp::Reader& s);

// Whether a reader can be rewound for another attempt.
bool IsReaderSeekable(const nethttp::Reader& r);

// Waits `d`, or until the context ends; then the context's error.
zarn::Error SleepWithContext(const zarn::Ctx& ctx, std::chrono::nanoseconds d);

}  // namespace halvex
