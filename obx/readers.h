// The readers the object-storage client puts around a body: a CRC-64
// checker (also the value of a CRC trailer), progress reporting for one body
// or for the parts of one transfer, rate limiting, and a limited window of a
// seekable source. Each reads through the base it wraps (shared, so that a
// CRC reader can be both the body and its trailer value).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "obx/crc64.h"

namespace zarn::obx {

enum class Whence { kStart = 0, kCurrent = 1, kEnd = 2 };

// A reader that can move its position.
class Seeker {
 public:
  virtual ~Seeker() = default;
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

// A body that can return to its start.
class Retryable {
 public:
  virtual ~Retryable() = default;
  virtual Error Reset() = 0;
};

// The value of a trailer line: its length is known before its text.
class TrailerValue {
 public:
  virtual ~TrailerValue() = default;
  virtual int64_t GetLength() const = 0;
  virtual Result<std::string> GetValue() const = 0;
};

// Bytes in memory that can be read, sought and reset.
class BytesReader final : public httpx::Reader, public Seeker, public Retryable {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  Error Reset() override;
  int64_t Unread() const { return static_cast<int64_t>(data_.size()) - pos_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// Computes the CRC-64 of what is read; with an expected value (not 0) the
// read that reaches the end fails with "crc check not equal" on a mismatch.
class CrcReader final : public httpx::Reader, public Seeker, public Retryable, public TrailerValue {
 public:
  CrcReader(std::shared_ptr<httpx::Reader> base, uint64_t server_crc = 0, uint64_t init = 0)
      : server_crc_(server_crc), checker_(init), base_(std::move(base)) {}

  Result<size_t> Read(std::span<char> buf) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  Error Reset() override;
  // Base64 of the CRC so far (12 characters).
  int64_t GetLength() const override { return 12; }
  Result<std::string> GetValue() const override { return Crc64Base64(checker_.Sum64()); }
  uint64_t Sum64() const { return checker_.Sum64(); }
  // Nothing has passed since it was made or rewound, its digest starts from
  // zero and it checks against no expected value: its sum will be exactly
  // the CRC of the bytes read from now on, so a request's trailer can take
  // it instead of digesting the same bytes a second time.
  bool CountsFromHere() const { return !passed_ && server_crc_ == 0 && checker_.Sum64() == 0; }

 private:
  uint64_t server_crc_;
  Crc64Digest checker_;
  std::shared_ptr<httpx::Reader> base_;
  bool passed_ = false;
};

enum class DataTransferType { kTransferStarted = 1, kTransferProgress = 2, kTransferSucceeded = 3, kTransferFailed = 4 };

struct DataTransferStatus {
  int64_t TotalBytes = 0;
  int64_t ConsumedBytes = 0;
  int64_t RWOnceBytes = 0;
  DataTransferType Type = DataTransferType::kTransferStarted;
  int RetryCount = 0;
};

class DataTransferListener {
 public:
  virtual ~DataTransferListener() = default;
  virtual void DataTransferStatusChange(const DataTransferStatus& status) = 0;
};

// Progress events for one body: started, progress after more than 512 KiB
// (and at the end), succeeded once at the end, failed on a read error.
class ListenerReader final : public httpx::Reader, public Seeker, public Retryable {
 public:
  ListenerReader(std::shared_ptr<httpx::Reader> base, std::shared_ptr<DataTransferListener> listener, int64_t total)
      : listener_(std::move(listener)), base_(std::move(base)), total_(total) {}

  Result<size_t> Read(std::span<char> buf) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  Error Reset() override;

 private:
  void Send(const DataTransferStatus& s);
  void RestartCounters();

  std::shared_ptr<DataTransferListener> listener_;
  std::shared_ptr<httpx::Reader> base_;
  int64_t consumed_ = 0;
  int64_t subtotal_ = 0;
  int64_t total_;
  bool once_eof_ = false;
  int retry_count_ = 0;
};

// The counters of one transfer whose parts are read by several tasks.
struct SharedTransferProgress {
  std::atomic<int64_t> consumed{0};
  std::atomic<int64_t> subtotal{0};
  int64_t total = 0;
};

// Progress events for one part of a shared transfer; exactly one task
// reports each accumulated amount. A reset (a retry that sends the part
// again) takes the part's bytes back out of the shared count, so that the
// count never passes the total.
class ParallelListenerReader final : public httpx::Reader, public Retryable {
 public:
  ParallelListenerReader(std::shared_ptr<httpx::Reader> base, std::shared_ptr<DataTransferListener> listener,
                         std::shared_ptr<SharedTransferProgress> progress)
      : listener_(std::move(listener)), base_(std::move(base)), progress_(std::move(progress)) {}

  Result<size_t> Read(std::span<char> buf) override;
  // Fails when the base cannot start over.
  Error Reset() override;

 private:
  void Send(const DataTransferStatus& s);

  std::shared_ptr<DataTransferListener> listener_;
  std::shared_ptr<httpx::Reader> base_;
  std::shared_ptr<SharedTransferProgress> progress_;
  int64_t counted_ = 0;
};

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  struct Grant {
    bool ok = false;
    std::chrono::nanoseconds time_to_wait{0};
  };
  virtual Grant Acquire(int64_t want) = 0;
};

// Asks the limiter for each read's whole buffer, up to 64 KiB (a larger
// buffer is filled in part); an unused grant carries over to the next read.
class LimiterReader final : public httpx::Reader, public Seeker, public Retryable {
 public:
  using Sleeper = std::function<void(std::chrono::nanoseconds)>;

  LimiterReader(std::shared_ptr<httpx::Reader> base, std::shared_ptr<RateLimiter> limiter, Sleeper sleeper = {})
      : limiter_(std::move(limiter)), base_(std::move(base)), sleeper_(std::move(sleeper)) {}

  Result<size_t> Read(std::span<char> buf) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  Error Reset() override;

 private:
  std::shared_ptr<RateLimiter> limiter_;
  int64_t acquire_n_ = 0;
  std::shared_ptr<httpx::Reader> base_;
  Sleeper sleeper_;
};

// At most `limit` bytes of a seekable source; a seek to the start restores
// the whole limit (a part of a file that a retry reads again).
class WindowReader final : public httpx::Reader, public Seeker {
 public:
  WindowReader(std::shared_ptr<httpx::Reader> base, int64_t limit) : base_(std::move(base)), raw_n_(limit), n_(limit) {}

  Result<size_t> Read(std::span<char> buf) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;

 private:
  std::shared_ptr<httpx::Reader> base_;
  int64_t raw_n_;
  int64_t n_;
};

}  // namespace zarn::obx
