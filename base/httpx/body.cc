#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/core/errno_text.h"
#include "base/httpx/httpx.h"

namespace zarn::httpx {

namespace {

class StringReaderImpl : public Reader {
 public:
  explicit StringReaderImpl(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads a view of bytes owned by a Body that outlives the reader.
class ViewReader : public Reader {
 public:
  explicit ViewReader(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_->size() - pos_);
    std::memcpy(buf.data(), data_->data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::shared_ptr<const std::string> data_;
  size_t pos_ = 0;
};

class FileReader : public Reader {
 public:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileReader() override { ::close(fd_); }
  Result<size_t> Read(std::span<char> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      return Fail("read " + path_ + ": " + ErrnoText(errno));
    }
  }

 private:
  int fd_;
  std::string path_;
};

class StringBody : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::make_shared<const std::string>(std::move(data))) {}
  int64_t Length() const override { return static_cast<int64_t>(data_->size()); }
  bool Replayable() const override { return true; }
  Result<std::unique_ptr<Reader>> Open() const override { return std::make_unique<ViewReader>(data_); }
  const std::string* Bytes() const override { return data_.get(); }

 private:
  std::shared_ptr<const std::string> data_;
};

class FileBody : public Body {
 public:
  explicit FileBody(std::string path) : path_(std::move(path)) {}
  int64_t Length() const override {
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
    return -1;
  }
  bool Replayable() const override { return true; }
  Result<std::unique_ptr<Reader>> Open() const override {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open " + path_ + ": " + ErrnoText(errno));
    return std::make_unique<FileReader>(fd, path_);
  }

 private:
  std::string path_;
};

class OneShotBody : public Body {
 public:
  OneShotBody(std::unique_ptr<Reader> r, int64_t length) : reader_(std::move(r)), length_(length) {}
  int64_t Length() const override { return length_; }
  bool Replayable() const override { return false; }
  Result<std::unique_ptr<Reader>> Open() const override {
    std::lock_guard lock(mu_);
    if (!reader_) return Fail("http: request body already read");
    return std::move(reader_);
  }

 private:
  mutable std::mutex mu_;
  mutable std::unique_ptr<Reader> reader_;
  int64_t length_;
};

// Reads each part's reader in turn, opening the next when one ends.
class ConcatReader : public Reader {
 public:
  explicit ConcatReader(std::vector<std::shared_ptr<const Body>> parts) : parts_(std::move(parts)) {}
  Result<size_t> Read(std::span<char> buf) override {
    while (next_ <= parts_.size()) {
      if (!cur_) {
        if (next_ == parts_.size()) return size_t{0};
        auto r = parts_[next_]->Open();
        if (!r) return Fail(r.error());
        cur_ = std::move(*r);
      }
      auto n = cur_->Read(buf);
      if (!n || *n > 0 || buf.empty()) return n;
      cur_.reset();
      ++next_;
    }
    return size_t{0};
  }

 private:
  std::vector<std::shared_ptr<const Body>> parts_;
  std::unique_ptr<Reader> cur_;
  size_t next_ = 0;
};

class ConcatBody : public Body {
 public:
  explicit ConcatBody(std::vector<std::shared_ptr<const Body>> parts) : parts_(std::move(parts)) {}
  int64_t Length() const override {
    int64_t total = 0;
    for (const auto& p : parts_) {
      int64_t n = p->Length();
      if (n < 0) return -1;
      total += n;
    }
    return total;
  }
  bool Replayable() const override {
    for (const auto& p : parts_) {
      if (!p->Replayable()) return false;
    }
    return true;
  }
  Result<std::unique_ptr<Reader>> Open() const override { return std::make_unique<ConcatReader>(parts_); }

 private:
  std::vector<std::shared_ptr<const Body>> parts_;
};

}  // namespace

namespace {

Result<std::string> readAll(Reader& r, size_t limit, std::string* partial, int64_t expected) {
  std::string out;
  // A body of known length goes into one buffer of its size: grown as it
  // came, a large one would be copied about once more in all, into pages
  // touched for the first time.
  if (expected > 0) out.reserve(std::min(static_cast<uint64_t>(expected), static_cast<uint64_t>(limit)));
  char buf[16384];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buf, limit - out.size());
    auto n = r.Read(std::span<char>(buf, want));
    if (!n) {
      if (partial) *partial = std::move(out);
      return Fail(n.error());
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

Error answerExceeds(size_t limit) { return Error::New("answer exceeds " + std::to_string(limit) + " bytes"); }

Result<std::string> readAnswer(Reader& r, size_t limit, int64_t declared) {
  if (declared >= 0 && static_cast<uint64_t>(declared) > limit) return Fail(answerExceeds(limit));
  // One byte past the limit tells a body of exactly `limit` bytes from a
  // longer one.
  const size_t want = limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
  auto all = readAll(r, want, nullptr, declared);
  if (all && all->size() > limit) return Fail(answerExceeds(limit));
  return all;
}

}  // namespace

Result<std::string> ReadAll(Reader& r, size_t limit, std::string* partial) { return readAll(r, limit, partial, -1); }

Result<std::string> ReadAnswer(Reader& r, size_t limit) { return readAnswer(r, limit, -1); }

Result<std::string> ReadErrorAnswer(Reader& r) { return ReadAll(r, kMaxErrorBodyBytes); }

Result<std::string> ReadAnswerOf(int status, Reader& r, size_t limit, int64_t declared) {
  if (status >= 200 && status < 300) return readAnswer(r, limit, declared);
  return readAll(r, kMaxErrorBodyBytes, nullptr, declared);
}

const Error& ErrEOF() {
  static const Error* e = new Error(Error::New("EOF"));
  return *e;
}

const Error& ErrUnexpectedEOF() {
  static const Error* e = new Error(Error::New("unexpected EOF"));
  return *e;
}

std::unique_ptr<Reader> StringReader(std::string data) { return std::make_unique<StringReaderImpl>(std::move(data)); }

std::shared_ptr<const Body> Body::FromString(std::string data) { return std::make_shared<StringBody>(std::move(data)); }
std::shared_ptr<const Body> Body::FromFile(std::string path) { return std::make_shared<FileBody>(std::move(path)); }
std::shared_ptr<const Body> Body::Concat(std::vector<std::shared_ptr<const Body>> parts) {
  return std::make_shared<ConcatBody>(std::move(parts));
}

std::shared_ptr<const Body> Body::FromReader(std::unique_ptr<Reader> r, int64_t length) {
  return std::make_shared<OneShotBody>(std::move(r), length);
}

Response MakeResponse(int status, std::string body, Header header) {
  Response r;
  r.status = status;
  r.proto = "HTTP/1.1";
  r.header = std::move(header);
  r.content_length = static_cast<int64_t>(body.size());
  r.body = StringReader(std::move(body));
  return r;
}

namespace {
class FuncTransport : public Transport {
 public:
  explicit FuncTransport(RoundTripFunc fn) : fn_(std::move(fn)) {}
  Result<Response> RoundTrip(const Ctx& ctx, const Request& req) override { return fn_(ctx, req); }

 private:
  RoundTripFunc fn_;
};
}  // namespace

std::shared_ptr<Transport> TransportFunc(RoundTripFunc fn) { return std::make_shared<FuncTransport>(std::move(fn)); }

}  // namespace zarn::httpx
