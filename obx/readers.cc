/*
 * Implements the body readers as a chain in which a read is passed to the wrapped base and its
 * result is then counted, digested or limited. A read of 0 bytes into a non-empty buffer means the
 * end of the data, and several readers do their final work there, so a caller has to read on until
 * it gets that 0. To rewind, a wrapper clears its own state and passes the call to its base, which
 * must itself support seeking or resetting. ParallelListenerReader also shares atomic counters
 * with the other parts of its transfer.
 */
#include "obx/readers.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "obx/errors.h"

namespace zarn::obx {
namespace {

// One less than 512 KiB and compared with ">", so a subtotal of exactly 524288 bytes already makes
// an event.
constexpr int64_t kProgressStep = 524287;  // events after more than this many bytes
constexpr size_t kLimiterStep = 64 * 1024;

// Whether a base can seek is known only at run time: the cast goes sideways from Reader to Seeker
// and gives null when the object is not both. The pointer is borrowed and lives as long as the
// shared base.
Seeker* AsSeeker(const std::shared_ptr<httpx::Reader>& r) { return dynamic_cast<Seeker*>(r.get()); }
Retryable* AsRetryable(const std::shared_ptr<httpx::Reader>& r) { return dynamic_cast<Retryable*>(r.get()); }

}  // namespace

Result<size_t> BytesReader::Read(std::span<char> buf) {
  // Seek may leave the position beyond the end. Without this check the unsigned subtraction below
  // would wrap around to a huge length.
  if (pos_ >= static_cast<int64_t>(data_.size())) return size_t{0};
  size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(pos_));
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return n;
}

Result<int64_t> BytesReader::Seek(int64_t offset, Whence whence) {
  // Offsets from the end are normally negative: on 5 bytes, Seek(-2, kEnd) gives position 3. A
  // refused seek leaves pos_ where it was.
  int64_t base = whence == Whence::kStart ? 0 : whence == Whence::kCurrent ? pos_ : static_cast<int64_t>(data_.size());
  if (base + offset < 0) return Fail("obx.BytesReader.Seek: negative position");
  pos_ = base + offset;
  return pos_;
}

Error BytesReader::Reset() {
  pos_ = 0;
  return {};
}

// CrcReader

Result<size_t> CrcReader::Read(std::span<char> buf) {
  auto n = base_->Read(buf);
  if (!n) return n;
  if (*n > 0) {
    checker_.Write(buf.data(), *n);
    // Kept apart from the sum, because a sum of 0 does not prove that nothing was read.
    passed_ = true;
    return n;
  }
  // An empty buffer also yields 0 bytes, so it must not count as the end. An expected value of 0
  // turns the check off.
  if (!buf.empty() && server_crc_ != 0 && checker_.Sum64() != server_crc_) {
    return Fail(NewClientError("crc check not equal",
                               Error::New("expect crc: " + std::to_string(server_crc_) +
                                          " , actual crc:" + std::to_string(checker_.Sum64()))));
  }
  return n;
}

Result<int64_t> CrcReader::Seek(int64_t offset, Whence whence) {
  Seeker* s = AsSeeker(base_);
  if (s == nullptr) return Fail(errs::ReaderNotSupportSeek());
  // A seek relative to the current position, such as one that only asks where it is, keeps the
  // digest. The other two restart it, even if the base then refuses.
  if (whence != Whence::kCurrent) {
    checker_.Reset();
    passed_ = false;
  }
  return s->Seek(offset, whence);
}

Error CrcReader::Reset() {
  checker_.Reset();
  passed_ = false;
  if (Retryable* r = AsRetryable(base_)) return r->Reset();
  return Error::New("readCloserWithCRC not support Reset");
}

// ListenerReader

void ListenerReader::Send(const DataTransferStatus& s) {
  if (listener_) listener_->DataTransferStatusChange(s);
}

// total_ stays, so a total learned at the end of the first pass also serves the next one. The
// first rewind makes the retry count 1.
void ListenerReader::RestartCounters() {
  consumed_ = 0;
  subtotal_ = 0;
  once_eof_ = false;
  ++retry_count_;
}

Result<size_t> ListenerReader::Read(std::span<char> buf) {
  // Tests the byte count and not a flag, so the event comes again after a rewind, and on further
  // reads while no byte has arrived.
  if (consumed_ == 0) Send({0, 0, 0, DataTransferType::kTransferStarted, 0});
  auto n = base_->Read(buf);
  if (!n) {
    Send({0, 0, 0, DataTransferType::kTransferFailed, 0});
    return n;
  }
  int64_t count = static_cast<int64_t>(*n);
  if (count > 0) {
    consumed_ += count;
    subtotal_ += count;
    if (subtotal_ > kProgressStep) {
      Send({total_, consumed_, subtotal_, DataTransferType::kTransferProgress, retry_count_});
      subtotal_ = 0;
    }
    return n;
  }
  if (buf.empty()) return n;
  // The end of the data.
  if (subtotal_ != 0) {
    // Hands over the rest below the step before success is reported, so that the reported amounts
    // add up to consumed_.
    Send({total_, consumed_, subtotal_, DataTransferType::kTransferProgress, retry_count_});
    subtotal_ = 0;
  }
  if (!once_eof_) {
    once_eof_ = true;
    // A total of -1 means unknown; what was read becomes the total.
    if (total_ == -1) total_ = consumed_;
    Send({total_, consumed_, 0, DataTransferType::kTransferSucceeded, retry_count_});
  }
  return n;
}

