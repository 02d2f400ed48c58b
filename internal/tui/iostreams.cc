/*
 * Builds the stream sets a run works with, over the process's own streams, over given descriptors
 * or over strings. Two small stream buffers connect descriptors to the standard stream classes
 * without reading ahead or holding output back. The object keeps plain pointers to the streams in
 * use, while Owned holds those created here. Terminal checks are put off until first asked and
 * then remembered.
 */
#include "internal/tui/iostreams.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <streambuf>

namespace zarn::tui {

namespace {

// Reads a descriptor one byte per call: nothing beyond what the reader asked
// for leaves the descriptor.
class FdInBuf : public std::streambuf {
 public:
  explicit FdInBuf(int fd) : fd_(fd) {}

 protected:
  // The get area holds a single byte, so the stream comes back here once that byte is consumed.
  // End of input and a read error both end as eof.
  int_type underflow() override {
    for (;;) {
      ssize_t n = ::read(fd_, &ch_, 1);
      if (n == 1) {
        setg(&ch_, &ch_, &ch_ + 1);
        return traits_type::to_int_type(ch_);
      }
      if (n < 0 && errno == EINTR) continue;
      return traits_type::eof();
    }
  }

 private:
  int fd_;
  char ch_ = 0;
};

// Writes straight to a descriptor.
class FdOutBuf : public std::streambuf {
 public:
  explicit FdOutBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    // A call with eof carries no character to write; anything but eof as the answer means success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  // A pipe or terminal may take only part of the data, so the rest is written in further rounds.
  // After a failure the count falls short of n, which is how the stream learns of it.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    return done;
  }

 private:
  int fd_;
};

bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

}  // namespace

// Members are destroyed in reverse order, so the streams go before the buffers they point to. The
// text pointers refer to the same string streams as the owning pointers and are set by FromStrings
// alone.
struct IOStreams::Owned {
  std::unique_ptr<std::streambuf> in_buf, out_buf, err_buf;
  std::unique_ptr<std::istream> in;
  std::unique_ptr<std::ostream> out, err;
  std::istringstream* in_text = nullptr;
  std::ostringstream* out_text = nullptr;
  std::ostringstream* err_text = nullptr;
};

// Defined here because the header only declares Owned, and deleting it needs the full type.
IOStreams::~IOStreams() = default;

bool IOStreams::IsTTY(std::atomic<signed char>& state, int fd) {
  // Relaxed order is enough, as no other data depends on this value.
  signed char known = state.load(std::memory_order_relaxed);
  if (known == kAsk) {
    // Two threads asking at once both get the same answer from the
    // descriptor; either store is right.
    known = IsTerminal(fd) ? kYes : kNo;
    state.store(known, std::memory_order_relaxed);
  }
  return known == kYes;
}

std::shared_ptr<IOStreams> IOStreams::System() {
  std::shared_ptr<IOStreams> io(new IOStreams());
  io->owned_ = std::make_unique<Owned>();
  // std::cin could read ahead and keep bytes that a form reading descriptor 0 later needs.
  io->owned_->in_buf = std::make_unique<FdInBuf>(0);
  io->owned_->in = std::make_unique<std::istream>(io->owned_->in_buf.get());
  io->in_ = io->owned_->in.get();
  io->out_ = &std::cout;
  io->err_ = &std::cerr;
  io->in_fd_ = 0;
  io->out_fd_ = 1;
  io->err_fd_ = 2;
  io->in_tty_ = kAsk;
  io->out_tty_ = kAsk;
  io->err_tty_ = kAsk;
  return io;
}

std::shared_ptr<IOStreams> IOStreams::FromDescriptors(int in, int out, int err) {
  std::shared_ptr<IOStreams> io(new IOStreams());
  io->owned_ = std::make_unique<Owned>();
  auto& o = *io->owned_;
  o.in_buf = std::make_unique<FdInBuf>(in);
  o.out_buf = std::make_unique<FdOutBuf>(out);
  // Output and error may share one descriptor; neither buffer closes it.
  o.err_buf = std::make_unique<FdOutBuf>(err);
  o.in = std::make_unique<std::istream>(o.in_buf.get());
  o.out = std::make_unique<std::ostream>(o.out_buf.get());
  o.err = std::make_unique<std::ostream>(o.err_buf.get());
  io->in_ = o.in.get();
  io->out_ = o.out.get();
  io->err_ = o.err.get();
  io->in_fd_ = in;
  io->out_fd_ = out;
  io->err_fd_ = err;
  io->in_tty_ = kAsk;
  io->out_tty_ = kAsk;
  io->err_tty_ = kAsk;
  return io;
}

// The descriptors stay at -1 and the terminal states at no, so nothing here ever asks the system.
std::shared_ptr<IOStreams> IOStreams::FromStrings(std::string input) {
  std::shared_ptr<IOStreams> io(new IOStreams());
  io->owned_ = std::make_unique<Owned>();
  auto& o = *io->owned_;
  auto in = std::make_unique<std::istringstream>(std::move(input));
  auto out = std::make_unique<std::ostringstream>();
  auto err = std::make_unique<std::ostringstream>();
  // Taken before the moves below; moving a unique_ptr leaves the stream at its address, so these
  // stay valid.
  o.in_text = in.get();
  o.out_text = out.get();
  o.err_text = err.get();
  o.in = std::move(in);
  o.out = std::move(out);
  o.err = std::move(err);
  io->in_ = o.in.get();
  io->out_ = o.out.get();
  io->err_ = o.err.get();
  return io;
}

// Works on the buffer directly, so reaching the end does not set the stream's eof flag. For
// "yes\nno\n" the first call returns yes and leaves no for the next; a tail without a line feed is
// returned with complete false.
IOStreams::Line IOStreams::ReadLine() const {
  Line line;
  std::streambuf* buf = in_->rdbuf();
  if (buf == nullptr) return line;
  for (;;) {
    auto c = buf->sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) return line;
    line.any = true;
    if (c == '\n') {
      line.complete = true;
      return line;
    }
    line.text.push_back(std::char_traits<char>::to_char_type(c));
  }
}

std::string IOStreams::OutText() const { return owned_ && owned_->out_text ? owned_->out_text->str() : ""; }
std::string IOStreams::ErrText() const { return owned_ && owned_->err_text ? owned_->err_text->str() : ""; }

}  // namespace zarn::tui