Result<int64_t> ListenerReader::Seek(int64_t offset, Whence whence) {
  Seeker* s = AsSeeker(base_);
  if (s == nullptr) return Fail(errs::ReaderNotSupportSeek());
  if (whence != Whence::kCurrent) RestartCounters();
  return s->Seek(offset, whence);
}

Error ListenerReader::Reset() {
  RestartCounters();
  if (Retryable* r = AsRetryable(base_)) return r->Reset();
  return Error::New("readCloserWithListener base not support Reset");
}

// ParallelListenerReader

void ParallelListenerReader::Send(const DataTransferStatus& s) {
  if (listener_) listener_->DataTransferStatusChange(s);
}

Result<size_t> ParallelListenerReader::Read(std::span<char> buf) {
  auto n = base_->Read(buf);
  if (!n) {
    Send({0, 0, 0, DataTransferType::kTransferFailed, 0});
    return n;
  }
  if (*n == 0) return n;
  int64_t count = static_cast<int64_t>(*n);
  // Remembers this part's own share, which Reset takes back out of the shared count.
  counted_ += count;
  SharedTransferProgress& p = *progress_;
  // fetch_add returns the old value, so adding count gives the sum right after this task's bytes.
  // The subtotal must grow before consumed: the task that sees the full total can then rely on the
  // other parts' bytes being in the subtotal already.
  int64_t s = p.subtotal.fetch_add(count) + count;
  int64_t c = p.consumed.fetch_add(count) + count;
  if (s > kProgressStep) {
    int64_t expected = s;
    // Succeeds only if no other task has changed the subtotal since. Otherwise the bytes stay
    // there for a later report, so no amount is reported twice.
    if (p.subtotal.compare_exchange_strong(expected, 0)) {
      Send({p.total, c, s, DataTransferType::kTransferProgress, -1});
    }
  }
  if (c == p.total) {
    int64_t pending = s;
    // The last task claims what is left, retrying while others change it. It stops at 0, when the
    // amount has already been reported, perhaps by the exchange just above.
    while (pending != 0) {
      if (p.subtotal.compare_exchange_strong(pending, 0)) {
        Send({p.total, c, pending, DataTransferType::kTransferProgress, -1});
        break;
      }
      // `pending` now holds the reloaded value.
    }
    Send({p.total, c, 0, DataTransferType::kTransferSucceeded, -1});
  }
  return n;
}

Error ParallelListenerReader::Reset() {
  auto* r = dynamic_cast<Retryable*>(base_.get());
  if (!r) return Error::New("io Reader not support reset. ");
  // The base goes first: if it fails, the shared count still includes this part's bytes.
  if (Error err = r->Reset()) return err;
  progress_->consumed.fetch_sub(counted_);
  counted_ = 0;
  return {};
}

// LimiterReader

Result<size_t> LimiterReader::Read(std::span<char> buf) {
  // A limited body goes out in steps of at most 64 KiB whatever buffer the
  // transport offers: a step is what the limiter must grant at once.
  buf = buf.first(std::min<size_t>(buf.size(), kLimiterStep));
  int64_t want = static_cast<int64_t>(buf.size());
  // acquire_n_ is what was granted but not yet read. With 2 left over and a 4-byte buffer, only 2
  // more are asked for.
  if (acquire_n_ < want) {
    while (true) {
      RateLimiter::Grant g = limiter_->Acquire(want - acquire_n_);
      if (g.ok) break;
      if (sleeper_) {
        sleeper_(g.time_to_wait);
      } else {
        std::this_thread::sleep_for(g.time_to_wait);
      }
    }
    acquire_n_ = want;
  }
  auto n = base_->Read(buf);
  // A short read leaves the difference for the next call, and a failed read leaves the whole
  // grant.
  if (n) acquire_n_ -= static_cast<int64_t>(*n);
  return n;
}

Result<int64_t> LimiterReader::Seek(int64_t offset, Whence whence) {
  Seeker* s = AsSeeker(base_);
  if (s == nullptr) return Fail(errs::ReaderNotSupportSeek());
  // The unused grant is dropped, so the next read asks for its full size.
  acquire_n_ = 0;
  return s->Seek(offset, whence);
}

Error LimiterReader::Reset() {
  acquire_n_ = 0;
  if (Retryable* r = AsRetryable(base_)) return r->Reset();
  return Error::New("ReadCloserWithLimiter base not support Reset");
}

// WindowReader

Result<size_t> WindowReader::Read(std::span<char> buf) {
  // Ends the window without touching the base. It also keeps a negative limit from becoming a huge
  // unsigned size below.
  if (n_ <= 0) return size_t{0};
  size_t want = std::min<size_t>(buf.size(), static_cast<size_t>(n_));
  auto n = base_->Read(buf.first(want));
  if (n) n_ -= static_cast<int64_t>(*n);
  return n;
}

Result<int64_t> WindowReader::Seek(int64_t offset, Whence whence) {
  Seeker* s = AsSeeker(base_);
  if (s == nullptr) return Fail(errs::ReaderNotSupportSeek());
  // The end of the base is not the end of the window, so a position counted from it is refused.
  if (whence == Whence::kEnd) return Fail(errs::ReaderNotSupportSeekEnd());
  // Offsets go to the base unchanged, so they count from the start of the source and not of the
  // window.
  if (whence == Whence::kStart) n_ = raw_n_;
  return s->Seek(offset, whence);
}

}  // namespace zarn::obx
